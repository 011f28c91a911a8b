// A partial change of one settings group, as its reader found it in a JSON
// object: the members present, kept apart from the values they change. A
// settings change is read once, its refusals known before anything is
// applied, and applied later over whatever values are current then.
#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_members.h"

namespace orvane::base {

template <typename T>
class Patch {
 public:
  // When applied, field takes value.
  template <typename M>
  void Set(M T::*field, std::type_identity_t<M> value) {
    sets_.push_back([field, v = std::move(value)](T& into) { into.*field = v; });
  }
  // When applied, set runs over the value (for members nested deeper).
  void Add(std::function<void(T&)> set) { sets_.push_back(std::move(set)); }

  // The member name of m read by read (AsInt, AsString, ...) to be set into
  // field; nothing when it is absent, an error "<group>: <name>: " and
  // read's words when read refuses it.
  template <typename M>
  Error Take(const GroupMembers& m, std::string_view group, std::string_view name, M T::*field,
             Result<M> (*read)(const Json&)) {
    const Json* v = m.Get(name);
    if (v == nullptr) return {};
    auto r = read(*v);
    if (!r) return Errorf("%s: %s: %w", group, name, r.error());
    Set(field, std::move(*r));
    return {};
  }

  // The members, in the order they were read, set over into.
  void ApplyTo(T& into) const {
    for (const auto& set : sets_) set(into);
  }

 private:
  std::vector<std::function<void(T&)>> sets_;
};

// What a group's ReadJson does with its one reader: a read change is applied
// over into; a refused one is the error and leaves into as it was.
template <typename T>
Error ApplyRead(const Result<Patch<T>>& change, T& into) {
  if (!change) return change.error();
  change->ApplyTo(into);
  return {};
}

}  // namespace orvane::base
