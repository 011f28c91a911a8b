#include <windows.h>

#include <climits>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/winsec/wide.h"

namespace orvane::winsec {

base::Result<std::wstring> Widen(std::string_view s) {
  if (s.empty()) return std::wstring();
  if (s.size() > INT_MAX) return base::Fail(base::Error::New("text too long for the system"));
  const int len = static_cast<int>(s.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
  if (n <= 0) return base::Fail(base::Error::New("text is not valid UTF-8"));
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, out.data(), n);
  return out;
}

base::Result<std::string> Narrow(std::wstring_view s) {
  if (s.empty()) return std::string();
  if (s.size() > INT_MAX) return base::Fail(base::Error::New("text too long for the system"));
  const int len = static_cast<int>(s.size());
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return base::Fail(base::Error::New("text is not valid UTF-16"));
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

base::Result<std::wstring> WidePath(std::string_view path) {
  base::Result<std::wstring> w = Widen(path);
  if (!w || w->size() < MAX_PATH) return w;
  std::wstring p = *w;
  for (wchar_t& c : p) {
    if (c == L'/') c = L'\\';
  }
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) return p;
  if (p.size() > 2 && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + p;
  if (p.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + p.substr(2);
  return p;
}

std::wstring SystemFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"SystemRoot", buf, MAX_PATH);
  std::wstring root = (n > 0 && n < MAX_PATH) ? std::wstring(buf, n) : L"C:\\Windows";
  return root + L"\\System32";
}

base::Error SystemError(const std::string& op, unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) {
      w.remove_suffix(1);
    }
    if (auto s = Narrow(w)) text = *s;
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = base::Format("error %d", static_cast<long long>(code));
  std::string msg = op + ": " + text;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return base::Error::Wrap(msg, {base::ErrNotExist});
  if (code == ERROR_ACCESS_DENIED) return base::Error::Wrap(msg, {base::ErrPermission});
  return base::Error::New(msg);
}

}  // namespace orvane::winsec
