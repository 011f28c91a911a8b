// The file lock on Windows: LockFileEx on the first byte of a handle of its
// own, taken without waiting. The handle shares reading, writing and
// deleting, so the lock alone keeps a second agent out.
#include <windows.h>

#include <string>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/lock.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"

namespace orvane::base {

const Error ErrLocked = Error::New("the file is locked by another process");

namespace {

std::string Message(DWORD code) {
  char* buf = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
  std::string text = n > 0 && buf != nullptr ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

struct FileLock::Handle {
  base::Handle h;  // closing it drops the lock
};

FileLock::FileLock(std::unique_ptr<Handle> h) : h_(std::move(h)) {}

FileLock::~FileLock() = default;

Result<std::unique_ptr<FileLock>> FileLock::Try(const std::string& path) {
  Result<std::wstring> wpath = WidePath(path);
  if (!wpath || wpath->empty()) return Fail(Error::New("lock " + path + ": not a valid path"));
  const std::wstring& wide = *wpath;
  auto h = std::make_unique<Handle>();
  // Made, when missing, with its owner named.
  Result<NewSecurity> sec = NewSecurity::For(NewSecurity::Kind::kInherited);
  if (!sec) return Fail(Errorf("lock %s: %w", path, sec.error()));
  // A reparse point (a link) is opened as itself, never followed.
  h->h.Reset(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes()), OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h->h.Valid()) {
    DWORD err = ::GetLastError();
    std::string text = "lock " + path + ": " + Message(err);
    if (err == ERROR_ACCESS_DENIED) return Fail(Error::Wrap(text, {ErrPermission}));
    if (err == ERROR_SHARING_VIOLATION) return Fail(Error::Wrap("lock " + path + ": " + ErrLocked.Text(), {ErrLocked}));
    return Fail(Error::New(text));
  }
  OVERLAPPED at{};
  if (!::LockFileEx(h->h.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      return Fail(Error::Wrap("lock " + path + ": " + ErrLocked.Text(), {ErrLocked}));
    }
    return Fail(Error::New("lock " + path + ": " + Message(err)));
  }
  return std::unique_ptr<FileLock>(new FileLock(std::move(h)));
}

}  // namespace orvane::base
