#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "internal/base/file.h"
#include "internal/store/files.h"
#include "internal/store/memory.h"

namespace orvane::store {

namespace {

// Texts like "open /path: No such file or directory"; a missing file also
// tests as base::ErrNotExist.
base::Error SysError(const char* op, const std::string& path, int err) {
  std::string text = std::string(op) + " " + path + ": " + strerror(err);
  if (err == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
  return base::Error::New(text);
}

int64_t ModNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

base::Result<FileInfo> StatFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(SysError("stat", path, errno));
  return FileInfo{static_cast<int64_t>(st.st_size), ModNanos(st)};
}

base::Result<Appender> Appender::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(SysError("stat", path, e));
  }
  return Appender(fd, static_cast<int64_t>(st.st_size), path);
}

Appender::Appender(Appender&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Appender::~Appender() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::string> Appender::Tail(size_t n) const {
  if (size_ <= 0 || n == 0) return std::string();
  size_t want = static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(n)));
  std::string out(want, '\0');
  off_t at = static_cast<off_t>(size_ - static_cast<int64_t>(want));
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::pread(fd_, out.data() + got, want - got, at + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SysError("read", path_, errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

base::Error Appender::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    // A short write (a full disk) leaves a cut-off line that the next append ends.
    if (n == 0) return SysError("write", path_, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Prefetch(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  ::close(fd);
}

ReadResult ReadWhole(const std::string& path) {
  ReadResult out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.open_error = SysError("open", path, errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.read_error = SysError("read", path, errno);
      break;
    }
    if (n == 0) break;
    out.data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<Reader> Reader::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(SysError("stat", path, e));
  }
  return Reader(fd, FileInfo{static_cast<int64_t>(st.st_size), ModNanos(st)}, path);
}

Reader::Reader(Reader&& other) noexcept : fd_(other.fd_), info_(other.info_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

ReadResult Reader::Read() const {
  ReadResult out;
  // A folder has a size too, and its read fails below as it should.
  size_t want = static_cast<size_t>(std::max<int64_t>(info_.size, 0));
  // Read straight into the string, without first filling it with zeros;
  // the error is made after, as nothing in there may throw.
  int failed = 0;
  out.data.resize_and_overwrite(want, [&](char* buf, size_t) noexcept {
    WillFill(buf, want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd_, buf + got, want - got, static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  });
  if (failed != 0) out.read_error = SysError("read", path_, failed);
  if (want == 0 && !out.read_error) {
    // Some files tell no size; a folder still refuses to be read.
    char c;
    ssize_t n;
    do {
      n = ::pread(fd_, &c, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) out.read_error = SysError("read", path_, errno);
  }
  return out;
}

base::Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    std::string text = "rename " + from + " " + to + ": " + strerror(e);
    if (e == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
    return base::Error::New(text);
  }
  return {};
}

base::Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return base::Fail(SysError("open", path, errno));
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return base::Fail(SysError("readdirent", path, e));
  return names;
}

base::Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  if ((e == EISDIR || e == EPERM) && ::rmdir(path.c_str()) == 0) return {};
  return SysError("remove", path, e);
}

}  // namespace orvane::store
