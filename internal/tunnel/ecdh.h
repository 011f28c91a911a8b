// Ephemeral ECDH P-256 keys for the session handshake.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace orvane::tunnel {

class EcdhKey {
 public:
  static base::Result<EcdhKey> New();
  // From a 32-byte big-endian scalar: fixed keys for test vectors.
  static base::Result<EcdhKey> FromScalar(std::string_view scalar);

  const std::string& Public() const { return public_; }  // 65 bytes, uncompressed
  // The 32-byte shared secret with a peer's 65-byte public key.
  base::Result<std::string> Shared(std::string_view peerPublic) const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
  std::string public_;
};

}  // namespace orvane::tunnel
