#include "internal/base/crypto.h"

#include <gtest/gtest.h>

#include "internal/base/encoding.h"

namespace orvane::base {
namespace {

TEST(Crypto, KnownAnswers) {
  EXPECT_EQ(EncodeHex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(EncodeHex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231 test case 2.
  EXPECT_EQ(EncodeHex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 7914 PBKDF2-HMAC-SHA256 vector.
  auto dk = Pbkdf2Sha256("passwd", "salt", 1, 64);
  ASSERT_TRUE(dk);
  EXPECT_EQ(EncodeHex(*dk).substr(0, 32), "55ac046e56e3089fec1691c22544b605");
  // RFC 5869 test case 1.
  auto ikm = DecodeHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = DecodeHex("000102030405060708090a0b0c");
  auto info = DecodeHex("f0f1f2f3f4f5f6f7f8f9");
  auto okm = HkdfSha256(*ikm, *salt, *info, 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(EncodeHex(*okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, GcmRoundTripAndTamper) {
  std::string key(32, 'k'), nonce(12, 'n');
  auto sealed = AesGcmSeal(key, nonce, "secret", "label");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 6u + 16u);
  auto open = AesGcmOpen(key, nonce, *sealed, "label");
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, "secret");
  std::string bad = *sealed;
  bad[0] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, nonce, bad, "label"));
  EXPECT_FALSE(AesGcmOpen(key, nonce, *sealed, "other"));
  EXPECT_FALSE(AesGcmOpen(key, nonce, "short", "label"));
}

TEST(Crypto, RandomAndEqual) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

}  // namespace
}  // namespace orvane::base
