/*
 * Implements file access over POSIX calls, with failures turned into errors that callers can tell
 * apart with Is. Readers and appenders both open through one helper, which checks the opened
 * descriptor and passes its ownership to the object that later closes it. Whole-file rewrites take
 * another path: a temporary file is written, synced and closed before it is renamed over the
 * target. Interrupted calls are repeated in the read and write loops, and short transfers continue
 * where they stopped.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "internal/base/fd.h"
#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::base {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrPermission = Error::New("permission denied");

namespace {

// Takes the error number as a value because later calls may overwrite errno. The text keeps the
// system's words, while the wrapped sentinel is what callers test for; other numbers get an
// identity of their own.
Error SysError(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + strerror(err);
  if (err == ENOENT) return Error::Wrap(text, {ErrNotExist});
  if (err == EACCES || err == EPERM) return Error::Wrap(text, {ErrPermission});
  return Error::New(text);
}

// write may take less than it was given: if 4 of 10 bytes go out, the next round sends the
// remaining 6.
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
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());  // a stale .tmp would keep its old mode
  (void)opts;  // every file made here is the owner's alone
  const mode_t mode = 0600;
  // With O_EXCL the open fails if something has taken the name since the unlink, so no existing
  // entry is written to.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", tmp, errno);
  Error err = WriteAll(fd, data, tmp);
  // The umask may have removed bits from the mode given to open; fchmod sets exactly 0600.
  if (!err && ::fchmod(fd, mode) != 0) err = SysError("chmod", tmp, errno);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (!err && ::fsync(fd) != 0) err = SysError("sync", tmp, errno);
  // The descriptor is closed even after a failure, but the first error is the one reported.
  if (::close(fd) != 0 && !err) err = SysError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = SysError("rename", tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable.
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent part and lies in the current folder.
  if (dir.empty()) dir = ".";
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place here, so a failed folder sync is not reported.
  if (dfd.Valid()) ::fsync(dfd.Get());
  return {};
}

namespace {

// O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
// terminal from becoming the controlling one.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Error NotRegular(const std::string& op, const std::string& path, const char* what) {
  return Error::Wrap(op + " " + path + ": " + ErrNotRegular.Text() + " (" + what + ")", {ErrNotRegular});
}

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no file";
}

// The error of an open that refused the name: a link (O_NOFOLLOW), a folder
// opened for writing or a socket are no regular file.
Error OpenError(const std::string& path, int err) {
  // These error numbers can have other causes, such as a link loop among the parent folders, so
  // lstat must confirm the kind before the name is called not regular.
  struct stat st {};
  if ((err == ELOOP || err == EISDIR || err == ENXIO || err == EOPNOTSUPP) && ::lstat(path.c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode)) {
    return NotRegular("open", path, KindOf(st.st_mode));
  }
  return SysError("open", path, err);
}

// Opens path with flags (and kOpenFlags) when it names a regular file; the
// descriptor and what fstat says of it.
Result<int> OpenRegular(const std::string& path, int flags, struct stat& st) {
  Fd fd(::open(path.c_str(), flags | kOpenFlags, 0600));
  if (!fd.Valid()) return Fail(OpenError(path, errno));
  if (::fstat(fd.Get(), &st) != 0) return Fail(SysError("stat", path, errno));
  // A folder or a FIFO can open for reading without error and is caught here. Checking the
  // descriptor instead of the name means the entry cannot be swapped between check and use.
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular("open", path, KindOf(st.st_mode)));
  // Until this point Fd closes the descriptor on each early return; now the caller owns it.
  return fd.Release();
}

int64_t ModNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Up to n bytes at offset at; fewer only at the end of the file.
Result<size_t> PreadAll(int fd, int64_t at, char* buf, size_t n, const std::string& path) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    // Zero bytes mean the end of the file, so the count returned may be below n.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

Result<FileReader> FileReader::Open(const std::string& path) {
  struct stat st {};
  auto fd = OpenRegular(path, O_RDONLY, st);
  if (!fd) return Fail(fd.error());
  return FileReader(*fd, path);
}

// The source is left with -1, so that only one of the two destructors closes the descriptor.
FileReader::FileReader(FileReader&& other) noexcept : h_(other.h_), path_(std::move(other.path_)) { other.h_ = -1; }

FileReader::~FileReader() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
}

Result<FileInfo> FileReader::Info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(h_), &st) != 0) return Fail(SysError("stat", path_, errno));
  return FileInfo{static_cast<int64_t>(st.st_size), ModNanos(st)};
}

Result<size_t> FileReader::ReadAt(int64_t at, char* buf, size_t n) const {
  return PreadAll(static_cast<int>(h_), at, buf, n, path_);
}

void FileReader::WillRead() const { (void)::posix_fadvise(static_cast<int>(h_), 0, 0, POSIX_FADV_WILLNEED); }

Result<FileAppender> FileAppender::Open(const std::string& path) {
  struct stat st {};
  // Tail reads through this same descriptor, hence O_RDWR; O_APPEND puts each write at the current
  // end, even when others append too.
  auto fd = OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, st);
  if (!fd) return Fail(fd.error());
  return FileAppender(*fd, static_cast<int64_t>(st.st_size), path);
}

FileAppender::FileAppender(FileAppender&& other) noexcept
    : h_(other.h_), size_(other.size_), path_(std::move(other.path_)) {
  other.h_ = -1;
}

FileAppender::~FileAppender() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
}

Result<std::string> FileAppender::Tail(size_t n) const {
  if (size_ <= 0 || n == 0) return std::string();
  // With a size of 100, n = 30 reads from offset 70, and n = 500 is cut to 100 and reads from 0.
  const size_t want = static_cast<size_t>(std::min<int64_t>(size_, static_cast<int64_t>(n)));
  std::string out(want, '\0');
  auto got = PreadAll(static_cast<int>(h_), size_ - static_cast<int64_t>(want), out.data(), want, path_);
  if (!got) return Fail(got.error());
  // Fewer bytes arrive if the file was shortened after it was opened.
  out.resize(*got);
  return out;
}

Error FileAppender::Write(std::string_view data) {
  const int fd = static_cast<int>(h_);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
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

// The link count reaches zero only when the last name is gone, so a renamed file does not count as
// removed.
bool FileAppender::Removed() const {
  struct stat st {};
  return ::fstat(static_cast<int>(h_), &st) == 0 && st.st_nlink == 0;
}

Result<int64_t> FileSize(const std::string& path) {
  struct stat st {};
  // stat follows a link and gives its target's size, unlike the lstat in CheckRegular.
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  return static_cast<int64_t>(st.st_size);
}

Error CheckRegular(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return NotRegular("stat", path, KindOf(st.st_mode));
  return {};
}

Error MakeDirs(const std::string& path, bool owner_only) {
  if (path.empty()) return Error::New("mkdir: empty path");
  // Each missing folder made for its owner alone from the start; a folder
  // made meanwhile by someone else is no error.
  for (size_t i = 1; i <= path.size(); ++i) {
    // Stops at the end of each path component: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. The
    // next check skips the root and repeated or trailing slashes.
    if (i != path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    // Saved at once, since the stat below may change errno.
    const int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (e == EEXIST) return Error::New("mkdir " + path + ": " + part + " is not a folder");
    return SysError("mkdir", path, e);
  }
  // Only the last folder is tightened, not parents that already existed, and a failure is ignored.
  if (owner_only) (void)::chmod(path.c_str(), 0700);
  return {};
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

std::string HostName() {
  char buf[256] = {};
  // The last byte stays zero, so the name is terminated even if it was cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace orvane::base
