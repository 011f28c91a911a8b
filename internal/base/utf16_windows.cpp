// The wchar_t forms of the UTF-16 conversions, and the system's error texts.
#include <windows.h>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/utf16.h"

namespace orvane::base {

// AsWide and Narrow carry units across one for one, which holds only where wchar_t is 16 bits;
// elsewhere the build stops here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

std::wstring AsWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// A drive letter, colon and separator, or two leading separators. "C:x" and "\x" don't count, as
// they still depend on the current folder or drive.
bool Full(std::wstring_view p) {
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

}  // namespace

Result<std::wstring> Widen(std::string_view s) {
  Result<std::u16string> w = ToUtf16(s);
  if (!w) return Fail(w.error());
  return AsWide(*w);
}

Result<std::string> Narrow(std::wstring_view s) {
  return FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

Result<std::wstring> WidePath(std::string_view path) {
  Result<std::u16string> w = PathToUtf16(path);
  if (!w) return Fail(w.error());
  std::wstring p = AsWide(*w);
  // PathToUtf16 has already prefixed long drive and share paths, so only a long relative path goes
  // on from here.
  if (p.size() < kLongPathFrom || p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\") || Full(p)) return p;
  // A long relative path: made full here, since the prefix needs a full one.
  DWORD n = ::GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(SystemError("full path of " + std::string(path), ::GetLastError()));
  std::wstring full(n, L'\0');
  // The first call counted the terminating null, this one doesn't on success, so the resize below
  // drops it.
  n = ::GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return Fail(SystemError("full path of " + std::string(path), ::GetLastError()));
  full.resize(n);
  Result<std::string> text = Narrow(full);
  if (!text) return Fail(text.error());
  // Now that the path is full, a second pass can add the prefix the first one had to leave out.
  Result<std::u16string> again = PathToUtf16(*text);
  if (!again) return Fail(again.error());
  return AsWide(*again);
}

Error SystemError(const std::string& op, unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the text and stores its pointer in buf, hence the cast of buf's address
  // and the LocalFree below. No arguments are passed, so inserts such as %1 stay as written.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) {
      w.remove_suffix(1);
    }
    if (auto s = Narrow(w)) text = *s;
  }
  if (buf != nullptr) ::LocalFree(buf);
  // With no system text, code 5 reads "error 5".
  if (text.empty()) text = Format("error %d", static_cast<long long>(code));
  std::string msg = op + ": " + text;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Error::Wrap(msg, {ErrNotExist});
  if (code == ERROR_ACCESS_DENIED) return Error::Wrap(msg, {ErrPermission});
  return Error::New(msg);
}

}  // namespace orvane::base
