// Hashes, MACs, key derivation, authenticated encryption and secure random
// bytes, over OpenSSL. Byte strings are std::string.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::base {

std::string Sha1(std::string_view data);
std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

// SHA-256 over data given in pieces, for files too large to hold in memory.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Write(std::string_view data);
  // The 32-byte digest of everything written; the stream starts over.
  std::string Sum();

 private:
  void* ctx_;
};
Result<std::string> Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length);
Result<std::string> HkdfSha256(std::string_view secret, std::string_view salt, std::string_view info, size_t length);

// n bytes from the system's secure random source.
Result<std::string> RandomBytes(size_t n);

// Ed25519 (plain, no pre-hashing): whether sig (64 bytes) is pub's (32
// bytes) signature of msg. Keys or signatures of other sizes never verify.
bool Ed25519Verify(std::string_view pub, std::string_view msg, std::string_view sig);
// The public key (32 bytes) and signature (64 bytes) of a 32-byte seed, for
// signing tools and tests.
Result<std::string> Ed25519PublicKey(std::string_view seed);
Result<std::string> Ed25519Sign(std::string_view seed, std::string_view msg);

// Equality whose time does not depend on where the strings differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// AES-256-GCM: the result is the ciphertext followed by the 16-byte tag.
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain,
                               std::string_view aad);
// Fails when the tag does not match.
Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                               std::string_view aad);

}  // namespace orvane::base
