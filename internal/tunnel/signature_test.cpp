/*
 * Checks the two forms of a signature against each other, DER and the raw 64-byte r||s, and what
 * Verify turns down. FromDER builds its DER by hand with Int and Seq and sends it through
 * SigFromDER and SigToDER. The other tests sign with fresh identities, so they compare no
 * signature bytes with fixed ones and rely on Verify and on lengths.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "internal/base/crypto.h"
#include "internal/tunnel/ids.h"

namespace orvane::tunnel {
namespace {

// The length goes into one byte, which is right DER only below 128 bytes; the longest body here is
// 68. Nothing is added before a high first byte, so a case can build a negative integer:
// Int("\x81") gives 02 01 81.
std::string Int(std::string_view bytes) { return std::string("\x02") + static_cast<char>(bytes.size()) + std::string(bytes); }
std::string Seq(std::string_view body) { return std::string("\x30") + static_cast<char>(body.size()) + std::string(body); }

TEST(Signature, FromDER) {
  // 32 bytes with the high bit set: DER puts a zero byte before them.
  const std::string hi = std::string("\x00\x80", 2) + std::string(31, '\x11');
  const std::string r32 = "\x80" + std::string(31, '\x11');
  struct Case {
    const char* name;
    std::string der;
    std::string raw;  // empty: refused
  } cases[] = {
      {"leading zero byte", Seq(Int(std::string(hi.data(), 33)) + Int("\x05")), r32 + std::string(31, '\0') + "\x05"},
      {"short r and s", Seq(Int("\x01") + Int("\x7f\x02")),
       std::string(31, '\0') + "\x01" + std::string(30, '\0') + "\x7f\x02"},
      {"full width", Seq(Int(std::string(32, '\x22')) + Int(std::string(32, '\x33'))),
       std::string(32, '\x22') + std::string(32, '\x33')},
      {"r of 33 bytes", Seq(Int("\x01" + std::string(32, '\x22')) + Int("\x05")), ""},
      {"bytes after the value", Seq(Int("\x01") + Int("\x02")) + "x", ""},
      {"cut short", Seq(Int("\x01") + Int("\x02")).substr(0, 7), ""},
      {"negative r", Seq(Int("\x81") + Int("\x02")), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto got = SigFromDER(c.der);
    if (c.raw.empty()) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.raw) << c.name;
    // Back through DER: in the first case r starts with 0x80, so SigToDER has to put the zero byte
    // before it again, or SigFromDER would refuse r as negative.
    auto back = SigToDER(*got);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*SigFromDER(*back), c.raw) << c.name;
  }
  // Leading zero bytes of r||s do not reach the DER integer.
  auto der = SigToDER(std::string(31, '\0') + "\x01" + std::string(30, '\0') + "\x7f\x02");
  ASSERT_TRUE(der);
  // The bytes are 30 07 02 01 01 02 02 7f 02: 0x7f has its high bit clear and needs no zero byte.
  EXPECT_EQ(*der, Seq(Int("\x01") + Int("\x7f\x02")));
  EXPECT_FALSE(SigToDER(std::string(63, '\x01')));
}

TEST(Signature, VerifyRefusals) {
  auto id = NewIdentity();
  auto other = NewIdentity();
  ASSERT_TRUE(id && other);
  const std::string msg = L("orvane-ups agent signin v1") + "hello";
  auto sig = id->Sign(msg);
  ASSERT_TRUE(sig);
  ASSERT_EQ(sig->size(), 64u);
  EXPECT_TRUE(Verify(id->Public(), msg, *sig));

  // n - s: the same signature with a high s, which is accepted.
  BIGNUM* n = BN_new();
  BN_hex2bn(&n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig->data() + 32), 32, nullptr);
  // If (r, s) verifies, so does (r, n - s), because ECDSA compares only the x coordinate of the
  // point.
  BN_sub(s, n, s);
  std::string flipped = sig->substr(0, 32) + std::string(32, '\0');
  // Padded to 32 bytes, so that a small n - s keeps its leading zeros and its place in the second
  // half.
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(flipped.data() + 32), 32);
  std::string rAtOrder = std::string(32, '\0') + sig->substr(32);
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(rAtOrder.data()), 32);
  BN_free(s);
  BN_free(n);
  EXPECT_TRUE(Verify(id->Public(), msg, flipped));

  std::string tampered = *sig;
  // Byte 40 lies in s, which fills bytes 32 to 63.
  tampered[40] ^= 1;
  const std::pair<const char*, bool> cases[] = {
      {"another label", Verify(id->Public(), L("orvane-ups phone signin v1") + "hello", *sig)},
      {"another key", Verify(other->Public(), msg, *sig)},
      {"over the digest", Verify(id->Public(), base::Sha256(msg), *id->Sign(base::Sha256(base::Sha256(msg))))},
      {"63 bytes", Verify(id->Public(), msg, sig->substr(0, 63))},
      {"65 bytes", Verify(id->Public(), msg, *sig + "x")},
      {"tampered s", Verify(id->Public(), msg, tampered)},
      {"r zero", Verify(id->Public(), msg, std::string(32, '\0') + sig->substr(32))},
      {"s zero", Verify(id->Public(), msg, sig->substr(0, 32) + std::string(32, '\0'))},
      {"r at the order", Verify(id->Public(), msg, rAtOrder)},
      {"key without 0x04", Verify(id->Public().substr(1), msg, *sig)},
  };
  for (auto [name, ok] : cases) EXPECT_FALSE(ok) << name;
}

TEST(Signature, SmallRStillSixtyFourBytes) {
  auto id = NewIdentity();
  ASSERT_TRUE(id);
  // About one signature in 256 has an r below 2^248.
  for (int i = 0; i < 20000; ++i) {
    std::string msg = "m" + std::to_string(i);
    auto sig = id->Sign(msg);
    ASSERT_TRUE(sig);
    // Checked on each signature made: an encoder that dropped a leading zero byte would give 63
    // bytes here.
    ASSERT_EQ(sig->size(), 64u);
    if ((*sig)[0] == '\0' || (*sig)[32] == '\0') {
      EXPECT_TRUE(Verify(id->Public(), msg, *sig));
      return;
    }
  }
  FAIL() << "no small r or s in 20000 signatures";
}

}  // namespace
}  // namespace orvane::tunnel
