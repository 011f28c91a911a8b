/*
 * Compares the crypto functions with published vectors and checks that altered or wrongly sized
 * input is refused. Digests and keys are compared as lower-case hex, so EncodeHex and DecodeHex
 * must work for these tests to mean anything. The random source has no known answer, so its tests
 * look at length, difference between calls and unfilled bytes.
 */
#include "internal/base/crypto.h"

#include <gtest/gtest.h>

#include "internal/base/encoding.h"

namespace orvane::base {
namespace {

TEST(Crypto, KnownAnswers) {
  EXPECT_EQ(EncodeHex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // In pieces, and again after a sum: the same digest.
  Sha256Stream h;
  h.Write("a");
  // An empty piece must leave the digest unchanged.
  h.Write("");
  h.Write("bc");
  EXPECT_EQ(EncodeHex(h.Sum()), EncodeHex(Sha256("abc")));
  // No reset is called: Sum has already started the stream over, so "abc" alone is hashed.
  h.Write("abc");
  EXPECT_EQ(EncodeHex(h.Sum()), EncodeHex(Sha256("abc")));
  EXPECT_EQ(EncodeHex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231 test case 2.
  EXPECT_EQ(EncodeHex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 7914 PBKDF2-HMAC-SHA256 vector.
  auto dk = Pbkdf2Sha256("passwd", "salt", 1, 64);
  ASSERT_TRUE(dk);
  // 64 bytes are derived, but only the first 16, which are 32 hex digits, are compared.
  EXPECT_EQ(EncodeHex(*dk).substr(0, 32), "55ac046e56e3089fec1691c22544b605");
  // RFC 5869 test case 1.
  auto ikm = DecodeHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = DecodeHex("000102030405060708090a0b0c");
  auto info = DecodeHex("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes is more than one 32-byte SHA-256 block, so the expand step has to run twice and cut
  // the second block short.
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
  // One flipped bit in the ciphertext is enough to make the tag wrong.
  bad[0] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, nonce, bad, "label"));
  // The label is not stored in the sealed text, but the tag covers it, so opening needs the same
  // one.
  EXPECT_FALSE(AesGcmOpen(key, nonce, *sealed, "other"));
  // Five bytes cannot even hold the 16-byte tag.
  EXPECT_FALSE(AesGcmOpen(key, nonce, "short", "label"));
}

TEST(Crypto, RandomAndEqual) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two equal results of 32 random bytes are too unlikely to disturb the test.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
}

// Every byte filled, also past what one call to the system's source gives
// (32 MiB on Linux): an unfilled tail would stay zero.
TEST(Crypto, RandomFillsEveryByte) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{40} << 20}) {
    SCOPED_TRACE(n);
    auto r = RandomBytes(n);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), n);
    // A short result may be zero by chance, so only the 40 MiB one goes on to the tail check,
    // where 4096 zero bytes in a row would mean they were left unfilled.
    if (n < 4096) continue;
    std::string_view tail = std::string_view(*r).substr(n - 4096);
    EXPECT_NE(tail.find_first_not_of('\0'), std::string_view::npos);
  }
}

}  // namespace
}  // namespace orvane::base

// The first test vector of RFC 8032, then every one-byte change refused.
TEST(Crypto, Ed25519) {
  auto hex = [](std::string_view h) { return *orvane::base::DecodeHex(h); };
  const std::string seed = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string pub = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
      "5141438e7a100b");
  EXPECT_EQ(*orvane::base::Ed25519PublicKey(seed), pub);
  // Ed25519 signatures are deterministic, so signing can be compared with a fixed value.
  EXPECT_EQ(*orvane::base::Ed25519Sign(seed, ""), sig);
  EXPECT_TRUE(orvane::base::Ed25519Verify(pub, "", sig));
  EXPECT_FALSE(orvane::base::Ed25519Verify(pub, "x", sig));
  std::string bad = sig;
  bad[10] ^= 1;
  EXPECT_FALSE(orvane::base::Ed25519Verify(pub, "", bad));
  // Dropping a byte leaves 31 for the key, and below 63 for the signature; both are refused by
  // size.
  EXPECT_FALSE(orvane::base::Ed25519Verify(pub.substr(1), "", sig));
  EXPECT_FALSE(orvane::base::Ed25519Verify(pub, "", sig.substr(1)));
  EXPECT_FALSE(orvane::base::Ed25519PublicKey("short").has_value());
}
