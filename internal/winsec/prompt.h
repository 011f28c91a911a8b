// The desktop questions of the installer and the program's own front: the
// console it was started in and the message boxes. Defined on Windows only
// (prompt_windows.cpp).
#pragma once

#include <string_view>

namespace orvane::winsec {

// Whether this process is its console's only one: a double click gives the
// program a console of its own, while a command prompt shares its console.
bool OwnsConsole();
// A yes/no question box of the program; true for yes.
bool Ask(std::string_view question);
// A message box with an OK button: a warning or a piece of information.
void Tell(std::string_view text, bool warning);

}  // namespace orvane::winsec
