#include "internal/base/encoding.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(BaseEncoding, Base64InItsThreeForms) {
  struct Case {
    std::string bytes;
    const char *std, *raw, *url;
  };
  // RFC 4648's test vectors, and bytes that differ between the alphabets.
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "+/8", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.std);
    EXPECT_EQ(EncodeBase64(c.bytes), c.std);
    EXPECT_EQ(EncodeBase64(c.bytes, Base64::RawStd), c.raw);
    EXPECT_EQ(EncodeBase64(c.bytes, Base64::RawURL), c.url);
    EXPECT_EQ(*DecodeBase64(c.std), c.bytes);
    EXPECT_EQ(*DecodeBase64(c.raw, Base64::RawStd), c.bytes);
    EXPECT_EQ(*DecodeBase64(c.url, Base64::RawURL), c.bytes);
  }
}

TEST(BaseEncoding, Base64ReadingIsStrict) {
  struct Case {
    const char* text;
    Base64 form;
  };
  const Case cases[] = {
      {"Zg", Base64::Std},                                // padding missing
      {"Zg=", Base64::Std},                               // padding short
      {"Zg===", Base64::Std},    {"Zm9=v", Base64::Std},  // padding inside
      {"Zg==", Base64::RawStd},                           // padding where none belongs
      {"Zg==", Base64::RawURL},  {"-_8=", Base64::Std},   // the URL alphabet in the standard form
      {"+/8", Base64::RawURL},                            // and the other way round
      {"Zm9v\n", Base64::Std},                            // white space
      {" Zm9v", Base64::RawStd}, {"Zh==", Base64::Std},   // bits left over that are not zero
      {"Zm9=", Base64::Std},     {"Zh", Base64::RawURL},        {"Z", Base64::RawStd},  // a length no bytes give
      {"Zm9vY", Base64::RawURL}, {"Zm9v\xc3\xa9", Base64::Std},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeBase64(c.text, c.form)) << c.text;
}

TEST(BaseEncoding, Hex) {
  EXPECT_EQ(EncodeHex(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  EXPECT_EQ(EncodeHex(""), "");
  EXPECT_EQ(*DecodeHex("000fabff"), std::string("\x00\x0f\xab\xff", 4));
  EXPECT_EQ(*DecodeHex("ABff"), "\xab\xff");
  for (const char* bad : {"abc", "zz", "0g", " 0a", "0x0a"}) EXPECT_FALSE(DecodeHex(bad)) << bad;
}

TEST(BaseEncoding, HexDigit) {
  // The ends of each range and the characters just beside them.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
                                        {' ', -1}, {'\0', -1}, {'\xff', -1}};
  for (const auto& [c, want] : cases) EXPECT_EQ(HexDigit(c), want) << static_cast<int>(c);
}

}  // namespace
}  // namespace orvane::base
