#include <openssl/ssl.h>

#include "internal/base/tls.h"

namespace orvane::base {

// OpenSSL knows the system's roots here: its default file and folder
// (SSL_CERT_FILE and SSL_CERT_DIR move them).
Error TrustSystemRoots(ssl_ctx_st* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return Error::New("tls: system roots: " + TlsErrorText());
  return {};
}

}  // namespace orvane::base
