/*
 * Checks how a Schedule goes to JSON text and comes back. Json() gives the compact text the tests
 * compare, and Full() gives a filled schedule that serves both as the thing written and as the
 * state that ReadJson is laid over. Writing is pinned to exact text first, then writing and
 * reading are chained, then reading is tried alone with partial, wrongly shaped and unknown input.
 * A failed read must report the path of the member and leave the schedule as it was.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/schedule/schedule.h"

namespace orvane::schedule {
namespace {

// Comparing text instead of objects also tests the member order and which empty members are left
// out.
std::string Json(const Schedule& s) {
  base::JsonWriter w;
  s.WriteJson(w);
  return w.Text();
}

// An unset day is still written, as {}, because the reader accepts nothing but exactly seven days.
const char kEmpty[] = R"({"week":{"enabled":false,"days":[{},{},{},{},{},{},{}]},"special":[]})";

Schedule Full() {
  Schedule s;
  s.Week.Enabled = true;
  // Braces fill Off first and On second. Index 0 is Sunday, so this is Monday, off at 22:00 and on
  // at 06:30.
  s.Week.Days[1] = {"22:00", "06:30"};
  s.Week.Days[5] = {"18:00", ""};
  s.Week.Days[6] = {"", "07:00"};
  Rule once;
  once.Enabled = true;
  once.Action = "off";
  once.Repeat = "once";
  once.Date = "2026-05-01";
  once.Time = "23:55";
  once.On = "00:05";
  once.OnDate = "2026-05-02";
  Rule weekly;
  // Enabled stays false in this rule, which shows that a false switch is written out and not
  // dropped like an empty string.
  weekly.Action = "test";
  weekly.Repeat = "weekly";
  weekly.Days = {1, 3, 5};
  weekly.Time = "03:00";
  weekly.Test = "minutes";
  weekly.Minutes = 1;
  Rule monthly;
  monthly.Enabled = true;
  monthly.Action = "off";
  monthly.Repeat = "monthly";
  monthly.Day = 31;
  monthly.Time = "01:00";
  s.Special = {once, weekly, monthly};
  return s;
}

TEST(ScheduleJson, Write) {
  EXPECT_EQ(Json(Schedule{}), kEmpty);
  EXPECT_EQ(Json(Full()),
            R"({"week":{"enabled":true,"days":[{},{"off":"22:00","on":"06:30"},{},{},{},{"off":"18:00"},)"
            R"({"on":"07:00"}]},"special":[)"
            R"({"enabled":true,"action":"off","repeat":"once","date":"2026-05-01","time":"23:55","on":"00:05",)"
            R"("onDate":"2026-05-02"},)"
            R"({"enabled":false,"action":"test","repeat":"weekly","days":[1,3,5],"time":"03:00","test":"minutes",)"
            R"("minutes":1},)"
            R"({"enabled":true,"action":"off","repeat":"monthly","day":31,"time":"01:00"}]})");
}

// A field that WriteJson or ReadJson overlooks would come back with its default and fail the
// equality check for the filled schedule.
TEST(ScheduleJson, RoundTrip) {
  for (const Schedule& s : {Schedule{}, Full(), Full().Trimmed()}) {
    Schedule back;
    ASSERT_TRUE(back.ReadJson(nlohmann::json::parse(Json(s))).ok());
    EXPECT_EQ(back, s);
    EXPECT_EQ(Json(back), Json(s));
  }
  // Even a rule that is not valid keeps what it holds.
  Schedule odd;
  Rule r;
  r.Action = "<&>";
  // Weekdays outside 0 to 6 must survive, like the negative day below: ReadJson checks the JSON
  // type and leaves the range to Problem().
  r.Days = {9, -1};
  r.Day = -3;
  r.Minutes = 1000;
  odd.Special = {r};
  Schedule back;
  ASSERT_TRUE(back.ReadJson(nlohmann::json::parse(Json(odd))).ok());
  EXPECT_EQ(back, odd);
}

TEST(ScheduleJson, Read) {
  const auto refuse = base::Unknown::Refuse;
  const auto ignore = base::Unknown::Ignore;
  struct Case {
    const char* name;
    const char* json;
    // The cases of wrong shape use Ignore, so their failure cannot come from the check for unknown
    // members.
    base::Unknown unknown;
    bool ok;
    std::string want;  // the schedule read over Full(), as JSON; empty: unchanged
  };
  // Expected texts are cut from this one. The quoted name "special" with its colon is 10
  // characters long, so find + 10 starts at the opening bracket of the rules, and another week can
  // be put in front of it.
  const std::string full = Json(Full());
  const std::vector<Case> cases = {
      {"empty object keeps everything", "{}", refuse, true, full},
      {"null members count as absent", R"({"week":null,"special":null})", refuse, true, full},
      {"an empty list replaces the rules", R"({"special":[]})", refuse, true,
       full.substr(0, full.find(R"("special")")) + R"("special":[]})"},
      {"the week's switch alone", R"({"week":{"enabled":false}})", refuse, true,
       R"({"week":{"enabled":false,"days":[{},{"off":"22:00","on":"06:30"},{},{},{},{"off":"18:00"},)"
       R"({"on":"07:00"}]},"special":)" +
           full.substr(full.find(R"("special")") + 10)},
      {"the days replace the table, null days are empty",
       R"({"week":{"days":[null,{"off":"01:00"},{},{},{},{},{"ON":"02:00"}]},"special":[]})", refuse, true,
       R"({"week":{"enabled":true,"days":[{},{"off":"01:00"},{},{},{},{},{"on":"02:00"}]},"special":[]})"},
      {"a rule read from scratch, names ignoring case",
       R"({"special":[{"Action":"off","REPEAT":"daily","time":"22:00","ondate":"x","enabled":true}]})", refuse, true,
       full.substr(0, full.find(R"("special")")) +
           R"("special":[{"enabled":true,"action":"off","repeat":"daily","time":"22:00","onDate":"x"}]})"},
      {"a null rule is an empty rule", R"({"special":[null]})", refuse, true,
       full.substr(0, full.find(R"("special")")) +
           R"("special":[{"enabled":false,"action":"","repeat":"","time":""}]})"},
      {"six days", R"({"week":{"days":[{},{},{},{},{},{}]}})", ignore, false, ""},
      {"eight days", R"({"week":{"days":[{},{},{},{},{},{},{},{}]}})", ignore, false, ""},
      {"days not a list", R"({"week":{"days":{}}})", ignore, false, ""},
      {"a day not an object", R"({"week":{"days":[1,{},{},{},{},{},{}]}})", ignore, false, ""},
      {"a clock time not a string", R"({"week":{"days":[{"off":2200},{},{},{},{},{},{}]}})", ignore, false, ""},
      {"special not a list", R"({"special":{}})", ignore, false, ""},
      {"a rule not an object", R"({"special":["off"]})", ignore, false, ""},
      {"weekdays not integers", R"({"special":[{"days":[1.5]}]})", ignore, false, ""},
      {"a null weekday", R"({"special":[{"days":[null]}]})", ignore, false, ""},
      {"weekdays not a list", R"({"special":[{"days":1}]})", ignore, false, ""},
      {"a day of the month as text", R"({"special":[{"day":"3"}]})", ignore, false, ""},
      {"minutes beyond int64", R"({"special":[{"minutes":18446744073709551615}]})", ignore, false, ""},
      {"enabled as text", R"({"special":[{"enabled":"yes"}]})", ignore, false, ""},
      {"not an object", R"("schedule")", ignore, false, ""},
      {"unknown member at the top", R"({"special":[],"extra":1})", refuse, false, ""},
      {"unknown member in the week", R"({"week":{"enabled":true,"holidays":[]}})", refuse, false, ""},
      {"unknown member in a day", R"({"week":{"days":[{"at":"x"},{},{},{},{},{},{}]}})", refuse, false, ""},
      {"unknown member in a rule", R"({"special":[{"action":"off","note":"x"}]})", refuse, false, ""},
      {"unknown members skipped in the settings file",
       R"({"extra":1,"week":{"holidays":[],"enabled":false},"special":[{"action":"off","note":"x"}]})", ignore, true,
       R"({"week":{"enabled":false,"days":[{},{"off":"22:00","on":"06:30"},{},{},{},{"off":"18:00"},)"
       R"({"on":"07:00"}]},"special":[{"enabled":false,"action":"off","repeat":"","time":""}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a filled schedule tells a kept member from a reset one: a week without "days"
    // keeps its table, while a rule in the list starts empty.
    Schedule s = Full();
    // parse() throws on malformed text, so an error returned here comes from ReadJson itself.
    auto err = s.ReadJson(nlohmann::json::parse(c.json), c.unknown);
    EXPECT_EQ(err.ok(), c.ok) << err.Text();
    if (!c.ok) {
      EXPECT_TRUE(err.Text().starts_with("schedule: ")) << err.Text();
    }
    // A refusal is all or nothing: when "extra" is refused, the valid empty "special" beside it
    // must not have replaced the rules.
    EXPECT_EQ(Json(s), c.ok ? c.want : full);
  }
}

TEST(ScheduleJson, ErrorsNameTheMember) {
  Schedule s;
  // Paths count from 0. The empty first rule is accepted, so the fault lies in special[1], where 1
  // is a good weekday and "x" is days[1].
  auto err = s.ReadJson(nlohmann::json::parse(R"({"special":[{},{"days":[1,"x"]}]})"));
  EXPECT_EQ(err.Text(), "schedule: special[1].days[1]: json: not an integer");
  err = s.ReadJson(nlohmann::json::parse(R"({"week":{"days":[{},{},{"on":false},{},{},{},{}]}})"));
  EXPECT_EQ(err.Text(), "schedule: week.days[2].on: json: not a string");
  err = s.ReadJson(nlohmann::json::parse(R"({"week":{"days":[]}})"));
  EXPECT_EQ(err.Text(), "schedule: week.days: 0 entries instead of 7");
  err = s.ReadJson(nlohmann::json::parse(R"({"special":[1]})"));
  EXPECT_EQ(err.Text(), "schedule: special[0]: json: not an object");
}

}  // namespace
}  // namespace orvane::schedule
