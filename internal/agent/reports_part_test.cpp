// Reports and reminders on their own, on a real store in UTC: the report
// hour, one look a minute (and one more after new settings), the daily
// report before the monthly one, and an empty period that sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/agent/fakes_test.h"
#include "internal/agent/reports.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

base::Time utcAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return base::UTCZone().Date(y, mo, d, h, mi, s);
}

// A real store in a fresh folder, dated in UTC.
struct Shelf {
  Shelf() : clock(utcAt(2024, 3, 1)) {
    store::Options o;
    o.Clock = &clock;
    o.Zone = &base::UTCZone();
    auto st = store::Store::Open(folder.Path().string(), o);
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
    if (st) store = std::move(*st);
  }
  void Row(const base::Time& t) { ASSERT_FALSE(store->AppendSample(testing::Make(testing::R{}, t).Snapshot)); }
  testing::TempFolder folder;
  base::FakeClock clock;
  std::unique_ptr<store::Store> store;
  std::vector<std::string> logs;
  base::LogFunc log = [this](const std::string& line) { logs.push_back(line); };
};

agent::Reminders replacedIn2027() {
  agent::Reminders r;
  r.Installed = "2024-03-01";  // due for replacement on 2027-03-01
  r.Dealer = {"Shop", "0901234567", ""};
  return r;
}

TEST(Reporting, RemindersFromTheReportHourWithTheirEventDetail) {
  struct Case {
    const char* name;
    int64_t hour;  // -1: never set, so 0
    base::Time local;
    const char* detail;  // null: no reminder
    int64_t days = 0;
  } cases[] = {
      {"at the hour", 8, utcAt(2027, 1, 30, 8), "battery_replace: 2027-03-01", 30},
      {"before the hour", 9, utcAt(2027, 1, 30, 8, 59), nullptr},
      {"hour 0 before any settings", -1, utcAt(2027, 2, 28, 0, 0, 5), "battery_replace: 2027-03-01", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shelf shelf;
    Reporting rep;
    rep.Set(c.hour >= 0 ? ReportSettings{.Hour = c.hour} : rep.Reports(), replacedIn2027());
    int reminded = 0;
    rep.RunReminders(c.local, base::UTCZone(), *shelf.store, shelf.log, [&](const std::string& detail, Notice n) {
      ++reminded;
      ASSERT_TRUE(c.detail);
      EXPECT_EQ(detail, c.detail);
      ASSERT_EQ(n.Kind, Kind::Reminder);
      EXPECT_EQ(n.Reminder->Days, c.days);
      EXPECT_EQ(n.Reminder->Months, 36);
      EXPECT_EQ(n.Reminder->Dealer.Name, "Shop");
    });
    EXPECT_EQ(reminded, c.detail ? 1 : 0);
  }
}

TEST(Reporting, OneLookAMinuteAndOneMoreAfterNewSettings) {
  Shelf shelf;
  // A folder where the marks' new file goes makes every mark fail, so that
  // each look shows as one log line.
  std::filesystem::create_directories(shelf.folder.Path() / "marks.json.tmp" / "x");
  Reporting rep;
  rep.Set({.Hour = 8}, replacedIn2027());
  int reminded = 0;
  auto look = [&](const base::Time& local) {
    rep.RunReminders(local, base::UTCZone(), *shelf.store, shelf.log, [&](const std::string&, Notice) { ++reminded; });
  };
  look(utcAt(2027, 1, 30, 8, 0, 10));
  ASSERT_EQ(shelf.logs.size(), 1u);
  EXPECT_THAT(shelf.logs[0], ::testing::StartsWith("store: "));
  look(utcAt(2027, 1, 30, 8, 0, 50));
  EXPECT_EQ(shelf.logs.size(), 1u);
  rep.Set({.Hour = 8}, replacedIn2027());
  look(utcAt(2027, 1, 30, 8, 0, 55));
  EXPECT_EQ(shelf.logs.size(), 2u);
  look(utcAt(2027, 1, 30, 8, 1, 0));
  EXPECT_EQ(shelf.logs.size(), 3u);
  EXPECT_EQ(reminded, 0);  // an unmarked date is never told
}

TEST(Reporting, TheDailyReportBeforeTheMonthlyAndNothingForAnEmptyPeriod) {
  Shelf shelf;
  shelf.Row(utcAt(2024, 3, 15, 12));
  shelf.Row(utcAt(2024, 4, 2, 12));
  Reporting rep;
  rep.Set({.Daily = true, .Monthly = true, .Hour = 8}, {});
  EXPECT_TRUE(rep.ReportsOn());
  std::vector<Report> sent;
  auto look = [&](const base::Time& local) {
    rep.RunReports(local, base::UTCZone(), *shelf.store, shelf.log, [&](Notice n) {
      ASSERT_EQ(n.Kind, Kind::Report);
      sent.push_back(*n.Report);
    });
  };
  look(utcAt(2024, 4, 3, 8));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].Monthly);
  EXPECT_EQ(sent[0].From, utcAt(2024, 4, 2));
  EXPECT_EQ(sent[0].Readings, 1);
  EXPECT_TRUE(sent[1].Monthly);
  EXPECT_EQ(sent[1].From, utcAt(2024, 3, 1));
  EXPECT_EQ(sent[1].To, utcAt(2024, 4, 1));
  EXPECT_EQ(sent[1].Readings, 1);

  // The 3rd held nothing: its period is marked, and nothing is sent.
  look(utcAt(2024, 4, 4, 8));
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(shelf.store->Mark("report.daily"), "2024-04-03");
  EXPECT_TRUE(shelf.logs.empty());

  rep.Set({}, {});
  EXPECT_FALSE(rep.ReportsOn());
}

}  // namespace
}  // namespace orvane::agent
