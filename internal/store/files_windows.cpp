// The store's file operations on Windows. The files are held as C runtime
// descriptors over system handles (so the shared header stays as it is);
// appends go through a handle with append-only access, which the system
// places at the end of the file in one piece, and positioned reads leave it
// alone. Everything is opened sharing reading, writing and deleting, so the
// store's renames and removals work while a reader holds a file.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "internal/base/file.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"
#include "internal/store/files.h"

namespace orvane::store {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100 ns ticks between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
constexpr int64_t kEpochGapTicks = 116444736000000000LL;

base::Error SysError(const char* op, const std::string& path, DWORD code) {
  return base::SystemError(std::string(op) + " " + path, code);
}

base::Result<std::wstring> Wide(const char* op, const std::string& path) {
  auto w = base::WidePath(path);
  if (!w) return base::Fail(base::Error::New(std::string(op) + " " + path + ": " + w.error().Text()));
  return w;
}

HANDLE Os(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int64_t ModNanos(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (static_cast<int64_t>(ticks) - kEpochGapTicks) * 100;
}

base::Result<FileInfo> InfoOf(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return base::Fail(SysError("stat", path, ::GetLastError()));
  const int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileInfo{size, ModNanos(info.ftLastWriteTime)};
}

// A system handle as a descriptor; the descriptor owns it from then on.
base::Result<int> Adopt(HANDLE h, int flags, const std::string& path) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ::CloseHandle(h);
    return base::Fail(SysError("open", path, ERROR_TOO_MANY_OPEN_FILES));
  }
  return fd;
}

// Reads up to want bytes at offset at; false with code on a failure.
bool ReadAt(HANDLE h, char* buf, size_t want, int64_t at, size_t& got, DWORD& code) {
  got = 0;
  while (got < want) {
    OVERLAPPED ov{};
    const uint64_t off = static_cast<uint64_t>(at) + got;
    ov.Offset = static_cast<DWORD>(off);
    ov.OffsetHigh = static_cast<DWORD>(off >> 32);
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(want - got, 1u << 30));
    if (!::ReadFile(h, buf + got, chunk, &n, &ov)) {
      code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) return true;
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

}  // namespace

base::Result<FileInfo> StatFile(const std::string& path) {
  auto w = Wide("stat", path);
  if (!w) return base::Fail(w.error());
  HANDLE h = ::CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(SysError("stat", path, ::GetLastError()));
  auto info = InfoOf(h, path);
  ::CloseHandle(h);
  return info;
}

base::Result<Appender> Appender::Open(const std::string& path) {
  auto w = Wide("open", path);
  if (!w) return base::Fail(w.error());
  HANDLE h = ::CreateFileW(w->c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(SysError("open", path, ::GetLastError()));
  auto info = InfoOf(h, path);
  if (!info) {
    ::CloseHandle(h);
    return base::Fail(info.error());
  }
  auto fd = Adopt(h, _O_RDWR | _O_APPEND | _O_BINARY, path);
  if (!fd) return base::Fail(fd.error());
  return Appender(*fd, info->size, path);
}

Appender::Appender(Appender&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Appender::~Appender() {
  if (fd_ >= 0) ::_close(fd_);
}

base::Result<std::string> Appender::Tail(size_t n) const {
  if (size_ <= 0 || n == 0) return std::string();
  size_t want = static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(n)));
  std::string out(want, '\0');
  size_t got = 0;
  DWORD code = 0;
  if (!ReadAt(Os(fd_), out.data(), want, size_ - static_cast<int64_t>(want), got, code)) {
    return base::Fail(SysError("read", path_, code));
  }
  out.resize(got);
  return out;
}

base::Error Appender::Write(std::string_view data) {
  if (data.size() > 0xFFFFFFFFu) return SysError("write", path_, ERROR_INVALID_PARAMETER);
  HANDLE h = Os(fd_);
  // One call for the whole line: a second writer's line never lands inside it.
  DWORD put = 0;
  if (!::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr)) {
    return SysError("write", path_, ::GetLastError());
  }
  // A short write (a full disk) leaves a cut-off line that the next append ends.
  if (put != data.size()) return SysError("write", path_, ERROR_DISK_FULL);
  return {};
}

// Windows reads ahead within a file on its own; across files there is no
// plain hint.
void Prefetch(const std::string&) {}

ReadResult ReadWhole(const std::string& path) {
  ReadResult out;
  auto w = Wide("open", path);
  if (!w) {
    out.open_error = w.error();
    return out;
  }
  HANDLE h =
      ::CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out.open_error = SysError("open", path, ::GetLastError());
    return out;
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) out.data.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD code = ::GetLastError();
      if (code != ERROR_HANDLE_EOF) out.read_error = SysError("read", path, code);
      break;
    }
    if (n == 0) break;
    out.data.append(buf, n);
  }
  ::CloseHandle(h);
  return out;
}

base::Result<Reader> Reader::Open(const std::string& path) {
  auto w = Wide("open", path);
  if (!w) return base::Fail(w.error());
  HANDLE h =
      ::CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(SysError("open", path, ::GetLastError()));
  auto info = InfoOf(h, path);
  if (!info) {
    ::CloseHandle(h);
    return base::Fail(info.error());
  }
  auto fd = Adopt(h, _O_RDONLY | _O_BINARY, path);
  if (!fd) return base::Fail(fd.error());
  return Reader(*fd, *info, path);
}

Reader::Reader(Reader&& other) noexcept : fd_(other.fd_), info_(other.info_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Reader::~Reader() {
  if (fd_ >= 0) ::_close(fd_);
}

ReadResult Reader::Read() const {
  ReadResult out;
  size_t want = static_cast<size_t>(std::max<int64_t>(info_.size, 0));
  out.data.resize(want);
  size_t got = 0;
  DWORD code = 0;
  if (!ReadAt(Os(fd_), out.data.data(), want, 0, got, code)) out.read_error = SysError("read", path_, code);
  out.data.resize(got);
  return out;
}

base::Error Rename(const std::string& from, const std::string& to) {
  return base::ReplaceFile(from, to, "rename " + from + " " + to);
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  auto w = Wide("open", pattern);
  if (!w) return base::Fail(w.error());
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileExW(w->c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // An empty pattern match in an existing folder is no error.
    if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return base::Fail(SysError("open", path, code));
  }
  std::vector<std::string> names;
  base::Error bad;
  do {
    std::wstring_view n(fd.cFileName);
    if (n == L"." || n == L"..") continue;
    auto name = base::Narrow(n);
    if (!name) {
      bad = base::Error::New("readdirent " + path + ": " + name.error().Text());
      continue;
    }
    names.push_back(std::move(*name));
  } while (::FindNextFileW(h, &fd));
  DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return base::Fail(SysError("readdirent", path, code));
  if (bad) return base::Fail(bad);
  std::sort(names.begin(), names.end());
  return names;
}

base::Error Remove(const std::string& path) {
  auto w = Wide("remove", path);
  if (!w) return w.error();
  if (::DeleteFileW(w->c_str())) return {};
  DWORD code = ::GetLastError();
  if (::RemoveDirectoryW(w->c_str())) return {};
  return SysError("remove", path, code);
}

}  // namespace orvane::store
