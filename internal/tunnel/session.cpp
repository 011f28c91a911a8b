/*
 * Runs the agent's side of the handshake, then seals and opens the session's records. AnswerPhone
 * turns a hello into a reply and an AgentHandshake; Finish checks the phone's signature against
 * that saved state and only then derives the keys for a Channel. The transcript ties the steps
 * together, as both signatures and the keys depend on it. Seal and Open each keep a counter of
 * their own, which makes the nonce and fixes the order of records.
 */
#include "internal/tunnel/session.h"

#include "internal/base/crypto.h"
#include "internal/tunnel/frames.h"

namespace orvane::tunnel {

const char kTranscriptLabel[] = "orvane-ups transcript";
const char kAgentSigLabel[] = "orvane-ups session by agent";
const char kPhoneSigLabel[] = "orvane-ups session by phone";
const char kSessionKeysLabel[] = "orvane-ups session keys v1";
static_assert(sizeof(kTranscriptLabel) == 22 && sizeof(kAgentSigLabel) == 28 && sizeof(kPhoneSigLabel) == 28 &&
              sizeof(kSessionKeysLabel) == 27);

const base::Error& ErrHandshake() {
  static const base::Error e = base::Error::New("tunnel: handshake failed");
  return e;
}

const base::Error& ErrBadRecord() {
  static const base::Error e = base::Error::New("tunnel: bad record");
  return e;
}

namespace {
std::string_view Bytes(const ID& id) {
  return std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
}
}  // namespace

// The phone must build the very same bytes, so the order of the parts cannot change on one side
// only. IDs, keys and nonces have fixed lengths and need no separators.
std::string transcript(const ID& device, const ID& phone, std::string_view phoneEphemeral, std::string_view phoneNonce,
                       std::string_view agentEphemeral, std::string_view agentNonce) {
  return join({L(kTranscriptLabel), "\x01", Bytes(device), Bytes(phone), phoneEphemeral, phoneNonce, agentEphemeral,
               agentNonce});
}

// The two signing labels differ, so one side's signature cannot pass as the other's.
std::string agentSigned(std::string_view t) { return join({L(kAgentSigLabel), t}); }
// Signing over sigA as well ties the phone's finish to this very reply.
std::string phoneSigned(std::string_view t, std::string_view sigA) { return join({L(kPhoneSigLabel), t, sigA}); }

base::Result<std::pair<std::string, std::string>> sessionKeys(std::string_view shared, std::string_view t,
                                                             std::string_view sigA, std::string_view sigP) {
  auto okm = base::HkdfSha256(shared, H(join({t, sigA, sigP})), L(kSessionKeysLabel), 64);
  if (!okm) return base::Fail(okm.error());
  return std::pair{okm->substr(0, 32), okm->substr(32)};
}

// Four zero bytes and the 8-byte counter make up the 12 bytes of the nonce.
std::string recordNonce(uint64_t c) { return std::string(4, '\0') + u64(c); }
// The same 9 bytes that Seal puts in front of the record, so a changed header does not open.
std::string recordAAD(uint64_t c) { return "\x04" + u64(c); }

base::Result<Channel> newChannel(std::string_view sendKey, std::string_view recvKey) {
  if (sendKey.size() != 32 || recvKey.size() != 32)
    return base::Fail(base::Error::New("tunnel: a record key must be 32 bytes"));
  Channel c;
  c.send_ = std::string(sendKey);
  c.recv_ = std::string(recvKey);
  return c;
}

base::Result<std::string> Channel::Seal(uint8_t kind, uint32_t stream, std::string_view body) {
  if (body.size() > kMaxRecordBody) return base::Fail(base::Error::New("tunnel: record body too large"));
  if (sent >= kMaxRecords) return base::Fail(base::Error::New("tunnel: the session has carried its last record"));
  // Kind, stream and length take 9 bytes, and the sum is rounded up to whole blocks: a body of
  // 1015 fills 1024 bytes, one of 1016 takes 2048. What is left over stays zero, as Open demands.
  size_t size = (9 + body.size() + kRecordBlock - 1) / kRecordBlock * kRecordBlock;
  std::string plain(size, '\0');
  plain[0] = static_cast<char>(kind);
  plain.replace(1, 4, u32(stream));
  plain.replace(5, 4, u32(static_cast<uint32_t>(body.size())));
  plain.replace(9, body.size(), body);
  uint64_t c = sent;
  auto sealed = base::AesGcmSeal(send_, recordNonce(c), plain, recordAAD(c));
  if (!sealed) return base::Fail(sealed.error());
  // Counted only after a successful seal. A gap would make the other side refuse every later
  // record, since Open takes counters strictly in turn.
  ++sent;
  return join({"\x04", u64(c), *sealed});
}

base::Result<Opened> Channel::Open(std::string_view record) {
  auto bad = [] { return base::Fail(ErrBadRecord()); };
  // 9 header bytes and a 16-byte tag already make 25.
  if (record.size() <= 24 || static_cast<uint8_t>(record[0]) != session::kRecord) return bad();
  uint64_t c = rd64(record, 1);
  // Only the very next counter is taken, so replayed, skipped and reordered records are refused
  // before any decryption.
  if (c != got || got >= kMaxRecords) return bad();
  auto plain = base::AesGcmOpen(recv_, recordNonce(c), record.substr(9), recordAAD(c));
  if (!plain) return bad();
  const std::string& p = *plain;
  if (p.size() % kRecordBlock != 0 || p.size() < kRecordBlock || p.size() > kMaxPlain) return bad();
  uint32_t n = rd32(p, 5);
  // Compared by subtraction, as 9 + n could wrap for a huge n. The block check above keeps
  // p.size() - 9 from going below zero.
  if (n > p.size() - 9) return bad();
  for (size_t i = 9 + n; i < p.size(); ++i)
    if (p[i] != '\0') return bad();
  ++got;
  return Opened{static_cast<uint8_t>(p[0]), rd32(p, 1), p.substr(9, n)};
}

base::Result<Answered> answerPhoneWith(const Identity& identity, std::string_view phonePublic, std::string_view hello,
                                       const EcdhKey& ephemeral, std::string_view nonce) {
  // 1 kind, 1 version, 65 key and 16 nonce bytes.
  if (hello.size() != 83 || hello[0] != session::kHello || hello[1] != 1) return base::Fail(ErrHandshake());
  std::string_view phoneEph = hello.substr(2, 65);
  if (!ValidPublicKey(phoneEph)) return base::Fail(ErrHandshake());
  auto shared = ephemeral.Shared(phoneEph);
  if (!shared) return base::Fail(ErrHandshake());
  std::string t = transcript(DeviceID(identity.Public()), PhoneID(phonePublic), phoneEph, hello.substr(67, 16),
                             ephemeral.Public(), nonce);
  auto sigA = identity.Sign(agentSigned(t));
  if (!sigA) return base::Fail(sigA.error());
  Answered out;
  out.reply = join({"\x02", ephemeral.Public(), nonce, *sigA});
  // sigA is moved only now that the reply holds a copy. The saved state owns its strings, so hello
  // and phonePublic need not live until the finish arrives.
  out.handshake = AgentHandshake{std::string(phonePublic), std::move(t), std::move(*sigA), std::move(*shared)};
  return out;
}

base::Result<Answered> AnswerPhone(const Identity& identity, std::string_view phonePublic, std::string_view hello) {
  auto eph = EcdhKey::New();
  if (!eph) return base::Fail(eph.error());
  auto nonce = base::RandomBytes(16);
  if (!nonce) return base::Fail(nonce.error());
  return answerPhoneWith(identity, phonePublic, hello, *eph, *nonce);
}

base::Result<Channel> AgentHandshake::Finish(std::string_view finish) const {
  if (finish.size() != 65 || finish[0] != session::kFinish) return base::Fail(ErrHandshake());
  std::string_view sigP = finish.substr(1);
  if (!Verify(phonePublic, phoneSigned(t, sigA), sigP)) return base::Fail(ErrHandshake());
  auto keys = sessionKeys(shared, t, sigA, sigP);
  if (!keys) return base::Fail(keys.error());
  // The agent sends with the second key and receives with the first. Each call starts both
  // counters at 0, so one finish must lead to only one channel in use, or nonces would repeat
  // under the same key.
  return newChannel(keys->second, keys->first);
}

}  // namespace orvane::tunnel
