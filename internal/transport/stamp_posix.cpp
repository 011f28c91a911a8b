#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/transport/stamp.h"

namespace orvane::transport {

std::string stampFolder() { return base::TempDir(); }

void touchFile(const std::string& path) {
  // The temporary folder is shared: a link planted at path must not make us
  // touch or create another file, and an existing file keeps its contents.
  if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) return;
  // O_NONBLOCK: a FIFO planted at path must not hang the open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

std::optional<base::Time> modTime(const std::string& path) {
  // lstat: the time touchFile set, also when path is a link it would not follow.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return base::Time::FromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
}

}  // namespace orvane::transport
