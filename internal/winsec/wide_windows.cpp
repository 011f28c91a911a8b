#include <windows.h>

#include "internal/base/utf16.h"
#include "internal/winsec/wide.h"

namespace orvane::winsec {

// The conversions live in base, where the file calls need them too.
base::Result<std::wstring> Widen(std::string_view s) { return base::Widen(s); }
base::Result<std::string> Narrow(std::wstring_view s) { return base::Narrow(s); }
base::Result<std::wstring> WidePath(std::string_view path) { return base::WidePath(path); }

// The system's own answer: an environment value is the user's to set, and a
// program run from a System32 of the user's choosing could be anything.
std::wstring SystemFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return L"C:\\Windows\\System32";
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n + 1);
  }
}

base::Error SystemError(const std::string& op, unsigned long code) { return base::SystemError(op, code); }

}  // namespace orvane::winsec
