#include <windows.h>

#include "internal/base/utf16.h"
#include "internal/winsec/wide.h"

namespace orvane::winsec {

// The conversions live in base, where the file calls need them too.
base::Result<std::wstring> Widen(std::string_view s) { return base::Widen(s); }
base::Result<std::string> Narrow(std::wstring_view s) { return base::Narrow(s); }
base::Result<std::wstring> WidePath(std::string_view path) { return base::WidePath(path); }

std::wstring SystemFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", buf, MAX_PATH);
  std::wstring root = (n > 0 && n < MAX_PATH) ? std::wstring(buf, n) : L"C:\\Windows";
  return root + L"\\System32";
}

base::Error SystemError(const std::string& op, unsigned long code) { return base::SystemError(op, code); }

}  // namespace orvane::winsec
