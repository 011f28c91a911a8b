// The file lock on POSIX systems: flock on a descriptor of its own, so two
// holders in one process exclude each other as two processes do.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/lock.h"

namespace orvane::base {

const Error ErrLocked = Error::New("the file is locked by another process");

struct FileLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);  // closing the last descriptor drops the lock
  }
};

FileLock::FileLock(std::unique_ptr<Handle> h) : h_(std::move(h)) {}

FileLock::~FileLock() = default;

Result<std::unique_ptr<FileLock>> FileLock::Try(const std::string& path) {
  auto h = std::make_unique<Handle>();
  h->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (h->fd < 0) {
    int err = errno;
    std::string text = "lock " + path + ": " + strerror(err);
    if (err == EACCES || err == EPERM) return Fail(Error::Wrap(text, {ErrPermission}));
    return Fail(Error::New(text));
  }
  for (;;) {
    if (::flock(h->fd, LOCK_EX | LOCK_NB) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return Fail(Error::Wrap("lock " + path + ": " + ErrLocked.Text(), {ErrLocked}));
    return Fail(Error::New("lock " + path + ": " + strerror(err)));
  }
  return std::unique_ptr<FileLock>(new FileLock(std::move(h)));
}

}  // namespace orvane::base
