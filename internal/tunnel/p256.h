// P-256 keys as OpenSSL EVP_PKEY values, shared by the signing identity and
// the handshake's ephemeral keys. Internal to the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/openssl.h"

namespace orvane::tunnel::p256 {

// A fresh key pair from the system's secure random source; null on failure.
base::ssl::Pkey Generate();
// The key pair of a 32-byte big-endian scalar, 0 < d < n; null otherwise.
base::ssl::Pkey FromScalar(std::string_view scalar);
// True for a 65-byte uncompressed point on the curve, coordinates below p.
bool Valid(std::string_view point);
// A public key from its 65-byte uncompressed point; null when not on the curve.
base::ssl::Pkey FromPublic(std::string_view point);
// The 65-byte uncompressed point, empty on failure.
std::string PublicOf(EVP_PKEY* key);
// The 32-byte private scalar, empty on failure.
std::string ScalarOf(EVP_PKEY* key);

// A key and its 65-byte public point, shared read-only once made.
struct Held {
  std::shared_ptr<EVP_PKEY> key;
  std::string pub;
};
// A null key fails with "tunnel: " and the refusal.
base::Result<Held> Hold(base::ssl::Pkey key, const char* refusal);

}  // namespace orvane::tunnel::p256
