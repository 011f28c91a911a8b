// Reports and reminders: when they go out (the report hour, once per period
// or date through the store's marks, nothing made up after a stop), what a
// report counts, and what happens when the store fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"
#include "tests/peers/os.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Make;
using testing::QuietPolicy;
using testing::R;
using testing::Rig;

// Every test here runs in a pinned zone seven hours east of UTC, so that
// local midnight and UTC midnight differ.
class Local : public ::testing::Test {
 protected:
  // The zone is read again after TZ changes, because setting the variable alone need not reach
  // base::Local(). A fatal failure here makes GoogleTest skip the test body but still run
  // TearDown, so the old value is put back either way.
  void SetUp() override {
    old_ = peers::os::GetEnv("TZ");
    peers::os::SetEnv("TZ", "Asia/Ho_Chi_Minh");
    peers::os::ReadZone();
    ASSERT_EQ(base::Local().OffsetAt(1767225600), 7 * 3600) << "no time-zone data for Asia/Ho_Chi_Minh";
  }
  void TearDown() override {
    peers::os::SetEnv("TZ", old_);
    peers::os::ReadZone();
  }

  // Asks base::Local() at each call, so it gives pinned times only after SetUp has run. T(2026, 3,
  // 10) is 17:00 UTC on 9 March, which is how a mix-up of local and UTC days would show.
  static base::Time T(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return base::Local().Date(y, mo, d, h, mi, s);
  }
  // A rig whose clock shows the local time given.
  static std::unique_ptr<Rig> At(base::Time t) { return std::make_unique<Rig>(QuietPolicy(), t); }
  // A reading at the clock's time plus step.
  static void Read(Rig& rig, base::Duration step = 0s) { rig.Read(R{}, step); }

  static std::vector<Report> Reports(Rig& rig) {
    std::vector<Report> out;
    for (const Notice& n : rig.tell.Of(Kind::Report)) out.push_back(*n.Report);
    return out;
  }
  // A folder where the marks' new file is written makes every mark fail.
  static void BlockMarks(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "marks.json.tmp" / "x");
  }
  // An event line far longer than any event fails the event log's reading.
  static void OverlongEvent(const std::filesystem::path& folder) {
    std::ofstream(folder / "events.jsonl") << std::string(70000, 'x') << "\n";
  }
  // A history row with the input voltage given (NaN: an empty cell).
  static void Row(Rig& rig, base::Time t, double input) {
    ups::Snapshot s = Make(R{}, t).Snapshot;
    // A NaN goes in as 0 with the field flagged as unreported, a plain 0 unflagged; the flag is
    // the only difference between an empty cell and a reading of 0 V.
    s.Status.InputVoltage = std::isnan(input) ? 0 : input;
    if (std::isnan(input)) s.Status.Unreported = megatec::FieldInputVoltage;
    ASSERT_FALSE(rig.store->AppendSample(s));
  }
  std::optional<std::string> old_;
};

// ---- When reports go out.

TEST_F(Local, DailyReportOnceFromTheReportHour) {
  auto rig = At(T(2026, 3, 10, 7, 59, 0));
  Row(*rig, T(2026, 3, 9, 12), 230);
  testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
  Read(*rig);
  EXPECT_THAT(Reports(*rig), IsEmpty()) << "07:59 is before the hour";
  Read(*rig, 1min);
  ASSERT_EQ(Reports(*rig).size(), 1u);
  const Report r = Reports(*rig)[0];
  EXPECT_FALSE(r.Monthly);
  EXPECT_EQ(r.From, T(2026, 3, 9));
  EXPECT_EQ(r.To, T(2026, 3, 10));
  EXPECT_EQ(rig->store->Mark("report.daily"), "2026-03-09");
  // The steps add up, to 08:01 and then 13:01. Each is a new minute, so RunReports looks again and
  // only the stored mark stops a second report.
  Read(*rig, 1min);
  Read(*rig, 5h);
  EXPECT_EQ(Reports(*rig).size(), 1u) << "once per day";

  // A restart at 09:00 on the same data sends nothing more.
  Agent again(Options{.Announcer = &rig->tell, .Store = rig->store.get(), .Clock = &rig->clock, .Policy = QuietPolicy()});
  testing::Change(again, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
  rig->clock.Set(T(2026, 3, 10, 9));
  // The second agent starts with no memory of the last look, so only the mark in the shared store
  // can hold the report back. It tells the same announcer, so its reports join the rig's list.
  again.Handle(Make(R{}, rig->clock.Now()));
  EXPECT_EQ(Reports(*rig).size(), 1u) << "the mark holds yesterday";

  // The next day brings the next report.
  Row(*rig, T(2026, 3, 10, 12), 231);
  rig->clock.Set(T(2026, 3, 11, 8));
  again.Handle(Make(R{}, rig->clock.Now()));
  ASSERT_EQ(Reports(*rig).size(), 2u);
  EXPECT_EQ(Reports(*rig)[1].From, T(2026, 3, 10));
}

// The wall clock set forward or back after yesterday's report went out:
// no report comes early or twice; a clock set forward for good is believed
// after ten minutes, and the reports then go by it.
TEST_F(Local, ClockStepsSendNoReportEarlyOrTwice) {
  struct Move {
    base::Duration step;     // of the wall clock
    base::Duration elapsed;  // then, before a reading
  };
  struct Case {
    const char* name;
    std::vector<Move> moves;
    std::vector<base::Time> reports;  // after a further day of readings
  } cases[] = {
      {"forward a day, then back", {{24h, 0s}, {-24h, 1min}}, {T(2026, 3, 9), T(2026, 3, 10)}},
      {"forward by months for six seconds", {{24h * 90, 0s}, {-24h * 90, 6s}}, {T(2026, 3, 9), T(2026, 3, 10)}},
      {"back two days", {{-48h, 0s}, {0s, 24h}, {0s, 24h}}, {T(2026, 3, 9), T(2026, 3, 10)}},
      {"back an hour over the report hour", {{-1h, 0s}, {0s, 1h}}, {T(2026, 3, 9), T(2026, 3, 10)}},
      {"forward a day and kept", {{24h, 0s}, {0s, 1min}}, {T(2026, 3, 9), T(2026, 3, 10), T(2026, 3, 11)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(T(2026, 3, 10, 8, 30));
    for (int d = 5; d <= 13; ++d) Row(*rig, T(2026, 3, d, 12), 230);
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
    Read(*rig);
    ASSERT_EQ(Reports(*rig).size(), 1u);
    for (const Move& m : c.moves) {
      rig->clock.StepWall(m.step);
      Read(*rig, m.elapsed);
    }
    ASSERT_EQ(Reports(*rig).size(), 1u) << "no report early or twice";
    // Twenty-six hourly readings reach past 08:00 of the next day: from 08:31 on the 10th to 10:31
    // on the 11th, when 10 March is reported. With the clock kept a day ahead they start at 08:31
    // on the 11th; the first is past the ten minutes of doubt and brings 10 March, and those on
    // the 12th bring 11 March.
    for (int i = 0; i < 26; ++i) Read(*rig, 1h);
    std::vector<base::Time> from;
    for (const Report& r : Reports(*rig)) from.push_back(r.From);
    // In the 90-day case a wrongly handled June day would be empty and send nothing, but its mark
    // would be later than 2026-03-10 and block the second report expected here.
    EXPECT_EQ(from, c.reports);
  }
}

TEST_F(Local, NothingIsMadeUpAfterAStop) {
  struct Case {
    const char* name;
    base::Time at;
    ReportSettings settings;
    std::vector<std::pair<bool, base::Time>> want;  // monthly?, from
  } cases[] = {
      {"three days off: only yesterday",
       T(2026, 3, 13, 9),
       {.Daily = true, .Monthly = false, .Hour = 8},
       {{false, T(2026, 3, 12)}}},
      {"monthly on the 7th", T(2026, 3, 7, 8), {.Daily = false, .Monthly = true, .Hour = 8}, {{true, T(2026, 2, 1)}}},
      {"monthly missed through the 7th", T(2026, 3, 8, 8), {.Daily = false, .Monthly = true, .Hour = 8}, {}},
      {"monthly over the new year",
       T(2026, 1, 1, 23, 59),
       {.Daily = false, .Monthly = true, .Hour = 23},
       {{true, T(2025, 12, 1)}}},
      {"both on the 1st",
       T(2026, 3, 1, 8),
       {.Daily = true, .Monthly = true, .Hour = 8},
       {{false, T(2026, 2, 28)}, {true, T(2026, 2, 1)}}},
      {"switched on at 20:00",
       T(2026, 3, 13, 20),
       {.Daily = true, .Monthly = false, .Hour = 8},
       {{false, T(2026, 3, 12)}}},
      {"hour 0 sends just after midnight",
       T(2026, 3, 13, 0, 0, 1),
       {.Daily = true, .Monthly = false, .Hour = 0},
       {{false, T(2026, 3, 12)}}},
  };
  // Traced through RunReports: at 09:00 on the 13th only day d - 1, the 12th, is built, so the
  // 10th and 11th are lost. On 1 January month m - 1 is 0, which zone.Date has to turn into
  // December 2025, and on 1 March day 0 has to become 28 February.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(c.at);
    // A row in every day of the weeks around, so that no report is empty.
    for (base::Time d = T(2025, 11, 20, 12); d.Before(c.at); d = d.Add(24h)) Row(*rig, d, 230);
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = c.settings; });
    Read(*rig);
    // A look a minute later must add nothing. In the new-year case it falls at 00:00 on 2 January,
    // before hour 23; in the others the stored mark holds, or the 8th is outside the first seven
    // days.
    Read(*rig, 1min);
    std::vector<std::pair<bool, base::Time>> got;
    for (const Report& r : Reports(*rig)) got.emplace_back(r.Monthly, r.From);
    EXPECT_THAT(got, ElementsAreArray(c.want));
  }
}

TEST_F(Local, MonthlyReportOncePerMonthAcrossTheFirstWeek) {
  auto rig = At(T(2026, 3, 2, 8));
  Row(*rig, T(2026, 2, 14, 12), 230);
  testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = false, .Monthly = true, .Hour = 8}; });
  Read(*rig);
  // These readings fall on 3 to 8 March. Through the 7th the month is looked at again and stopped
  // by its mark, 2026-02; on the 8th the d <= 7 check leaves it out.
  for (int day = 0; day < 6; ++day) Read(*rig, 24h);
  ASSERT_EQ(Reports(*rig).size(), 1u);
  const Report r = Reports(*rig)[0];
  EXPECT_TRUE(r.Monthly);
  EXPECT_EQ(r.From, T(2026, 2, 1));
  EXPECT_EQ(r.To, T(2026, 3, 1));
  EXPECT_EQ(r.Readings, 1);
  EXPECT_EQ(rig->store->Mark("report.monthly"), "2026-02");
}

TEST_F(Local, NewSettingsAreLookedAtInTheSameMinute) {
  auto rig = At(T(2026, 3, 3, 8, 0, 10));
  Row(*rig, T(2026, 2, 14, 12), 230);
  Row(*rig, T(2026, 3, 2, 12), 230);
  testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
  Read(*rig);
  ASSERT_EQ(Reports(*rig).size(), 1u);
  testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = true, .Hour = 8}; });
  // At 08:00:30 the minute is the one already looked at, so the report comes only because Set
  // cleared the last look. The daily period is marked by then, which leaves the monthly report as
  // the only new one.
  Read(*rig, 20s);
  ASSERT_EQ(Reports(*rig).size(), 2u);
  EXPECT_TRUE(Reports(*rig)[1].Monthly);
}

TEST_F(Local, EmptyPeriodsAndAMissingNotifier) {
  {
    SCOPED_TRACE("an empty day is marked but not posted");
    auto rig = At(T(2026, 3, 10, 8));
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
    Read(*rig);
    EXPECT_THAT(Reports(*rig), IsEmpty());
    EXPECT_EQ(rig->store->Mark("report.daily"), "2026-03-09");
  }
  {
    SCOPED_TRACE("without a notifier nothing is summarized or marked");
    auto rig = At(T(2026, 3, 10, 8));
    Row(*rig, T(2026, 3, 9, 12), 230);
    rig->Rebuild([](Options& o) { o.Announcer = nullptr; });
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
    Read(*rig);
    // The row rules out emptiness, and an empty day would be marked anyway: a missing mark shows
    // that the period was not handled at all.
    EXPECT_EQ(rig->store->Mark("report.daily"), "");
  }
}

TEST_F(Local, StoreFailures) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;  // the store's folder
    std::string log;
    std::string mark;  // the daily mark afterwards
  } cases[] = {
      {"marks that cannot be stored", BlockMarks, "store: ", ""},
      {"an event log that cannot be read", OverlongEvent, "report: ", "2026-03-09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(T(2026, 3, 10, 8));
    Row(*rig, T(2026, 3, 9, 12), 230);
    c.spoil(rig->folder.Path());
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
    Read(*rig);
    EXPECT_THAT(Reports(*rig), IsEmpty());
    EXPECT_TRUE(rig->Logged(c.log)) << c.log;
    EXPECT_EQ(rig->store->Mark("report.daily"), c.mark);
    // Only the unreadable event log leaves a mark, since SetMark comes before the summary. A
    // minute later that mark stops the period before summarize, so the count stays 1. Without a
    // stored mark the period would be tried, and logged, again.
    if (!c.mark.empty()) {
      Read(*rig, 1min);
      const auto logs = rig->Logs();
      EXPECT_EQ(
          std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.rfind("report: ", 0) == 0; }), 1)
          << "a period whose summary failed is not tried again";
    }
  }
}

// ---- What a report counts.

struct Ev {
  base::Time t;
  std::string kind;
  std::string detail = "";
};

TEST_F(Local, WhatADailyReportCounts) {
  const base::Time d = T(2026, 3, 9);  // the day reported
  // Offsets count from local midnight of the 9th and may leave the day: at(-1) is 23:00 on the
  // 8th, at(25) is 01:00 on the 10th, and at(24) is r.To, the first instant outside.
  auto at = [&](int h, int m = 0) { return d.Add(std::chrono::hours(h) + std::chrono::minutes(m)); };
  struct Case {
    const char* name;
    std::vector<Ev> events;
    std::vector<std::pair<base::Time, double>> rows;
    std::function<void(Report&)> want;  // over a report of the day with the rows' figures
  } cases[] = {
      {"an outage from 23:00 that ends the next day: its first day",
       {{at(23), "outage_started"}, {at(25), "mains_restored"}},
       {},
       [](Report& r) {
         // The restore at 01:00 is not before r.To, so the loop stops there and the final
         // close(r.To) counts 23:00 to 24:00.
         r.Outages = 1;
         r.Out = 60min;
         r.Longest = 60min;
       }},
      {"the same outage: its second day, not counted as an outage again",
       {{at(-1), "outage_started"}, {at(1), "mains_restored"}},
       {{at(12), 230}},
       [](Report& r) {
         // The start at 23:00 on the 8th opens the outage without counting it; close moves the
         // start up to midnight, so 00:00 to 01:00 gives 60 minutes.
         r.Out = 60min;
         r.Longest = 60min;
         r.Readings = 1;
         r.MinIn = r.MaxIn = 230;
       }},
      {"two outages: total and longest",
       {{at(1), "outage_started"},
        {at(1, 10), "mains_restored"},
        {at(2), "outage_started"},
        {at(2, 25), "mains_restored"}},
       {},
       [](Report& r) {
         r.Outages = 2;
         r.Out = 35min;
         r.Longest = 25min;
       }},
      {"closed by the automatic shutdown",
       {{at(1), "outage_started"}, {at(1, 5), "action_shutdown", "on_battery_timeout"}, {at(3), "ups_connected"}},
       {},
       [](Report& r) {
         // The shutdown closes the outage at 01:05. The restart at 03:00 then finds none open, so
         // the time spent off is not added.
         r.Outages = 1;
         r.Shutdowns = 1;
         r.Out = 5min;
         r.Longest = 5min;
       }},
      {"a dry-run shutdown neither counts nor ends the outage",
       {{at(1), "outage_started"},
        {at(1, 5), "action_shutdown", "on_battery_timeout (dry-run)"},
        {at(1, 20), "mains_restored"}},
       {},
       [](Report& r) {
         r.Outages = 1;
         r.Out = 20min;
         r.Longest = 20min;
       }},
      {"the agent stopped: closed at the last event before the new start",
       {{at(1), "outage_started"},
        {at(1, 7), "shutdown_warning", "shutdown in 60 s (on_battery_timeout)"},
        {at(5), "ups_connected"}},
       {},
       [](Report& r) {
         // No ups_disconnected came before this ups_connected, so it counts as a restart and
         // closes the outage at the previous event, 01:07. Closing at 05:00 would give four hours
         // instead of 7 minutes.
         r.Outages = 1;
         r.Out = 7min;
         r.Longest = 7min;
       }},
      {"a lost link does not end the outage",
       {{at(1), "outage_started"},
        {at(1, 2), "ups_disconnected", "transport: gone"},
        {at(1, 4), "ups_connected"},
        {at(1, 30), "mains_restored"}},
       {},
       [](Report& r) {
         // Here ups_disconnected came first, so ups_connected only clears the lost flag, and the
         // outage runs on to 01:30.
         r.Outages = 1;
         r.Out = 30min;
         r.Longest = 30min;
       }},
      {"an outage still open counts up to midnight",
       {{at(22), "outage_started"}},
       {},
       [](Report& r) {
         r.Outages = 1;
         r.Out = 2h;
         r.Longest = 2h;
       }},
      {"battery tests: the lowest known figure",
       {{at(3), "battery_test_ended", "quick, lowest 2.05 V per cell, 10 s"},
        {at(4), "battery_test_ended", "minutes, lowest unknown V per cell, 60 s, cancelled"},
        {at(5), "battery_test_ended", "quick, lowest 2.11 V per cell, 12 s"}},
       {},
       [](Report& r) {
         // The cancelled test counts too, but its "unknown" reads as 0 and is passed over; taken
         // as a figure, 0 would win as the lowest.
         r.Tests = 3;
         r.LowCell = 2.05;
       }},
      {"alerts by kind in their fixed order, other words dropped",
       {{at(1), "alert_started", "temperature: 47.0"},
        {at(2), "alert_started", "input_low: 180.5"},
        {at(3), "alert_started", "input_low: 185.0"},
        {at(4), "alert_started", "voltage: 1"},
        {at(5), "alert_ended", "input_low: 185.0, 30 s"}},
       {},
       [](Report& r) {
         // The order is that of alert::kKinds, not of time: temperature came first in the log yet
         // stands second. The word voltage is no kind in that list, and alert_ended adds nothing.
         r.Alerts = {{"input_low", 2}, {"temperature", 1}};
       }},
      {"events outside the day are left out",
       {{at(-2), "battery_test_ended", "quick, lowest 1.90 V per cell, 10 s"},
        {at(-1), "alert_started", "avr: 3"},
        {at(24), "outage_started"},
        {at(24, 30), "battery_test_ended", "quick, lowest 1.95 V per cell, 10 s"}},
       {{at(12), 230}},
       [](Report& r) {
         // Either 1.90 or 1.95 would show up as LowCell if its test were counted, and the outage
         // at exactly 24:00 would count if r.To itself were inside the day.
         r.Readings = 1;
         r.MinIn = r.MaxIn = 230;
       }},
      {"rows: readings, and the input range of those with a voltage",
       {},
       {{at(-1), 150},
        {at(1), 225.5},
        {at(2), 0},
        {at(3), std::nan("")},
        {at(4), 238},
        {at(23, 59), 229},
        {at(24), 250}},
       [](Report& r) {
         // The rows of 01:00, 02:00, 03:00, 04:00 and 23:59 count as readings. The 0 and the empty
         // cell stay out of the range, which needs at least 1 V, and 150 and 250 lie outside the
         // day.
         r.Readings = 5;
         r.MinIn = 225.5;
         r.MaxIn = 238;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(T(2026, 3, 10, 8));
    // Must be appended in time order, as the cases list them: the summary stops at the first event
    // not before r.To and uses the previous event's time.
    for (const Ev& e : c.events) ASSERT_FALSE(rig->store->AppendEvent(e.t, e.kind, e.detail));
    for (const auto& [t, v] : c.rows) Row(*rig, t, v);
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = true, .Monthly = false, .Hour = 8}; });
    Read(*rig);
    Report want;
    want.From = T(2026, 3, 9);
    want.To = T(2026, 3, 10);
    c.want(want);
    const auto got = Reports(*rig);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], want) << "out " << got[0].Out.count() << " longest " << got[0].Longest.count() << " readings "
                            << got[0].Readings;
  }
}

// ---- Reminders.

TEST_F(Local, RemindersOncePerDateFromTheReportHour) {
  const Dealer dealer{"Shop", "0901234567", "0907654321"};
  Reminders settings;
  settings.Warranty.ReplaceMonths = 0;  // 36 months
  settings.Installed = "2024-03-01";
  settings.Dealer = dealer;

  struct Case {
    const char* name;
    base::Time at;
    int64_t hour;  // of the report settings; -1: never set (0)
    std::vector<std::string> want;
  } cases[] = {
      {"30 days ahead at the hour", T(2027, 1, 30, 8), 8, {"reminder battery_replace: 2027-03-01"}},
      {"before the hour", T(2027, 1, 30, 7, 59), 8, {}},
      {"31 days ahead", T(2027, 1, 29, 12), 8, {}},
      {"the day itself", T(2027, 3, 1, 12), 8, {}},
      {"the day before, agent started late", T(2027, 2, 28, 23), 8, {"reminder battery_replace: 2027-03-01"}},
      {"hour 0 before any report settings", T(2027, 1, 30, 0, 0, 5), -1, {"reminder battery_replace: 2027-03-01"}},
  };
  // The wanted window runs from 30 days before the date to the day before: 30 January 2027 is 30
  // days ahead of 1 March, 29 January is 31, and on the day itself nothing comes any more.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(c.at);
    if (c.hour >= 0)
      testing::Change(rig->agent,
                      [&](Settings& set) { set.Reports = {.Daily = false, .Monthly = false, .Hour = c.hour}; });
    testing::Change(rig->agent, [&](Settings& set) { set.Reminders = settings; });
    Read(*rig);
    EXPECT_THAT(rig->Events({"reminder"}), ElementsAreArray(c.want));
    auto notices = rig->tell.Of(Kind::Reminder);
    ASSERT_EQ(notices.size(), c.want.size());
    if (notices.empty()) continue;
    const Reminder& r = *notices[0].Reminder;
    EXPECT_EQ(r.Kind, "battery_replace");
    EXPECT_EQ(r.Day, T(2027, 3, 1));
    EXPECT_EQ(r.Days, warranty::DaysLeft(T(2027, 3, 1), c.at));
    EXPECT_EQ(r.Months, 36);
    EXPECT_EQ(r.Dealer, dealer);
    EXPECT_EQ(rig->store->Mark("remind.battery_replace"), "2027-03-01");
  }
}

TEST_F(Local, RemindersAreNotRepeatedUntilTheDateChanges) {
  Reminders settings;
  settings.Warranty.UPSBought = "2025-02-15";
  settings.Warranty.UPSMonths = 24;      // ends 2027-02-15
  settings.Warranty.BatteryMonths = 36;  // ends 2027-02-20 with the battery below
  settings.Installed = "2024-02-20";
  auto rig = At(T(2027, 1, 30, 9));
  testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = false, .Monthly = false, .Hour = 8}; });
  testing::Change(rig->agent, [&](Settings& set) { set.Reminders = settings; });
  // On 30 January the dates are 16 and 21 days off, all inside the 30 days. ReplaceMonths is not
  // set, so the replacement takes the 36-month default and falls on the battery warranty's date;
  // each kind has a mark of its own, so neither hides the other.
  Read(*rig);
  EXPECT_THAT(rig->Events({"reminder"}),
              ElementsAre("reminder ups_warranty: 2027-02-15", "reminder battery_warranty: 2027-02-20",
                          "reminder battery_replace: 2027-02-20"));
  for (int i = 0; i < 5; ++i) Read(*rig, 24h);
  EXPECT_EQ(rig->Events({"reminder"}).size(), 3u) << "once for each date";

  // A new battery installed a month later moves its dates: reminded again.
  settings.Installed = "2024-03-05";
  testing::Change(rig->agent, [&](Settings& set) { set.Reminders = settings; });
  // By 4 February the new date, 5 March, is 29 days off. The step of 30 s stays within the minute
  // last looked at, so this also relies on Set clearing remindLook_. The UPS date is unchanged and
  // still equals its mark, so only the two battery kinds come again.
  Read(*rig, 30s);
  EXPECT_THAT(rig->Events({"reminder"}),
              ElementsAre("reminder ups_warranty: 2027-02-15", "reminder battery_warranty: 2027-02-20",
                          "reminder battery_replace: 2027-02-20", "reminder battery_warranty: 2027-03-05",
                          "reminder battery_replace: 2027-03-05"));
}

// A clock set forward by months brings no reminder early: not at all when
// set back after six seconds, and only after ten minutes when kept.
TEST_F(Local, ClockStepsBringNoReminderEarlyOrTwice) {
  Reminders settings;
  settings.Installed = "2024-03-01";  // replace by 2027-03-01: reminded from 2027-01-30
  struct Case {
    const char* name;
    base::Duration step;
    base::Duration elapsed;
    base::Duration back;
    base::Duration due;  // further, until it is due
  } cases[] = {
      {"forward by months for six seconds", 24h * 60, 6s, -24h * 60, 24h * 41},
      {"forward by months, kept", 24h * 60, 1min, 0s, 10min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(T(2026, 12, 20, 9));
    testing::Change(rig->agent, [&](Settings& set) { set.Reports = {.Daily = false, .Monthly = false, .Hour = 8}; });
    testing::Change(rig->agent, [&](Settings& set) { set.Reminders = settings; });
    Read(*rig);
    // Sixty days on from 20 December is 18 February, 11 days before the date: a reminder would be
    // due at once if the agent believed the clock.
    rig->clock.StepWall(c.step);
    Read(*rig, c.elapsed);
    rig->clock.StepWall(c.back);
    Read(*rig, 1min);
    EXPECT_THAT(rig->Events({"reminder"}), IsEmpty());
    // Set back, the clock reaches 30 January, the first day of the window, after 41 days. Kept
    // ahead, it has been read for two minutes so far, and ten more go past the agent's ten
    // minutes.
    Read(*rig, c.due);
    Read(*rig, 1h);
    EXPECT_THAT(rig->Events({"reminder"}), ElementsAre("reminder battery_replace: 2027-03-01"));
  }
}

TEST_F(Local, RemindersWithoutANotifierAndWithBrokenMarks) {
  Reminders settings;
  settings.Installed = "2024-03-01";
  {
    SCOPED_TRACE("no notifier: the event and the mark still");
    auto rig = At(T(2027, 2, 1, 9));
    rig->Rebuild([](Options& o) { o.Announcer = nullptr; });
    testing::Change(rig->agent, [&](Settings& set) { set.Reminders = settings; });
    // Unlike a report, a reminder is also an event in the log, so it is handled without an
    // announcer.
    Read(*rig);
    EXPECT_THAT(rig->Events({"reminder"}), ElementsAre("reminder battery_replace: 2027-03-01"));
    EXPECT_EQ(rig->store->Mark("remind.battery_replace"), "2027-03-01");
  }
  {
    SCOPED_TRACE("marks that cannot be stored: no event, no notice");
    auto rig = At(T(2027, 2, 1, 9));
    // RunReminders stores the mark before it calls remind and skips the reminder when that fails,
    // so an unmarked date is neither logged as an event nor told.
    BlockMarks(rig->folder.Path());
    testing::Change(rig->agent, [&](Settings& set) { set.Reminders = settings; });
    Read(*rig);
    EXPECT_THAT(rig->Events({"reminder"}), IsEmpty());
    EXPECT_THAT(rig->tell.Of(Kind::Reminder), IsEmpty());
    EXPECT_TRUE(rig->Logged("store: "));
  }
}

}  // namespace
}  // namespace orvane::agent
