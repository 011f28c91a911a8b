#include "internal/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::base {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// Every character of s as the decoder steps through it.
std::vector<Rune> Runes(std::string_view s) {
  std::vector<Rune> out;
  for (size_t i = 0; i < s.size(); i += out.back().size) out.push_back(DecodeRune(s, i));
  return out;
}

TEST(BaseUTF8, DecodesStrictlyAndTakesOneByteForEachBadOne) {
  struct Case {
    std::string in;
    std::vector<uint32_t> cps;  // 0xFFFD where a byte is refused
    std::string valid;          // ValidUTF8(in)
  };
  const std::string bad2 = kBad + kBad, bad3 = bad2 + kBad, bad4 = bad3 + kBad;
  const Case cases[] = {
      {"", {}, ""},
      {std::string("a\0b", 3), {'a', 0, 'b'}, std::string("a\0b", 3)},
      {"\x7F\xC2\x80", {0x7F, 0x80}, "\x7F\xC2\x80"},                   // last of one byte, first of two
      {"\xDF\xBF\xE0\xA0\x80", {0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80"},  // last of two, first of three
      {"Điện", {0x110, 'i', 0x1EC7, 'n'}, "Điện"},
      {"\xEF\xBF\xBF\xF0\x90\x80\x80", {0xFFFF, 0x10000}, "\xEF\xBF\xBF\xF0\x90\x80\x80"},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF}, "\xF4\x8F\xBF\xBF"},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, bad4},  // past U+10FFFF
      {"\xC0\x80", {0xFFFD, 0xFFFD}, bad2},                          // overlong NUL
      {"\xC1\xBF", {0xFFFD, 0xFFFD}, bad2},
      {"\xE0\x9F\xBF", {0xFFFD, 0xFFFD, 0xFFFD}, bad3},              // overlong three
      {"\xF0\x8F\xBF\xBF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, bad4},  // overlong four
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, bad3},              // an encoded surrogate
      {"\xED\x9F\xBF", {0xD7FF}, "\xED\x9F\xBF"},                     // just below them
      {"\xF5\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, bad4},
      {"a\xFF", {'a', 0xFFFD}, "a" + kBad},
      {"\x80x", {0xFFFD, 'x'}, kBad + "x"},                            // a stray continuation byte
      {"\xE2\x82", {0xFFFD, 0xFFFD}, bad2},                            // cut off at the end
      {"\xE2\x82x", {0xFFFD, 0xFFFD, 'x'}, bad2 + "x"},                // cut off before another
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::vector<uint32_t> cps;
    size_t bytes = 0;
    for (const Rune& r : Runes(c.in)) {
      cps.push_back(r.cp);
      EXPECT_EQ(r.valid, r.size > 1 || static_cast<unsigned char>(c.in[bytes]) < 0x80);
      bytes += r.size;
    }
    EXPECT_EQ(cps, c.cps);
    EXPECT_EQ(ValidUTF8(c.in), c.valid);
    EXPECT_EQ(IsValidUTF8(c.in), c.valid == c.in);
    EXPECT_TRUE(IsValidUTF8(ValidUTF8(c.in)));
    EXPECT_EQ(RuneCount(c.in), c.cps.size());
  }
}

TEST(BaseUTF8, EveryCodePointGoesThereAndBack) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    AppendRune(s, cp);
    const size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(s.size(), want) << std::hex << static_cast<uint32_t>(cp);
    const Rune r = DecodeRune(s, 0);
    ASSERT_TRUE(r.valid && r.cp == cp && r.size == want) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(BaseUTF8, CutsFallBetweenCharacters) {
  const std::string e = "\xE1\xBB\x87";      // ệ, three bytes
  const std::string g = "\xF0\x9F\x94\x8B";  // 🔋, four bytes
  struct Case {
    std::string in;
    size_t n;       // characters for RunePrefix, bytes for CutUTF8
    size_t prefix;  // RunePrefix(in, n)
    size_t cut;     // CutUTF8(in, n)
  };
  const Case cases[] = {
      {"", 3, 0, 0},
      {"abc", 0, 0, 0},
      {"abc", 5, 3, 3},
      {"Vi" + e + "t", 3, 5, 2},
      {"Vi" + e + "t", 5, 6, 5},
      {g + g, 1, 4, 0},
      {g + g, 7, 8, 4},
      {"a\x80\x80" + e, 3, 3, 3},  // stray bytes are characters of their own
      {"a\xE1\xBBx", 2, 2, 2},       // so are those of a cut-off one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in) + " " + std::to_string(c.n));
    EXPECT_EQ(RunePrefix(c.in, c.n), c.prefix);
    EXPECT_EQ(CutUTF8(c.in, c.n), c.cut);
  }
}

TEST(BaseUTF8, WholeHoldsBackOnlyACharacterMoreBytesCanComplete) {
  const std::string e = "\xE1\xBB\x87";      // ệ
  const std::string g = "\xF0\x9F\x94\x8B";  // 🔋
  struct Case {
    std::string bytes;
    size_t whole;
  };
  const Case cases[] = {
      {"", 0},
      {"plain\n", 6},
      {"Vi" + e + "t", 6},
      {"Vi" + e, 5},
      {"Vi" + e.substr(0, 2), 2},
      {"Vi" + e.substr(0, 1), 2},
      {"\xC4\x91", 2},  // đ
      {"\xC4", 0},
      {g, 4},
      {g.substr(0, 3), 0},
      {"x" + g.substr(0, 1), 1},
      {"\xE0", 0},          // completed by \xA0..\xBF
      {"\xED\x9F", 0},      // U+D7xx still to come
      {"\xF4\x8F\xBF", 0},  // U+10FFFF still to come
      // Bytes that begin no character, or no longer can, are never held.
      {"a\x80\x80\x80\x80", 5},
      {"a\xFF", 2},
      {"a\xBB", 2},
      {"a\xC0", 2},
      {"a\xF5", 2},
      {"a\xE0\x80", 3},      // only an overlong form could follow
      {"a\xED\xA0", 3},      // only a surrogate could follow
      {"a\xF4\x90\x80", 4},  // only a value past U+10FFFF could follow
  };
  for (const auto& c : cases) EXPECT_EQ(WholeUTF8(c.bytes), c.whole) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace orvane::base
