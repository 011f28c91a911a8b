// Text crossing the Windows API: UTF-8 inside the program, UTF-16 at the
// call. Defined on Windows only (wide_windows.cpp).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::winsec {

// UTF-8 to UTF-16; an invalid sequence is refused.
base::Result<std::wstring> Widen(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate is refused.
base::Result<std::string> Narrow(std::wstring_view s);

// A path for the file calls: UTF-16, with the long-path prefix (\\?\) on a
// full drive or share path of MAX_PATH units or more, whose slashes then
// become backslashes (the prefix turns off that translation).
base::Result<std::wstring> WidePath(std::string_view path);

// The system folder: System32 in the SystemRoot environment value, or in
// C:\Windows when that is empty.
std::wstring SystemFolder();

// The system's text for a Windows error code, with the code.
base::Error SystemError(const std::string& op, unsigned long code);

}  // namespace orvane::winsec
