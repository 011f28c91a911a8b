#include <windows.h>

#include <string>

#include "cmd/orvane-ups/console.h"
#include "internal/base/json.h"
#include "internal/base/utf16.h"

namespace orvane::cmd {

namespace {

bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD want = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(h, bytes.data(), want, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool writeConsole(HANDLE h, std::string_view bytes) {
  // A byte that is not UTF-8 shows as U+FFFD rather than losing the line.
  auto wide = base::Widen(base::ValidUTF8(bytes));
  if (!wide) return false;
  std::wstring_view rest(*wide);
  while (!rest.empty()) {
    DWORD n = 0;
    const DWORD want = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
    if (!::WriteConsoleW(h, rest.data(), want, &n, nullptr) || n == 0) return false;
    rest.remove_prefix(n);
  }
  return true;
}

}  // namespace

bool writeStd(stdStream s, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(s == stdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) return writeConsole(h, bytes);
  // A file or a pipe gets the bytes with the line ends that the C library's
  // text mode wrote before: every line feed as CR LF.
  std::string crlf;
  crlf.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  return writeAll(h, crlf);
}

}  // namespace orvane::cmd
