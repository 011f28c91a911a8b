/*
 * Flushes a file and asks the kernel to forget its cached pages, and makes and deletes temporary
 * folders; only the cache path reports why it failed.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "bench/cache.h"
#include "internal/base/file.h"

namespace orvane::bench {

base::Error DropFromCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::New("open " + path + ": " + strerror(errno));
  // Dirty pages are not dropped; write them first.
  if (::fdatasync(fd) != 0) {
    // close may change errno, so the cause is saved first.
    int e = errno;
    ::close(fd);
    return base::Error::New("fdatasync " + path + ": " + strerror(e));
  }
  int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  // posix_fadvise returns its error number and leaves errno alone.
  if (rc != 0) return base::Error::New("posix_fadvise " + path + ": " + strerror(rc));
  return {};
}

std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::path(base::TempDir()) / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return {};
  return buf.data();
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace orvane::bench
