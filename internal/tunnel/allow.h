// The signed list of paired phones that the relay keeps for each agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/tunnel/ids.h"

namespace orvane::tunnel {

inline constexpr size_t kMaxPhones = 32;
extern const char kAllowLabel[];  // 21 characters

struct AllowList {
  uint64_t version = 0;
  std::vector<ID> phones;

  // version (8 bytes), count (1 byte), the IDs.
  std::string body() const;
  // The body followed by the agent's signature over allowMessage.
  base::Result<std::string> Sign(const Identity& identity) const;
};

std::string allowMessage(const ID& device, std::string_view body);

// SHA-256 of a whole signed list; 32 zero bytes when none is kept.
std::string ListDigest(std::string_view signedList);

// The relay's check of a signed list against the agent's signed-in key.
bool VerifyAllowList(std::string_view publicKey, std::string_view signedList);

}  // namespace orvane::tunnel
