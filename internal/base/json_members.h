// Reading one settings group from a JSON tree. Request bodies refuse members
// they do not know; the settings file skips them, since a newer program may
// have written members this one does not know.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "internal/base/json_read.h"

namespace orvane::base {

enum class Unknown { Refuse, Ignore };

// Members::Read, except that with Unknown::Ignore the members that match no
// known name (exactly or ignoring letter case) are skipped instead of refusing
// the object. Anything but an object is refused in both modes.
class GroupMembers {
 public:
  static Result<GroupMembers> Read(const Json& obj, std::initializer_list<std::string_view> known, Unknown unknown);
  const Json* Get(std::string_view name) const { return members_.Get(name); }
  bool Has(std::string_view name) const { return members_.Has(name); }

 private:
  std::shared_ptr<const Json> kept_;  // the filtered copy that members_ points into
  Members members_;
};

}  // namespace orvane::base
