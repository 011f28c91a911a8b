/*
 * Checks the catalog from its JSON text to the settings it completes. The lookup tests mostly run
 * on the shared built-in catalog, so a change to its table can break expectations far from the
 * test that lists it. The sorting and parsing tests bring their own models or JSON instead, to
 * reach cases the built-in table does not contain. Most tests are tables of cases whose name or
 * code is printed on failure to identify the row.
 */
#include "internal/catalog/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::catalog {
namespace {

// Reduces models to their codes in the order given, so that a comparison checks both selection and
// sorting and a failure prints short names.
std::vector<std::string> Codes(const std::vector<Model>& models) {
  std::vector<std::string> out;
  for (const Model& m : models) out.push_back(m.Code);
  return out;
}

TEST(BuiltIn, HoldsTheSeventeenModels) {
  // A second copy of the table, written in the field order of Model. An edit to the built-in JSON
  // has to be repeated here, in the same position, because the comparison below is ordered.
  const Model want[] = {
      {"KL650", "line-interactive", 650, 360, 12, 1, 7},
      {"KL1200", "line-interactive", 1200, 720, 24, 2, 7},
      {"KL2000", "line-interactive", 2000, 1200, 24, 2, 9},
      {"KL3000", "line-interactive", 3000, 1800, 48, 4, 9},
      {"KS1000", "line-interactive-sine", 1000, 800, 24, 2, 7},
      {"KS1500", "line-interactive-sine", 1500, 1200, 24, 2, 9},
      {"KS2000", "line-interactive-sine", 2000, 1600, 36, 3, 9},
      {"KS3000", "line-interactive-sine", 3000, 2400, 48, 4, 9},
      {"KO1000S", "online", 1000, 900, 36, 3, 9},
      {"KO2000S", "online", 2000, 1800, 72, 6, 9},
      {"KO3000S", "online", 3000, 2700, 72, 6, 9},
      {"KO1000H", "online", 1000, 900, 36, 0, 0},
      {"KO2000H", "online", 2000, 1800, 72, 0, 0},
      {"KO3000H", "online", 3000, 2700, 72, 0, 0},
      {"KR1000", "online", 1000, 900, 36, 0, 0},
      {"KR2000", "online", 2000, 2000, 72, 0, 0},
      {"KR3000", "online", 3000, 2700, 72, 0, 0},
  };
  // Parsed here directly because Models() turns a failure into an empty catalog, while this shows
  // the error text.
  auto parsed = Parse(kBuiltIn);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_THAT(parsed->List(), ::testing::ElementsAreArray(want));
  EXPECT_EQ(Models().List(), parsed->List());
}

// KO2000S needs 72 / 12 = 6 blocks for one string and has 6, so its bank has the 9 Ah of a single
// block. The models without blocks give 0 for both figures.
TEST(BuiltIn, DerivedFigures) {
  struct Case {
    const char* code;
    bool standby;
    int64_t strings;
    double amp_hours;
  } cases[] = {
      {"KL650", true, 1, 7},    {"KL3000", true, 1, 9},   {"KS2000", true, 1, 9},
      {"KO2000S", false, 1, 9}, {"KO1000H", false, 0, 0}, {"KR3000", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto f = Models().Find(c.code);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(f) << c.code;
    EXPECT_EQ(f->Standby(), c.standby) << c.code;
    EXPECT_EQ(f->Strings(), c.strings) << c.code;
    EXPECT_EQ(f->AmpHours(), c.amp_hours) << c.code;
  }
  // Two parallel strings of 12-V blocks on a 24-V bank.
  Model two{"X2", "online", 1000, 900, 24, 4, 9};
  EXPECT_EQ(two.Strings(), 2);
  EXPECT_EQ(two.AmpHours(), 18);
  // 6 / 12 is 0 in integers, so without the guard in Strings this would divide by zero.
  EXPECT_EQ((Model{"X", "online", 1000, 900, 6, 4, 9}).Strings(), 0);
}

// "KL" and "KL12000" show that a code must match as a whole: neither a prefix nor a longer code
// finds KL1200. Blanks alone normalize to the empty code, which finds nothing.
TEST(Find, Codes) {
  struct Case {
    const char* code;
    const char* want;  // empty: not found
  } cases[] = {
      {" kl1200 ", "KL1200"}, {"KO1000h", "KO1000H"}, {"", ""}, {"   ", ""}, {"KL", ""}, {"KL12000", ""},
  };
  for (const auto& c : cases) {
    auto f = Models().Find(c.code);
    EXPECT_EQ(f ? f->Code : "", c.want) << c.code;
  }
  // The lower-case code shows that DeclaredBank normalizes as Find does, and an unknown code gives
  // 0 rather than an error.
  EXPECT_EQ(Models().DeclaredBank("ks2000"), 36);
  EXPECT_EQ(Models().DeclaredBank("nope"), 0);
  EXPECT_EQ(Models().DeclaredBank(""), 0);
}

// The rating starts with volts, amps and battery volts. 220 V × 5 A is 1100 VA, 100 away from both
// KL1200 and KS1000, so the tie keeps catalog order; KS1500 is 400 away with only 260 allowed.
// With 0 A the standby flag decides instead, and since the 24-V models are all line-interactive,
// the online case finds none.
TEST(Suggest, FromTheRating) {
  struct Case {
    const char* name;
    bool standby;
    megatec::Rating r;
    std::vector<std::string> want;
  } cases[] = {
      {"220 V 5 A 24 V: the two within reach, tied", true, {220, 5, 24, 50}, {"KL1200", "KS1000"}},
      {"no current, standby", true, {220, 0, 24, 50}, {"KL1200", "KL2000", "KS1000", "KS1500"}},
      {"no current, online", false, {220, 0, 24, 50}, {}},
      {"nearest VA first", false, {230, 8.7, 72, 50}, {"KO2000S", "KO2000H", "KR2000"}},
      {"battery volts 0.9 off still fit", true, {220, 0, 12.9, 50}, {"KL650"}},
      {"battery volts 1 off do not", true, {220, 0, 13, 50}, {}},
      {"no battery volts", true, {220, 5, 0, 50}, {}},
      {"online 36 V, 1000 VA", false, {220, 4.5, 36, 50}, {"KO1000S", "KO1000H", "KR1000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Codes(Models().Suggest(c.standby, c.r)), c.want) << c.name;
}

TEST(Suggest, SortsByDistance) {
  // Built without Parse, so no validation runs and the models can be chosen purely for their
  // distances.
  Catalog cat({{"FAR", "online", 2400, 2000, 24, 0, 0},
               {"NEAR", "online", 1200, 700, 24, 0, 0},
               {"MID", "online", 2000, 900, 24, 0, 0},
               {"TIE", "online", 1000, 700, 24, 0, 0}});
  // 1100 VA reported, with a margin of 1100 + 10 % of VA: everything fits.
  megatec::Rating r{2200, 0.5, 24, 50};
  // The distances from 1100 VA are 1300, 100, 900 and 100 in catalog order. NEAR precedes TIE
  // because the sort is stable, and FAR still fits, with a margin of 1340.
  EXPECT_EQ(Codes(cat.Suggest(false, r)), (std::vector<std::string>{"NEAR", "TIE", "MID", "FAR"}));
}

TEST(Parse, Refusals) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // exact message, or empty: any error
  } cases[] = {
      {"va of the second entry",
       R"([{"code":"KL650","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7},
           {"code":"KL1200","type":"online","va":50,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7}])",
       "KL1200: va is not valid"},
      {"code listed twice, in another case",
       R"([{"code":"KL650","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7},
           {"code":" kl650","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7}])",
       "KL650: code (listed twice) is not valid"},
      {"empty code named by its row",
       R"([{"code":"KL650","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7},
           {"type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":1,"blockAh":7}])",
       "row 2: code is not valid"},
      {"a null entry is an empty model", R"([null])", "row 1: code is not valid"},
      {"one-letter code", R"([{"code":"K","type":"online","va":650,"watts":360,"batteryVolts":12}])",
       "K: code is not valid"},
      {"code with a blank inside", R"([{"code":"K L","type":"online","va":650,"watts":360,"batteryVolts":12}])",
       "K L: code is not valid"},
      {"type", R"([{"code":"X1","type":"offline","va":650,"watts":360,"batteryVolts":12}])", "X1: type is not valid"},
      {"va too high", R"([{"code":"X1","type":"online","va":100001,"watts":360,"batteryVolts":12}])",
       "X1: va is not valid"},
      {"watts above va", R"([{"code":"X1","type":"online","va":650,"watts":651,"batteryVolts":12}])",
       "X1: watts is not valid"},
      {"watts below 50", R"([{"code":"X1","type":"online","va":650,"watts":49,"batteryVolts":12}])",
       "X1: watts is not valid"},
      {"battery volts not a multiple of 12",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":30}])", "X1: batteryVolts is not valid"},
      {"battery volts above 480", R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":492}])",
       "X1: batteryVolts is not valid"},
      {"blocks not a whole string",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":24,"blocks":3,"blockAh":7}])",
       "X1: blocks is not valid"},
      {"negative blocks",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":-1,"blockAh":7}])",
       "X1: blocks is not valid"},
      {"more than 20 strings",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":21,"blockAh":7}])",
       "X1: blocks is not valid"},
      {"block amp-hours without blocks",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":0,"blockAh":7}])",
       "X1: blockAh is not valid"},
      {"blocks without amp-hours",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":1}])",
       "X1: blockAh is not valid"},
      {"bank above 2000 Ah",
       R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":12,"blocks":20,"blockAh":100.5}])",
       "X1: blockAh is not valid"},
      {"extra member", R"([{"code":"X1","type":"online","va":650,"watts":360,"batteryVolts":12,"colour":"red"}])", ""},
      {"fractional va", R"([{"code":"X1","type":"online","va":650.5,"watts":360,"batteryVolts":12}])", ""},
      {"va as text", R"([{"code":"X1","type":"online","va":"650","watts":360,"batteryVolts":12}])", ""},
      {"not an array", R"({"code":"X1"})", ""},
      {"an entry that is no object", R"([5])", ""},
      {"text after the array", R"([] x)", ""},
      {"not JSON", R"([{)", ""},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.json);
    // Ends the test if a case is accepted, because there would then be no error to read below.
    ASSERT_FALSE(got) << c.name;
    // True when the expected text is not empty.
    if (*c.want) {
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
    }
  }
}

// An empty array and a null document both give a valid catalog without models, unlike a null entry
// inside an array, which is refused. In the last case blocks is null and blockAh is missing, so
// both stay 0 and satisfy the rule that they go together.
TEST(Parse, Accepts) {
  EXPECT_TRUE(Parse("[]")->Empty());
  EXPECT_TRUE(Parse("null")->Empty());
  // Member names match ignoring case, codes are made upper-case, null counts as absent.
  auto got = Parse(R"([{"CODE":" ab-1 ","Type":"online","VA":650,"watts":360,"batteryVolts":12,"blocks":null}])");
  // Shows the parse error instead of going on to read a list that does not exist.
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(got->List(), ::testing::ElementsAre(Model{"AB-1", "online", 650, 360, 12, 0, 0}));
}

// Watts and VA are taken from the model even over an entered value, as 500 becoming 900 shows.
// KL1200 has 2 blocks on 24 V, which is one string, so 7 Ah replaces the entered 40. The code
// stays as it was typed, "kl1200", because Fill normalizes it just for the lookup.
TEST(Fill, CompletesFromTheModel) {
  struct Case {
    const char* name;
    battery::Settings in;
    battery::Settings want;
  } cases[] = {
      {"model without blocks keeps the owner's amp-hours",
       {.Model = "KO1000H", .AmpHours = 40, .Watts = 500},
       {.Model = "KO1000H", .AmpHours = 40, .Watts = 900, .VA = 1000}},
      {"model with blocks gives its amp-hours",
       {.Model = "kl1200", .AmpHours = 40},
       {.Model = "kl1200", .AmpHours = 7, .Watts = 720, .VA = 1200}},
      {"unknown model", {.Model = "X9", .AmpHours = 40, .Watts = 500}, {.Model = "X9", .AmpHours = 40, .Watts = 500}},
      {"no model", {.AmpHours = 40}, {.AmpHours = 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(Models().Fill(c.in), c.want) << c.name;
}

// KL1200 has blocks, so both figures are cleared, while KO1000H has none and the owner's 40 Ah
// must survive, as nothing could restore it. The round trip at the end also gains a VA of 1200
// that the original settings lacked, since Fill sets it and Fixes does not clear it.
TEST(Fixes, KeepsOnlyWhatTheModelCannotGive) {
  battery::Settings s{.Model = "KL1200", .AmpHours = 7, .Watts = 720};
  EXPECT_EQ(Models().Find("KL1200")->Fixes(s), (battery::Settings{.Model = "KL1200"}));
  battery::Settings h{.Model = "KO1000H", .AmpHours = 40, .Watts = 900};
  EXPECT_EQ(Models().Find("KO1000H")->Fixes(h), (battery::Settings{.Model = "KO1000H", .AmpHours = 40}));
  // Fill puts back what Fixes took away.
  EXPECT_EQ(Models().Fill(Models().Find("KL1200")->Fixes(s)),
            (battery::Settings{.Model = "KL1200", .AmpHours = 7, .Watts = 720, .VA = 1200}));
}

TEST(ModelJson, MembersInOrder) {
  base::JsonWriter w;
  // The flag adds ampHours, which has to be written before the object is closed and so comes last.
  Models().Find("KL1200")->WriteJson(w, true);
  // Compared as text rather than as parsed JSON, because parsing would hide a change in member
  // order or in how numbers are written, such as 7 for a double.
  EXPECT_EQ(w.Text(),
            R"({"code":"KL1200","type":"line-interactive","va":1200,"watts":720,"batteryVolts":24,"blocks":2,)"
            R"("blockAh":7,"ampHours":7})");
}

}  // namespace
}  // namespace orvane::catalog
