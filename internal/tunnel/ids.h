// Identifiers, the agent's signing identity and the one signature format of
// remote viewing.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace orvane::tunnel {

// 16 bytes naming a device (agent) or a phone; text form is 26 lower-case
// base32 characters without padding.
struct ID {
  std::array<uint8_t, 16> bytes{};
  std::string String() const;
  friend auto operator<=>(const ID&, const ID&) = default;
  friend bool operator==(const ID&, const ID&) = default;
};

// The secret of one pairing offer; same text form as ID.
struct Secret {
  std::array<uint8_t, 16> bytes{};
  std::string String() const;
  friend bool operator==(const Secret&, const Secret&) = default;
};

// Reads the text form in either case; anything that is not the canonical
// spelling of 16 bytes fails with "tunnel: not an id".
base::Result<ID> ParseID(std::string_view text);
base::Result<Secret> NewSecret();

// A label's text followed by one zero byte.
std::string L(std::string_view label);
// SHA-256.
std::string H(std::string_view bytes);

extern const char kDeviceIDLabel[];  // 20 characters
extern const char kPhoneIDLabel[];   // 19 characters

ID IdOf(std::string_view label, std::string_view bytes);
ID DeviceID(std::string_view publicKey);
ID PhoneID(std::string_view publicKey);

// True only for a 65-byte uncompressed P-256 point on the curve.
bool ValidPublicKey(std::string_view bytes);

// A phone name or an agent label: at most 64 bytes of valid UTF-8 without
// control, bidirectional-control or line/paragraph separator characters.
bool ValidName(std::string_view text);

// The agent's ECDSA P-256 key. Immutable once made; safe to share.
class Identity {
 public:
  static base::Result<Identity> New();
  // The 32-byte big-endian private scalar (0 < d < n).
  static base::Result<Identity> Parse(std::string_view raw);

  std::string Public() const { return public_; }  // a copy, 65 bytes
  base::Result<std::string> Raw() const;
  // 64 bytes r then s over SHA-256 of the message.
  base::Result<std::string> Sign(std::string_view message) const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
  std::string public_;
};

base::Result<Identity> NewIdentity();
base::Result<Identity> ParseIdentity(std::string_view raw);

// Checks a 64-byte r||s signature over SHA-256 of the message; false for any
// malformed key or signature.
bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// OpenSSL speaks DER signatures; ours are r then s, 32 bytes each. A DER value
// whose r or s does not fit 32 bytes, or with bytes after it, is refused.
base::Result<std::string> SigFromDER(std::string_view der);
base::Result<std::string> SigToDER(std::string_view raw);

}  // namespace orvane::tunnel
