#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::base {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrPermission = Error::New("permission denied");

namespace {

Error SysError(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + strerror(err);
  if (err == ENOENT) return Error::Wrap(text, {ErrNotExist});
  if (err == EACCES || err == EPERM) return Error::Wrap(text, {ErrPermission});
  return Error::New(text);
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts) {
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());  // a stale .tmp would keep its old mode
  mode_t mode = opts.owner_only ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", tmp, errno);
  Error err = WriteAll(fd, data, tmp);
  if (!err && ::fchmod(fd, mode) != 0) err = SysError("chmod", tmp, errno);
  if (!err && ::fsync(fd) != 0) err = SysError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = SysError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = SysError("rename", tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable.
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Error AppendFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  Error err = WriteAll(fd, data, path);
  if (::close(fd) != 0 && !err) err = SysError("close", path, errno);
  return err;
}

Result<int64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  return static_cast<int64_t>(st.st_size);
}

Error MakeDirs(const std::string& path, bool owner_only) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::New("mkdir " + path + ": " + ec.message());
  if (owner_only) ::chmod(path.c_str(), 0700);
  return {};
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace orvane::base
