/*
 * Checks pairing by playing the phone: Fixture seals requests under the offer's own key, and the
 * tests open those and the agent's answers, comparing exact sizes and errors. Request seals
 * whatever plaintext it is given, so malformed content can be put under a valid seal; this is how
 * the two kinds of refusal are told apart.
 */
#include "internal/tunnel/pairing.h"

#include <gtest/gtest.h>

#include "internal/base/crypto.h"

namespace orvane::tunnel {
namespace {

struct Fixture {
  Secret secret;
  ID device;
  Identity phone = *NewIdentity();
  Fixture() {
    secret = *NewSecret();
    device = DeviceID(NewIdentity()->Public());
  }
  // A request as a phone seals it: version, nonce, sealed plaintext.
  std::string Request(std::string_view plain, char version = 1) const {
    std::string nonce(12, '\x5a');
    // The version byte stays outside the seal and requestAAD does not follow the argument, so
    // version 2 is refused by the first-byte check alone.
    return std::string(1, version) + nonce + *base::AesGcmSeal(pairKey(secret, device), nonce, plain, requestAAD(device));
  }
  std::string Plain(std::string_view name) const {
    return phone.Public() + static_cast<char>(name.size()) + std::string(name);
  }
};

TEST(Pairing, OpenRequest) {
  Fixture f;
  auto ok = OpenPairRequest(f.Request(f.Plain("Lan's phone")), f.secret, f.device);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->publicKey, f.phone.Public());
  EXPECT_EQ(ok->name, "Lan's phone");
  // 1 version, 12 nonce, 65 key, 1 length and 16 tag bytes, with no name.
  EXPECT_EQ(f.Request(f.Plain("")).size(), 95u);
  EXPECT_TRUE(OpenPairRequest(f.Request(f.Plain(std::string(64, 'n'))), f.secret, f.device));

  Fixture other;
  std::string badKey = f.Plain("x");
  badKey[10] ^= 1;  // off the curve
  std::string good = f.Request(f.Plain("x"));
  const std::pair<const char*, std::string> wrongKey[] = {
      {"28 bytes", good.substr(0, 28)},
      {"version 2", f.Request(f.Plain("x"), 2)},
      {"another offer's secret", other.Request(other.Plain("x"))},
  };
  for (const auto& [name, req] : wrongKey) {
    auto r = OpenPairRequest(req, f.secret, f.device);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(base::Is(r.error(), ErrPairKey())) << name;
  }
  // A change in byte 0 fails the version check; one in the nonce, ciphertext or tag fails AES-GCM.
  // Both must give the error for a wrong key.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string t = good;
    t[i] ^= 0x40;
    auto r = OpenPairRequest(t, f.secret, f.device);
    ASSERT_FALSE(r) << i;
    EXPECT_TRUE(base::Is(r.error(), ErrPairKey())) << i;
  }
  // Cut to 64 bytes, this ends in the middle of its last character, so it fails for its encoding
  // and not for its length.
  std::string cutInside = std::string(63, 'a') + "\xc3\xa9";  // 65 bytes
  // These all open under the right key, so the refusal must come from the plaintext checks. With
  // the two letters "ab" the plaintext is 68 bytes, where a length byte of 3 asks for 69 and one
  // of 1 asks for 67. The escape and the letters are separate strings, as "\x03ab" would be read
  // as one longer hex escape.
  const std::pair<const char*, std::string> invalid[] = {
      {"empty plaintext (29 bytes)", f.Request("")},
      {"65-byte name", f.Request(f.Plain(std::string(65, 'n')))},
      {"name with U+202E", f.Request(f.Plain("ab\xe2\x80\xae"))},
      {"length byte one long", f.Request(f.phone.Public() + "\x03" + "ab")},
      {"length byte one short", f.Request(f.phone.Public() + "\x01" + "ab")},
      {"key off the curve", f.Request(badKey)},
      {"name not UTF-8", f.Request(f.Plain(cutInside.substr(0, 64)))},
  };
  for (const auto& [name, req] : invalid) {
    auto r = OpenPairRequest(req, f.secret, f.device);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Text(), "tunnel: bad pairing request") << name;
  }
  EXPECT_EQ(f.Request("").size(), 29u);
}

TEST(Pairing, Answers) {
  Fixture f;
  ID phone = PhoneID(f.phone.Public());
  auto agent = NewIdentity();
  auto ok = SealPairSuccess(agent->Public(), "Orvane UPS kho", f.secret, f.device, phone);
  ASSERT_TRUE(ok);
  // 2 header, 12 nonce, 65 key, 1 length and 16 tag bytes make 96; the label adds 14.
  EXPECT_EQ(ok->size(), 96u + 14);
  EXPECT_EQ(ok->substr(0, 2), "\x01\x01");
  auto opened = base::AesGcmOpen(pairKey(f.secret, f.device), ok->substr(2, 12), ok->substr(14),
                                 resultAAD(true, f.device, phone));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, agent->Public() + "\x0e" + "Orvane UPS kho");
  // Sealed for one phone, it does not open for another.
  EXPECT_FALSE(base::AesGcmOpen(pairKey(f.secret, f.device), ok->substr(2, 12), ok->substr(14),
                                resultAAD(true, f.device, DeviceID(f.phone.Public()))));

  auto bad = SealPairSuccess(agent->Public(), "a\x7f", f.secret, f.device, phone);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "tunnel: bad label");

  auto fail = SealPairFailure(kPairFull, f.secret, f.device, phone);
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->size(), 31u);
  EXPECT_EQ(fail->substr(0, 2), "\x01\x02");
  EXPECT_EQ(PlainPairRefusal(), std::string("\x01\x03\x04"));
}

TEST(Pairing, NamesLinksAndTags) {
  // In the fourth case the three-byte character fills bytes 63 to 65, so it is dropped whole and
  // the b after it goes too.
  const std::pair<std::string, std::string> cuts[] = {
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + "\xc3\xa9", std::string(63, 'a')},
      {std::string(62, 'a') + "\xe1\xba\xa1" + "b", std::string(62, 'a')},
      {"", ""},
  };
  for (const auto& [in, want] : cuts) EXPECT_EQ(CutName(in), want) << in;

  ID device;
  Secret secret;
  EXPECT_EQ(PairLink("https://r.example//", device, secret),
            "https://r.example//#pair=" + std::string(26, 'a') + "." + std::string(26, 'a'));
  EXPECT_EQ(PairLink("https://r.example", device, secret),
            "https://r.example/#pair=" + std::string(26, 'a') + "." + std::string(26, 'a'));
  Secret other = secret;
  other.bytes[15] = 1;
  EXPECT_EQ(PairTag(secret, device).size(), 16u);
  EXPECT_NE(PairTag(secret, device), PairTag(other, device));
  EXPECT_NE(PairTag(secret, device), pairKey(secret, device).substr(0, 16));
}

}  // namespace
}  // namespace orvane::tunnel
