// Reading JSON from outside: request bodies and stored files.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace orvane::base {

using Json = nlohmann::json;

// How deep arrays and objects may nest in JSON from outside. The deepest
// document of this program, the settings file, nests 5 levels, a bot
// service's answer fewer than 10. Every reader of outside JSON parses
// through the functions below, which stop at the first level past this,
// before the tree gets deeper: nlohmann copies, compares and writes a tree
// by recursing once per level, on the caller's stack.
inline constexpr int kMaxJsonDepth = 32;

// The parsers below fail with "json: " and the parser's words (where the
// text broke), or with "json: nested deeper than <kMaxJsonDepth> levels".

// Parses the first JSON value of text; what follows it is not looked at.
Result<Json> ParseFirstValue(std::string_view text);

// Parses text that holds one JSON value and nothing after it but white
// space: a second value or trailing text is not the document it claims to be.
Result<Json> ParseValue(std::string_view text);

// Parses a request body: one value, which must be an object, and only white
// space after it; an empty body (or only white space) counts as an empty
// object.
Result<Json> ParseBody(std::string_view body);

// The member of obj named exactly name, or else one differing only in letter
// case; nullptr when there is none, when its value is null, or when obj is
// not an object.
const Json* Member(const Json& obj, std::string_view name);

// The members of one object, matched against the known names: exactly, or
// else ignoring letter case; a member whose value is null counts as absent;
// a member matching no known name refuses the whole object.
class Members {
 public:
  // Keeps pointers into obj, which must outlive the Members.
  static Result<Members> Read(const Json& obj, std::initializer_list<std::string_view> known);
  static Result<Members> Read(Json&& obj, std::initializer_list<std::string_view> known) = delete;
  // The value of a known member, or nullptr when absent or null.
  const Json* Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name) != nullptr; }

 private:
  std::map<std::string, const Json*, std::less<>> values_;
};

// Typed reads; integers must be integer literals within range (2.0 and 1e3
// are refused, as is a number beyond int64).
Result<int64_t> AsInt(const Json& v);
Result<double> AsNumber(const Json& v);
Result<std::string> AsString(const Json& v);
Result<bool> AsBool(const Json& v);

// The member name of m read by read (AsInt, AsString, ...) into out, which
// stays as it was when the member is absent; an error "name: " and read's
// words when read refuses it.
template <typename T>
Error TakeMember(const Members& m, std::string_view name, std::optional<T>& out, Result<T> (*read)(const Json&)) {
  const Json* v = m.Get(name);
  if (v == nullptr) return {};
  auto r = read(*v);
  if (!r) return Error::Wrap(std::string(name) + ": " + r.error().Text(), {r.error()});
  out = std::move(*r);
  return {};
}

}  // namespace orvane::base
