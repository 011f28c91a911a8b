// The session handshake between a phone and the agent, and the record
// channel that follows it: records padded to 1024-byte blocks, sealed with
// AES-256-GCM under a counter that never repeats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/tunnel/ecdh.h"
#include "internal/tunnel/ids.h"

namespace orvane::tunnel {

extern const char kTranscriptLabel[];   // 21 characters
extern const char kAgentSigLabel[];     // 27 characters
extern const char kPhoneSigLabel[];     // 27 characters
extern const char kSessionKeysLabel[];  // 26 characters

namespace session {
inline constexpr uint8_t kHello = 0x01, kReply = 0x02, kFinish = 0x03, kRecord = 0x04;
}  // namespace session

namespace inner {
inline constexpr uint8_t kRequest = 1, kHead = 2, kChunk = 3, kEnd = 4, kCancel = 5;
}  // namespace inner

inline constexpr size_t kRecordBlock = 1024;
inline constexpr size_t kMaxPlain = 63 * kRecordBlock;
inline constexpr size_t kMaxRecordBody = kMaxPlain - 9;
inline constexpr uint64_t kMaxRecords = uint64_t{1} << 32;

const base::Error& ErrHandshake();   // "tunnel: handshake failed"
const base::Error& ErrBadRecord();   // "tunnel: bad record"

std::string transcript(const ID& device, const ID& phone, std::string_view phoneEphemeral, std::string_view phoneNonce,
                       std::string_view agentEphemeral, std::string_view agentNonce);
std::string agentSigned(std::string_view transcript);
std::string phoneSigned(std::string_view transcript, std::string_view sigA);
// (phone-to-agent key, agent-to-phone key)
base::Result<std::pair<std::string, std::string>> sessionKeys(std::string_view shared, std::string_view transcript,
                                                             std::string_view sigA, std::string_view sigP);
std::string recordNonce(uint64_t counter);
std::string recordAAD(uint64_t counter);

struct Opened {
  uint8_t kind = 0;
  uint32_t stream = 0;
  std::string body;
};

// One session's records on the agent. Used by one session only: sealing under
// the session's mutex, opening by its single reader.
class Channel {
 public:
  base::Result<std::string> Seal(uint8_t kind, uint32_t stream, std::string_view body);
  // A failed record leaves the counter where it was; the session then ends.
  base::Result<Opened> Open(std::string_view record);

  uint64_t sent = 0;  // records sealed
  uint64_t got = 0;   // records opened

 private:
  friend base::Result<Channel> newChannel(std::string_view sendKey, std::string_view recvKey);
  std::string send_, recv_;
};

base::Result<Channel> newChannel(std::string_view sendKey, std::string_view recvKey);

// What the agent keeps between its reply and the phone's finish.
struct AgentHandshake {
  std::string phonePublic;
  std::string t;
  std::string sigA;
  std::string shared;

  base::Result<Channel> Finish(std::string_view finish) const;
};

struct Answered {
  AgentHandshake handshake;
  std::string reply;
};

base::Result<Answered> AnswerPhone(const Identity& identity, std::string_view phonePublic, std::string_view hello);
// The same with a given ephemeral key and nonce (test vectors).
base::Result<Answered> answerPhoneWith(const Identity& identity, std::string_view phonePublic, std::string_view hello,
                                       const EcdhKey& ephemeral, std::string_view nonce);

}  // namespace orvane::tunnel
