/*
 * Pins the exact text the formatter, the quoting and the float printing give, and which causes an
 * error built by Errorf carries. The formatting tests list pairs of produced and wanted text and
 * hand the table to Check; the error and argument-index tests assert directly, since they look at
 * causes or at one argument used twice. The tests share no state, so they can run in any order.
 */
#include "internal/base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Both texts are made while the table is built, so every call in a table has run before Check
// compares the first pair. The order matters in the braces: produced text first, wanted text
// second.
struct Case {
  std::string got, want;
};

void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    // EXPECT rather than ASSERT, so one wrong case doesn't hide the later ones; the index counts
    // from 0 in the table.
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

TEST(BaseFormat, Integers) {
  // An int8_t or uint8_t must print as a number, not as a character, and the largest uint64_t must
  // stay unsigned: passed through int64_t it would print as -1. The sign counts towards the width,
  // so -3 under %05d gets three zeros.
  Check({
      {Format("%d", 42), "42"},
      {Format("%d", -7), "-7"},
      {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Format("%v", int8_t{-3}), "-3"},
      {Format("%v", uint8_t{200}), "200"},
      {Format("%5d|", 42), "   42|"},
      {Format("%-5d|", 42), "42   |"},
      {Format("%05d", -3), "-0003"},
      {Format("%+d % d", 5, 5), "+5  5"},
      {Format("%3d", 1234), "1234"},  // width never cuts
  });
}

TEST(BaseFormat, Hexadecimal) {
  // The width counts digits without the prefix: 3 gives "0x03", where C's printf would give "0x3".
  // A negative number prints as a sign and its magnitude, and a string as the hex of its bytes
  // ('h' is 68, 'i' is 69).
  Check({
      // "%#02x" is "0x" and at least two digits, as the texts mean it.
      {Format("%#02x", 3), "0x03"},
      {Format("%#02x", 4), "0x04"},
      {Format("%#02x", 96), "0x60"},
      {Format("%#02x", 11), "0x0b"},
      {Format("%#02x", 0), "0x00"},
      {Format("%#02x", 0x1ff), "0x1ff"},
      {Format("%#x", 255), "0xff"},
      {Format("%x %X", 255, 255), "ff FF"},
      {Format("%02x", 3), "03"},
      {Format("%x", -255), "-ff"},
      {Format("%x", "hi"), "6869"},
  });
}

TEST(BaseFormat, TextsAndWidths) {
  // The closing bar makes trailing padding visible. Precision counts characters as well, so %.2s
  // keeps the three bytes of "hé". A verb with no argument left prints a marker in its place.
  Check({
      {Format("%s and %v", "a", std::string("b")), "a and b"},
      {Format("%-11s|", "online"), "online     |"},
      {Format("%-20s|", "a kind longer than twenty"), "a kind longer than twenty|"},
      {Format("%5s|%3s|", "ab", "x"), "   ab|  x|"},
      {Format("%5s|", "hé"), "   hé|"},  // width counts characters, not bytes
      {Format("%.2s", "héllo"), "hé"},
      {Format("%t %t", true, false), "true false"},
      {Format("%c%c", 65, 0x1EA1), "Aạ"},
      {Format("100%%"), "100%"},
      {Format("%d %s", 1), "1 %!s(MISSING)"},
  });
}

TEST(BaseFormat, QuoteLikeGo) {
  // The string holding a NUL needs its explicit length of 4, or it would end before that byte.
  // Width includes the quotes: "a" quoted is three characters, so %5q adds two spaces.
  Check({
      {Quote("abc"), "\"abc\""},
      {Quote("Tiếng Việt 😀"), "\"Tiếng Việt 😀\""},  // printable Unicode is kept
      {Quote("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {Quote("\r\n\t\a\b\f\v"), "\"\\r\\n\\t\\a\\b\\f\\v\""},
      {Quote(std::string("\x01\x1f\x7f\0", 4)), "\"\\x01\\x1f\\x7f\\x00\""},
      {Quote("\xff"), "\"\\xff\""},                    // a byte that is not UTF-8
      {Quote("\xe2\x82"), "\"\\xe2\\x82\""},           // a cut-off sequence, byte by byte
      {Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\""},  // an encoded surrogate
      {Quote("\xc2\x85"), "\"\\u0085\""},              // a C1 control
      {Quote("a\u00a0b"), "\"a\\u00a0b\""},            // no-break space
      {Quote("\u200b\u00ad\ufeff"), "\"\\u200b\\u00ad\\ufeff\""},
      {Quote("\u2028"), "\"\\u2028\""},
      {Quote("\ue000"), "\"\\ue000\""},  // private use
      {Quote("\U000f0000"), "\"\\U000f0000\""},
      {Quote(""), "\"\""},
      {Format("%q", "--sim-model X"), "\"--sim-model X\""},
      {Format("%5q|", "a"), "  \"a\"|"},
  });
}

TEST(BaseFormat, FloatsAsGoPrintsThem) {
  // The digits are the fewest that read back as the same double, hence the long tail of 0.1 + 0.2.
  // Negative zero keeps its sign although it compares equal to zero.
  Check({
      {FormatFloat(230.0), "230"},
      {FormatFloat(0.5), "0.5"},
      {FormatFloat(1e6), "1e+06"},
      {FormatFloat(123456.0), "123456"},
      {FormatFloat(1234567.0), "1.234567e+06"},
      {FormatFloat(1e21), "1e+21"},
      {FormatFloat(0.0001), "0.0001"},
      {FormatFloat(1e-5), "1e-05"},
      {FormatFloat(-2.5), "-2.5"},
      {FormatFloat(1.0 / 3), "0.3333333333333333"},
      {FormatFloat(0.1 + 0.2), "0.30000000000000004"},
      {FormatFloat(0.0), "0"},
      {FormatFloat(-0.0), "-0"},
      {FormatFloat(std::nan("")), "NaN"},
      {FormatFloat(INFINITY), "+Inf"},
      {FormatFloat(-INFINITY), "-Inf"},
      {Format("%v %g", 1e6, 1e6), "1e+06 1e+06"},
  });
}

TEST(BaseFormat, FloatPrecision) {
  // For %g the precision counts significant digits, so 1234.5678 with .3 keeps 1.23. Zero padding
  // goes between the sign and the digits.
  Check({
      {Format("%f", 2.5), "2.500000"},
      {Format("%.1f", 230.04), "230.0"},
      {Format("%.2f", 2.255), "2.25"},  // 2.255 is a little below in binary
      {Format("%.2f", 0.125), "0.12"},  // an exact tie goes to even, as in Go
      {Format("%.0f", 2.5), "2"},
      {Format("%5.1f", 3.14159), "  3.1"},
      {Format("%5.1f ms", 0.042), "  0.0 ms"},
      {Format("%05.1f", -2.5), "-02.5"},
      {Format("%e", 1234.5678), "1.234568e+03"},
      {Format("%.3g", 1234.5678), "1.23e+03"},
      {Format("%.0f%%", 99.6), "100%"},
  });
}

// Having a String() method is enough for FmtArg's template constructor to accept the type; no base
// class is needed.
struct Named {
  std::string String() const { return "named"; }
};

TEST(BaseFormat, OtherValues) {
  const Error boom = Error::New("boom");
  // Durations of any unit are converted to Duration first, so 180 seconds print as "3m0s", with
  // the zero seconds kept.
  Check({
      {Format("%v", boom), "boom"},
      {Format("%v", Error()), "<nil>"},
      {Format("err=%v", nullptr), "err=<nil>"},
      {Format("%s", Named{}), "named"},
      {Format("%v", seconds(15)), "15s"},
      {Format("%s", seconds(180)), "3m0s"},
      {Format("%v", std::chrono::hours(1)), "1h0m0s"},
      {Format("%v", milliseconds(1500)), "1.5s"},
      {Format("%v", milliseconds(500)), "500ms"},
      {Format("%v", Duration(-1)), "-1ns"},
  });
}

TEST(BaseFormat, ErrorfWrapsOnlyTheW) {
  const Error notExist = Error::New("file does not exist");
  const Error busy = Error::New("busy");
  Error e = Errorf("store: %w", notExist);
  EXPECT_EQ(e.Text(), "store: file does not exist");
  EXPECT_TRUE(Is(e, notExist));

  Error both = Errorf("%w; %w", notExist, busy);
  EXPECT_TRUE(Is(both, notExist));
  EXPECT_TRUE(Is(both, busy));

  Error printed = Errorf("config: %v (using defaults)", notExist);
  EXPECT_EQ(printed.Text(), "config: file does not exist (using defaults)");
  EXPECT_FALSE(Is(printed, notExist));  // %v only prints

  // An empty error given to %w adds no cause, yet the result still counts as an error.
  Error none = Errorf("x: %w", Error());
  EXPECT_TRUE(none);
  EXPECT_TRUE(none.Causes().empty());
  // With no arguments Errorf takes its own branch, as C++ has no zero-length arrays.
  EXPECT_EQ(Errorf("plain").Text(), "plain");
}

}  // namespace
}  // namespace orvane::base

namespace orvane::base {
namespace {
TEST(FormatIndex, ExplicitArgumentIndex) {
  EXPECT_EQ(Format("%[1]v and %[1]v", "x"), "x and x");
  // After %[1]s the plain %d goes on to argument 2, so it prints 2 again; the 3 is left over and
  // leaves no mark in the text.
  EXPECT_EQ(Format("%[2]d %[1]s %d", "a", 2, 3), "2 a 2");  // as Go: the next verb follows the index
}
}  // namespace
}  // namespace orvane::base
