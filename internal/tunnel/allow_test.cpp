/*
 * Checks that a signed list has the expected size for 0, 1 and 32 phones, and that its signature
 * covers the whole body and belongs to one agent key.
 */
#include "internal/tunnel/allow.h"

#include <gtest/gtest.h>

namespace orvane::tunnel {
namespace {

ID Nth(int i) {
  ID id;
  // Filled with i and then marked in the first byte, so IDs differ for different i from 0 to 255.
  id.bytes.fill(static_cast<uint8_t>(i));
  id.bytes[0] = 0xee;
  return id;
}

AllowList Of(uint64_t version, int n) {
  AllowList l{version, {}};
  for (int i = 0; i < n; ++i) l.phones.push_back(Nth(i));
  return l;
}

TEST(AllowList, SizesAndLimit) {
  auto id = NewIdentity();
  ASSERT_TRUE(id);
  for (auto [n, size] : {std::pair{0, 73}, {1, 89}, {32, 585}}) {
    auto s = Of(5, n).Sign(*id);
    ASSERT_TRUE(s) << n;
    EXPECT_EQ(s->size(), static_cast<size_t>(size)) << n;
    EXPECT_TRUE(VerifyAllowList(id->Public(), *s)) << n;
  }
  auto over = Of(5, 33).Sign(*id);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "tunnel: too many phones");
  EXPECT_EQ(ListDigest(""), std::string(32, '\0'));
}

TEST(AllowList, SignatureBindsBodyAndAgent) {
  auto id = NewIdentity();
  auto other = NewIdentity();
  ASSERT_TRUE(id && other);
  AllowList list = Of(0x0102030405060708, 3);
  auto a = list.Sign(*id);
  auto b = list.Sign(*id);
  ASSERT_TRUE(a && b);
  // 57 is the body of three phones, 8 + 1 + 3 * 16, which must be the same in both; the signatures
  // behind it differ.
  EXPECT_EQ(a->substr(0, 57), b->substr(0, 57));
  EXPECT_NE(ListDigest(*a), ListDigest(*b));  // randomized signatures

  std::swap(list.phones[0], list.phones[2]);
  EXPECT_NE(list.body(), Of(0x0102030405060708, 3).body());

  for (size_t i = 0; i < a->size(); ++i) {
    std::string t = *a;
    // Flips the lowest bit of one byte at a time. In the count byte 3 becomes 2, which fails on
    // size, 121 against 105; elsewhere the signature check has to refuse it.
    t[i] ^= 0x01;
    EXPECT_FALSE(VerifyAllowList(id->Public(), t)) << i;
  }
  EXPECT_FALSE(VerifyAllowList(other->Public(), *a));
  // A list cut by one byte.
  EXPECT_FALSE(VerifyAllowList(id->Public(), a->substr(0, a->size() - 1)));
}

}  // namespace
}  // namespace orvane::tunnel
