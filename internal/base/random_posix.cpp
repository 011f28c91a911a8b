#include <sys/random.h>

#include <cerrno>

#include "internal/base/crypto.h"

namespace orvane::base {

// The kernel's source, which OpenSSL's own generator draws from too: a key
// made at start-up then does not load OpenSSL's configuration and providers,
// over a megabyte of an idle agent's memory.
Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Fail(Error::New("crypto: the secure random source failed"));
    got += static_cast<size_t>(r);
  }
  return out;
}

}  // namespace orvane::base
