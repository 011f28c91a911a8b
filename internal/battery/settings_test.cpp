/*
 * Checks model codes, the clearing of values out of bounds, the JSON form in both directions and
 * the age in months. Reading and bounds are tested apart, because the reader accepts figures that
 * Sanitized would clear. The reading tests also hold the rule that an error leaves the settings as
 * they were.
 */
#include "internal/battery/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/base/group_reader_test.h"

namespace orvane::battery {
namespace {

// Lower case passes here because only NormalModel changes case. The last code ends in the two
// UTF-8 bytes of an accented letter, which must be refused although it is a letter.
TEST(ValidModel, Cases) {
  struct Case {
    std::string code;
    bool ok;
  } cases[] = {
      {"", true},
      {"KL1200", true},
      {"ab-12", true},
      {"ABCDEFGHIJKLMNOP", true},    // 16
      {"ABCDEFGHIJKLMNOPQ", false},  // 17
      {"KL 1200", false},
      {"KL_1200", false},
      {"KL1200\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidModel(c.code), c.ok) << c.code;
}

// Each bound is tried on the value that is still kept and, for most, on one just outside: watts 49
// and 50, 100000 and 100001. A refused value becomes 0 or empty and is not moved to the nearest
// bound, so 2000.5 Ah turns into unknown and not into 2000.
TEST(Sanitized, ClearsWhatIsOutOfBounds) {
  // NaN fails every comparison, so a bounds check written the wrong way round would keep it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Settings in;
    Settings want;
  } cases[] = {
      {"model trimmed and upper-cased", {.Model = "  ab-12\t"}, {.Model = "AB-12"}},
      {"model with wide blanks", {.Model = "\u00a0kl650\u3000"}, {.Model = "KL650"}},
      {"17-character model", {.Model = "abcdefghijklmnopq"}, {}},
      {"model with a space inside", {.Model = "KL 650"}, {}},
      {"amp-hours at the bounds", {.AmpHours = 2000}, {.AmpHours = 2000}},
      {"amp-hours above", {.AmpHours = 2000.5}, {}},
      {"amp-hours negative", {.AmpHours = -1}, {}},
      {"amp-hours not a number", {.AmpHours = nan}, {}},
      {"watts 49", {.Watts = 49}, {}},
      {"watts 50", {.Watts = 50}, {.Watts = 50}},
      {"watts 100000", {.Watts = 100000}, {.Watts = 100000}},
      {"watts 100001", {.Watts = 100001}, {}},
      {"power factor 0.4", {.LoadPF = 0.4}, {}},
      {"power factor 0.5", {.LoadPF = 0.5}, {.LoadPF = 0.5}},
      {"power factor 1.01", {.LoadPF = 1.01}, {}},
      {"power factor not a number", {.LoadPF = nan}, {}},
      {"installed date", {.Installed = "2024-02-29"}, {.Installed = "2024-02-29"}},
      {"installed no real day", {.Installed = "2023-02-29"}, {}},
      {"installed other layout", {.Installed = "29/02/2024"}, {}},
      {"VA kept", {.VA = 7}, {.VA = 7}},
  };
  // Compares whole settings, so a case also fails when clearing one member disturbs another. A NaN
  // that was kept would fail too, as it does not even equal itself.
  for (const auto& c : cases) EXPECT_EQ(c.in.Sanitized(), c.want) << c.name;
}

// VA is set here but must be absent from the text, since it comes from the catalog and is not
// stored.
TEST(SettingsJson, WritesStoredMembersInOrder) {
  Settings s{.Model = "KL1200", .AmpHours = 7.5, .Watts = 720, .Installed = "2024-01-31", .LoadPF = 0.8, .VA = 1200};
  base::JsonWriter w;
  s.WriteJson(w);
  EXPECT_EQ(w.Text(),
            R"({"model":"KL1200","ampHours":7.5,"watts":720,"installed":"2024-01-31","loadPowerFactor":0.8})");
}

// One body covers four rules: "MODEL" finds the member despite its case, null leaves the 360 W
// alone, "other" is skipped under Ignore, and the absent ampHours keeps its 7.
TEST(SettingsJson, ReadsOverCurrentValues) {
  Settings s{.Model = "KL650", .AmpHours = 7, .Watts = 360};
  auto err = s.ReadJson(nlohmann::json::parse(R"({"MODEL":"KS1000","watts":null,"other":1,"loadPowerFactor":0.7})"),
                        base::Unknown::Ignore);
  // The error converts to true when there is one, so success is the false case; the text is
  // printed to show what was refused.
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(s, (Settings{.Model = "KS1000", .AmpHours = 7, .Watts = 360, .LoadPF = 0.7}));
}

// The objects use known names only, so it is the value and not the default Refuse that causes each
// error. 2.5 and 1e30 are numbers, but neither is a whole number that fits 64 bits. The last body
// is no object at all.
TEST(SettingsJson, WrongTypesLeaveSettingsAlone) {
  const char* bodies[] = {
      R"({"watts":2.5})", R"({"watts":"720"})", R"({"watts":1e30})", R"({"model":5})", R"({"ampHours":"7"})", R"([])",
  };
  for (const char* body : bodies) {
    Settings s{.Model = "KL650", .Watts = 360};
    // Kept as a copy, because ReadJson works on s itself and any partial write would show in the
    // comparison.
    Settings before = s;
    EXPECT_TRUE(s.ReadJson(nlohmann::json::parse(body))) << body;
    EXPECT_EQ(s, before) << body;
  }
}

// The group's own reader, as a settings change (Refuse) and the settings file
// (Ignore) use it: over the current values, which stay whole on any error.
TEST(SettingsJson, Reader) {
  const auto refuse = base::Unknown::Refuse;
  const auto ignore = base::Unknown::Ignore;
  // Every stored member has a value other than its default, so a member that is wrongly reset
  // shows up in any case.
  const Settings start{.Model = "KL650", .AmpHours = 7, .Watts = 360, .Installed = "2024-01-31", .LoadPF = 0.9};
  // Each case gives the text, how unknown members are treated, whether reading succeeds, and the
  // settings expected afterwards; failing cases expect start again. The bad ampHours case has a
  // valid model beside it, which must not be applied either. A null is skipped for a known member,
  // but under Refuse the unknown "va" is an error even when null. The two large watts figures lie
  // at the lowest 64-bit integer, which is read, and one above the highest, which is refused.
  const base::testing::ReaderCase<Settings> cases[] = {
      {"empty object keeps everything", "{}", refuse, true, start},
      {"an exact name wins over a case-blind one",
       R"({"WATTS":1,"watts":2})",
       refuse,
       true,
       {.Model = "KL650", .AmpHours = 7, .Watts = 2, .Installed = "2024-01-31", .LoadPF = 0.9}},
      {"the lower ends of the bounds, as they are",
       R"({"ampHours":0,"watts":50,"loadPowerFactor":0.5})",
       refuse,
       true,
       {.Model = "KL650", .AmpHours = 0, .Watts = 50, .Installed = "2024-01-31", .LoadPF = 0.5}},
      {"the upper ends of the bounds, as they are",
       R"({"ampHours":2000,"watts":100000,"loadPowerFactor":1})",
       refuse,
       true,
       {.Model = "KL650", .AmpHours = 2000, .Watts = 100000, .Installed = "2024-01-31", .LoadPF = 1}},
      {"past the bounds, read for the checks to refuse",
       R"({"ampHours":2000.5,"watts":49,"loadPowerFactor":1.01})",
       refuse,
       true,
       {.Model = "KL650", .AmpHours = 2000.5, .Watts = 49, .Installed = "2024-01-31", .LoadPF = 1.01}},
      {"watts at the least whole number",
       R"({"watts":-9223372036854775808})",
       refuse,
       true,
       {.Model = "KL650", .AmpHours = 7, .Watts = INT64_MIN, .Installed = "2024-01-31", .LoadPF = 0.9}},
      {"watts beyond the whole numbers", R"({"watts":9223372036854775808})", refuse, false, start},
      {"a number for the model", R"({"model":5})", refuse, false, start},
      {"a bool for the date", R"({"installed":true})", ignore, false, start},
      {"a text for a number", R"({"loadPowerFactor":"0.8"})", ignore, false, start},
      {"one bad member after good ones", R"({"model":"KS1000","ampHours":[7]})", refuse, false, start},
      {"an unknown member refused", R"({"model":"KS1000","va":1000})", refuse, false, start},
      {"an unknown member skipped",
       R"({"model":"KS1000","va":1000})",
       ignore,
       true,
       {.Model = "KS1000", .AmpHours = 7, .Watts = 360, .Installed = "2024-01-31", .LoadPF = 0.9}},
      {"an unknown null member refused too", R"({"va":null})", refuse, false, start},
      {"not an object", R"("KL650")", ignore, false, start},
  };
  // "battery: " is the prefix ReadChange puts before its own errors.
  base::testing::CheckReader<Settings>(start, cases, "battery: ");
}

// Pairs of cases sit on either side of a step: 14 and 15 June give 23 and 24 months, 30 and 31
// March give 1 and 2. In the -05:00 case it is already 01:00 on 1 April in UTC, yet the date is
// refused, because the day is taken in now's offset. An unreadable or empty date gives Ok false
// with 0 months, and an installation today gives 0 months with Ok true.
TEST(AgeMonths, Cases) {
  // Dereferences the parsed time unchecked, so the texts in the table must be valid RFC 3339.
  auto at = [](const char* text) { return *base::ParseRFC3339(text); };
  struct Case {
    const char* installed;
    const char* now;
    Age want;
  } cases[] = {
      {"2024-01-31", "2024-03-30T12:00:00+07:00", {1, true}},  {"2024-01-31", "2024-03-31T12:00:00+07:00", {2, true}},
      {"2024-03-31", "2024-03-31T00:00:00+07:00", {0, true}},   // installed today
      {"2024-04-01", "2024-03-31T23:59:59+07:00", {0, false}},  // tomorrow
      {"2024-04-01", "2024-03-31T20:00:00-05:00", {0, false}},  // tomorrow in now's zone, today in UTC
      {"2022-06-15", "2024-06-14T09:00:00Z", {23, true}},      {"2022-06-15", "2024-06-15T09:00:00Z", {24, true}},
      {"2024-13-01", "2024-06-15T09:00:00Z", {0, false}},      {"", "2024-06-15T09:00:00Z", {0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(AgeMonths(c.installed, at(c.now)), c.want) << c.installed << " at " << c.now;
}

}  // namespace
}  // namespace orvane::battery
