// Relay frames: one binary WebSocket message each, a type byte and fixed
// fields. Readers check exact lengths; writers trust their callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/tunnel/ids.h"

namespace orvane::tunnel {

namespace frame {
inline constexpr uint8_t kHello = 0x01, kAuth = 0x02, kReady = 0x03, kOpen = 0x10, kOpened = 0x11, kData = 0x12,
                         kClose = 0x13, kPair = 0x20, kPairResult = 0x21, kPairOffer = 0x22, kAllow = 0x30,
                         kAllowOK = 0x31, kError = 0x7f;
}  // namespace frame

inline constexpr size_t kMaxHost = 255;
inline constexpr size_t kMaxDataPayload = 65000;
inline constexpr size_t kMaxPairRequest = 512;

// Sign-in labels; the relay and the phone client use the same values.
extern const char kAgentAuthLabel[];  // 26 characters
extern const char kPhoneAuthLabel[];  // 26 characters

// The identity of ErrMalformedFrame: "tunnel: malformed frame".
const base::Error& ErrMalformedFrame();

std::string u32(uint32_t v);
std::string u64(uint64_t v);
uint32_t rd32(std::string_view b, size_t at);
uint64_t rd64(std::string_view b, size_t at);
std::string join(std::initializer_list<std::string_view> parts);

// The first byte, 0 for an empty frame.
uint8_t Type(std::string_view frame);

struct Hello {
  std::string challenge;  // 32 bytes
  std::string host;
};
struct ReadyAgent {
  uint64_t version = 0;
  std::string digest;  // 32 bytes
};
struct OpenToAgent {
  uint32_t session = 0;
  ID phone;
};
struct DataFrame {
  uint32_t session = 0;
  std::string payload;
};
struct CloseFrame {
  uint32_t session = 0;
  uint8_t reason = 0;
};
struct PairToAgent {
  uint32_t request = 0;
  ID phone;
  std::string pairing;
};

base::Result<Hello> ParseHello(std::string_view f);
base::Result<ReadyAgent> ParseReadyAgent(std::string_view f);
base::Result<OpenToAgent> ParseOpenToAgent(std::string_view f);
base::Result<DataFrame> ParseData(std::string_view f);
base::Result<CloseFrame> ParseClose(std::string_view f);
base::Result<PairToAgent> ParsePairToAgent(std::string_view f);
base::Result<uint64_t> ParseAllowOK(std::string_view f);
base::Result<uint8_t> ParseError(std::string_view f);

std::string Auth(std::string_view publicKey, std::string_view signature);
std::string Data(uint32_t session, std::string_view payload);
std::string Close(uint32_t session, uint8_t reason);
std::string PairResult(uint32_t request, std::string_view answer);
std::string PairOffer(std::string_view tag);
std::string Allow(std::string_view signedList);

// The signed sign-in message: label, host length, host, challenge, key.
std::string AuthMessage(std::string_view label, std::string_view host, std::string_view challenge,
                        std::string_view publicKey);

}  // namespace orvane::tunnel
