// The security descriptors, as SDDL text, that keep what the program writes
// to itself on Windows. Plain text, so that it is built (and tested) the same
// on every system; the Windows side of the file calls gives it to the files.
#pragma once

#include <string>

namespace orvane::base {

// The owner everything this process makes is given, as SDDL ("O:..."):
// SYSTEM for the service (user_sid S-1-5-18), the Administrators group for
// any other elevated process, and the account itself otherwise.
//
// Named always, never left to the token's default: under the policy "Default
// owner for objects created by members of the Administrators group" set to
// "Object creator", that default is the administrator's own account, which
// the settings folder's trust check rightly counts as another (it could
// rewrite the access list without elevation).
std::string OwnerSDDL(bool elevated, const std::string& user_sid);

// The owner above and a protected list (nothing inherited from the folder
// above) giving full control to SYSTEM and the Administrators, and, when the
// writing process is not elevated, to its own account (user_sid, S-1-...
// text) too, so that a user's own run can read back its own files. With
// folder, every entry is also inherited by what the folder holds.
//
// It never names the owner through the owner-rights account (S-1-3-4, "OW"):
// that is an account of its own, which the settings folder's trust check
// rightly counts as somebody else, and a file written so would make the next
// install move the whole folder aside.
std::string PrivateSDDL(bool elevated, const std::string& user_sid, bool folder);

}  // namespace orvane::base
