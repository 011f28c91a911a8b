// Pairing a phone: the link, the key and tag derived from an offer's secret,
// the sealed request and the three forms of answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/tunnel/ids.h"

namespace orvane::tunnel {

extern const char kPairKeyLabel[];      // 18 characters
extern const char kPairTagLabel[];      // 22 characters
extern const char kPairRequestLabel[];  // 26 characters
extern const char kPairSuccessLabel[];  // 25 characters
extern const char kPairFailureLabel[];  // 26 characters

// Failure codes of a sealed failure answer.
enum PairFailure : uint8_t { kPairExpired = 1, kPairUsed = 2, kPairFull = 3, kPairRefused = 4 };

// "tunnel: the pairing request does not open with this key"
const base::Error& ErrPairKey();

std::string PairLink(std::string_view relay, const ID& device, const Secret& secret);
std::string pairDerive(std::string_view label, size_t length, const Secret& secret, const ID& device);
std::string PairTag(const Secret& secret, const ID& device);  // 16 bytes
std::string pairKey(const Secret& secret, const ID& device);  // 32 bytes, AES-256-GCM

std::string requestAAD(const ID& device);
std::string resultAAD(bool success, const ID& device, const ID& phone);

struct PairRequest {
  std::string publicKey;  // 65 bytes, valid
  std::string name;       // valid name
};
base::Result<PairRequest> OpenPairRequest(std::string_view request, const Secret& secret, const ID& device);

base::Result<std::string> SealPairSuccess(std::string_view agentPublic, std::string_view label, const Secret& secret,
                                          const ID& device, const ID& phone);
base::Result<std::string> SealPairFailure(uint8_t code, const Secret& secret, const ID& device, const ID& phone);
// The same with a given nonce (test vectors).
base::Result<std::string> sealPairSuccessWith(std::string_view nonce, std::string_view agentPublic,
                                              std::string_view label, const Secret& secret, const ID& device,
                                              const ID& phone);
base::Result<std::string> sealPairFailureWith(std::string_view nonce, uint8_t code, const Secret& secret,
                                              const ID& device, const ID& phone);
std::string PlainPairRefusal();

// The text less as many whole characters at its end as leave at most 64 bytes.
std::string CutName(std::string_view text);

}  // namespace orvane::tunnel
