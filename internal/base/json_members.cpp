/*
 * Copies the members to keep, then has Members::Read check that copy.
 */
#include "internal/base/json_members.h"

#include "internal/base/names.h"

namespace orvane::base {

Result<GroupMembers> GroupMembers::Read(const Json& obj, std::initializer_list<std::string_view> known,
                                        Unknown unknown) {
  if (!obj.is_object()) return Fail(Error::New("json: not an object"));
  GroupMembers g;
  // On the heap, so the tree keeps its address when the GroupMembers is moved or copied; members_
  // holds pointers into it.
  auto kept = std::make_shared<Json>(Json::object());
  if (unknown == Unknown::Ignore) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      for (auto k : known) {
        if (EqualFold(k, it.key())) {
          (*kept)[it.key()] = it.value();
          break;
        }
      }
    }
  } else {
    *kept = obj;
  }
  // Read the copy, not obj, which may be gone before the result.
  auto m = Members::Read(*kept, known);
  if (!m) return Fail(m.error());
  g.kept_ = std::move(kept);
  g.members_ = std::move(*m);
  return g;
}

}  // namespace orvane::base
