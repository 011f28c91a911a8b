// Stands in for the account-bound system data protection: the key-file
// sealer, with its key in the account's configuration folder.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/secret/keyfile.h"
#include "internal/secret/secret.h"

namespace orvane::secret {

namespace {

// A variable that is set but empty counts as unset. With XDG_CONFIG_HOME empty and HOME=/home/u
// the result is /home/u/.config.
std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  if (x && *x) return x;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
  return "/tmp";
}

}  // namespace

base::Error createKeyFile(const std::string& path, std::string_view data) {
  // O_EXCL makes the existence check and the creation one step, so of two processes only one
  // succeeds.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return ErrKeyExists;
    return base::Error::New(strerror(errno));
  }
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return base::Error::New("cannot write it");
  }
  return {};
}

std::shared_ptr<Sealer> AccountSealer() {
  // Built once per process, so callers share one cached key; later changes to the environment do
  // not move the path.
  static const std::shared_ptr<Sealer> sealer = KeyFileSealer(ConfigHome() + "/orvane-ups/seal.key");
  return sealer;
}

}  // namespace orvane::secret
