/*
 * Fills a string from OpenSSL's generator; a failure gives an error, not partial bytes, and zero
 * bytes skip the call.
 */
#include <openssl/rand.h>

#include "internal/base/crypto.h"

namespace orvane::base {

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return Fail(Error::New("crypto: the secure random source failed"));
  return out;
}

}  // namespace orvane::base
