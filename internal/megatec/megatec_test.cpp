/*
 * Checks the megatec parsers and order encoders against tables of literal replies and expected
 * results. Each test walks its table, calls the code with one row and compares the whole value or
 * the exact error text, so a change of wording in a message fails here too. Status rows start from
 * one sample reading and change just the fields their reply alters, which makes a side effect on
 * any other field show up. Refused replies must also match ErrMalformed, while orders with
 * arguments out of range must not.
 */
#include "internal/megatec/megatec.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace orvane::megatec {
namespace {

// Eight fields follow the opening bracket: seven figures, then eight flag digits. The flags are
// read left to right from utility fail to beeper, so 00001001 sets the fifth (standby type) and
// the eighth (beeper).
constexpr std::string_view kFrame = "(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r";

// The reading of kFrame.
Status Sample() {
  // Fields not set below keep their defaults, among them an empty Unreported and the six other
  // flags, so a comparison with this value also checks that nothing else was set.
  Status s;
  s.InputVoltage = 230;
  s.InputFaultVoltage = 230;
  s.OutputVoltage = 229;
  s.LoadPercent = 25;
  s.Frequency = 50;
  s.BatteryVoltage = 2.25;
  s.Temperature = 30;
  s.Flags.StandbyType = true;
  s.Flags.BeeperOn = true;
  return s;
}

// Covers the spellings that must be accepted. The expected values are compared as whole Status
// objects, so an unreported field has to be 0 as well as marked in Unreported.
TEST(ParseStatus, ReadsFramesUPSsSend) {
  struct Case {
    std::string name;
    std::string reply;
    Status want;
  };
  const Status base = Sample();

  // A reply opening with '*' instead of '(' gives the same reading, and nothing in the Status
  // tells the two apart.
  Status star = base;
  Status no_input = base;
  no_input.InputVoltage = 0;
  no_input.Unreported = FieldInputVoltage;
  Status trunc = base;
  // The load is an integer cut toward zero, not rounded: 25.9 gives 25, where rounding would give
  // 26.
  trunc.LoadPercent = 25;
  Status blanks = base;
  blanks.OutputVoltage = 0;
  blanks.Temperature = 0;
  // A field made only of dots and dashes, whatever its length, is unreported: here ".." for the
  // output voltage and "-" for the temperature.
  blanks.Unreported = FieldOutputVoltage | FieldTemperature;
  Status all_flags = base;
  // The positional list has one value for each of the eight flags.
  all_flags.Flags = {true, true, true, true, true, true, true, true};
  Status signs = base;
  // A single leading sign belongs to the number, so "-5" is a temperature of -5, while a lone "-"
  // would be an unreported field.
  signs.Temperature = -5;
  signs.InputVoltage = 230;

  // Two literals need care when edited. The trailing mix passes its length of 5, because a string
  // built from the bare literal would end at the first NUL. The no-break space literal is split
  // after \xA0, because the digits of 230.0 would otherwise be read as part of the hex escape.
  std::vector<Case> cases = {
      {"sample", std::string(kFrame), base},
      {"star", "*230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r", star},
      {"input unreported", "(---.- 230.0 229.0 025 50.0 2.25 30.0 00001001\r", no_input},
      {"load truncated", "(230.0 230.0 229.0 25.9 50.0 2.25 30.0 00001001\r", trunc},
      {"dots and dashes", "(230.0 230.0 .. 025 50.0 2.25 - 00001001", blanks},
      {"all flags", "(230.0 230.0 229.0 025 50.0 2.25 30.0 11111111\r", all_flags},
      {"trailing mix", "(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001" + std::string("\r\n\0\r\0", 5), base},
      {"runs of white space", "(230.0\t\t230.0  229.0 025\v50.0 2.25 30.0   00001001   \r", base},
      {"signs", "(+230.0 230.0 229.0 025 50.0 2.25 -5 00001001\r", signs},
      {"no-break space separates",
       "(230.0\xC2\xA0"
       "230.0 229.0 025 50.0 2.25 30.0 00001001",
       base},
  };
  for (const auto& c : cases) {
    auto got = ParseStatus(c.reply);
    // The assertion stops the test before a missing value is dereferenced. The streamed text is
    // evaluated only on failure, so error() is not called on a good result.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Pins the message of each refusal. Most quote the whole reply, including its line ending, but the
// two about the status bits quote only that field.
TEST(ParseStatus, RefusesWithExactTexts) {
  struct Case {
    std::string reply;
    std::string want;
  };
  // Field numbers in the messages count from 1, so "22x.0" in the output voltage's place is field
  // 3. A lone "(" has 0 fields rather than one empty field. Dashes make a field unreported only
  // when no digit is among them: "30.0-" and "--2" are refused as bad numbers.
  std::vector<Case> cases = {
      {"#230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r",
       R"(megatec: malformed frame: status must start with '(': "#230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r")"},
      {"", R"(megatec: malformed frame: status must start with '(': "")"},
      {"\r\n", R"(megatec: malformed frame: status must start with '(': "\r\n")"},
      {"(230.0 230.0 229.0 025 50.0 2.25 00001001\r",
       R"(megatec: malformed frame: want 8 status fields, got 7 in "(230.0 230.0 229.0 025 50.0 2.25 00001001\r")"},
      {"(", R"(megatec: malformed frame: want 8 status fields, got 0 in "(")"},
      {"(230.0 230.0 229.0 025 50.0 2.25 30.0 0000100\r",
       R"(megatec: malformed frame: want 8 status bits, got "0000100")"},
      {"(230.0 230.0 229.0 025 50.0 2.25 30.0 00002001\r", R"(megatec: malformed frame: status bits "00002001")"},
      {"(---.- 230.0 229.0 025 50.0 --.- 30.0 00001001\r",
       R"(megatec: malformed frame: neither the input nor the battery voltage in "(---.- 230.0 229.0 025 50.0 --.- 30.0 00001001\r")"},
      {"(230.0 230.0 22x.0 025 50.0 2.25 30.0 00001001\r",
       R"(megatec: malformed frame: field 3 "22x.0" is not a number in "(230.0 230.0 22x.0 025 50.0 2.25 30.0 00001001\r")"},
      {"(230.0 230.0 229.0 025 50.0 2.25 30.0- 00001001",
       R"(megatec: malformed frame: field 7 "30.0-" is not a number in "(230.0 230.0 229.0 025 50.0 2.25 30.0- 00001001")"},
      {"(230.0 230.0 229.0 025 50.0 --2 30.0 00001001",
       R"(megatec: malformed frame: field 6 "--2" is not a number in "(230.0 230.0 229.0 025 50.0 --2 30.0 00001001")"},
      // A number must be decimal.
      {"(230.0 230.0 229.0 025 0x1p4 2.25 30.0 00001001",
       R"(megatec: malformed frame: field 5 "0x1p4" is not a number in "(230.0 230.0 229.0 025 0x1p4 2.25 30.0 00001001")"},
      // Bytes that are not text are quoted, not passed on.
      {"(\xff\"\x01", R"(megatec: malformed frame: want 8 status fields, got 1 in "(\xff\"\x01")"},
  };
  for (const auto& c : cases) {
    auto got = ParseStatus(c.reply);
    ASSERT_FALSE(got.has_value()) << c.reply;
    EXPECT_EQ(got.error().Text(), c.want);
    // Callers tell a malformed reply from a link failure by this match, not by the text; the
    // monitor's Step picks its error path with it.
    EXPECT_TRUE(base::Is(got.error(), ErrMalformed)) << c.want;
  }
}

// A UPS that reports one figure outside what is usual still gives a reading:
// the figure is taken as it is, or, when no figure can hold it, that field
// alone is unreported.
TEST(ParseStatus, OddFiguresCostOnlyThemselves) {
  struct Case {
    std::string name;
    std::string fields;  // the seven numeric fields
    // Applied to a fresh Sample(), so a row states only how its reading differs from the usual
    // one.
    std::function<void(Status&)> want;
  };
  // The flag field is the one in kFrame, which keeps the flags set by Sample() valid for each row.
  auto reply = [](const std::string& fields) { return "(" + fields + " 00001001\r"; };
  // The load rows sit around the edge of a signed 64-bit integer. 9223372036854774784 is 2^63 -
  // 1024, the largest double below 2^63, so it still converts exactly. 1e19 and -9.3e18 lie
  // outside the range, and converting them directly would be undefined behaviour in C++. The row
  // for -0.9 truncates to 0 and stays reported, unlike a load that does not fit.
  std::vector<Case> cases = {
      {"idle load below zero", "230.0 230.0 229.0 -05 50.0 2.25 30.0", [](Status& s) { s.LoadPercent = -5; }},
      {"load above 1000", "230.0 230.0 229.0 1001 50.0 2.25 30.0", [](Status& s) { s.LoadPercent = 1001; }},
      {"load truncated toward zero", "230.0 230.0 229.0 -0.9 50.0 2.25 30.0", [](Status& s) { s.LoadPercent = 0; }},
      {"largest load an integer holds", "230.0 230.0 229.0 9223372036854774784 50.0 2.25 30.0",
       [](Status& s) { s.LoadPercent = 9223372036854774784; }},
      {"load beyond an integer", "230.0 230.0 229.0 1e19 50.0 2.25 30.0",
       [](Status& s) {
         // Zero alone would look like an idle UPS; the Unreported bit is what tells the two apart.
         s.LoadPercent = 0;
         s.Unreported = FieldLoadPercent;
       }},
      {"load below an integer", "230.0 230.0 229.0 -9.3e18 50.0 2.25 30.0",
       [](Status& s) {
         s.LoadPercent = 0;
         s.Unreported = FieldLoadPercent;
       }},
      {"large voltage", "1e300 230.0 229.0 025 50.0 2.25 30.0", [](Status& s) { s.InputVoltage = 1e300; }},
      {"negative figures", "230.0 -1 229.0 025 -50.0 2.25 -40", [](Status& s) {
         s.InputFaultVoltage = -1;
         s.Frequency = -50;
         s.Temperature = -40;
       }},
      {"NaN", "NaN 230.0 229.0 025 50.0 2.25 30.0", [](Status& s) {
         // "NaN" parses as a number but is not finite, so it ends as an unreported field instead
         // of a refused frame.
         s.InputVoltage = 0;
         s.Unreported = FieldInputVoltage;
       }},
      {"infinities", "230.0 230.0 229.0 025 Inf -infinity 30.0", [](Status& s) {
         s.Frequency = 0;
         s.BatteryVoltage = 0;
         // Two odd figures in one reply combine their bits, and the other five fields keep their
         // values.
         s.Unreported = FieldFrequency | FieldBatteryVoltage;
       }},
      {"beyond a double", "230.0 230.0 229.0 025 50.0 2.25 1e400", [](Status& s) {
         // 1e400 is a well-formed decimal above the largest double, about 1.8e308, so it is
         // handled like an infinity and not like a syntax error.
         s.Temperature = 0;
         s.Unreported = FieldTemperature;
       }},
      {"an odd input with a blank battery is still a reading", "nan 230.0 229.0 025 50.0 --.- 30.0",
       [](Status& s) {
         // Dashes in both the input and the battery voltage get a frame refused. Here the input is
         // "nan", which was sent as a figure, so the frame is accepted although both fields end up
         // unreported.
         s.InputVoltage = 0;
         s.BatteryVoltage = 0;
         s.Unreported = FieldInputVoltage | FieldBatteryVoltage;
       }},
  };
  for (const auto& c : cases) {
    Status want = Sample();
    c.want(want);
    auto got = ParseStatus(reply(c.fields));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << c.name;
  }
}

// One table holds both outcomes: an empty err means the reply must parse to want, otherwise want
// is ignored and the error text is compared.
TEST(ParseRating, ReadsAndRefuses) {
  struct Case {
    std::string reply;
    Rating want;
    std::string err;
  };
  // The expected ratings carry no mark for a missing figure: "---", a lone "." and a figure that
  // is not finite all come out as 0. Leading zeros do not make a number octal, so "036.0" is 36.
  // As with a status, a hexadecimal figure is refused.
  std::vector<Case> cases = {
      {"#230.0 004 36.00 50.0\r", {230, 4, 36, 50}, ""},
      {"#230.0 --- 36.00 50.0\r", {230, 0, 36, 50}, ""},
      {"#   .   .  12.00   . \r", {0, 0, 12, 0}, ""},
      {"#220.0 005 036.0 50.0\r\n" + std::string(1, '\0'), {220, 5, 36, 50}, ""},
      {"#230.0 004 36.00\r", {}, R"(megatec: malformed frame: want 4 rating fields, got 3 in "#230.0 004 36.00\r")"},
      {"(230.0 004 36.00 50.0", {}, R"(megatec: malformed frame: rating must start with '#': "(230.0 004 36.00 50.0")"},
      {"#230.0 4A 36.00 50.0", {}, R"(megatec: malformed frame: field 2 "4A" is not a number)"},
      // Figures as the UPS gives them; one no figure can hold counts as 0.
      {"#230.0 004 nan 50.0", {230, 4, 0, 50}, ""},
      {"#230.0 1e400 36 -Inf", {230, 0, 36, 0}, ""},
      {"#230.0 004 1e300 50.0", {230, 4, 1e300, 50}, ""},
      {"#-230.0 004 36 50.0", {-230, 4, 36, 50}, ""},
      {"#230.0 004 36 0x32", {}, R"(megatec: malformed frame: field 4 "0x32" is not a number)"},
  };
  for (const auto& c : cases) {
    auto got = ParseRating(c.reply);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.reply << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.reply;
    } else {
      ASSERT_FALSE(got.has_value()) << c.reply;
      EXPECT_EQ(got.error().Text(), c.err);
      EXPECT_TRUE(base::Is(got.error(), ErrMalformed));
    }
  }
}

// The information reply is cut by position, not by white space. After the '#' come 15 bytes of
// company, a separator, 10 of model, a separator and 10 of version, and the padding is trimmed
// from each.
TEST(ParseInfo, CutsFixedColumns) {
  struct Case {
    std::string reply;
    Info want;
  };
  // With its '#' left out this is exactly 37 bytes, the full width of the columns (15 + 1 + 10 + 1
  // + 10), so the text appended in the last row falls behind the version and must be dropped.
  std::string long_reply = "#ORVANE          SIMULATOR  V0.1      ";
  // Short replies are not errors: a column the reply does not reach is empty, down to a bare "#"
  // with all three empty.
  std::vector<Case> cases = {
      {"#ORVANE          SIMULATOR  V0.1      \r", {"ORVANE", "SIMULATOR", "V0.1"}},
      {"#", {"", "", ""}},
      {"#\r\n", {"", "", ""}},
      {"#ACME", {"ACME", "", ""}},
      {"#ACME            MODEL", {"ACME", "MODEL", ""}},
      // The 15th byte and the 26th are separators; a full-width field keeps all its bytes.
      {"#COMPANYNAME1234XMODELNAME1YVERSION123Z trailing", {"COMPANYNAME1234", "MODELNAME1", "VERSION123"}},
      {long_reply + "EXTRA EXTRA", {"ORVANE", "SIMULATOR", "V0.1"}},
  };
  for (const auto& c : cases) {
    auto got = ParseInfo(c.reply);
    ASSERT_TRUE(got.has_value()) << c.reply;
    EXPECT_EQ(*got, c.want) << c.reply;
  }
  auto bad = ParseInfo("ORVANE");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), R"(megatec: malformed frame: info must start with '#': "ORVANE")");
  EXPECT_TRUE(base::Is(bad.error(), ErrMalformed));
}

// Blank marks an answer without usable figures, on which the monitor reports that it is still
// connecting. The fault voltage, load and temperature do not count: the last row has 230, 50 and
// 40 there and is still blank.
TEST(Status, Blank) {
  struct Case {
    std::string reply;
    bool blank;
  };
  // Flags matter only in some rows. With the input reported as 0, even all eight flags leave the
  // status blank; with the input dashed out, one set flag makes it count as a real answer.
  std::vector<Case> cases = {
      {"(000.0 000.0 000.0 000 00.0 0.00 00.0 00000000", true},
      {"(000.0 000.0 000.0 000 00.0 0.00 00.0 11111111", true},   // all four reported as 0
      {"(---.- 000.0 000.0 000 00.0 0.00 00.0 00000000", true},   // input unreported, no flags
      {"(---.- 000.0 000.0 000 00.0 0.00 00.0 00000001", false},  // input unreported, beeper on
      {"(000.0 000.0 ---.- 000 --.- 0.00 00.0 00000000", true},
      {"(000.0 000.0 000.0 000 00.0 2.25 00.0 00000000", false},
      {"(230.0 000.0 000.0 000 00.0 0.00 00.0 00000000", false},
      {"(000.0 000.0 000.0 000 50.0 0.00 00.0 00000000", false},
      {"(000.0 230.0 000.0 050 00.0 0.00 40.0 00000000", true},  // only the four count
  };
  for (const auto& c : cases) {
    auto s = ParseStatus(c.reply);
    ASSERT_TRUE(s.has_value()) << c.reply << s.error().Text();
    EXPECT_EQ(s->Blank(), c.blank) << c.reply;
  }
  EXPECT_TRUE(Rating{}.Blank());
  // The 5 and the 50 do not keep a rating from being blank, while the 12 in the third place of the
  // next line does.
  EXPECT_TRUE((Rating{0, 5, 0, 50}.Blank()));
  EXPECT_FALSE((Rating{0, 0, 12, 0}.Blank()));
}

TEST(Status, ReportedAndJson) {
  auto s = ParseStatus("(---.- 230.0 229.0 025 50.0 2.25 --.- 10000000\r");
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->Reported(FieldInputVoltage));
  // A mask of several fields is reported only if all of them are: the load was sent, but the input
  // voltage was not.
  EXPECT_FALSE(s->Reported(FieldInputVoltage | FieldLoadPercent));
  EXPECT_TRUE(s->Reported(FieldBatteryVoltage | FieldLoadPercent));
  base::JsonWriter w;
  s->WriteJson(w);
  // An unreported figure is still written, as 0, and its name is listed under "unreported", so a
  // reader of the JSON must look there before using a 0.
  EXPECT_EQ(w.Text(),
            R"({"inputVoltage":0,"inputFaultVoltage":230,"outputVoltage":229,"loadPercent":25,"frequency":50,)"
            R"("batteryVoltage":2.25,"temperature":0,"flags":{"utilityFail":true,"batteryLow":false,)"
            R"("bypassActive":false,"upsFailed":false,"standbyType":false,"testInProgress":false,)"
            R"("shutdownActive":false,"beeperOn":false},"unreported":["inputVoltage","temperature"]})");

  auto full = ParseStatus(kFrame);
  ASSERT_TRUE(full.has_value());
  base::JsonWriter w2;
  full->WriteJson(w2);
  // The key is left out altogether when each field was reported, rather than written as an empty
  // list.
  EXPECT_EQ(w2.Text().find("unreported"), std::string::npos);
}

TEST(Fields, Json) {
  EXPECT_EQ((FieldLoadPercent | FieldTemperature).MarshalJSON(), R"(["loadPercent","temperature"])");
  EXPECT_EQ(Fields().MarshalJSON(), "[]");
  // The seven low bits are the seven figures, and names come out in bit order whatever order the
  // mask was built in.
  EXPECT_EQ(Fields(0x7F).MarshalJSON(),
            R"(["inputVoltage","inputFaultVoltage","outputVoltage","loadPercent","frequency","batteryVoltage",)"
            R"("temperature"])");

  struct Case {
    std::string json;
    bool ok;
    uint8_t bits;
  };
  // A known name sets its bit, a repeated one changes nothing and an unknown one is skipped:
  // inputVoltage (1) twice and frequency (16) give 17. An element that is not a string fails the
  // whole list, even after a good name.
  std::vector<Case> cases = {
      {R"(["temperature","humidity"])", true, 64},
      {R"([])", true, 0},
      {R"(["inputVoltage","inputVoltage","frequency"])", true, 17},
      {R"("temperature")", false, 0x0F},
      {R"(["temperature",3])", false, 0x0F},
      {R"({"a":1})", false, 0x0F},
      {R"([)", false, 0x0F},
  };
  for (const auto& c : cases) {
    // Starting from 0x0F shows both rules at once: success replaces the old bits, so an empty list
    // gives 0, and failure leaves them as they were.
    Fields f(0x0F);
    base::Error err = f.UnmarshalJSON(c.json);
    EXPECT_EQ(err.ok(), c.ok) << c.json;
    EXPECT_EQ(f.Bits(), c.bits) << c.json;
  }
}

// The encoders only build a Request, so the expected index and length can be compared without a
// UPS or a transport.
TEST(Orders, Encode) {
  struct Case {
    std::string name;
    base::Result<Request> got;
    Request want;
    std::string err;
  };
  // The accepted rows follow simple sums. A test's length is 100 plus the minutes with their
  // decimal digits read as hex: 10 gives 0x10 = 16, so 116. A shutdown's index is 88 + 16 × delay.
  // A restore's index is 80 + 16 × delay plus the whole 4000s in the restore time, and its length
  // is the remainder plus 4: for 10 and 9999 that is 80 + 160 + 2 = 242 and 1999 + 4 = 2003. When
  // both arguments are out of range, the delay is the one reported.
  std::vector<Case> cases = {
      {"test 1", TestMinutes(1), {6, 101}, ""},
      {"test 10", TestMinutes(10), {6, 116}, ""},
      {"test 99", TestMinutes(99), {6, 253}, ""},
      {"test 0", TestMinutes(0), {}, "megatec: test minutes 0 out of range 1..99"},
      {"test 100", TestMinutes(100), {}, "megatec: test minutes 100 out of range 1..99"},
      {"shutdown 1", Shutdown(1), {104, 102}, ""},
      {"shutdown 10", Shutdown(10), {248, 102}, ""},
      {"shutdown 0", Shutdown(0), {}, "megatec: shutdown delay 0 out of range 1..10 minutes"},
      {"shutdown 11", Shutdown(11), {}, "megatec: shutdown delay 11 out of range 1..10 minutes"},
      {"restore 10 9999", ShutdownRestore(10, 9999), {242, 2003}, ""},
      {"restore 2 4000", ShutdownRestore(2, 4000), {113, 4}, ""},
      {"restore 2 5", ShutdownRestore(2, 5), {112, 9}, ""},
      {"restore 1 8000", ShutdownRestore(1, 8000), {98, 4}, ""},
      {"restore delay first", ShutdownRestore(0, 0), {}, "megatec: shutdown delay 0 out of range 1..10 minutes"},
      {"restore 0", ShutdownRestore(3, 0), {}, "megatec: restore time 0 out of range 1..9999 minutes"},
      {"restore 10000", ShutdownRestore(3, 10000), {}, "megatec: restore time 10000 out of range 1..9999 minutes"},
  };
  for (const auto& c : cases) {
    if (c.err.empty()) {
      ASSERT_TRUE(c.got.has_value()) << c.name << ": " << c.got.error().Text();
      EXPECT_EQ(c.got->Index, c.want.Index) << c.name;
      EXPECT_EQ(c.got->Length, c.want.Length) << c.name;
    } else {
      ASSERT_FALSE(c.got.has_value()) << c.name;
      EXPECT_EQ(c.got.error().Text(), c.err);
      // A bad argument is the caller's mistake and must not be taken for an unreadable answer from
      // the UPS.
      EXPECT_FALSE(base::Is(c.got.error(), ErrMalformed)) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::megatec
