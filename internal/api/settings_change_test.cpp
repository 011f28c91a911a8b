/*
 * Table-driven tests push JSON bodies through the path of a save: ParseChange reads a body,
 * applyChange merges it over a base config and names the first refused member, and applyNotify
 * does the same for notifications while it edits the secrets in place. The describe tests then
 * compare the settings and secrets of before and after. Three further tests walk the program's own
 * bounds tables, so that the page script, the file sanitizer, the refusals and the UPS orders are
 * held to the same rows. The clock is fixed at kNow, on which the date cases depend. A notify
 * fixture does not carry new settings forward by itself; a test of several steps copies them back.
 */
#include "internal/api/settings_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "internal/alert/bounds.h"
#include "internal/api/session.h"
#include "internal/battery/bounds.h"
#include "internal/config/bounds.h"
#include "internal/megatec/bounds.h"
#include "internal/megatec/megatec.h"
#include "internal/notify/bounds.h"
#include "internal/schedule/bounds.h"
#include "internal/warranty/bounds.h"
#include "internal/webfile/tree.h"

namespace orvane::api {
namespace {

using nlohmann::json;

// 2024-05-06 10:02:30 +07:00.
const base::Time kNow = base::Time::FromUnix(1714964550, 0, 7 * 3600);

// Expects the body itself to be taken. A section that its own reader refused still passes here,
// since the error stays inside the section until applyChange reports it. After a failure an empty
// change is returned, so the remaining rows of a table still run.
SettingsChange Parse(const std::string& body) {
  auto c = ParseChange(json::parse(body));
  EXPECT_TRUE(c.has_value()) << body;
  return c ? *c : SettingsChange{};
}

// Runs applyChange alone: a pin, notify or remote member in the body would be read but have no
// effect on the result. Without a base the change lands on the defaults.
Applied Apply(const std::string& body, const config::Config& base = config::Default()) {
  return applyChange(kNow, base, Parse(body));
}

// Limits are tested by neighbouring values, such as graceSeconds 4 refused and 5 taken. A word
// with a dot names a member whose value was refused; a bare section word means that the section's
// reader refused it, for an unknown member, a wrong type or a section that is no object.
TEST(SettingsChange, RefusedMembersAndTheirWords) {
  struct Case {
    const char* body;
    const char* field;  // "" = taken
  };
  for (const Case& c : {
           // Zero can be taken outside a range: onBatterySeconds takes 0 but refuses 9. The
           // installed dates turn on kNow, which is 6 May 2024 in its own offset: that day is
           // taken, the 7th is in the future and refused. A date must also exist, so 30 February
           // is refused under the same word as a wrong format.
           Case{R"({})", ""},
           Case{R"({"protect":{"graceSeconds":4}})", "protect.graceSeconds"},
           Case{R"({"protect":{"graceSeconds":5}})", ""},
           Case{R"({"protect":{"graceSeconds":601}})", "protect.graceSeconds"},
           Case{R"({"protect":{"onBatterySeconds":0}})", ""},
           Case{R"({"protect":{"onBatterySeconds":9}})", "protect.onBatterySeconds"},
           Case{R"({"protect":{"onBatterySeconds":172801}})", "protect.onBatterySeconds"},
           Case{R"({"protect":{"action":"reboot"}})", "protect.action"},
           Case{R"({"protect":{"action":"hibernate"}})", ""},
           Case{R"({"protect":{"noticeRepeatSeconds":59}})", "protect.noticeRepeatSeconds"},
           Case{R"({"protect":{"noticeRepeatSeconds":3601}})", "protect.noticeRepeatSeconds"},
           Case{R"({"protect":{"noticeRepeatSeconds":60}})", ""},
           Case{R"({"protect":{"cutDelayMinutes":0}})", "protect.cutDelayMinutes"},
           Case{R"({"protect":{"cutDelayMinutes":11}})", "protect.cutDelayMinutes"},
           Case{R"({"protect":{"restoreMinutes":0}})", "protect.restoreMinutes"},
           Case{R"({"protect":{"restoreMinutes":10000}})", "protect.restoreMinutes"},
           Case{R"({"protect":{"colour":"red"}})", "protect"},
           Case{R"({"protect":{"graceSeconds":"60"}})", "protect"},
           Case{R"({"protect":5})", "protect"},
           Case{R"({"protect":null})", ""},
           Case{R"({"retentionDays":6})", "retentionDays"},
           Case{R"({"retentionDays":7})", ""},
           Case{R"({"retentionDays":3651})", "retentionDays"},
           Case{R"({"battery":{"model":"NOPE-1"}})", "battery.model"},
           Case{R"({"battery":{"model":""}})", ""},
           Case{R"({"battery":{"ampHours":-1}})", "battery.ampHours"},
           Case{R"({"battery":{"ampHours":2001}})", "battery.ampHours"},
           Case{R"({"battery":{"ampHours":2000}})", ""},
           Case{R"({"battery":{"watts":49}})", "battery.watts"},
           Case{R"({"battery":{"watts":100001}})", "battery.watts"},
           Case{R"({"battery":{"watts":50}})", ""},
           Case{R"({"battery":{"loadPowerFactor":0.4}})", "battery.loadPowerFactor"},
           Case{R"({"battery":{"loadPowerFactor":1.1}})", "battery.loadPowerFactor"},
           Case{R"({"battery":{"loadPowerFactor":0.5}})", ""},
           Case{R"({"battery":{"installed":"2024-05-07"}})", "battery.installed"},
           Case{R"({"battery":{"installed":"2024-05-06"}})", ""},
           Case{R"({"battery":{"installed":"1999-12-31"}})", "battery.installed"},
           Case{R"({"battery":{"installed":"2024-02-30"}})", "battery.installed"},
           Case{R"({"battery":{"installed":"06/05/2024"}})", "battery.installed"},
           Case{R"({"battery":{"va":1000}})", "battery"},
           Case{R"({"support":{"phone":"call me"}})", "support.phone"},
           Case{R"({"support":{"zalo":"12"}})", "support.zalo"},
           Case{R"({"support":{"email":"not an address"}})", "support.email"},
           Case{R"({"support":{"name":"a\nb"}})", "support.name"},
           Case{R"({"support":{"site":"x"}})", "support"},
           Case{R"({"schedule":{}})", ""},
           Case{R"({"schedule":{"special":[{"enabled":true,"action":"off","repeat":"daily","time":"25:00"}]}})",
                "schedule.time"},
           Case{R"({"schedule":{"special":[{"action":"nap","repeat":"daily","time":"10:00"}]}})", "schedule.action"},
           Case{R"({"schedule":{"holidays":[]}})", "schedule"},
           // A row's on time is its own day's: off and on at 22:00 on Monday
           // switch on a week later, past what the UPS takes.
           Case{R"({"schedule":{"week":{"enabled":true,"days":[{},{"off":"22:00","on":"22:00"},{},{},{},{},{}]}}})",
                "schedule.week.1.restore"},
           Case{R"({"schedule":{"week":{"enabled":false,"days":[{},{},{},{},{},{"off":"21:00","on":"21:02"},{}]}}})",
                "schedule.week.5.restore"},
           Case{R"({"schedule":{"week":{"days":[{},{"off":"22:00","on":"07:00"},{},{},{},{},{}]}}})", ""},
           Case{R"({"schedule":{"week":{"days":[{},{"off":"22:00"},{"on":"07:00"},{},{},{},{}]}}})", ""},
           Case{R"({"alerts":{"inputLow":200,"inputHigh":205}})", "alerts.band"},
           Case{R"({"alerts":{"inputLow":79}})", "alerts.inputLow"},
           Case{R"({"alerts":{"inputHigh":301}})", "alerts.inputHigh"},
           Case{R"({"alerts":{"inputLow":190,"inputHigh":250}})", ""},
           Case{R"({"alerts":{"band":10}})", "alerts"},
           Case{R"({"warranty":{"upsBought":"2030-01-01"}})", "warranty.upsBought"},
           Case{R"({"warranty":{"upsMonths":121}})", "warranty.upsMonths"},
           Case{R"({"warranty":{"batteryMonths":-1}})", "warranty.batteryMonths"},
           Case{R"({"warranty":{"replaceMonths":5}})", "warranty.replaceMonths"},
           Case{R"({"warranty":{"replaceMonths":6,"upsBought":"2024-01-31","upsMonths":24}})", ""},
           Case{R"({"warranty":{"pinHash":"x"}})", "warranty"},
           // The first refused member in the fixed order wins.
           Case{R"({"warranty":{"upsMonths":121},"retentionDays":1,"protect":{"graceSeconds":1}})",
                "protect.graceSeconds"},
       }) {
    Applied a = Apply(c.body);
    EXPECT_EQ(a.Field, c.field) << c.body;
    // A refusal must hand back the base untouched, with no member half applied.
    if (!a.Field.empty()) {
      EXPECT_EQ(a.Settings, config::Default()) << c.body;
    }
  }
}

// The stored values differ from the defaults, so that a member kept from the store can be told
// from one reset to its default.
TEST(SettingsChange, SectionsReadOverTheStoredValues) {
  config::Config base = config::Default();
  base.Protect.OnBatterySeconds = 600;
  base.Support.Name = "Shop";
  base.Schedule.Week.Enabled = true;
  base.Schedule.Week.Days[1].Off = "22:00";

  // An empty schedule object is not the same as an absent one: it counts as given and clears the
  // stored week, whereas an empty object of another section would change nothing.
  Applied a = Apply(R"({"protect":{"graceSeconds":5},"support":{"phone":" 0901 234 567 "},"schedule":{}})", base);
  ASSERT_EQ(a.Field, "");
  EXPECT_EQ(a.Settings.Protect.GraceSeconds, 5);
  EXPECT_EQ(a.Settings.Protect.OnBatterySeconds, 600);  // kept
  EXPECT_EQ(a.Settings.Support.Name, "Shop");
  EXPECT_EQ(a.Settings.Support.Phone, "0901 234 567");  // trimmed
  // A schedule section replaces the whole schedule.
  EXPECT_EQ(a.Settings.Schedule, schedule::Schedule{});

  // The stored values are tested even when the change leaves them alone.
  config::Config tight = config::Default();
  // Below the smallest value taken, 7. The change names only the LAN and is refused all the same,
  // because the test runs on the merged settings.
  tight.RetentionDays = 3;
  EXPECT_EQ(Apply(R"({"lan":false})", tight).Field, "retentionDays");

  // Where the switch-on after a weekly switch-off falls depends on the
  // countdown and the cut's delay too: a change of them is checked against
  // the stored table; a table stored before the check blocks no other change.
  config::Config near = config::Default();
  near.Schedule.Week.Days[1] = {"22:00", "22:04"};  // a minute after the default cut at 22:03
  // With a delay of 5 minutes the cut comes at 22:05 at the earliest, so 22:04 has already passed
  // and the next switch-on is a week away. With a delay of 1 the cut comes no later than before
  // and 22:04 still follows it.
  EXPECT_EQ(Apply(R"({"protect":{"cutDelayMinutes":5}})", near).Field, "schedule.week.1.restore");
  EXPECT_EQ(Apply(R"({"protect":{"cutDelayMinutes":1}})", near).Field, "");
  config::Config far = config::Default();
  // The same pair of times is refused when a change brings it in; here it is already stored and
  // the change touches neither the table nor the delays.
  far.Schedule.Week.Days[1] = {"22:00", "22:00"};
  EXPECT_EQ(Apply(R"({"lan":false})", far).Field, "");
}

// An unknown code is taken only when it equals the stored one; any other, like NOPE-1 above, is
// refused. A catalog code is matched after trimming and without regard to case, and is stored in
// the catalog's spelling. Choosing it sets the stored watts to 0, and the capacity too when the
// model has blocks, while clearing the model leaves both as they were.
TEST(SettingsChange, BatteryModelFromTheCatalog) {
  config::Config base = config::Default();
  base.Battery.Model = "OLD-1";  // no longer in the catalog
  base.Battery.Watts = 500;
  base.Battery.AmpHours = 40;
  struct Case {
    const char* body;
    std::string model;
    int64_t watts;
    double amp_hours;
  };
  for (const Case& c : {
           Case{R"({"battery":{"model":"OLD-1"}})", "OLD-1", 500, 40},    // the stored code is kept
           Case{R"({"battery":{"model":" kl1200 "}})", "KL1200", 0, 0},   // watts and capacity come from the model
           Case{R"({"battery":{"model":"KO1000H"}})", "KO1000H", 0, 40},  // no blocks: the capacity stays
           Case{R"({"battery":{"model":""}})", "", 500, 40},
       }) {
    Applied a = Apply(c.body, base);
    ASSERT_EQ(a.Field, "") << c.body;
    EXPECT_EQ(a.Settings.Battery.Model, c.model) << c.body;
    EXPECT_EQ(a.Settings.Battery.Watts, c.watts) << c.body;
    EXPECT_EQ(a.Settings.Battery.AmpHours, c.amp_hours) << c.body;
  }
}

// Every row of the program's bounds tables, in the page script's order: the
// settings' rows to setting, the limits to limit.
template <typename S, typename L>
void EachRow(S&& setting, L&& limit) {
// The callables are passed on as plain lvalues, not forwarded, because each is used again for the
// next namespace. The order of the lines below is the order in which rows are visited. A namespace
// left out here would have its rows skipped by every test built on EachRow.
#define ORVANE_TABLE_(ns)    \
  ns::bounds::Each(setting); \
  ns::bounds::EachLimit(limit);
  ORVANE_TABLE_(config)
  ORVANE_TABLE_(battery)
  ORVANE_TABLE_(warranty)
  ORVANE_TABLE_(alert)
  ORVANE_TABLE_(notify)
  ORVANE_TABLE_(schedule)
  ORVANE_TABLE_(megatec)
#undef ORVANE_TABLE_
}
// Rows come as base::Bound<T> with differing T, so f must be generic: a lambda over auto or with
// its own template parameter.
template <typename F>
void EachBound(F&& f) {
  EachRow(f, [](const base::Limit&) {});
}
// Limits share one plain type, base::Limit, so f can be an ordinary lambda; the settings' rows go
// to an empty one.
template <typename F>
void EachLimit(F&& f) {
  EachRow([](const auto&) {}, f);
}

// The page checks a value by the bounds the agent refuses it by: its script
// begins with every row of the program's tables, made at build time.
TEST(SettingsChange, ThePageTakesTheProgramsBounds) {
  auto app = webfile::BuiltIn()->ReadFile("app.js");
  ASSERT_TRUE(app.has_value()) << app.error().Text();
  // Cuts the script at the first line that closes an object, so that similar text further down
  // cannot be counted as a row. If no such line were found, substr would keep the whole script.
  const std::string head = app->substr(0, app->find("\n};\n"));
  std::map<std::string, std::tuple<double, double, bool>> page;
  // The off member tells the two kinds of row apart: this pattern needs it, and the limits'
  // pattern further down needs the closing brace right after max. Neither can match a row of the
  // other kind.
  const std::regex row(R"('([A-Za-z.]+)': \{ min: (-?[0-9.]+), max: (-?[0-9.]+), off: (true|false) \})");
  for (std::sregex_iterator it(head.begin(), head.end(), row), end; it != end; ++it) {
    page[(*it)[1]] = {std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4] == "true"};
  }
  size_t rows = 0;
  EachBound([&](const auto& b) {
    ++rows;
    // Indexing the map inserts a zero entry for a path the page lacks, so a missing row shows up
    // here by its values. The size check after the loop finds the opposite: rows of the page that
    // no table has, or one path used by two rows.
    EXPECT_EQ(page[std::string(b.Path)], std::make_tuple(double(b.FormMin), double(b.FormMax), b.Off)) << b.Path;
  });
  EXPECT_EQ(page.size(), rows) << head;

  std::map<std::string, std::pair<int64_t, int64_t>> limits;
  const std::regex limit(R"('([A-Za-z.]+)': \{ min: (-?[0-9]+), max: (-?[0-9]+) \})");
  for (std::sregex_iterator it(head.begin(), head.end(), limit), end; it != end; ++it) {
    limits[(*it)[1]] = {std::stoll((*it)[2]), std::stoll((*it)[3])};
  }
  size_t limitRows = 0;
  EachLimit([&](const base::Limit& l) {
    ++limitRows;
    EXPECT_EQ(limits[std::string(l.Path)], std::make_pair(l.Min, l.Max)) << l.Path;
  });
  // Without this, no limits on either side would compare as 0 equal to 0 and pass.
  EXPECT_GT(limitRows, 0u);
  EXPECT_EQ(limits.size(), limitRows) << head;
}

// The settings file's sanitizer and a change's refusal take each row's
// bounds: probed just inside and just outside each bound of every row, the
// file keeps what the row keeps, and a change is refused, naming the row's
// path, exactly where the row refuses it.
TEST(SettingsChange, SanitizerAndRefusalKeepEachRowsBounds) {
  base::JsonWriter w;
  config::Default().WriteJson(w);
  const json defaults = json::parse(w.Text());
  // A row's path becomes a JSON pointer, protect.graceSeconds turning into /protect/graceSeconds.
  // This relies on the settings file and the change body using the same member names as the rows.
  auto pointer = [](std::string_view path) {
    std::string p = "/" + std::string(path);
    std::replace(p.begin(), p.end(), '.', '/');
    return json::json_pointer(p);
  };
  // T is deduced from the row, so the probes, the JSON values and the values read back stay
  // integers for an integer row and doubles for the others.
  EachBound([&]<typename T>(const base::Bound<T>& b) {
    const json::json_pointer at = pointer(b.Path);
    const T fallback = defaults.at(at).get<T>();
    // The smallest step that matters: a whole unit for integers, a millionth for fractions. A
    // lower bound of 7 is thus probed at 6, 7 and 8.
    const T step = std::is_integral_v<T> ? T(1) : T(1e-6);
    // Zero and the value just below it are added because a row may take 0 apart from its range.
    // With three probes around each of the four edges, a row gets 14, some of them possibly equal.
    std::vector<T> probes = {0, T(-step)};
    for (T edge : {b.Min, b.Max, b.FormMin, b.FormMax})
      probes.insert(probes.end(), {T(edge - step), edge, T(edge + step)});
    for (T v : probes) {
      const std::string what = std::string(b.Path) + "=" + json(v).dump();
      // A change may set only what the file keeps.
      if (b.Allows(v)) {
        EXPECT_EQ(b.Kept(v, fallback), v) << what;
      }

      // The file's side: one member of valid defaults is replaced, then read, sanitized and
      // written out again. Reading must succeed even for a value out of bounds, since correcting
      // it is left to Sanitized.
      json file = defaults;
      file[at] = v;
      config::Config read = config::Default();
      ASSERT_FALSE(read.ReadJson(file)) << what;
      base::JsonWriter out;
      read.Sanitized().WriteJson(out);
      const T kept = json::parse(out.Text()).at(at).get<T>();

      json body;
      // Assigning through the pointer creates the missing parent objects, so the body holds this
      // one member and nothing else.
      body[at] = v;
      auto change = ParseChange(body);
      if (!change) {
        // A row that no settings change sets: the file's bounds alone.
        EXPECT_EQ(kept, b.Kept(v, fallback)) << what;
        continue;
      }
      // Refused as a save refuses it: the notification part after the rest.
      const Applied applied = applyChange(kNow, config::Default(), *change);
      std::string field = applied.Field;
      // applyNotify runs only when nothing was refused before it, so the word found is the one a
      // save would report. The secrets start empty, as the defaults need none.
      if (field.empty() && change->Notify) {
        secret::Secrets secrets;
        field = applyNotify(secrets, *change->Notify, applied.Settings.Notify).Field;
      }
      if (b.Allows(v)) {
        // Asks only that this row is not the one named, not that nothing is refused: a value fine
        // by itself can still clash with another member's default.
        EXPECT_NE(field, b.Path) << what;
      } else {
        EXPECT_EQ(field, b.Path) << what;
      }
      // The band's two limits are refused together too (alerts.band): the
      // file then keeps neither, whatever the row says of the one.
      if (field.empty() || field == b.Path) {
        EXPECT_EQ(kept, b.Kept(v, fallback)) << what;
      }
    }
  });
}

// The limits that are no setting's value refuse where their rows say, in the
// change and in the UPS's orders, as the page limits its boxes by the same
// rows: probed at each end and one past it.
TEST(SettingsChange, EachLimitRefusesWhereItsRowSays) {
  // A rule that is valid in all but its minutes, so that a refusal can come only from the value
  // probed or from the number of rules.
  auto rule = [](int64_t minutes) {
    return json{{"enabled", true}, {"action", "test"},  {"repeat", "monthly"}, {"day", 1},
                {"time", "09:00"}, {"test", "minutes"}, {"minutes", minutes}};
  };
  // Gives the refused word in a save's order, the notification part last. A body that cannot be
  // read gives a word that is not empty, so the probes count it as refused.
  auto field = [](const json& body) {
    auto change = ParseChange(body);
    EXPECT_TRUE(change.has_value()) << body.dump();
    if (!change) return std::string("unread");
    Applied a = applyChange(kNow, config::Default(), *change);
    if (a.Field.empty() && change->Notify) {
      secret::Secrets secrets;
      return applyNotify(secrets, *change->Notify, a.Settings.Notify).Field;
    }
    return a.Field;
  };
  // Whether v passes where the limit at path is taken.
  const std::map<std::string, std::function<bool(int64_t)>> probes = {
      {"pin", [](int64_t n) { return ValidPIN(std::string(n, '7')); }},
      {"notify.email.user",
       [&](int64_t n) {
         return field({{"notify", {{"email", {{"user", std::string(n, 'u')}}}}}}) == "";
       }},
      {"notify.email.password",
       [&](int64_t n) {
         return field({{"notify", {{"email", {{"password", std::string(n, 'p')}}}}}}) == "";
       }},
      {"schedule.count",
       [&](int64_t n) {
         // The rules are identical on purpose: equal rules still count one by one towards the
         // limit.
         json special = json::array();
         for (int64_t i = 0; i < n; ++i) special.push_back(rule(1));
         return field({{"schedule", {{"special", special}}}}) == "";
       }},
      {"test.minutes",
       [&](int64_t n) {
         // Two places must agree on the same n: the order built for the UPS and the schedule that
         // will later ask for it. Otherwise a rule could be saved that cannot be sent.
         const bool order = megatec::TestMinutes(n).has_value();
         EXPECT_EQ(field({{"schedule", {{"special", json::array({rule(n)})}}}}) == "", order) << n;
         return order;
       }},
      {"shutdown.restoreMinutes",
       [](int64_t n) {
         const bool order = megatec::ShutdownRestore(1, n).has_value();
         // A scheduled switch-off asks the UPS for no more than it takes.
         EXPECT_EQ(schedule::Minutes(std::chrono::minutes(n)) == n, order) << n;
         return order;
       }},
  };
  size_t rows = 0;
  EachLimit([&](const base::Limit& l) {
    ++rows;
    auto probe = probes.find(std::string(l.Path));
    // A limit added to a table without a probe here fails at this line. The assertion leaves only
    // the lambda, so the remaining limits are still checked.
    ASSERT_NE(probe, probes.end()) << "a limit with no probe: " << l.Path;
    for (int64_t v : {l.Min - 1, l.Min, l.Max, l.Max + 1}) {
      // A lower limit of 0 would give -1, which as a string length would convert to an enormous
      // size.
      if (v < 0) continue;
      EXPECT_EQ(probe->second(v), l.Allows(v)) << l.Path << "=" << v;
    }
  });
  // The reverse of the lookup above: a probe whose limit has left the tables makes the counts
  // differ.
  EXPECT_EQ(rows, probes.size());
}

// These are refused by ParseChange itself, unlike a bad protect or battery section, which is read
// and refused later. They cover unknown names, wrong types, a fraction where a whole number is
// needed, and a body that is no object.
TEST(SettingsChange, BodiesThatAreNoChange) {
  for (const char* body : {R"({"colour":1})", R"({"lan":"yes"})", R"({"retentionDays":30.5})",
                           R"({"notify":{"sms":{}}})", R"({"notify":{"zalo":{"token":5}}})",
                           R"({"notify":{"email":{"to":"a@b.c"}}})", R"({"notify":{"reports":{"hour":"8"}}})",
                           R"({"remote":{"enabled":true,"phones":[]}})", R"({"notify":[]})", R"([])"}) {
    EXPECT_FALSE(ParseChange(json::parse(body)).has_value()) << body;
  }
  // Names match in any letter case, and null leaves lan as if absent. An empty remote object still
  // counts as given, with its enabled member unset.
  auto c = ParseChange(json::parse(R"({"PIN":"123456","Notify":{"LANGUAGE":"en"},"lan":null,"remote":{}})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->PIN, "123456");
  EXPECT_EQ(c->Notify->Language, "en");
  EXPECT_FALSE(c->LAN);
  EXPECT_TRUE(c->Remote);
  EXPECT_FALSE(c->Remote->Enabled);
}

// Holds what is stored: the secrets and the current notification settings. Apply edits the secrets
// in place, but returns the new settings without storing them in current. A test that builds on an
// earlier step must assign current itself, and must restore the secrets when it wants the earlier
// ones back.
struct NotifyFixture {
  secret::Secrets secrets;
  notify::Settings current = notify::Default();

  // The body is the content of the notify section, without the notify member around it. Its words
  // still begin with notify.
  NotifyApplied Apply(const std::string& body) {
    notify::Change nc;
    auto err = nc.ReadJson(json::parse(body));
    EXPECT_FALSE(err) << body << ": " << err.Text();
    return applyNotify(secrets, nc, current);
  }
};

// The bodies below spell this token out again. The two must stay equal, or the case of an
// unchanged token would become one of a new token.
const std::string kZaloToken = "zalo-token-0001";
const std::string kTelegramToken = "123456:telegram-token";

TEST(SettingsChange, NotifyRefusals) {
  struct Case {
    const char* body;
    const char* field;
  };
  for (const Case& c : {
           // Switching a channel on demands what it needs to send, and the mail cases show the
           // order: host, from, to, then the password when a user is set. A user that is an
           // address stands in for a missing from, so the case with a user but no from gets as far
           // as the password. While mail is off, absent members are not asked for, but given ones
           // are tested.
           Case{R"({"language":"fr"})", "notify.language"},
           Case{R"({"language":"en"})", ""},
           Case{R"({"reports":{"hour":24}})", "notify.reports.hour"},
           Case{R"({"reports":{"hour":-1}})", "notify.reports.hour"},
           Case{R"({"reports":{"hour":0,"daily":true}})", ""},
           Case{R"({"zalo":{"token":"short"}})", "notify.zalo.token"},
           Case{R"({"zalo":{"enabled":true}})", "notify.zalo.token"},
           Case{R"({"telegram":{"enabled":true}})", "notify.telegram.token"},
           Case{R"({"telegram":{"token":"zalo-token-0001"}})", "notify.telegram.token"},
           Case{R"({"zalo":{"token":"zalo-token-0001"}})", ""},
           // An empty token switches the channel off, stored token or not.
           Case{R"({"zalo":{"token":"","enabled":true}})", ""},
           Case{R"({"telegram":{"token":" ","enabled":true}})", ""},
           Case{R"({"email":{"enabled":true}})", "notify.email.host"},
           Case{R"({"email":{"host":"bad host"}})", "notify.email.host"},
           Case{R"({"email":{"host":"smtp.example.com","port":0}})", "notify.email.port"},
           Case{R"({"email":{"port":65536}})", "notify.email.port"},
           Case{R"({"email":{"user":"a\tb"}})", "notify.email.user"},
           Case{R"({"email":{"from":"nobody"}})", "notify.email.from"},
           Case{R"({"email":{"enabled":true,"host":"smtp.example.com"}})", "notify.email.from"},
           Case{R"({"email":{"enabled":true,"host":"smtp.example.com","from":"u@example.com"}})", "notify.email.to"},
           Case{R"({"email":{"to":["a@x.vn","b@x.vn","c@x.vn","d@x.vn","e@x.vn","f@x.vn"]}})", "notify.email.to"},
           Case{R"({"email":{"to":["a@x.vn","not an address"]}})", "notify.email.to"},
           Case{R"({"email":{"enabled":true,"host":"smtp.example.com","user":"u@example.com","to":["a@x.vn"]}})",
                "notify.email.password"},
           Case{R"({"email":{"password":"line\nbreak"}})", "notify.email.password"},
           Case{R"({"email":{"enabled":true,"host":"smtp.example.com","user":"u@example.com","password":"pw",)"
                R"("to":[" a@x.vn ",""]}})",
                ""},
       }) {
    // A fresh fixture per case: no token, password or setting left by one row can satisfy the
    // next.
    NotifyFixture f;
    NotifyApplied a = f.Apply(c.body);
    EXPECT_EQ(a.Field, c.field) << c.body;
    if (!a.Field.empty()) {
      EXPECT_EQ(a.Settings, notify::Default()) << c.body;
    }
  }
  NotifyFixture f;
  // Both sides of the length limit: 257 characters are refused and 256 taken.
  NotifyApplied a = f.Apply(R"({"email":{"password":")" + std::string(257, 'x') + R"("}})");
  EXPECT_EQ(a.Field, "notify.email.password");
  a = f.Apply(R"({"email":{"password":")" + std::string(256, 'x') + R"("}})");
  EXPECT_EQ(a.Field, "");
}

TEST(SettingsChange, MailAccountRules) {
  NotifyFixture f;
  // The host and the recipients are trimmed and the blank recipient is dropped, but the password
  // keeps its spaces, since they may belong to it.
  NotifyApplied a =
      f.Apply(R"({"email":{"enabled":true,"host":" smtp.example.com ","user":"owner@example.com","password":"  pw  ",)"
              R"("to":[" a@x.vn ",""]}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_EQ(a.Settings.Email.Host, "smtp.example.com");
  EXPECT_EQ(a.Settings.Email.From, "owner@example.com");  // taken from the user
  EXPECT_EQ(a.Settings.Email.To, std::vector<std::string>{"a@x.vn"});
  EXPECT_EQ(f.secrets["mailPassword"], "  pw  ");  // as typed

  // Only the letter case of the server changes: the password stays.
  f.current = a.Settings;
  // Kept for the later steps, which remove the password from the fixture's secrets.
  secret::Secrets before = f.secrets;
  a = f.Apply(R"({"email":{"host":"SMTP.Example.com"}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_TRUE(a.Settings.Email.Enabled);
  EXPECT_EQ(f.secrets["mailPassword"], "  pw  ");

  // Another port without the password: it is forgotten and mail goes off.
  f.current = a.Settings;
  f.secrets = before;
  // A stored password belongs to the server and port it was given for. When either changes and no
  // password comes along, it is dropped rather than sent to the new place, and mail cannot stay on
  // without it.
  a = f.Apply(R"({"email":{"port":465}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_FALSE(a.Settings.Email.Enabled);
  EXPECT_EQ(f.secrets.count("mailPassword"), 0u);
  // describe takes whole configurations, so each side wraps its notification settings in an
  // otherwise equal Config. That leaves only notification items in the text.
  EXPECT_EQ(describe(
                before, f.secrets,
                [&] {
                  config::Config c;
                  c.Notify = f.current;
                  return c;
                }(),
                [&] {
                  config::Config c;
                  c.Notify = a.Settings;
                  return c;
                }()),
            "notify.email=false, notify.email.settings=changed, notify.email.password=changed");

  // An empty password removes the stored one.
  f.secrets = before;
  // The fixture still has the settings from before the port change, so the removal here comes from
  // the empty password alone.
  a = f.Apply(R"({"email":{"password":""}})");
  EXPECT_EQ(f.secrets.count("mailPassword"), 0u);
}

TEST(SettingsChange, BotTokensAndRecipients) {
  NotifyFixture f;
  f.secrets["zaloToken"] = kZaloToken;
  f.secrets["telegramToken"] = kTelegramToken;
  f.current.Zalo = {true, {{"z1", "An"}, {"z2", "Binh"}, {"z3", ""}}};
  f.current.Telegram = {false, {}};

  // A new token and enabled together: the token is taken, the channel
  // starts over switched off.
  secret::Secrets keep = f.secrets;
  // A different token means a different bot, whose recipients are not those of the old one. The
  // three stored recipients go, and with none left the enabled member of the same body cannot take
  // effect.
  NotifyApplied a = f.Apply(R"({"zalo":{"token":" zalo-token-0002 ","enabled":true}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_FALSE(a.Settings.Zalo.Enabled);
  EXPECT_TRUE(a.Settings.Zalo.Recipients.empty());
  EXPECT_EQ(f.secrets["zaloToken"], "zalo-token-0002");

  // The same token as stored changes nothing; recipients keep their order.
  f.secrets = keep;
  // The list selects among the stored recipients and cannot add any: zz is unknown and dropped.
  // The result follows the stored order, so z3, z1 in the body gives z1, z3, with the stored
  // names.
  a = f.Apply(R"({"zalo":{"token":"zalo-token-0001","recipients":["z3","z1","zz"]}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_TRUE(a.Settings.Zalo.Enabled);
  EXPECT_EQ(a.Settings.Zalo.Recipients, (std::vector<notify::Recipient>{{"z1", "An"}, {"z3", ""}}));

  // Telegram on without recipients; an empty token removes the stored one.
  a = f.Apply(R"({"telegram":{"enabled":true}})");
  EXPECT_EQ(a.Field, "notify.telegram.recipients");
  a = f.Apply(R"({"telegram":{"token":"  "}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_EQ(f.secrets.count("telegramToken"), 0u);

  // With no token stored an empty one still starts the channel over.
  f.current.Telegram = {true, {{"t1", "Chi"}}};
  // The secrets already lack the token from the step before, so the reset cannot depend on a token
  // actually being removed.
  a = f.Apply(R"({"telegram":{"token":"","enabled":true}})");
  ASSERT_EQ(a.Field, "");
  EXPECT_FALSE(a.Settings.Telegram.Enabled);
  EXPECT_TRUE(a.Settings.Telegram.Recipients.empty());
  EXPECT_EQ(f.secrets.count("telegramToken"), 0u);
  f.current.Telegram = {false, {}};

  // The description names the token, never shows it.
  config::Config before, after;
  before.Notify = f.current;
  after.Notify = f.current;
  // Recipients are described by their number, so the emptied list reads as 0 and no name or id
  // reaches the event.
  after.Notify.Zalo = {false, {}};
  secret::Secrets changed = keep;
  changed["zaloToken"] = "zalo-token-0002";
  std::string d = describe(keep, changed, before, after);
  EXPECT_EQ(d, "notify.zalo=false, notify.zalo.token=changed, notify.zalo.recipients=0");
  EXPECT_EQ(d.find("0002"), std::string::npos);
}

// Changes a member in nearly every group, so that one expected text fixes the words, their order
// and the form of the values. Zalo is left alone and must not appear. An item added to describe
// belongs both here and in the expected text.
TEST(SettingsChange, DescribeEveryItemInOrder) {
  config::Config o = config::Default();
  config::Config n = o;
  EXPECT_EQ(describe({}, {}, o, n), "");
  n.Protect.Enabled = false;
  n.Protect.OnBatterySeconds = 120;
  n.Protect.OnLowBattery = false;
  n.Protect.GraceSeconds = 30;
  n.Protect.Action = "hibernate";
  n.Protect.DryRun = true;
  n.Protect.OutageNotice = false;
  n.Protect.NoticeRepeatSeconds = 600;
  n.Protect.CutOutput = true;
  n.Protect.CutDelayMinutes = 3;
  n.Protect.RestoreMinutes = 90;
  n.RetentionDays = 30;
  n.LAN = true;
  // Any text other than the old hash will do: only the fact of a change is described, never the
  // hash.
  n.PINHash = "pbkdf2-sha256$1$x$y";
  n.Battery.Model = "KL1200";
  n.Battery.AmpHours = 7.5;
  n.Battery.Watts = 720;
  n.Battery.Installed = "2023-01-02";
  n.Battery.LoadPF = 0.85;
  n.Support.Note = "call";
  n.Schedule.Week.Enabled = true;
  n.Alerts.InputLow = 190.5;
  n.Alerts.InputHigh = 250;
  n.Warranty.UPSBought = "2023-01-01";
  n.Warranty.UPSMonths = 24;
  n.Warranty.BatteryMonths = 12;
  n.Warranty.ReplaceMonths = 30;
  n.Notify.Language = "en";
  n.Notify.Telegram.Enabled = true;
  n.Notify.Telegram.Recipients = {{"1", "x"}};
  n.Notify.Email.Enabled = true;
  n.Notify.Email.Host = "smtp.example.com";
  n.Notify.Reports = {true, true, 7};
  n.Remote.Enabled = true;
  secret::Secrets ns = {{"telegramToken", "1:abcdefgh"}, {"mailPassword", "pw"}};
  // Long or private items read just as changed: the PIN, support, schedule, mail settings, token
  // and password. Fractions are written without padding, 7.5 and 190.5 but 250, and the single
  // recipient appears as the count 1.
  EXPECT_EQ(describe({}, ns, o, n),
            "protect.enabled=false, protect.onBatterySeconds=120, protect.onLowBattery=false, "
            "protect.graceSeconds=30, protect.action=hibernate, protect.dryRun=true, protect.outageNotice=false, "
            "protect.noticeRepeatSeconds=600, protect.cutOutput=true, protect.cutDelayMinutes=3, "
            "protect.restoreMinutes=90, retentionDays=30, lan=true, pin=changed, battery.model=KL1200, "
            "battery.ampHours=7.5, battery.watts=720, battery.installed=2023-01-02, battery.loadPowerFactor=0.85, "
            "support=changed, schedule=changed, alerts.inputLow=190.5, alerts.inputHigh=250, "
            "warranty.upsBought=2023-01-01, warranty.upsMonths=24, warranty.batteryMonths=12, "
            "warranty.replaceMonths=30, notify.language=en, notify.telegram=true, notify.telegram.token=changed, "
            "notify.telegram.recipients=1, notify.email=true, notify.email.settings=changed, "
            "notify.email.password=changed, notify.reports.daily=true, notify.reports.monthly=true, "
            "notify.reports.hour=7, remote=true");
}

// The Vietnamese text has UTF-8 bytes above 0x7F, which are negative where char is signed. They
// must pass, so the comparison with 0x20 has to be made on unsigned values. An empty text has no
// character to refuse and passes.
TEST(SettingsChange, Printable) {
  struct Case {
    const char* text;
    bool want;
  };
  for (const Case& c : {Case{"plain text", true}, Case{"Mật khẩu", true}, Case{"tab\there", false},
                        Case{"del\x7f", false}, Case{"", true}}) {
    EXPECT_EQ(printable(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace orvane::api
