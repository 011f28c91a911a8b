// The rule behind the stand-in of the common application data folder on
// POSIX systems, apart from the account and environment it is asked for.
#pragma once

#include <string>

namespace orvane::sysdir {

// root: "/var/lib"; else xdg when absolute; else home + "/.local/share";
// else "/var/lib".
std::string DataHomeFor(bool root, const std::string& xdg, const std::string& home);

}  // namespace orvane::sysdir
