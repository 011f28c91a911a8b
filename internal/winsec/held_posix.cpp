/*
 * Holds a file on POSIX systems as an open descriptor. Hold opens the path, checks the descriptor
 * and passes it to a posixHeld, which reads from it and closes it at the end. The path is kept
 * only for Path and for error texts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/base/fd.h"
#include "internal/base/file.h"
#include "internal/winsec/held.h"

namespace orvane::winsec {

namespace {

base::Error heldErrno(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + std::strerror(err);
  // Only ENOENT is wrapped, so that callers can test for a missing file.
  if (err == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
  return base::Error::New(text);
}

class posixHeld final : public HeldFile {
 public:
  posixHeld(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~posixHeld() override { ::close(fd_); }
  const std::string& Path() const override { return path_; }
  base::Error Rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return heldErrno("seek", path_, errno);
    return {};
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      // A signal can interrupt read before any data arrives; the call is then simply repeated.
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::Fail(heldErrno("read", path_, errno));
    }
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace

base::Result<std::unique_ptr<HeldFile>> Hold(const std::string& path) {
  // Never through a link, and only a plain file: what is checked is what
  // lies in the folder.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // A link as the last part of the path ends up here, because O_NOFOLLOW makes open fail.
  if (!fd.Valid()) return base::Fail(heldErrno("hold", path, errno));
  struct stat st {};
  // fstat asks about the open descriptor, so replacing the path meanwhile cannot change the
  // answer.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Fail(base::Error::New("hold " + path + ": not a plain file"));
  }
  // Release gives the descriptor to posixHeld; otherwise fd would close it on return.
  return std::unique_ptr<HeldFile>(new posixHeld(path, fd.Release()));
}

}  // namespace orvane::winsec
