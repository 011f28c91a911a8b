/*
 * Plays both ends of a session to check the handshake and the record channel. Phone holds the
 * client's keys and builds its hello; Run exchanges the messages and leaves two mirrored channels,
 * each sending with the key the other receives with. Several tests then set the public counters or
 * seal plaintext by hand, to reach states that Seal itself would not produce.
 */
#include "internal/tunnel/session.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/tunnel/frames.h"

namespace orvane::tunnel {
namespace {

// The phone's half of the handshake, as the phone client does it.
struct Phone {
  Identity key = *NewIdentity();
  EcdhKey eph = *EcdhKey::New();
  std::string nonce = std::string(16, '\x6e');
  std::string Hello() const { return std::string("\x01\x01", 2) + eph.Public() + nonce; }
};

struct Session {
  Identity agent = *NewIdentity();
  Phone phone;
  Answered answered;
  std::string t, sigP;
  Channel agentSide, phoneSide;

  // Runs the handshake; false when any step fails.
  bool Run() {
    auto a = AnswerPhone(agent, phone.key.Public(), phone.Hello());
    if (!a) return false;
    answered = *a;
    std::string agentEph = answered.reply.substr(1, 65);
    // The phone builds the transcript from its own values and from the reply's key at 1 and nonce
    // at 66, not from the agent's copy, so a signature that verifies shows that both sides agree.
    t = transcript(DeviceID(agent.Public()), PhoneID(phone.key.Public()), phone.eph.Public(), phone.nonce, agentEph,
                   answered.reply.substr(66, 16));
    std::string sigA = answered.reply.substr(82);
    if (!Verify(agent.Public(), agentSigned(t), sigA)) return false;
    sigP = *phone.key.Sign(phoneSigned(t, sigA));
    auto ch = answered.handshake.Finish("\x03" + sigP);
    if (!ch) return false;
    agentSide = *ch;
    // The phone reaches the shared secret from its own private key and the agent's public one. The
    // two keys then go in the opposite order from Finish, as the phone sends with the first.
    auto keys = sessionKeys(*phone.eph.Shared(agentEph), t, sigA, sigP);
    phoneSide = *newChannel(keys->first, keys->second);
    return true;
  }
};

TEST(Handshake, BothSidesAgree) {
  Session s;
  ASSERT_TRUE(s.Run());
  EXPECT_EQ(s.answered.reply.size(), 146u);
  // 22 bytes for the 21-character label as L gives it, a 1, two 16-byte IDs, and twice a 65-byte
  // key with a 16-byte nonce: 22 + 1 + 32 + 162.
  EXPECT_EQ(s.t.size(), 217u);
  EXPECT_EQ(s.answered.handshake.t, s.t);
  auto rec = s.phoneSide.Seal(inner::kRequest, 1, R"({"m":"GET","p":"/api/state"})");
  ASSERT_TRUE(rec);
  auto got = s.agentSide.Open(*rec);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, R"({"m":"GET","p":"/api/state"})");
  auto back = s.agentSide.Seal(inner::kEnd, 1, "");
  ASSERT_TRUE(back);
  EXPECT_TRUE(s.phoneSide.Open(*back));
}

TEST(Handshake, Refusals) {
  Session s;
  Phone p;
  std::string hello = p.Hello();
  std::string offCurve = hello;
  offCurve[20] ^= 1;
  const std::pair<const char*, std::string> hellos[] = {
      {"84 bytes", hello + "x"},
      {"82 bytes", hello.substr(0, 82)},
      {"version 2", std::string("\x01\x02", 2) + hello.substr(2)},
      {"kind of a finish", std::string("\x03\x01", 2) + hello.substr(2)},
      {"key off the curve", offCurve},
  };
  for (const auto& [name, h] : hellos) {
    auto r = AnswerPhone(s.agent, p.key.Public(), h);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(base::Is(r.error(), ErrHandshake())) << name;
    EXPECT_EQ(r.error().Text(), "tunnel: handshake failed");
  }

  auto a = AnswerPhone(s.agent, p.key.Public(), hello);
  ASSERT_TRUE(a);
  const AgentHandshake& hs = a->handshake;
  Identity stranger = *NewIdentity();
  std::string sigA = a->reply.substr(82);
  std::string good = *p.key.Sign(phoneSigned(hs.t, sigA));
  // The untouched finish passes, so each refusal below comes from its one change. Finish is const,
  // so the same state can be tried again and again.
  ASSERT_TRUE(hs.Finish("\x03" + good));
  // The last case is a true signature by the right phone, but over the transcript without sigA.
  const std::pair<const char*, std::string> finishes[] = {
      {"signed by another phone", "\x03" + *stranger.Sign(phoneSigned(hs.t, sigA))},
      {"64 bytes", "\x03" + good.substr(1)},
      {"66 bytes", "\x03" + good + "x"},
      {"kind of a hello", "\x01" + good},
      {"without the agent's signature", "\x03" + *p.key.Sign(join({L(kPhoneSigLabel), hs.t}))},
  };
  for (const auto& [name, f] : finishes) {
    auto r = hs.Finish(f);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(base::Is(r.error(), ErrHandshake())) << name;
  }
  // A change at any byte of the transcript breaks both signatures.
  for (size_t i = 0; i < hs.t.size(); ++i) {
    std::string t = hs.t;
    t[i] ^= 0x01;
    EXPECT_FALSE(Verify(s.agent.Public(), agentSigned(t), sigA)) << i;
    // The phone signs the changed bytes while Finish checks against the transcript it saved.
    EXPECT_FALSE(hs.Finish("\x03" + *p.key.Sign(phoneSigned(t, sigA)))) << i;
  }
}

TEST(Handshake, OldReplyDoesNotVerifyForNewHello) {
  Session s;
  ASSERT_TRUE(s.Run());
  // Identity and nonce stay the same, so the new ephemeral key alone must be enough to spoil the
  // old signature.
  Phone again = s.phone;
  again.eph = *EcdhKey::New();
  std::string t = transcript(DeviceID(s.agent.Public()), PhoneID(again.key.Public()), again.eph.Public(), again.nonce,
                             s.answered.reply.substr(1, 65), s.answered.reply.substr(66, 16));
  EXPECT_FALSE(Verify(s.agent.Public(), agentSigned(t), s.answered.reply.substr(82)));
}

TEST(Records, Sizes) {
  Session s;
  ASSERT_TRUE(s.Run());
  // With 9 bytes in front, 1015 and 2039 end exactly on a block and one byte more opens another.
  // 64503 + 9 is 63 full blocks, the most a record may hold.
  const std::pair<size_t, size_t> cases[] = {{0, 1}, {1015, 1}, {1016, 2}, {2039, 2}, {2040, 3}, {64503, 63}};
  for (auto [body, blocks] : cases) {
    std::string b(body, 'b');
    auto rec = s.agentSide.Seal(inner::kChunk, 7, b);
    ASSERT_TRUE(rec) << body;
    EXPECT_EQ(rec->size(), 9 + blocks * 1024 + 16) << body;
    auto got = s.phoneSide.Open(*rec);
    ASSERT_TRUE(got) << body;
    EXPECT_EQ(got->kind, inner::kChunk);
    EXPECT_EQ(got->stream, 7u);
    EXPECT_EQ(got->body, b);
  }
  // A full record is 9 + 64512 + 16 = 64537 bytes before Data wraps it. This one is never opened,
  // so the phone's count falls behind here and a later record in this test would be refused.
  EXPECT_LE(Data(1, *s.agentSide.Seal(inner::kChunk, 1, std::string(kMaxRecordBody, 'x'))).size(), 65005u);
  uint64_t before = s.agentSide.sent;
  auto big = s.agentSide.Seal(inner::kChunk, 1, std::string(64504, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "tunnel: record body too large");
  EXPECT_EQ(s.agentSide.sent, before);
}

TEST(Records, ReplayReorderCutTamper) {
  Session s;
  ASSERT_TRUE(s.Run());
  std::string r0 = *s.phoneSide.Seal(inner::kRequest, 1, "a");
  std::string r1 = *s.phoneSide.Seal(inner::kRequest, 2, "b");
  auto failsKeepingCount = [&](std::string_view rec, const char* what) {
    uint64_t got = s.agentSide.got;
    auto r = s.agentSide.Open(rec);
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(base::Is(r.error(), ErrBadRecord())) << what;
    EXPECT_EQ(s.agentSide.got, got) << what;
  };
  failsKeepingCount(r1, "ahead of its turn");
  failsKeepingCount(r0.substr(0, r0.size() - 1), "cut by a byte");
  failsKeepingCount(r0.substr(0, 24), "24 bytes");
  // The flipped byte falls in turn in the kind, the counter, the ciphertext and the tag.
  for (size_t i = 0; i < r0.size(); ++i) {
    std::string t = r0;
    t[i] ^= 0x80;
    failsKeepingCount(t, "tampered");
  }
  // r0 still opens after all those failures, which shows that none of them moved the count.
  ASSERT_TRUE(s.agentSide.Open(r0));
  failsKeepingCount(r0, "replayed");
  ASSERT_TRUE(s.agentSide.Open(r1));
  // The agent's own record does not open as the phone's.
  failsKeepingCount(*s.agentSide.Seal(inner::kHead, 1, "{}"), "other direction");
}

TEST(Records, PlaintextChecks) {
  Session s;
  ASSERT_TRUE(s.Run());
  auto keys = sessionKeys(s.answered.handshake.shared, s.t, s.answered.handshake.sigA, s.sigP);
  const std::string& p2a = keys->first;
  // Key, nonce and associated data are those of a real phone record, so only the plaintext checks
  // are left to refuse it.
  auto sealAs = [&](uint64_t c, const std::string& plain) {
    return "\x04" + u64(c) + *base::AesGcmSeal(p2a, recordNonce(c), plain, recordAAD(c));
  };
  auto plain = [](size_t size, uint32_t n) {
    std::string p(size, '\0');
    p[0] = 1;
    p.replace(5, 4, u32(n));
    return p;
  };
  std::string dirty = plain(1024, 3);
  dirty[500] = 1;
  // 1016 is one more than a block can hold after its 9 bytes. The empty plaintext counts as a
  // multiple of 1024 too, so it takes the lower bound in Open to refuse it.
  const std::pair<const char*, std::string> cases[] = {
      {"length field 1016 in one block", plain(1024, 1016)},
      {"non-zero fill", dirty},
      {"1025 bytes", plain(1025, 0)},
      {"1023 bytes", plain(1023, 0)},
      {"64 blocks", plain(65536, 0)},
      {"nothing", ""},
  };
  for (const auto& [name, p] : cases) {
    // Counter 0 serves every case, as a refused record leaves the count alone.
    auto r = s.agentSide.Open(sealAs(0, p));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Text(), "tunnel: bad record") << name;
  }
  auto ok = s.agentSide.Open(sealAs(0, plain(1024, 1015)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.size(), 1015u);
}

TEST(Records, CountersNeverWrap) {
  Session s;
  ASSERT_TRUE(s.Run());
  // Set by hand, since sealing 2^32 records would take far too long. The last counter that may be
  // used is 2^32 - 1.
  s.agentSide.sent = kMaxRecords - 1;
  s.phoneSide.got = kMaxRecords - 1;
  auto last = s.agentSide.Seal(inner::kEnd, 1, "");
  ASSERT_TRUE(last);
  EXPECT_EQ(rd64(*last, 1), kMaxRecords - 1);
  EXPECT_TRUE(s.phoneSide.Open(*last));
  auto past = s.agentSide.Seal(inner::kEnd, 1, "");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Text(), "tunnel: the session has carried its last record");

  // Sealed by hand under counter 2^32: the agent never opens it.
  s.phoneSide.sent = kMaxRecords;
  // With the count set to match the record, the counter comparison passes and the limit alone
  // refuses it.
  s.agentSide.got = kMaxRecords;
  auto keys = sessionKeys(s.answered.handshake.shared, s.t, s.answered.handshake.sigA, s.sigP);
  std::string plain(1024, '\0');
  std::string rec = "\x04" + u64(kMaxRecords) +
                    *base::AesGcmSeal(keys->first, recordNonce(kMaxRecords), plain, recordAAD(kMaxRecords));
  EXPECT_FALSE(s.agentSide.Open(rec));
  // Nor a counter that has gone back.
  s.agentSide.got = 5;
  s.phoneSide.sent = 0;
  EXPECT_FALSE(s.agentSide.Open(*s.phoneSide.Seal(inner::kRequest, 1, "")));
}

}  // namespace
}  // namespace orvane::tunnel
