/*
 * Pins the kind texts in both directions, the two grouping checks (Routine and Mains), what makes
 * a report empty, and the value behaviour of a notice. The tests are mostly tables of cases walked
 * by one loop, whose failure message names the case. Each test builds its own values, so they
 * share no state and run in any order.
 */
#include "internal/agent/notice.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"

namespace orvane::agent {
namespace {

TEST(KindTest, RoutineCountsOnlyTheKindsThatFlapMutingWatches) {
  struct Case {
    Kind kind;
    bool routine;
  };
  // Lists each kind of the enum, None included. A kind added later isn't caught by itself: it
  // needs its own row here.
  const Case cases[] = {
      {Kind::Outage, true},    {Kind::Restored, true},      {Kind::LinkBack, true},     {Kind::Countdown, false},
      {Kind::Held, false},     {Kind::BatteryLow, false},   {Kind::Fault, false},       {Kind::LinkLost, false},
      {Kind::Back, false},     {Kind::ActionFailed, false}, {Kind::Alert, false},       {Kind::Report, false},
      {Kind::Reminder, false}, {Kind::Flapping, false},     {Kind::Test, false},        {Kind::Paired, false},
      {Kind::None, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Routine(c.kind), c.routine) << KindText(c.kind);
  }
}

TEST(KindTest, TurnsToItsTextAndBack) {
  struct Case {
    Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {Kind::Outage, "outage"},
      {Kind::Countdown, "countdown"},
      {Kind::Held, "held"},
      {Kind::Restored, "restored"},
      {Kind::BatteryLow, "battery_low"},
      {Kind::Fault, "fault"},
      {Kind::LinkLost, "link_lost"},
      {Kind::LinkBack, "link_back"},
      {Kind::Back, "back"},
      {Kind::ActionFailed, "action_failed"},
      {Kind::Alert, "alert"},
      {Kind::Report, "report"},
      {Kind::Reminder, "reminder"},
      {Kind::Flapping, "flapping"},
      {Kind::Test, "test"},
      {Kind::Paired, "paired"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindText(c.kind), c.text);
    // An empty optional equals no kind, so a text that isn't recognised fails here as well as a
    // wrongly mapped one.
    EXPECT_EQ(KindFromText(c.text), c.kind) << c.text;
  }
  EXPECT_EQ(KindText(Kind::None), "");
  // Kind{} has the value 0, which is None only while None stays first in the enum; this line fails
  // if another kind takes that place.
  EXPECT_EQ(KindText(Kind{}), "");
}

TEST(KindTest, RefusesAnUnknownText) {
  // Near misses: wrong case, a space at either end, a hyphen for the underscore. "none" is refused
  // too, since None has no text of its own.
  for (const char* text : {"", "Outage", "outage ", " outage", "link-lost", "something_new", "none"}) {
    EXPECT_EQ(KindFromText(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ReportTest, EmptyOnlyWithoutRowsOutagesTestsShutdownsAndAlerts) {
  struct Case {
    const char* name;
    Report report;
    bool empty;
  };
  // Each of these reports sets just one field that Empty() looks at, so dropping a condition there
  // fails exactly one case.
  Report one_row;
  one_row.Readings = 1;
  Report one_outage;
  one_outage.Outages = 1;
  Report one_test;
  one_test.Tests = 1;
  Report one_shutdown;
  one_shutdown.Shutdowns = 1;
  Report one_alert;
  // One entry in the list is enough; Empty() checks whether the list has entries, not their
  // counts.
  one_alert.Alerts = {{"overload", 1}};
  // Figures that come only with rows, tests or outages do not make a report
  // worth sending on their own.
  Report figures_only;
  figures_only.Monthly = true;
  figures_only.From = base::Time::FromUnix(1700000000);
  // 86400 s after From, a period of one day.
  figures_only.To = base::Time::FromUnix(1700086400);
  figures_only.Out = std::chrono::minutes(5);
  figures_only.Longest = std::chrono::minutes(5);
  figures_only.LowCell = 1.9;
  figures_only.MinIn = 200;
  figures_only.MaxIn = 230;
  const Case cases[] = {
      {"zero", Report{}, true},
      {"one history row", one_row, false},
      {"one outage", one_outage, false},
      {"one test", one_test, false},
      {"one shutdown", one_shutdown, false},
      {"one alert kind", one_alert, false},
      {"figures only", figures_only, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.report.Empty(), c.empty) << c.name;
  }
}

TEST(AlertTest, MainsForTheMainsAlertsOnly) {
  struct Case {
    const char* kind;
    bool mains;
  };
  // The last two rows hold the match to exact, lower-case text.
  const Case cases[] = {
      {"input_low", true}, {"input_high", true},   {"frequency", true}, {"avr", true},
      {"overload", false}, {"temperature", false}, {"", false},         {"AVR", false},
  };
  for (const auto& c : cases) {
    Alert a;
    a.Kind = c.kind;
    EXPECT_EQ(a.Mains(), c.mains) << c.kind;
  }
}

TEST(NoticeTest, AZeroNoticeCarriesNothing) {
  const Notice n;
  EXPECT_EQ(n.Kind, Kind::None);
  EXPECT_TRUE(n.Time.IsZero());  // the notifier stamps a zero time itself
  EXPECT_TRUE(n.Since.IsZero());
  EXPECT_EQ(n.Seconds, 0);
  EXPECT_EQ(n.Charge, 0);
  EXPECT_EQ(n.CutDelay, 0);
  EXPECT_EQ(n.Outage, base::Duration::zero());
  EXPECT_FALSE(n.Cancelled);
  EXPECT_FALSE(n.DryRun);
  EXPECT_TRUE(n.Action.empty());
  EXPECT_TRUE(n.Reason.empty());
  EXPECT_FALSE(n.Report.has_value());
  EXPECT_FALSE(n.Alert.has_value());
  EXPECT_FALSE(n.Reminder.has_value());
}

TEST(NoticeTest, IsAValueWithItsPayloads) {
  // The agent hands notices over by value while it goes on changing its own
  // state: a copy must not share a payload with the original.
  Notice original;
  original.Kind = Kind::Report;
  // The optional has to be filled before -> reaches into it; on an empty one that is undefined
  // behaviour.
  original.Report = Report{};
  original.Report->Readings = 3;
  original.Report->Alerts = {{"avr", 2}};
  original.Reminder = Reminder{};
  original.Reminder->Dealer = Dealer{"Shop", "0901234567", "0901234567"};

  Notice copy = original;
  EXPECT_EQ(copy, original);
  copy.Report->Readings = 4;
  // Reaches an element inside the vector, which would show a copy that shared its storage; the
  // readings count alone would not.
  copy.Report->Alerts[0].N = 5;
  copy.Reminder->Dealer.Name = "Other";
  EXPECT_EQ(original.Report->Readings, 3);
  EXPECT_EQ(original.Report->Alerts[0].N, 2);
  EXPECT_EQ(original.Reminder->Dealer.Name, "Shop");
  // Equality looks into the payloads, so the changes made above must tell the two apart.
  EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace orvane::agent
