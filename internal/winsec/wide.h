// Text crossing the Windows API: UTF-8 inside the program, UTF-16 at the
// call. Defined on Windows only (wide_windows.cpp, over internal/base/utf16.h).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::winsec {

// UTF-8 to UTF-16; an invalid sequence is refused.
base::Result<std::wstring> Widen(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate is refused.
base::Result<std::string> Narrow(std::wstring_view s);

// A path for the file calls, as base::WidePath (the long-path prefix on long
// full paths, cleaned first).
base::Result<std::wstring> WidePath(std::string_view path);

// The system folder (System32) as the system reports it, never from the
// environment; C:\Windows\System32 when it cannot be had.
std::wstring SystemFolder();

// The system's text for a Windows error code, with the code.
base::Error SystemError(const std::string& op, unsigned long code);

}  // namespace orvane::winsec
