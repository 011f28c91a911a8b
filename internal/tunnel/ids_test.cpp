/*
 * Tests the text form of IDs, public key checks, ID derivation, signatures and display names. Most
 * cases start from a value that is accepted and change one thing, so a refusal can be traced to
 * that change. Keys are freshly generated on each run, so the signature tests check properties and
 * round trips, not fixed output.
 */
#include "internal/tunnel/ids.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"

namespace orvane::tunnel {
namespace {

TEST(ID, TextForm) {
  ID zero;
  // Sixteen zero bytes are all zero bits, and each 5-bit group of zero is written as a.
  EXPECT_EQ(zero.String(), std::string(26, 'a'));
  // Upper-case input must parse to the same value.
  auto back = ParseID(std::string(26, 'A'));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, zero);

  ID mixed;
  // The step of 17 gives sixteen different bytes, the last wrapping from 258 to 2, so swapped or
  // lost bytes break the round trip.
  for (int i = 0; i < 16; ++i) mixed.bytes[i] = static_cast<uint8_t>(i * 17 + 3);
  auto text = mixed.String();
  EXPECT_EQ(text.size(), 26u);
  auto again = ParseID(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, mixed);
}

TEST(ID, RefusesOtherSpellings) {
  const std::string good = std::string(25, 'a') + "a";
  const std::string cases[] = {
      std::string(25, 'a'),         // too short
      std::string(27, 'a'),         // too long
      std::string(24, 'a') + "==",  // padding
      std::string(25, 'a') + "\n",  // line break
      std::string(25, 'a') + "b",   // spare bits not zero
      std::string(25, 'a') + "1",   // not in the alphabet
      std::string(12, 'a') + " " + std::string(13, 'a'),
  };
  // The all-a text must parse, which ties each failure below to its own deviation.
  ASSERT_TRUE(ParseID(good));
  for (const auto& c : cases) {
    auto r = ParseID(c);
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error().Text(), "tunnel: not an id");
  }
}

TEST(Keys, ValidPublicKey) {
  auto id = NewIdentity();
  ASSERT_TRUE(id);
  std::string pub = id->Public();
  ASSERT_EQ(pub.size(), 65u);
  EXPECT_TRUE(ValidPublicKey(pub));
  // Without its first byte the key is also only 64 bytes long.
  EXPECT_FALSE(ValidPublicKey(pub.substr(1)));                               // no leading 0x04
  EXPECT_FALSE(ValidPublicKey(std::string(1, '\x02') + pub.substr(1, 32)));  // compressed
  std::string off = pub;
  // Flips the lowest bit of the last Y byte and leaves X, the length and the leading 0x04 intact,
  // so only the curve check can refuse it.
  off[64] ^= 1;
  EXPECT_FALSE(ValidPublicKey(off));  // not on the curve
  EXPECT_FALSE(ValidPublicKey(""));
}

TEST(Keys, DeviceAndPhoneIDsDiffer) {
  auto id = NewIdentity();
  ASSERT_TRUE(id);
  EXPECT_NE(DeviceID(id->Public()), PhoneID(id->Public()));
  // Builds the hash by hand instead of calling IdOf, which pins the layout of label, zero byte and
  // key, and the cut to 16 bytes.
  std::string expect = base::Sha256(std::string(kPhoneIDLabel) + std::string(1, '\0') + id->Public()).substr(0, 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PhoneID(id->Public()).bytes.data()), 16), expect);
}

TEST(Identity, RawRoundTripAndSignatures) {
  auto id = NewIdentity();
  ASSERT_TRUE(id);
  auto raw = id->Raw();
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), 32u);
  auto again = ParseIdentity(*raw);
  ASSERT_TRUE(again);
  // The raw form holds only the scalar, so the public point has to be computed again and must
  // match.
  EXPECT_EQ(again->Public(), id->Public());

  // Every signature is 64 bytes, also when r or s is short.
  for (int i = 0; i < 50; ++i) {
    std::string msg = "message " + std::to_string(i);
    auto sig = again->Sign(msg);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->size(), 64u);
    // Signed with the parsed key and verified with the original's public key, so the round trip is
    // tested along with the signature.
    EXPECT_TRUE(Verify(id->Public(), msg, *sig));
    EXPECT_FALSE(Verify(id->Public(), msg + "x", *sig));
    EXPECT_FALSE(Verify(id->Public(), base::Sha256(msg), *sig));  // the message is hashed by the signer only
    // Lengths of 63 and 65 are refused before any decoding.
    EXPECT_FALSE(Verify(id->Public(), msg, sig->substr(0, 63)));
    EXPECT_FALSE(Verify(id->Public(), msg, *sig + "x"));
  }
  // Has the right length, so the refusal must come from the check on the values.
  EXPECT_FALSE(Verify(id->Public(), "m", std::string(64, '\0')));  // r = s = 0

  std::string pub = id->Public();
  pub[10] ^= 1;  // a copy: the identity is unchanged
  EXPECT_NE(pub, id->Public());
}

TEST(Identity, RefusesBadScalars) {
  EXPECT_FALSE(ParseIdentity(std::string(31, '\x01')));
  EXPECT_FALSE(ParseIdentity(std::string(33, '\x01')));
  EXPECT_FALSE(ParseIdentity(std::string(32, '\0')));
  // Fits in 32 bytes, so only the comparison with the group order can refuse it.
  EXPECT_FALSE(ParseIdentity(std::string(32, '\xff')));  // above the group order
  // 31 zeros and then 1 is the scalar 1 in big-endian form, the smallest one accepted.
  std::string one(31, '\0');
  one += '\x01';
  EXPECT_TRUE(ParseIdentity(one));
}

TEST(Names, ValidName) {
  // The 64 and 65 byte rows show that the limit is inclusive. The escaped rows spell out the UTF-8
  // bytes of single characters, apart from the last two, which are not valid UTF-8.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", true},
      {"Điện thoại của Lan", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},           // U+0085
      {"rtl\xe2\x80\xae", false},      // U+202E
      {"isolate\xe2\x81\xa6", false},  // U+2066
      {"line\xe2\x80\xa8", false},     // U+2028
      {"arabic mark\xd8\x9c", false},  // U+061C
      {"bad\xff", false},
      {"overlong\xc0\xaf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidName(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace orvane::tunnel
