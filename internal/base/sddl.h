// The access lists, as SDDL text, that keep what the program writes to
// itself on Windows. Plain text, so that it is built (and tested) the same on
// every system; the Windows side of the file calls gives it to the files.
#pragma once

#include <string>

namespace orvane::base {

// A protected list (nothing inherited from the folder above) giving full
// control to SYSTEM and the Administrators, and, when the writing process is
// not elevated, to its own account (user_sid, S-1-... text) too, so that a
// user's own run can read back its own files. With folder, every entry is
// also inherited by what the folder holds.
//
// It never names the owner through the owner-rights account (S-1-3-4, "OW"):
// that is an account of its own, which the settings folder's trust check
// rightly counts as somebody else, and a file written so would make the next
// install move the whole folder aside.
std::string PrivateSDDL(bool elevated, const std::string& user_sid, bool folder);

}  // namespace orvane::base
