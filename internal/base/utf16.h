// Text crossing the Windows API: UTF-8 inside the program, UTF-16 at the
// call. The conversions are plain code so they behave (and are tested) the
// same on every system; the wchar_t forms exist where wchar_t is 16 bits.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::base {

// UTF-8 to UTF-16. A stray or cut-off byte, an overlong form, an encoded
// surrogate or a value past U+10FFFF is refused: converting it to U+FFFD
// would turn two different names into one.
Result<std::u16string> ToUtf16(std::string_view s);
// Appends cp (at most U+10FFFF, no surrogate) as one or two UTF-16 units.
void AppendUtf16(std::u16string& out, char32_t cp);
// UTF-16 to UTF-8; an unpaired surrogate is refused.
Result<std::string> FromUtf16(std::u16string_view s);

// A path for the file calls in UTF-16. A full drive ("C:\...") or share
// ("\\server\share\...") path long enough to meet the old limit of 260
// units (248 for a folder) gets the long-path prefix ("\\?\", "\\?\UNC\").
// That prefix turns off the system's own clean-up of the name, so the path is
// cleaned here first: slashes become backslashes, repeated separators and
// "." parts go, ".." parts take their parent with them. Shorter, relative and
// already prefixed paths are converted as they are.
Result<std::u16string> PathToUtf16(std::string_view path);

// Paths at least this long get the prefix.
inline constexpr size_t kLongPathFrom = 248;

#ifdef _WIN32
Result<std::wstring> Widen(std::string_view s);
Result<std::string> Narrow(std::wstring_view s);
// PathToUtf16 as wchar_t; a relative path long enough for the prefix is
// made full against the current folder first.
Result<std::wstring> WidePath(std::string_view path);
// "op: <the system's text for code>"; a missing file or folder also tests as
// ErrNotExist and a refused access as ErrPermission.
Error SystemError(const std::string& op, unsigned long code);
#endif

}  // namespace orvane::base
