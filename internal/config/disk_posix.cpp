/*
 * Carries out the settings file's operations with POSIX calls and reports failures with the
 * operation and path. New files are flushed before their folder, so that both contents and name
 * last through a power loss. The disk object holds no state of its own.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/fd.h"
#include "internal/base/file.h"
#include "internal/config/disk.h"

namespace orvane::config {

namespace {

// Takes the code as an argument because a later call may overwrite errno.
base::Error SysError(const std::string& op, const std::string& path, int err) {
  return base::Error::New(op + " " + path + ": " + strerror(err));
}

class PosixDisk final : public Disk {
 public:
  base::Result<std::string> Read(const std::string& path) override { return base::ReadFile(path, kMaxFileBytes); }

  bool Exists(const std::string& path) override {
    struct stat st {};
    // Only ENOENT means free; a name that cannot be examined counts as taken.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    struct stat sa {
    }, sb{};
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    // Inode numbers are unique only within one device.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  base::Error CreateNew(const std::string& path, std::string_view data) override {
    // O_EXCL refuses an existing name, even a dangling link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return SysError("open", path, errno);
    base::Error err;
    // A write may be partial: 4 of 10 bytes leaves 6 for the next round.
    while (!data.empty() && !err) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno != EINTR) err = SysError("write", path, errno);
        continue;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    if (!err && ::fsync(fd) != 0) err = SysError("sync", path, errno);
    if (::close(fd) != 0 && !err) err = SysError("close", path, errno);
    // The file was created above, so removing it loses nobody else's data.
    if (err) {
      ::unlink(path.c_str());
      return err;
    }
    SyncDir(path);
    return {};
  }

  base::Error Move(const std::string& from, const std::string& to) override {
    // Never over an existing name: that would lose what it holds.
    if (Exists(to)) return SysError("rename", from, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return SysError("rename", from, errno);
    SyncDir(to);
    return {};
  }

  base::Error MakeDirs(const std::string& dir) override { return base::MakeDirs(dir); }

  base::Error WriteAtomic(const std::string& path, std::string_view data) override {
    return base::WriteFileAtomic(path, data);
  }

 private:
  // Makes a new name in the folder durable.
  static void SyncDir(const std::string& path) {
    std::string dir = path;
    auto slash = dir.rfind('/');
    // "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a failure here is not reported.
    if (fd.Valid()) ::fsync(fd.Get());
  }
};

}  // namespace

Disk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace orvane::config
