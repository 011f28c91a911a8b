/*
 * Runs the trust codes through TrustVerdict and RevocationUnknown as plain numbers, without
 * calling Windows, and compares the exact error text.
 */
#include "internal/update/trust.h"

#include <gtest/gtest.h>

#include "internal/update/platform.h"

namespace orvane::update {
namespace {

TEST(TrustVerdict, EachCodeAsTheUpdateReadsIt) {
  struct Case {
    uint32_t code;
    bool cert_table;
    std::string text;  // empty: trusted
    // True only for a missing signature without a certificate table; the same code with a table
    // must not count as unsigned.
    bool unsigned_;
  } cases[] = {
      {0, false, "", false},
      {kTrustNoSignature, false, "update: the program carries no signature: a.exe", true},
      {kTrustNoSignature, true, "a.exe: the signature does not hold: it is damaged: 0x800B0100", false},
      {kTrustSubjectUnknown, false, "a.exe: the signature could not be verified: 0x800B0003", false},
      {kTrustProviderUnknown, true, "a.exe: the signature could not be verified: 0x800B0001", false},
      {kTrustRevoked, true, "a.exe: the signature does not hold: 0x80092010", false},
      {0x80096010, true, "a.exe: the signature does not hold: 0x80096010", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    base::Error err = TrustVerdict("a.exe", c.code, c.cert_table);
    // Code 0 gives an empty error, which tests false and is compared as empty text.
    EXPECT_EQ(err ? err.Text() : "", c.text);
    EXPECT_EQ(base::Is(err, ErrUnsigned), c.unsigned_);
  }
}

TEST(RevocationUnknown, OnlyWhenRevocationCouldNotBeAsked) {
  for (uint32_t code : {kTrustNoRevocationCheck, kTrustRevocationOffline, kTrustRevocationFailure})
    EXPECT_TRUE(RevocationUnknown(code)) << code;
  // A certificate known to be revoked belongs here: treating it as unknown would lead to a second
  // check without revocation.
  for (uint32_t code : {0u, kTrustRevoked, kTrustNoSignature, 0x80096010u}) EXPECT_FALSE(RevocationUnknown(code)) << code;
}

}  // namespace
}  // namespace orvane::update
