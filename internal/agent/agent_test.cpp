// The agent's per-reading pipeline: link events and notices, flag events,
// low-battery and fault notices, history samples, pruning, the silence check,
// alerts, the view and the change signal.
#include "internal/agent/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/agent/fakes_test.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using testing::At;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Make;
using testing::QuietPolicy;
using testing::R;
using testing::Rig;

// Drives a real agent with scripted readings on a hand-moved clock and checks what comes out:
// events from the store, notices from the announcer, log lines, the view and the change counter. A
// short reading is filled in, the rig moves the clock by the given step, and then the agent
// handles the reading, so a step is the gap before its reading. Tests that need finer control call
// Handle or CheckSilence themselves. State builds up inside a rig, so table cases build their own,
// and the order of readings is part of what is tested.
R Lost(std::string error = "transport: no supported UPS is connected", std::string code = "") {
  R r;
  r.link = monitor::Link::Lost;
  r.error = std::move(error);
  r.code = std::move(code);
  r.stale = true;
  return r;
}
// Carries no error text, unlike a lost reading, and is stale because no status has come from the
// UPS yet.
R Connecting() {
  R r;
  r.link = monitor::Link::Connecting;
  r.stale = true;
  return r;
}
// The link is left at the default, so this counts as a good, fresh reading; low is separate
// because a low battery and a utility failure are judged together.
R OnBattery(bool low = false) {
  R r;
  r.onBattery = true;
  r.low = low;
  return r;
}

// Events mark a change between connected and lost. Connecting is neither: it writes nothing
// itself, and a loss before or after it is still recorded once. Two lost readings in a row
// likewise give one event.
TEST(Pipeline, LinkEventsFollowTheLinkState) {
  const std::string e = "transport: no supported UPS is connected";
  struct Case {
    const char* name;
    std::vector<R> readings;
    std::vector<std::string> want;
  } cases[] = {
      {"first reading ok", {R{}}, {"ups_connected"}},
      {"first reading lost", {Lost()}, {"ups_disconnected " + e}},
      {"lost then connecting", {Lost(), Connecting()}, {"ups_disconnected " + e}},
      {"connecting then lost", {Connecting(), Lost()}, {"ups_disconnected " + e}},
      {"ok, lost, ok", {R{}, Lost(), Lost(), R{}}, {"ups_connected", "ups_disconnected " + e, "ups_connected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(QuietPolicy());
    for (const R& r : c.readings) rig.Read(r, 2s);
    EXPECT_THAT(rig.Events({"ups_connected", "ups_disconnected"}), ElementsAreArray(c.want));
  }
}

// The notice depends on a lost reading arriving at least 300 s after the first lost one. In the
// 299 s case the link is back at 300 s, so no lost reading reaches the limit and neither notice is
// sent. A link-back notice is sent only to follow a link-lost one.
TEST(Pipeline, LinkLostNoticeAfterFiveMinutesAndLinkBackAfterIt) {
  struct Case {
    const char* name;
    base::Duration down;
    int more;  // further lost readings, a second apart
    bool told;
  } cases[] = {
      {"a short interruption", 10s, 0, false},
      {"299 s", 299s, 0, false},
      {"300 s", 300s, 0, true},
      {"300 s and more", 300s, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(QuietPolicy());
    rig.Read(R{});
    rig.Read(Lost("transport: busy", "busy"), 2s);
    // The clock already stands at the first lost reading here, which is the moment the notice must
    // give as Since.
    const base::Time went = rig.clock.Now();
    rig.Read(Lost("transport: busy", "busy"), c.down);
    for (int i = 0; i < c.more; ++i) rig.Read(Lost("transport: busy", "busy"), 1s);
    rig.Read(R{}, 1s);
    // A second good reading shows that link-back is told once and not repeated while the link
    // stays up.
    rig.Read(R{}, 1s);

    auto lost = rig.tell.Of(Kind::LinkLost);
    auto back = rig.tell.Of(Kind::LinkBack);
    if (!c.told) {
      EXPECT_THAT(lost, IsEmpty());
      EXPECT_THAT(back, IsEmpty());
      continue;
    }
    ASSERT_EQ(lost.size(), 1u);
    // Since is the start of the loss and Time the moment of telling; for the 300 s case they lie
    // exactly 300 s apart, and further lost readings do not move either.
    EXPECT_EQ(lost[0].Since, went);
    EXPECT_EQ(lost[0].Reason, "busy");
    EXPECT_EQ(lost[0].Time, went.Add(c.down));
    EXPECT_EQ(back.size(), 1u);
  }
}

TEST(Pipeline, StaleReadingsCountNothing) {
  protect::Policy p = QuietPolicy();
  p.Enabled = false;  // so that the low-battery notice is the agent's own
  Rig rig(p);
  const base::Time start = rig.clock.Now();
  rig.Read(R{});
  R bad = OnBattery(true);
  bad.fault = true;
  // Differs from the fresh one in the stale flag alone, so any difference in outcome comes from
  // that flag.
  R staleBad = bad;
  staleBad.stale = true;
  for (int i = 0; i < 3; ++i) rig.Read(staleBad, 2s);

  EXPECT_THAT(rig.Events({"battery_low", "ups_fault"}), IsEmpty());
  EXPECT_THAT(rig.tell.Notices(), IsEmpty());
  // The extra second keeps a row stamped with the present moment inside the range asked for.
  auto rows = rig.store->Samples(start, rig.clock.Now().Add(1s));
  EXPECT_EQ(rows.size(), 1u) << "only the fresh reading is sampled";

  // A stale reading between two fresh ones neither counts nor breaks the run.
  rig.Read(bad, 2s);
  // The low-battery notice needs two fresh low readings in a row. The sequence is fresh, stale,
  // fresh: the count goes 1, stays 1, then reaches 2 and the notice goes out. Had the stale one
  // counted, the notice would come here; had it reset the run, the last reading would bring the
  // count only to 1.
  rig.Read(staleBad, 2s);
  EXPECT_THAT(rig.tell.Of(Kind::BatteryLow), IsEmpty());
  rig.Read(bad, 2s);
  EXPECT_EQ(rig.tell.Of(Kind::BatteryLow).size(), 1u);
  EXPECT_EQ(rig.tell.Of(Kind::Fault).size(), 1u);
  EXPECT_THAT(rig.Events({"battery_low", "ups_fault"}), ElementsAre("battery_low", "ups_fault"));
}

// The notice is held back only if protection is on, has an action and takes a low battery as its
// trigger; dropping any one of the three brings it. The event is recorded in all four cases, since
// it reports the UPS's flag and not what the agent does about it.
TEST(Pipeline, LowBatteryNoticeOnlyWhenProtectionWouldNotAct) {
  struct Case {
    const char* name;
    bool enabled;
    protect::Action action;
    bool onLow;
    bool notice;
  } cases[] = {
      {"protection acts on a low battery", true, protect::kShutdown, true, false},
      {"protection off", false, protect::kShutdown, true, true},
      {"action none", true, protect::kNone, true, true},
      {"low battery not a trigger", true, protect::kShutdown, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.Enabled = c.enabled;
    p.Action = c.action;
    p.OnLowBattery = c.onLow;
    Rig rig(p);
    rig.Read(R{});
    rig.Read(OnBattery(true), 2s);
    EXPECT_THAT(rig.tell.Of(Kind::BatteryLow), IsEmpty()) << "one low reading is not enough";
    rig.Read(OnBattery(true), 2s);
    // A third low reading checks that the notice is sent once per run, not again for each reading
    // after the second.
    rig.Read(OnBattery(true), 2s);
    EXPECT_EQ(rig.tell.Of(Kind::BatteryLow).size(), c.notice ? 1u : 0u);
    EXPECT_THAT(rig.Events({"battery_low"}), ElementsAre("battery_low"));
    // Exactly one of the two notices is expected: the countdown where protection acts, the
    // low-battery notice where it does not.
    EXPECT_EQ(rig.tell.Of(Kind::Countdown).empty(), c.notice) << "otherwise the countdown says it";
  }
}

// A low flag on mains power is recorded as an event, but even four such readings in a row, twice
// the number that would do on battery, bring no notice.
TEST(Pipeline, LowBatteryNeedsUtilityFailure) {
  protect::Policy p = QuietPolicy();
  p.Enabled = false;
  Rig rig(p);
  R lowOnMains;
  lowOnMains.low = true;
  for (int i = 0; i < 4; ++i) rig.Read(lowOnMains, 2s);
  EXPECT_THAT(rig.tell.Of(Kind::BatteryLow), IsEmpty());
  EXPECT_THAT(rig.Events({"battery_low"}), ElementsAre("battery_low"));
}

TEST(Pipeline, FaultNoticeOncePerRunOfFaultReadings) {
  Rig rig(QuietPolicy());
  R fault;
  fault.fault = true;
  // One good reading splits five fault readings into runs of three and two, so two events and two
  // notices are due. Unlike a low battery, a fault needs no second reading to confirm it.
  for (const R& r : {fault, fault, fault, R{}, fault, fault}) rig.Read(r, 2s);
  EXPECT_EQ(rig.tell.Of(Kind::Fault).size(), 2u);
  EXPECT_THAT(rig.Events({"ups_fault"}), ElementsAre("ups_fault", "ups_fault"));
}

TEST(Pipeline, FlagEventsOnRisingEdgesInOrder) {
  Rig rig(QuietPolicy());
  rig.Read(R{});
  // The flags are set on the finished reading, and the same object is handled twice. The first
  // pass raises three flags at once and fixes the order of their events; the second finds them
  // already up and must add nothing.
  monitor::Reading all = Make(OnBattery(true), rig.clock.Now());
  all.Snapshot.Status.Flags.UPSFailed = true;
  all.Snapshot.Status.Flags.ShutdownActive = true;
  rig.clock.Advance(2s);
  rig.agent.Handle(all);
  rig.clock.Advance(2s);
  rig.agent.Handle(all);
  EXPECT_THAT(rig.Events({"battery_low", "ups_fault", "ups_cut_confirmed"}),
              ElementsAre("battery_low", "ups_fault", "ups_cut_confirmed"));
}

// On battery the gap between rows is the shorter of the setting and 10 s. With readings at 0, 5,
// ... 60 s, 30 s on mains gives rows at 0, 30 and 60; the same setting on battery gives 0, 10, ...
// 60, which is 7; a 5 s setting is already shorter than 10 s and keeps all 13.
TEST(Pipeline, HistorySamplesEveryIntervalAndEveryTenSecondsOnBattery) {
  struct Case {
    const char* name;
    base::Duration every;
    bool onBattery;
    size_t rows;  // readings every 5 s over 60 s: 13
  } cases[] = {
      {"30 s on mains", 30s, false, 3},
      {"30 s on battery", 30s, true, 7},
      {"5 s on battery", 5s, true, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(QuietPolicy());
    testing::Change(rig.agent, [&](Settings& set) { set.HistoryEvery = c.every; });
    const base::Time start = rig.clock.Now();
    R r;
    r.onBattery = c.onBattery;
    rig.Read(r);
    for (int i = 0; i < 12; ++i) rig.Read(r, 5s);
    auto rows = rig.store->Samples(start, rig.clock.Now().Add(1s));
    EXPECT_EQ(rows.size(), c.rows);
  }
}

TEST(Pipeline, PrunesOnTheFirstReadingOfADayAndAfterNewSettings) {
  struct Case {
    const char* name;
    bool apply;
    bool pruned;
  } cases[] = {
      {"same day, nothing changed", false, false},
      {"same day after settings were handed over", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(QuietPolicy());
    const auto old = rig.folder.Path() / "history" / "2023-01-01.csv";
    std::ofstream(old) << "x\n";
    rig.Read(R{});
    EXPECT_FALSE(std::filesystem::exists(old)) << "the first reading of a run prunes";

    std::ofstream(old) << "x\n";
    // The settings are handed back unchanged: handing them over is enough to make the next reading
    // prune, whether or not a value differs.
    if (c.apply) rig.agent.Apply(rig.agent.Applied());
    rig.Read(R{}, 2s);
    EXPECT_EQ(!std::filesystem::exists(old), c.pruned);
  }
}

// The limits fit three polls with a floor of 15 s: 3 x 2 s is 6 s, so 15 s applies; 3 x 10 s gives
// 30 s; 3 x 1 min gives 3 min. The limit itself is still allowed, and 1 ms more is silence.
TEST(Pipeline, SilenceMakesASyntheticLostReading) {
  struct Case {
    base::Duration poll;
    base::Duration limit;
    const char* text;
  } cases[] = {
      {2s, 15s, "15s"},
      {10s, 30s, "30s"},
      {1min, 3min, "3m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rig rig(QuietPolicy());
    rig.agent.CheckSilence(c.poll);  // the first check only starts the count
    EXPECT_EQ(rig.agent.Changes(), 0u);
    rig.Read(R{});
    // Kept to compare with later: the made-up reading must carry the last real snapshot on, so
    // that the view still has values to show.
    const monitor::Reading last = rig.agent.View().Reading;

    rig.clock.Advance(c.limit);
    rig.agent.CheckSilence(c.poll);
    EXPECT_EQ(rig.agent.View().Reading.Link, monitor::Link::OK) << "not over the limit yet";
    const uint64_t before = rig.agent.Changes();

    rig.clock.Advance(1ms);
    rig.agent.CheckSilence(c.poll);
    const std::string want = std::string("agent: no reading from the UPS for over ") + c.text;
    monitor::Reading r = rig.agent.View().Reading;
    EXPECT_EQ(r.Link, monitor::Link::Lost);
    EXPECT_EQ(r.Error, want);
    EXPECT_FALSE(r.Stale);
    EXPECT_EQ(r.Snapshot, last.Snapshot);
    EXPECT_EQ(rig.agent.Changes(), before + 1);

    // Again at every tick until a reading arrives, with one event only.
    rig.clock.Advance(c.poll);
    rig.agent.CheckSilence(c.poll);
    EXPECT_EQ(rig.agent.Changes(), before + 2);
    // A real reading ends the silence and gives a new connected event, although the UPS itself was
    // never reported as lost.
    rig.Read(R{}, 1s);
    EXPECT_THAT(rig.Events({"ups_connected", "ups_disconnected"}),
                ElementsAre("ups_connected", "ups_disconnected " + want, "ups_connected"));
  }
}

// Seven minutes of readings every 2 s and ticks between them: all well for
// a minute, then the link lost. The wall clock is set once, forward or
// back, a little or a lot; what the pipeline does, and when in elapsed
// time, is what it does without the step: the silence check, the link-lost
// notice after 300 s, a history row every 30 s and the end of the update
// hold.
TEST(Pipeline, WallClockStepsChangeNothingThatCountsTime) {
  struct Case {
    const char* name;
    // Even seconds carry a reading and odd ones a silence check, so 20 and 21, or 100 and 101, put
    // the step just before the one or the other.
    int at;  // the second before which the clock is set
    base::Duration step;
  };
  const Case cases[] = {
      {"forward 2 h while all is well", 20, 2h},   {"back 40 s while all is well", 20, -40s},
      {"back 3 h while all is well", 21, -3h},     {"forward 90 days while all is well", 21, 24h * 90},
      {"forward 2 h with the link lost", 100, 2h}, {"back 3 h with the link lost", 101, -3h},
  };
  // Returns a log stamped with the loop's own second t rather than the wall clock, so logs of runs
  // with and without a step can be compared line by line. A null case means no step.
  auto run = [](const Case* c) {
    Rig rig(QuietPolicy());
    testing::Change(rig.agent, [](Settings& set) { set.HistoryEvery = 30s; });
    const base::Time start = rig.clock.Now();
    std::vector<std::string> log;
    size_t events = 0, notices = 0;
    bool updating = false;
    for (int t = 0; t < 420; ++t) {
      if (c && c->at == t) rig.clock.StepWall(c->step);
      if (t == 5) {
        // False means no error, so the hold was granted. That needs no outage, battery test,
        // planned shutdown or near schedule step at this moment.
        EXPECT_FALSE(rig.agent.UpdateStarts("2.0.0"));
      }
      if (t % 2 == 0) {
        rig.agent.Handle(Make(t < 60 ? R{} : Lost(), rig.clock.Now()));
      } else {
        rig.agent.CheckSilence(2s);
      }
      const std::vector<std::string> ev = rig.Events();
      // The index outlives the loop and marks how much is already logged, so an event is stamped
      // with the second in which it first appeared.
      for (; events < ev.size(); ++events) log.push_back(base::Format("%d event %s", t, ev[events]));
      const std::vector<Notice> ns = rig.tell.Notices();
      for (; notices < ns.size(); ++notices) log.push_back(base::Format("%d notice %s", t, KindText(ns[notices].Kind)));
      if (rig.agent.Updating() != updating) {
        updating = !updating;
        log.push_back(base::Format("%d updating %t", t, updating));
      }
      rig.clock.Advance(1s);
    }
    // The widest step is 90 days, so 92 days to either side of the start takes in rows stamped
    // before or after it.
    const auto rows = rig.store->Samples(start.Add(-24h * 92), start.Add(24h * 92));
    log.push_back(base::Format("%d history rows", static_cast<int64_t>(rows.size())));
    return log;
  };
  const std::vector<std::string> want = run(nullptr);
  // Pins the plain run first, as equal but empty logs would also match. The hold begun at 5 s ends
  // 180 s later, on a silence check; the link lost at 60 s is told at 360 s; rows fall at 0 and 30
  // s, and none at 60 s because lost readings are stale.
  ASSERT_THAT(want, ::testing::IsSupersetOf({"5 updating true", "185 event update_failed 2.0.0: service_running",
                                             "360 notice link_lost", "2 history rows"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(run(&c), ElementsAreArray(want));
  }
}

TEST(Pipeline, AlertsGiveEventsAndNoticesWithTheirLimits) {
  struct Case {
    const char* name;
    std::function<void(R&)> bad;
    // Left empty, the case keeps the agent's default settings, whose input band comes out as 198
    // to 242.
    std::optional<alert::Settings> band;
    std::string detail;
    double low, high;
  } cases[] = {
      {"overload", [](R& r) { r.load = 93; }, {}, "overload: 93", 0, 90},
      {"frequency", [](R& r) { r.frequency = 52.3; }, {}, "frequency: 52.3", 49, 51},
      {"input low, band unset", [](R& r) { r.input = 150; }, {}, "input_low: 150.0", 198, 242},
      {"input low, own band", [](R& r) { r.input = 150; }, alert::Settings{180, 250}, "input_low: 150.0", 180, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(QuietPolicy());
    if (c.band) testing::Change(rig.agent, [&](Settings& set) { set.Alerts = *c.band; });
    R normal;
    normal.load = 50;
    rig.Read(normal);
    R bad = normal;
    c.bad(bad);
    // Stops at the reading that opens the alert, so the test does not depend on how long a bad
    // value must last. The bound of 40 readings, 80 s, keeps a missing alert from looping forever.
    for (int i = 0; i < 40 && rig.Events({"alert_started"}).empty(); ++i) rig.Read(bad, 2s);

    EXPECT_THAT(rig.Events({"alert_started"}), ElementsAre("alert_started " + c.detail));
    auto notices = rig.tell.Of(Kind::Alert);
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_TRUE(notices[0].Alert);
    EXPECT_EQ(notices[0].Alert->Low, c.low);
    EXPECT_EQ(notices[0].Alert->High, c.high);
    EXPECT_EQ(rig.agent.View().Alerts.size(), 1u);
  }
}

TEST(Pipeline, AlertEndCountsWholeSeconds) {
  Rig rig(QuietPolicy());
  R bad;
  bad.frequency = 52.3;
  rig.Read(bad);
  for (int i = 0; i < 40 && rig.Events({"alert_started"}).empty(); ++i) rig.Read(bad, 2s);
  ASSERT_EQ(rig.RawEvents().back().Kind, "alert_started");
  const base::Time opened = rig.clock.Now();

  // Puts the good readings 0.6 s off the whole seconds since the opening. If the tenth one ended
  // the alert, it would have lasted 20.6 s and the detail must say 20 s, cut down and not rounded
  // to 21.
  rig.clock.Advance(600ms);
  for (int i = 0; i < 200 && rig.Events({"alert_ended"}).empty(); ++i) rig.Read(R{}, 2s);
  const auto ended = rig.RawEvents().back();
  ASSERT_EQ(ended.Kind, "alert_ended");
  // The episode lasted a whole number of seconds and 0.6 s more.
  const auto lasted = ended.Time.Sub(opened);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count() % 1000, 600);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(lasted).count();
  // The detail still gives 52.3, the value out of bounds, although the readings that end the alert
  // are normal.
  EXPECT_EQ(ended.Detail, base::Format("frequency: 52.3, %d s", whole));
  EXPECT_THAT(rig.tell.Of(Kind::Alert).size(), 1u) << "no notice for an end";
}

TEST(Pipeline, NoticesCarryTimeDryRunAndCharge) {
  struct Case {
    const char* name;
    bool dryRun;
    R reading;
    // An unknown charge is told as -1, which cannot be mistaken for an empty battery; 80 is what a
    // reading has when the case sets no charge.
    int64_t charge;
  } cases[] = {
      {"charge known", false,
       [] {
         R r = OnBattery();
         r.charge = 64;
         return r;
       }(),
       64},
      {"charge unknown", false,
       [] {
         R r = OnBattery();
         r.chargeUnknown = true;
         return r;
       }(),
       -1},
      {"dry run", true, OnBattery(), 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.DryRun = c.dryRun;
    Rig rig(p);
    rig.Read(R{});
    rig.Read(c.reading, 1s);
    rig.Read(c.reading, 10s);  // the outage notice comes 10 s into it
    auto n = rig.tell.Of(Kind::Outage);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].Time, rig.clock.Now());
    EXPECT_EQ(n[0].DryRun, c.dryRun);
    EXPECT_EQ(n[0].Charge, c.charge);
  }
}

// The view can be asked for before any reading has been handled and then gives a full answer:
// connecting, idle and no alerts.
TEST(View, BeforeTheFirstReadingTheLinkIsConnecting) {
  Rig rig;
  AgentView v = rig.agent.View();
  EXPECT_EQ(v.Reading.Link, monitor::Link::Connecting);
  EXPECT_EQ(v.Protection.Phase, "idle");
  EXPECT_THAT(v.Alerts, IsEmpty());
  rig.Read(Lost());
  EXPECT_EQ(rig.agent.View().Reading.Link, monitor::Link::Lost);
}

TEST(View, ShowsTheEnginesCountdown) {
  protect::Policy p = QuietPolicy();
  p.OnBatterySeconds = 30;
  p.GraceSeconds = 60;
  Rig rig(p);
  rig.Read(R{});
  rig.Read(OnBattery(), 2s);
  // The outage counts from the first reading on battery. The timeout is reached 30 s later, and
  // the grace period starts there, so the deadline lies 90 s after this moment.
  const base::Time outage = rig.clock.Now();
  rig.Read(OnBattery(), 30s);
  protect::Protection got = rig.agent.View().Protection;
  EXPECT_EQ(got.Phase, "grace");
  EXPECT_EQ(got.Reason, "on_battery_timeout");
  EXPECT_EQ(got.OutageSince, outage);
  EXPECT_EQ(got.Deadline, rig.clock.Now().Add(60s));
}

// The counter and the mailbox must agree: a signal is there exactly when the counter moved. Apply
// counts even with unchanged settings, and Postpone even when it returns false, while Note leaves
// both alone.
TEST(ChangeSignal, WhatBumpsTheCounter) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> op;
    uint64_t bump;
  } cases[] = {
      {"a reading", [](Rig& r) { r.Read(R{}, 1s); }, 1},
      {"Note", [](Rig& r) { r.agent.Note("settings_changed", "pollSeconds"); }, 0},
      {"Apply", [](Rig& r) { r.agent.Apply(r.agent.Applied()); }, 1},
      {"Postpone with nothing to hold", [](Rig& r) { EXPECT_FALSE(r.agent.Postpone()); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(QuietPolicy());
    rig.Read(R{});
    // Subscribed after the first reading, so its signal is not in the mailbox and cannot be taken
    // for one from the operation under test.
    Subscription sub = rig.agent.Subscribe();
    const uint64_t before = rig.agent.Changes();
    c.op(rig);
    EXPECT_EQ(rig.agent.Changes(), before + c.bump);
    EXPECT_EQ(sub.Mailbox().TryTake().has_value(), c.bump > 0);
    sub.Unsubscribe();
  }
}

// A mailbox says that something changed, not how often; the counter holds the number. Cancelling
// one subscription stops its signals and leaves the other's alone.
TEST(ChangeSignal, KeepsOneSignalAndStopsAfterCancel) {
  Rig rig(QuietPolicy());
  Subscription a = rig.agent.Subscribe();
  Subscription b = rig.agent.Subscribe();
  for (int i = 0; i < 3; ++i) rig.Read(R{}, 1s);
  EXPECT_EQ(rig.agent.Changes(), 3u);
  EXPECT_TRUE(a.Mailbox().TryTake());
  EXPECT_FALSE(a.Mailbox().TryTake()) << "three changes leave one signal";

  a.Unsubscribe();
  rig.Read(R{}, 1s);
  EXPECT_FALSE(a.Mailbox().TryTake());
  EXPECT_TRUE(b.Mailbox().TryTake());
  b.Unsubscribe();
  b.Unsubscribe();  // twice is harmless
}

TEST(ChangeSignal, ASubscriptionOutlivesTheAgent) {
  Subscription sub;
  {
    Rig rig(QuietPolicy());
    // The signal is left untaken as the agent goes out of scope, so both the mailbox and the later
    // Unsubscribe must work without it.
    sub = rig.agent.Subscribe();
    rig.Read(R{});
  }
  EXPECT_TRUE(sub.Mailbox().TryTake());
  sub.Unsubscribe();
}

TEST(Note, AppendsAnEventStampedWithTheClock) {
  Rig rig;
  rig.agent.Note("notify_failed", "telegram: auth");
  auto events = rig.RawEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Time, rig.clock.Now());
  EXPECT_EQ(events[0].Kind, "notify_failed");
  EXPECT_EQ(events[0].Detail, "telegram: auth");
  EXPECT_TRUE(rig.Logged("event: notify_failed telegram: auth"));
}

// Note returns nothing, so a failed append shows in the log alone; the event's own line must
// follow regardless, or the event would leave no trace.
TEST(Note, AFailingStoreIsLoggedAndTheEventStillLogged) {
  Rig rig;
  // A file where the store's folder should be makes every append fail.
  std::filesystem::remove_all(rig.folder.Path());
  std::ofstream(rig.folder.Path()) << "x";
  rig.agent.Note("update_available", "1.2.0");
  EXPECT_TRUE(rig.Logged("store: "));
  EXPECT_TRUE(rig.Logged("event: update_available 1.2.0"));
}

TEST(Tell, WithoutAnAnnouncerNoticesAreDropped) {
  protect::Policy p = QuietPolicy();
  p.Enabled = false;
  Rig rig(p);
  // The agent is built anew before the first reading, so no state from one with an announcer is
  // carried over.
  rig.Rebuild([&](Options& o) { o.Announcer = nullptr; });
  rig.Read(R{});
  // The readings fall 0, 5 and 10 s into the outage with protection off, enough for both a
  // low-battery and an outage notice to be due.
  for (int i = 0; i < 3; ++i) rig.Read(OnBattery(true), 5s);
  EXPECT_THAT(rig.tell.Notices(), IsEmpty());
  // Events are kept without an announcer. They come back in the order they were recorded, not in
  // the order of the filter: the low flag is noted before the outage.
  EXPECT_THAT(rig.Events({"outage_started", "battery_low"}), ElementsAre("battery_low", "outage_started"));
}

}  // namespace
}  // namespace orvane::agent
