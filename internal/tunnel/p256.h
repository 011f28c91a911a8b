// P-256 keys as OpenSSL EVP_PKEY values, shared by the signing identity and
// the handshake's ephemeral keys. Internal to the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "internal/base/error.h"

namespace orvane::tunnel::p256 {

// A fresh key pair from the system's secure random source; null on failure.
EVP_PKEY* Generate();
// The key pair of a 32-byte big-endian scalar, 0 < d < n; null otherwise.
EVP_PKEY* FromScalar(std::string_view scalar);
// True for a 65-byte uncompressed point on the curve, coordinates below p.
bool Valid(std::string_view point);
// A public key from its 65-byte uncompressed point; null when not on the curve.
EVP_PKEY* FromPublic(std::string_view point);
// The 65-byte uncompressed point, empty on failure.
std::string PublicOf(EVP_PKEY* key);
// The 32-byte private scalar, empty on failure.
std::string ScalarOf(EVP_PKEY* key);

// A key and its 65-byte public point, shared read-only once made.
struct Held {
  std::shared_ptr<EVP_PKEY> key;
  std::string pub;
};
// Takes ownership of key; a null key fails with "tunnel: " and the refusal.
base::Result<Held> Hold(EVP_PKEY* key, const char* refusal);

}  // namespace orvane::tunnel::p256
