#include "internal/base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::base {
namespace {

TEST(BaseUtf16, RoundTripsKeepEveryCharacter) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // The compiler's own encoding of each literal is the reference.
  const Case cases[] = {
      {"", u""},
      {"config.json", u"config.json"},
      {"Cài đặt bộ lưu điện", u"Cài đặt bộ lưu điện"},
      {"Mất điện lúc 21:05 – pin còn 87%, ỹ ữ Ỵ", u"Mất điện lúc 21:05 – pin còn 87%, ỹ ữ Ỵ"},
      {"C:\\ProgramData\\Nguyễn Văn Ánh\\dữ liệu", u"C:\\ProgramData\\Nguyễn Văn Ánh\\dữ liệu"},
      {"pin 🔋 sạc", u"pin 🔋 sạc"},  // a pair of surrogates
      // The edges of each encoded length and of the surrogate range.
      {"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80", u"\u007f\u0080\u07ff\u0800"},
      {"\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", u"\ud7ff\ue000\uffff"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", u"\U00010000\U0010ffff"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    auto w = ToUtf16(c.utf8);
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_EQ(*w, c.utf16);
    auto back = FromUtf16(*w);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, c.utf8);
  }
}

TEST(BaseUtf16, InvalidUtf8IsRefused) {
  const std::string cases[] = {
      "\x80",                     // a continuation byte first
      "ab\xbf",                   // one at the end
      "\xc0\xaf",                 // overlong "/", which could slip past a path check
      "\xc1\xbf",                 // overlong two-byte form
      "\xe0\x80\xaf",             // overlong three-byte form
      "\xf0\x8f\xbf\xbf",         // overlong four-byte form
      "\xed\xa0\x80",             // an encoded high surrogate
      "\xed\xbf\xbf",             // an encoded low surrogate
      "\xf4\x90\x80\x80",         // past U+10FFFF
      "\xf8\x88\x80\x80\x80",     // five-byte form
      "\xff",                     // never in UTF-8
      "\xc3",                     // cut off at the end
      "Vi\xe1\xbb",               // "ệ" cut off
      "\xc3\x28",                 // continuation missing
      "\xe1\xbb\x87\xe1\x28\x87", // a good letter, then a broken one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    auto w = ToUtf16(c);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Text(), "text is not valid UTF-8");
  }
}

TEST(BaseUtf16, UnpairedSurrogatesAreRefused) {
  const std::u16string cases[] = {
      std::u16string(1, u'\xd800'),
      u"ab" + std::u16string(1, u'\xdbff'),                        // high at the end
      std::u16string(1, u'\xdc00') + u"ab",                        // low first
      std::u16string(1, u'\xd83d') + u"x",                         // high before a plain unit
      std::u16string(1, u'\xd83d') + std::u16string(1, u'\xd83d'),  // two highs
  };
  for (const auto& c : cases) {
    auto s = FromUtf16(c);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), "text is not valid UTF-16");
  }
}

std::string Repeat(const std::string& part, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

std::string Narrowed(const Result<std::u16string>& r) {
  if (!r) return "error: " + r.error().Text();
  auto s = FromUtf16(*r);
  return s ? *s : "error: " + s.error().Text();
}

TEST(BaseUtf16, LongFullPathsGetThePrefixAndAreCleaned) {
  const std::string dir = Repeat("thư mục rất dài\\", 20);  // 320 units
  struct Case {
    std::string name, in, want;
  };
  const Case cases[] = {
      {"short path as it is", "C:\\ProgramData\\DuraraRAV/config.json", "C:\\ProgramData\\DuraraRAV/config.json"},
      {"short relative as it is", "data/../x", "data/../x"},
      {"long drive path", "C:\\" + dir + "config.json", "\\\\?\\C:\\" + dir + "config.json"},
      {"slashes become backslashes", "D:/" + Repeat("thư mục rất dài/", 20) + "a.json",
       "\\\\?\\D:\\" + dir + "a.json"},
      {"dot parts and doubled separators go", "C:\\.\\" + dir + ".\\x\\\\..\\\\y.txt",
       "\\\\?\\C:\\" + dir + "y.txt"},
      {"dot-dot never climbs past the drive", "C:\\..\\..\\" + dir + "z", "\\\\?\\C:\\" + dir + "z"},
      {"a trailing separator stays", "C:\\" + dir, "\\\\?\\C:\\" + dir},
      {"long share path", "\\\\server\\chia sẻ\\" + dir + "b", "\\\\?\\UNC\\server\\chia sẻ\\" + dir + "b"},
      {"dot-dot stays inside the share", "\\\\server\\share\\..\\..\\" + dir + "b",
       "\\\\?\\UNC\\server\\share\\" + dir + "b"},
      {"already prefixed as it is", "\\\\?\\C:\\" + dir + "..\\c", "\\\\?\\C:\\" + dir + "..\\c"},
      {"long relative as it is", dir + "d", dir + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrowed(PathToUtf16(c.in)), c.want);
  }
}

TEST(BaseUtf16, TheLengthThatCountsIsInUtf16Units) {
  // 247 units but far more bytes: still short.
  const std::string short_path = "C:\\" + Repeat("ệ", 244);
  ASSERT_GT(short_path.size(), kLongPathFrom * 2);
  EXPECT_EQ(Narrowed(PathToUtf16(short_path)), short_path);
  const std::string long_path = short_path + "x";
  EXPECT_EQ(Narrowed(PathToUtf16(long_path)), "\\\\?\\" + long_path);
}

TEST(BaseUtf16, InvalidPathTextIsRefused) {
  auto p = PathToUtf16("C:\\" + Repeat("a", 300) + "\xc0\xaf");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "text is not valid UTF-8");
}

}  // namespace
}  // namespace orvane::base
