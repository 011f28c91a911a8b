// The controls: refusal codes, battery tests and their life cycle, orders in
// flight while readings go on, planned and scheduled shutdowns with the
// output cut and restore time, the schedule run and the update hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/controls_fakes_test.h"
#include "internal/agent/fakes_test.h"
#include "internal/base/format.h"
#include "tests/peers/os.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using testing::Controls;
using testing::CutOrder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Lost;
using testing::Make;
using testing::OnBattery;
using testing::Only;
using testing::OrderLine;
using testing::QuietPolicy;
using testing::R;
using testing::Reading;
using testing::SimRig;
using testing::TimedOrder;
using testing::X;

// ---- Refusal codes.

TEST(Refusal, CodesThroughWrappingInTableOrder) {
  // An error that has no entry in the table gets the code ups_error, so a transport failure needs
  // no entry of its own.
  const base::Error other = base::Error::New("transport: the request did not finish in time");
  // The rows show that the lookup goes by the identity of an error, found through %w wrapping, and
  // not by its text: a new error with the very words of ErrTestRunning still gives ups_error. For
  // joined errors the order of the table decides, not the order of joining: ErrUpdating is joined
  // first, yet not_connected comes out.
  struct Case {
    const char* name;
    base::Error err;
    std::string want;
  } cases[] = {
      {"not connected", monitor::ErrNotConnected, "not_connected"},
      {"dry run", ErrDryRun, "dry_run"},
      {"on battery", ErrOnBattery, "on_battery"},
      {"testing", ErrTestRunning, "testing"},
      {"not testing", ErrNoTest, "not_testing"},
      {"planned", ErrShutdownPlanned, "planned"},
      {"bad test", ErrBadTest, "bad_test"},
      {"unverified", ErrUnverifiedTest, "unverified"},
      {"schedule soon", ErrScheduleSoon, "schedule_soon"},
      {"updating", ErrUpdating, "updating"},
      {"wrapped", base::Errorf("start: %w", ErrTestRunning), "testing"},
      {"wrapped twice", base::Errorf("a: %w", base::Errorf("b: %w", ErrScheduleSoon)), "schedule_soon"},
      {"joined: the earlier in the table wins", base::Join({ErrUpdating, monitor::ErrNotConnected}), "not_connected"},
      {"same text, other identity", base::Error::New("agent: a battery test is running"), "ups_error"},
      {"a failed UPS order", other, "ups_error"},
      {"the restore range error", base::Errorf("agent: restore time %d out of range", 10000), "ups_error"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.err), c.want) << c.name;
}

// ---- Battery tests.

TEST(StartTest, RefusalsInTheirOrder) {
  // Several rows break two rules at once to pin which check comes first. A bad or unverified kind
  // is refused although no reading has come, and so are the dry run and the update hold, so these
  // checks come before the one for the link. A battery outage in turn is reported before a running
  // test.
  struct Case {
    const char* name;
    std::string kind;
    int64_t minutes;
    // When this is null the agent has handled no reading: the rig has opened its link, but a start
    // that gets as far as the link check is refused as not_connected.
    std::function<void(Controls&)> setup;
    std::string want;  // a refusal code, or empty for a test that started
    // Left empty in the refused rows, which makes each of them also check that nothing was sent to
    // the UPS.
    std::vector<std::string> orders = {};
    bool dry = false;
  } cases[] = {
      {"unknown kind", "weekly", 1, nullptr, "bad_test"},
      {"no minutes", "minutes", 0, nullptr, "bad_test"},
      {"too many minutes", "minutes", 100, nullptr, "bad_test"},
      {"deep is never verified", "deep", 0, nullptr, "unverified"},
      {"five minutes is unverified", "minutes", 5, nullptr, "unverified"},
      {"no reading yet", "quick", 0, nullptr, "not_connected"},
      {"lost link", "quick", 0, [](Controls& c) { c.Feed(Lost()); }, "not_connected"},
      {"dry run before the link", "quick", 0, nullptr, "dry_run", {}, true},
      {"on battery and testing: on battery first", "quick", 0,
       [](Controls& c) { c.Feed(OnBattery(), {.testing = true}); }, "on_battery"},
      {"low battery", "quick", 0,
       [](Controls& c) {
         // Low is set without the on-battery flag, to show that a low battery is refused by itself
         // and shares the on_battery code.
         R r;
         r.low = true;
         c.Feed(r);
       },
       "on_battery"},
      {"the UPS tests on its own", "quick", 0, [](Controls& c) { c.Feed(R{}, {.testing = true}); }, "testing"},
      {"the UPS output is going off", "quick", 0, [](Controls& c) { c.Feed(R{}, {.cut = true}); }, "planned"},
      {"a plan waits", "quick", 0,
       [](Controls& c) {
         // A reading has to come first here, so that the refusal is due to the plan and not to a
         // missing link.
         c.Feed();
         ASSERT_FALSE(c.agent.PlanShutdown("manual", 0));
       },
       "planned"},
      {"update hold, even without a link", "quick", 0, [](Controls& c) { ASSERT_FALSE(c.agent.UpdateStarts("2.0.0")); },
       "updating"},
      {"quick", "quick", 0, [](Controls& c) { c.Feed(); }, "", {OrderLine(megatec::Test10sRequest)}},
      {"one minute", "minutes", 1, [](Controls& c) { c.Feed(); }, "", {TimedOrder(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.DryRun = c.dry;
    Controls rig(p);
    if (c.setup) c.setup(rig);
    // Taken after the setup, because readings, plans and holds made there may signal changes of
    // their own.
    const uint64_t before = rig.agent.Changes();
    const base::Error err = rig.agent.StartTest(c.kind, c.minutes);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(rig.agent.Changes(), before + 1) << "a started test signals a change";
    } else {
      EXPECT_TRUE(err);
      // EXPECT_TRUE does not end the test when it fails, so this guard keeps an empty error out of
      // Refusal.
      if (err) {
        EXPECT_EQ(Refusal(err), c.want) << err.Text();
      }
      EXPECT_EQ(rig.agent.Changes(), before) << "a refusal changes nothing";
    }
    EXPECT_THAT(rig.Orders(), ElementsAreArray(c.orders));
  }
}

// The refusal has to come from the engine's phase: the last reading before StartTest no longer
// carries the on-battery flag, so a check of the flags alone would let the test start in the
// middle of a countdown.
TEST(StartTest, RefusedDuringTheEnginesCountdownEvenWhenTheReadingLooksFine) {
  protect::Policy p = QuietPolicy();
  // The first on-battery reading begins the outage and the second, 2 s later, reaches this limit,
  // which puts the engine in its grace phase.
  p.OnBatterySeconds = 2;
  Controls rig(p);
  rig.Feed(OnBattery());
  rig.Feed(OnBattery(), {}, 2s);
  ASSERT_EQ(rig.agent.View().Protection.Phase, "grace");
  // A stale reading leaves the engine counting down but takes the flags.
  R stale;
  stale.stale = true;
  rig.Feed(stale, {}, 1s);
  ASSERT_EQ(rig.agent.View().Protection.Phase, "grace");
  EXPECT_TRUE(base::Is(rig.agent.StartTest("quick", 0), ErrShutdownPlanned));
  EXPECT_THAT(rig.Orders(), IsEmpty());
}

TEST(CancelTest, Refusals) {
  // The dry run is checked before the link, as its row has had no reading. The last row shows that
  // a cancel needs no record in the agent: a test that the UPS reports by its flag is enough for
  // the order to go out.
  struct Case {
    const char* name;
    bool dry;
    std::function<void(Controls&)> setup;
    std::string want;
  } cases[] = {
      {"dry run without a UPS", true, nullptr, "dry_run"},
      {"no link", false, [](Controls& c) { c.Feed(Lost()); }, "not_connected"},
      {"no test", false, [](Controls& c) { c.Feed(); }, "not_testing"},
      {"a test the UPS runs on its own", false, [](Controls& c) { c.Feed(R{}, {.testing = true}); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.DryRun = c.dry;
    Controls rig(p);
    if (c.setup) c.setup(rig);
    // Cleared after the setup, so that the orders compared below can come from CancelTest alone.
    rig.trace.Clear();
    const base::Error err = rig.agent.CancelTest();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_THAT(rig.Orders(), ElementsAre(OrderLine(megatec::CancelTestRequest)));
    } else {
      EXPECT_EQ(Refusal(err), c.want) << err.Text();
      EXPECT_THAT(rig.Orders(), IsEmpty());
    }
  }
}

TEST(CancelTest, WorksDuringTheUpdateHold) {
  Controls rig;
  rig.Feed();
  ASSERT_FALSE(rig.agent.UpdateStarts("2.0.0"));
  rig.Feed(R{}, {.testing = true}, 2s);  // a test the UPS began on its own
  // The hold refuses new tests but lets a running one be stopped. Stopping it does not lift the
  // hold, as the StartTest that follows still gets ErrUpdating.
  EXPECT_FALSE(rig.agent.CancelTest());
  EXPECT_TRUE(base::Is(rig.agent.StartTest("quick", 0), ErrUpdating));
}

// A test may be marked as cancelled only once the UPS has taken the order. If the mark were set
// before the order and left there after a failure, the end event would carry ", cancelled" for a
// test that ran to its own end.
TEST(CancelTest, AFailedOrderLeavesTheTestRunning) {
  Controls rig;
  rig.Feed();
  ASSERT_FALSE(rig.agent.StartTest("quick", 0));
  rig.Feed(R{}, {.testing = true}, 2s);
  const base::Error broken = base::Error::New("transport: the request did not finish in time");
  rig.link->SetOnOrder([&](uint8_t) { return broken; });
  EXPECT_TRUE(base::Is(rig.agent.CancelTest(), broken));
  // Without a hook the orders go through again. The next reading has no test flag and ends the
  // record after 2 s + 2 s = 4 s.
  rig.link->SetOnOrder({});
  rig.Feed(R{}, {}, 2s);
  EXPECT_THAT(rig.Events({"battery_test_ended"}), ElementsAre("battery_test_ended quick, lowest 2.20 V per cell, 4 s"))
      << "not marked as cancelled";
}

// The quick test from its start to each way it can end, on a fake clock.
TEST(TestLife, EndingsOfAQuickTest) {
  // One reading: the clock moves on by `after`, then the agent handles r with the flags and cell
  // figure of x.
  struct Step {
    base::Duration after;
    R r;
    X x;
  };
  // In the first row the readings come 2, 22, 40 and 42 s after the start. The flag is gone in the
  // last one, so the test took 42 s, and 2.04 is the lowest figure seen. A test whose flag has not
  // shown yet is still waited for at exactly 12 s and given up at 13 s. A flag first seen at 12 s
  // counts as reported, and that test ends normally at 26 s.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool cancel;  // after the first step
    // The text after "battery_test_ended ", or empty when the test must still be open after the
    // last step.
    std::string want;
  } cases[] = {
      {"reported for 40 s, then ran out",
       {{2s, R{}, {.testing = true, .cell = 2.1}},
        {20s, R{}, {.testing = true, .cell = 2.04}},
        {18s, R{}, {.testing = true, .cell = 2.07}},
        {2s, R{}, {.cell = 2.15}}},
       false,
       "quick, lowest 2.04 V per cell, 42 s"},
      {"never reported: still waiting at 12 s", {{4s, R{}, {}}, {4s, R{}, {}}, {4s, R{}, {}}}, false, ""},
      {"never reported: over 12 s",
       {{4s, R{}, {}}, {4s, R{}, {}}, {4s, R{}, {}}, {1s, R{}, {}}},
       false,
       "quick, lowest 2.20 V per cell, 13 s, never reported by the UPS"},
      {"reported late, within 12 s",
       {{6s, R{}, {}}, {6s, R{}, {.testing = true}}, {14s, R{}, {}}},
       false,
       "quick, lowest 2.20 V per cell, 26 s"},
      {"cancelled",
       {{2s, R{}, {.testing = true, .cell = 2.1}}, {2s, R{}, {.testing = true}}, {2s, R{}, {}}},
       true,
       "quick, lowest 2.10 V per cell, 6 s, cancelled"},
      {"interrupted by an outage, whatever else",
       {{2s, R{}, {.testing = true}}, {3s, OnBattery(), {.testing = true}}},
       false,
       "quick, lowest 2.20 V per cell, 5 s, interrupted by an outage"},
      {"stale and lost readings leave it alone",
       {{2s, R{}, {.testing = true}},
        {30s, Lost(), {}},
        {30s,
         [] {
           // The missing test flag in a stale reading must not count as the end of the test. The
           // time goes on all the same: 2 + 30 + 30 + 2 = 64 s.
           R r;
           r.stale = true;
           return r;
         }(),
         {}},
        {2s, R{}, {}}},
       false,
       "quick, lowest 2.20 V per cell, 64 s"},
      {"no cell figure: unknown",
       {{2s, R{}, {.testing = true, .cell = 0}}, {2s, R{}, {.cell = 0}}},
       false,
       "quick, lowest unknown V per cell, 4 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controls rig;
    // The reading before the start takes the cell figure of the first step. In the row without a
    // figure this keeps the default 2.2 out of every reading the agent gets, so nothing can turn
    // "unknown" into a number.
    const X first = c.steps.empty() ? X{} : c.steps[0].x;
    rig.Feed(R{}, {.cell = first.cell});
    const base::Time start = rig.clock.Now();
    ASSERT_FALSE(rig.agent.StartTest("quick", 0));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      rig.clock.Advance(s.after);
      // Built by hand and not with Feed, because Feed has no way to mark a field as unreported. A
      // cell of 0 means here that the UPS gave no figure, and the status has to say so, or it
      // would read as a battery at zero volts.
      monitor::Reading r = Reading(s.r, rig.clock.Now(), s.x);
      if (s.x.cell == 0) r.Snapshot.Status.Unreported = megatec::FieldBatteryVoltage;
      rig.agent.Handle(r);
      // The cancel does not close the record by itself. In its row the order goes out at 2 s, the
      // UPS still reports the test at 4 s, and the end is written at 6 s, when the flag is gone.
      if (i == 0 && c.cancel) {
        ASSERT_FALSE(rig.agent.CancelTest());
      }
    }
    std::vector<std::string> want = {"battery_test_started quick"};
    if (!c.want.empty()) want.push_back("battery_test_ended " + c.want);
    EXPECT_THAT(rig.Events({"battery_test_started", "battery_test_ended"}), ElementsAreArray(want));
    // Events gives texts without times, so the stamp is read from the raw events. The clock has
    // moved on since the start, and a stamp taken at a later reading would differ.
    const auto raw = rig.RawEvents();
    for (const auto& e : raw)
      if (e.Kind == "battery_test_started") {
        EXPECT_EQ(e.Time, start) << "stamped when the test was recorded";
      }
  }
}

// Here the simulator runs the test and sets the flag itself, so the agent's record is checked
// against a UPS that keeps its own time and not against readings made by hand.
TEST(TestLife, ATimedTestOfOneMinuteOverTheSimulator) {
  SimRig rig(QuietPolicy());
  rig.Poll();
  ASSERT_FALSE(rig.agent.StartTest("minutes", 1));
  // 32 polls of 2 s cover 64 s, a little more than the minute of the test. The polls fall on even
  // seconds, so one of them comes at exactly 60 s and the duration can be compared exactly.
  for (int i = 0; i < 32; ++i) rig.Poll(2s);
  // The lowest voltage comes from the simulator's battery and is left out of the comparison; the
  // start and the duration at the end are fixed.
  EXPECT_THAT(
      rig.Events({"battery_test_started", "battery_test_ended"}),
      ElementsAre("battery_test_started minutes 1", ::testing::StartsWith("battery_test_ended minutes, lowest ")));
  const auto ended = rig.Events({"battery_test_ended"});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_THAT(ended[0], ::testing::EndsWith(", 60 s"));
}

// The failed order must take its record back with it. ErrNoTest from CancelTest shows that no
// record is left, and the second StartTest, which would otherwise be refused with ErrTestRunning,
// goes through.
TEST(TestOrder, AFailedOrderLeavesNoRecordAndNoEvent) {
  Controls rig;
  rig.Feed();
  const base::Error broken = base::Error::New("transport: the request did not finish in time");
  rig.link->SetOnOrder([&](uint8_t) { return broken; });
  const base::Error err = rig.agent.StartTest("quick", 0);
  // The caller gets the transport's own error, still to be found with Is; the code ups_error is
  // made from it afterwards.
  EXPECT_TRUE(base::Is(err, broken));
  EXPECT_EQ(Refusal(err), "ups_error");
  rig.link->SetOnOrder({});
  EXPECT_TRUE(base::Is(rig.agent.CancelTest(), ErrNoTest));
  EXPECT_FALSE(rig.agent.StartTest("quick", 0)) << "nothing left behind";
  EXPECT_THAT(rig.Events({"battery_test_started", "battery_test_ended"}), ElementsAre("battery_test_started quick"));
}

// ---- Planned shutdowns.

TEST(PlanShutdown, Refusals) {
  // A restore time needs a UPS that can be reached, since the output has to be cut; with 0 the
  // plan goes ahead without a link. The accepted range ends at 9999: 10000 and -1 are refused with
  // a text that has no code of its own.
  struct Case {
    const char* name;
    int64_t restore;
    std::function<void(Controls&)> setup;
    std::string want;  // a code, "" for a plan, or an error text for ups_error
  } cases[] = {
      {"restore without a link", 10, nullptr, "not_connected"},
      {"no restore needs no UPS", 0, nullptr, ""},
      {"restore 10000", 10000, [](Controls& c) { c.Feed(); }, "agent: restore time 10000 out of range"},
      {"restore -1", -1, [](Controls& c) { c.Feed(); }, "agent: restore time -1 out of range"},
      {"restore 9999", 9999, [](Controls& c) { c.Feed(); }, ""},
      {"twice", 0,
       [](Controls& c) {
         c.Feed();
         ASSERT_FALSE(c.agent.PlanShutdown("manual", 0));
       },
       "planned"},
      {"during the engine's countdown", 0,
       [](Controls& c) {
         // The limit is changed on the running agent, because all rows share a rig with the quiet
         // policy. After 2 s on battery both "planned" and "on_battery" would fit, and the row
         // shows that the countdown is the one reported.
         protect::Policy p = QuietPolicy();
         p.OnBatterySeconds = 2;
         testing::Change(c.agent, [&](Settings& set) { set.Policy = p; });
         c.Feed(OnBattery());
         c.Feed(OnBattery(), {}, 2s);
       },
       "planned"},
      {"on battery", 0, [](Controls& c) { c.Feed(OnBattery()); }, "on_battery"},
      {"on battery but the link is down: no UPS is asked", 0,
       [](Controls& c) {
         // The outage was the last thing the UPS told, but with the link lost and no restore time
         // asked for, the plan is accepted.
         c.Feed(OnBattery());
         c.Feed(Lost(), {}, 2s);
       },
       ""},
      {"our test runs", 0,
       [](Controls& c) {
         c.Feed();
         ASSERT_FALSE(c.agent.StartTest("quick", 0));
       },
       "testing"},
      {"the UPS tests", 0, [](Controls& c) { c.Feed(R{}, {.testing = true}); }, "testing"},
      {"update hold", 0, [](Controls& c) { ASSERT_FALSE(c.agent.UpdateStarts("2.0.0")); }, "updating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Controls rig;
    if (c.setup) c.setup(rig);
    // Taken after the setup. Unlike StartTest, which signals nothing when it refuses, PlanShutdown
    // raises the count by one in both cases.
    const uint64_t before = rig.agent.Changes();
    const base::Error err = rig.agent.PlanShutdown("manual", c.restore);
    EXPECT_EQ(rig.agent.Changes(), before + 1) << "signalled also when refused";
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(rig.agent.View().Protection.Phase, "grace");
    } else if (c.want.find(' ') != std::string::npos) {
      // The codes contain no space, so a `want` with a space in it is the full text of an error,
      // and its code must then be ups_error.
      EXPECT_EQ(err.Text(), c.want);
      EXPECT_EQ(Refusal(err), "ups_error");
    } else {
      EXPECT_EQ(Refusal(err), c.want) << err.Text();
    }
  }
}

TEST(PlanShutdown, CountdownThenTheActionWithAndWithoutTheOutputCut) {
  // The restore time alone decides on the cut. The first row has CutOutput set in the policy and
  // no restore time, and no order goes out; the second has it the other way round, and the order
  // is sent before the "down" and "act" steps, while the program can still reach the UPS.
  struct Case {
    const char* name;
    int64_t restore;
    protect::Action policyAction;
    bool cutOutput;  // the policy's own cut does not count for a plan
    std::vector<std::string> want;
  } cases[] = {
      {"no restore time: the output stays on",
       0,
       "hibernate",
       true,
       {"post countdown", "warn manual 60 hibernate", "down", "act hibernate"}},
      {"restore time: the output is cut first",
       30,
       "shutdown",
       false,
       {"post countdown", "warn manual 60 shutdown", CutOrder(2, 30), "down", "act shutdown"}},
      {"action none plans a shutdown",
       0,
       "none",
       false,
       {"post countdown", "warn manual 60 shutdown", "down", "act shutdown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.Action = c.policyAction;
    p.CutOutput = c.cutOutput;
    p.Enabled = false;  // a planned shutdown works with protection off
    Controls rig(p);
    rig.Feed();
    const base::Time start = rig.clock.Now();
    ASSERT_FALSE(rig.agent.PlanShutdown("manual", c.restore));
    // The plan is in the grace phase as soon as PlanShutdown returns, with no reading in between,
    // and its deadline counts from the moment of the call.
    const auto view = rig.agent.View().Protection;
    EXPECT_EQ(view.Phase, "grace");
    EXPECT_EQ(view.Reason, "manual");
    EXPECT_EQ(view.Deadline, start.Add(60s));

    // The two readings stand on both sides of the deadline: at 59 s nothing may happen, at exactly
    // 60 s the action runs.
    rig.Feed(R{}, {}, 59s);
    EXPECT_THAT(Only(rig.trace.Lines(), {"act"}), IsEmpty()) << "a second early";
    rig.Feed(R{}, {}, 1s);
    std::vector<std::string> steps = Only(rig.trace.Lines(), {"post", "warn", "ups order", "down", "act"});
    // The "down" line ends in the time of the action, which a row cannot know beforehand. It is
    // checked in full here against the clock, which has not moved since the last reading, and then
    // cut to one word so that the steps can be compared as a list.
    for (auto& line : steps)
      if (line.rfind("down ", 0) == 0) {
        EXPECT_EQ(line, "down " + (c.policyAction == "none" ? std::string("shutdown") : c.policyAction) + " " +
                            rig.clock.Now().RFC3339());
        line = "down";
      }
    EXPECT_THAT(steps, ElementsAreArray(c.want));

    // A policy whose action is "none" has nothing to plan with, so a plan falls back to "shutdown"
    // and the events and the notice name that action.
    const protect::Action action = c.policyAction == "none" ? "shutdown" : c.policyAction;
    std::vector<std::string> events = {"shutdown_warning " + action + " in 60 s (manual)"};
    if (c.restore > 0) events.push_back(base::Format("ups_output_cut off in 2 min, on again after %d min", c.restore));
    events.push_back("action_" + action + " manual");
    EXPECT_THAT(rig.Events({"shutdown_warning", "ups_output_cut", "action_shutdown", "action_hibernate"}),
                ElementsAreArray(events));

    auto countdown = rig.tell.Of(Kind::Countdown);
    ASSERT_EQ(countdown.size(), 1u);
    EXPECT_EQ(countdown[0].Reason, "manual");
    EXPECT_EQ(countdown[0].Seconds, 60);
    EXPECT_EQ(countdown[0].Action, action);
    // The notice tells of the cut ahead of time: 2 minutes with a restore time, 0 when the output
    // stays on.
    EXPECT_EQ(countdown[0].CutDelay, c.restore > 0 ? 2 : 0);
    EXPECT_NE(rig.agent.View().Protection.Phase, "grace") << "the plan is gone";
  }
}

// Even without a grace time PlanShutdown does not act inside the call. It leaves the plan for the
// next reading, so the caller gets its answer before the shutdown begins.
TEST(PlanShutdown, GraceZeroActsAtTheNextReading) {
  protect::Policy p = QuietPolicy();
  p.GraceSeconds = 0;
  Controls rig(p);
  rig.Feed();
  ASSERT_FALSE(rig.agent.PlanShutdown("manual", 0));
  EXPECT_THAT(Only(rig.trace.Lines(), {"act"}), IsEmpty());
  rig.Feed(R{}, {}, 2s);
  EXPECT_THAT(Only(rig.trace.Lines(), {"act"}), ElementsAre("act shutdown"));
}

TEST(PlanShutdown, AFailedActionIsNotRetried) {
  Controls rig;
  rig.host.failures = 5;
  rig.Feed();
  ASSERT_FALSE(rig.agent.PlanShutdown("manual", 0));
  rig.Feed(R{}, {}, 60s);
  // Three more readings over 45 s would give a retry its chance. A plan is dropped after one
  // attempt, so one event and one notice are all that may be there.
  for (int i = 0; i < 3; ++i) rig.Feed(R{}, {}, 15s);
  EXPECT_THAT(rig.Events({"shutdown_failed"}), ElementsAre("shutdown_failed shutdown: system said no"));
  EXPECT_EQ(rig.tell.Of(Kind::ActionFailed).size(), 1u);
}

TEST(PlanShutdown, PostponeDropsThePlan) {
  Controls rig;
  rig.Feed();
  ASSERT_FALSE(rig.agent.PlanShutdown("manual", 0));
  EXPECT_TRUE(rig.agent.Postpone());
  // 70 s is past the 60 s deadline, so a plan that was still there would act at this reading.
  rig.Feed(R{}, {}, 70s);
  EXPECT_THAT(Only(rig.trace.Lines(), {"act"}), IsEmpty());
  EXPECT_THAT(rig.Events({"shutdown_cancelled"}), ElementsAre("shutdown_cancelled postponed"));
}

// ---- The schedule run, in a pinned local zone.

class Scheduled : public ::testing::Test {
 protected:
  // The schedule works in local time, so the zone is pinned before a test sets its clock. The
  // offset check fails at once on a machine without the zone's data, where the wall times would
  // silently mean something else. A fatal failure here skips the test body, but TearDown still
  // runs and puts the old zone back.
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

  // Gives every day of the week the same two times. An empty `on` means that there is no
  // switch-on, and so no restore time to work out.
  static schedule::Schedule Nightly(const std::string& off, const std::string& on) {
    schedule::Schedule s;
    s.Week.Enabled = true;
    for (auto& d : s.Week.Days) d = {off, on};
    return s;
  }
  // A test rule that repeats daily. The minutes matter for the kind "minutes"; the quick tests
  // pass 0.
  static schedule::Rule Test(const std::string& at, const std::string& kind, int64_t minutes) {
    schedule::Rule r;
    r.Enabled = true;
    r.Action = "test";
    r.Repeat = "daily";
    r.Time = at;
    r.Test = kind;
    r.Minutes = minutes;
    return r;
  }
  // A rig on the local clock at the given wall time of 2026-03-10.
  static std::unique_ptr<Controls> At(int hour, int min, int sec) {
    auto rig = std::make_unique<Controls>();
    // Set before the agent gets its first reading, so the schedule does not see this as a jump of
    // the clock. Local() must already give the pinned zone here.
    rig->clock.Set(base::Local().Date(2026, 3, 10, hour, min, sec));
    return rig;
  }
  std::optional<std::string> old_;
};

TEST_F(Scheduled, SwitchOffPlansTheRestoreMinutesUntilTheSwitchOn) {
  auto rig = At(21, 59, 58);
  testing::Change(rig->agent, [&](Settings& set) { set.Schedule = Nightly("22:00", "06:00"); });
  // This reading at 21:59:58 is needed: a step that is already past at the first reading is not
  // run, so the agent must have seen the time before 22:00.
  rig->Feed();
  rig->Feed(R{}, {}, 2s);  // 22:00:00
  ASSERT_EQ(rig->agent.View().Protection.Reason, "schedule");
  auto countdown = rig->tell.Of(Kind::Countdown);
  ASSERT_EQ(countdown.size(), 1u);
  EXPECT_EQ(countdown[0].CutDelay, 2);
  // The minute of grace ends at 22:01 and the cut comes 2 minutes after the order, which gives the
  // 22:03 below. From there it is 1 h 57 min to midnight and 6 h more, 477 minutes in all.
  rig->Feed(R{}, {}, 60s);
  // The output goes off at 22:03 and comes back at 06:00: 477 minutes.
  EXPECT_THAT(Only(rig->trace.Lines(), {"ups order", "act"}), ElementsAre(CutOrder(2, 477), "act shutdown"));
  EXPECT_THAT(rig->Events({"shutdown_warning", "ups_output_cut", "action_shutdown"}),
              ElementsAre("shutdown_warning shutdown in 60 s (schedule)",
                          "ups_output_cut off in 2 min, on again after 477 min", "action_shutdown schedule"));
}

TEST_F(Scheduled, SwitchOffWithoutASwitchOnCutsNothing) {
  auto rig = At(21, 59, 58);
  testing::Change(rig->agent, [&](Settings& set) { set.Schedule = Nightly("22:00", ""); });
  rig->Feed();
  rig->Feed(R{}, {}, 2s);
  rig->Feed(Lost(), {}, 60s);  // no UPS needed without a restore time
  EXPECT_THAT(Only(rig->trace.Lines(), {"ups order", "act"}), ElementsAre("act shutdown"));
  // With no restore time no cut was ever wanted, so the lost link must not be reported as a cut
  // that was skipped.
  EXPECT_THAT(rig->Events({"ups_output_cut_skipped"}), IsEmpty());
}

TEST_F(Scheduled, SkippedStepsLeaveAnEventAndALogLine) {
  struct Case {
    const char* name;
    schedule::Schedule s;
    std::function<void(Controls&)> setup;
    std::string event;
    std::string log;
  } cases[] = {
      {"a switch-off while a plan waits", Nightly("22:00", "06:00"),
       [](Controls& c) { ASSERT_FALSE(c.agent.PlanShutdown("manual", 0)); }, "schedule_skipped off: planned",
       "schedule: off at 22:00 was skipped: agent: a shutdown is already on its way"},
      {"an unverified test",
       [] {
         schedule::Schedule s;
         s.Special = {Test("22:00", "minutes", 5)};
         return s;
       }(),
       nullptr, "schedule_skipped test: unverified",
       "schedule: test at 22:00 was skipped: agent: this battery test has not been verified on a real UPS yet"},
      {"a test during the update hold",
       [] {
         schedule::Schedule s;
         s.Special = {Test("22:00", "quick", 0)};
         return s;
       }(),
       [](Controls& c) { ASSERT_FALSE(c.agent.UpdateStarts("2.0.0")); }, "schedule_skipped test: updating",
       "schedule: test at 22:00 was skipped: agent: an update is starting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(21, 59, 58);
    rig->Feed();
    // Runs before the schedule is set. With a step two seconds away UpdateRefused would answer
    // schedule_soon, while here the hold is in place before the agent knows of the step. A plan
    // made here has used 2 s of its 60 s when the step falls due, so it is still waiting.
    if (c.setup) c.setup(*rig);
    testing::Change(rig->agent, [&](Settings& set) { set.Schedule = c.s; });  // between two readings: still due
    rig->Feed(R{}, {}, 2s);
    EXPECT_THAT(rig->Events({"schedule_skipped"}), ElementsAre(c.event));
    EXPECT_TRUE(rig->Logged(c.log)) << c.log;
    // A skipped step is used up: the next reading, at 22:00:02, must neither try it again nor
    // write a second event.
    rig->Feed(R{}, {}, 2s);
    EXPECT_EQ(rig->Events({"schedule_skipped"}).size(), 1u) << "never retried";
  }
}

TEST_F(Scheduled, AScheduledTestIsSentFromThePipeline) {
  auto rig = At(21, 59, 58);
  schedule::Schedule s;
  s.Special = {Test("22:00", "quick", 0)};
  testing::Change(rig->agent, [&](Settings& set) { set.Schedule = s; });
  rig->Feed();
  rig->Feed(R{}, {}, 2s);
  // The order is already in the trace when Feed returns, so it was sent while the reading was
  // being handled.
  EXPECT_THAT(rig->Orders(), ElementsAre(OrderLine(megatec::Test10sRequest)));
  EXPECT_THAT(rig->Events({"battery_test_started"}), ElementsAre("battery_test_started quick, schedule"));
  // A scheduled test leaves the same kind of record as one started by hand, and blocks a second
  // test in the same way.
  EXPECT_TRUE(base::Is(rig->agent.StartTest("quick", 0), ErrTestRunning));
}

TEST_F(Scheduled, StepsAreNotMadeUpForAfterAStopOrAGap) {
  // The first row has its first reading at 22:01, a minute after the step. The second has readings
  // at 21:50 and 22:03, with the step inside the gap. In both the step is dropped without a
  // shutdown and without a schedule_skipped event, so a computer that wakes up late is not
  // switched off at once.
  struct Case {
    const char* name;
    std::vector<base::Duration> readings;  // from 21:50:00
  } cases[] = {
      {"the first reading after the start comes after the step", {11min}},
      {"a gap of over two minutes", {0s, 13min}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(21, 50, 0);
    testing::Change(rig->agent, [&](Settings& set) { set.Schedule = Nightly("22:00", "06:00"); });
    for (base::Duration d : c.readings) rig->Feed(R{}, {}, d);
    EXPECT_THAT(rig->Events({"shutdown_warning", "schedule_skipped"}), IsEmpty());
    EXPECT_EQ(rig->agent.View().Protection.Phase, "idle");
  }
}

// The wall clock set back over a step that has run, or forward onto it and
// back: the step runs once. Readings every 30 s, and the clock moves before
// some of them; then readings go on until 22:03 has passed again.
TEST_F(Scheduled, ClockStepsRunAStepOnce) {
  struct Move {
    base::Duration elapsed;
    base::Duration step;  // of the wall clock, before the reading
  };
  // In the second row the step runs at 22:00:00, then the clock goes from 22:01:00 back to
  // 21:58:30 and passes 22:00 again. In the fourth it jumps from 21:00:00 to 22:00:10, runs the
  // step, and returns to 21:00:30. The last row tests the opposite risk: after six seconds spent
  // 90 days ahead, the step at 22:00 must still run.
  struct Case {
    const char* name;
    int hour, min;  // the start
    std::vector<Move> moves;
  } cases[] = {
      {"none", 21, 59, {}},
      {"back a few minutes after it ran", 21, 59, {{30s, 0s}, {30s, 0s}, {30s, 0s}, {30s, -150s}}},
      {"back two hours after it ran", 21, 59, {{30s, 0s}, {30s, 0s}, {30s, -2h}}},
      {"forward onto it, then back", 20, 59, {{30s, 0s}, {30s, 1h + 10s}, {30s, -(1h + 10s)}}},
      {"forward by months for six seconds", 21, 59, {{30s, 0s}, {2s, 24h * 90}, {6s, -24h * 90}}},
  };
  schedule::Schedule s;
  s.Special = {Test("22:00", "quick", 0)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = At(c.hour, c.min, 0);
    testing::Change(rig->agent, [&](Settings& set) { set.Schedule = s; });
    rig->Feed();
    for (const Move& m : c.moves) {
      // Advance lets time pass and StepWall then shifts the wall clock alone, so the agent can
      // tell a clock that was set from time that went by.
      rig->clock.Advance(m.elapsed);
      rig->clock.StepWall(m.step);
      rig->Feed();
    }
    const base::Time after = base::Local().Date(2026, 3, 10, 22, 3, 0);
    while (rig->clock.Now().Before(after)) rig->Feed(R{}, {}, 30s);
    EXPECT_THAT(rig->Events({"battery_test_started", "schedule_skipped"}),
                ElementsAre("battery_test_started quick, schedule"));
    // The readings never show the test flag, so the record is given up at the first reading more
    // than 12 s after the start. A step that ran twice would therefore send a second order and not
    // be hidden behind a refusal.
    EXPECT_THAT(rig->Orders(), ElementsAre(OrderLine(megatec::Test10sRequest)));
  }
}

// ---- The update hold.

TEST_F(Scheduled, UpdateRefusals) {
  // An update needs neither a UPS nor real orders, so a lost link and a dry run do not stand in
  // its way, though both stop a battery test.
  struct Case {
    const char* name;
    std::function<void(Controls&)> setup;
    std::string want;
    bool dry = false;
  } cases[] = {
      {"nothing holds it", nullptr, ""},
      {"a lost link does not hold it", [](Controls& c) { c.Feed(Lost()); }, ""},
      {"a dry run does not hold it", [](Controls& c) { c.Feed(); }, "", true},
      {"a step in exactly 10 minutes",
       [](Controls& c) {
         // No reading is fed in this row or the next, so the time left until the step is measured
         // from the clock.
         schedule::Schedule s;
         s.Special = {Test("22:10", "quick", 0)};
         testing::Change(c.agent, [&](Settings& set) { set.Schedule = s; });
       },
       "schedule_soon"},
      {"a step in 10 minutes and 1 second",
       [](Controls& c) {
         schedule::Schedule s;
         s.Special = {Test("22:10", "quick", 0)};
         testing::Change(c.agent, [&](Settings& set) { set.Schedule = s; });
         // The clock goes back to 21:59:59, which puts the step 601 s away, one second outside the
         // limit that the row above meets exactly.
         c.clock.Advance(-1s);
       },
       ""},
      {"a plan waits",
       [](Controls& c) {
         c.Feed();
         ASSERT_FALSE(c.agent.PlanShutdown("manual", 0));
       },
       "planned"},
      {"the UPS output is going off", [](Controls& c) { c.Feed(R{}, {.cut = true}); }, "planned"},
      {"the engine's outage, link lost since",
       [](Controls& c) {
         // PlanShutdown accepts the same two readings, but an update is refused: the engine still
         // has its outage, and a lost link does not show that the power is back.
         c.Feed(OnBattery());
         c.Feed(Lost(), {}, 2s);
       },
       "on_battery"},
      {"a test", [](Controls& c) { c.Feed(R{}, {.testing = true}); }, "testing"},
      {"a hold", [](Controls& c) { ASSERT_FALSE(c.agent.UpdateStarts("2.0.0")); }, "updating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.DryRun = c.dry;
    Controls rig(p);
    rig.clock.Set(base::Local().Date(2026, 3, 10, 22, 0, 0));
    if (c.setup) c.setup(rig);
    const base::Error err = rig.agent.UpdateRefused();
    if (c.want.empty())
      EXPECT_FALSE(err) << err.Text();
    else
      EXPECT_EQ(Refusal(err), c.want) << err.Text();
  }
}

TEST(UpdateHold, HoldsTestsShutdownsAndUpdatesUntilItRunsOut) {
  Controls rig;
  rig.Feed();
  ASSERT_FALSE(rig.agent.UpdateStarts("2.0.0"));
  EXPECT_TRUE(base::Is(rig.agent.UpdateStarts("2.0.1"), ErrUpdating));
  EXPECT_TRUE(base::Is(rig.agent.StartTest("quick", 0), ErrUpdating));
  EXPECT_TRUE(base::Is(rig.agent.PlanShutdown("manual", 0), ErrUpdating));
  // The hold lasts 180 s from UpdateStarts. At 179 s it is still in force and no failure is
  // written; the reading one second later ends it.
  rig.Feed(R{}, {}, 179s);
  EXPECT_THAT(rig.Events({"update_started", "update_failed"}), ElementsAre("update_started 2.0.0"));

  rig.Feed(R{}, {}, 1s);
  EXPECT_THAT(rig.Events({"update_started", "update_failed"}),
              ElementsAre("update_started 2.0.0", "update_failed 2.0.0: service_running"));
  EXPECT_FALSE(rig.agent.UpdateRefused());
  // The hold ends once: readings long after it must not write the failure again.
  rig.Feed(R{}, {}, 200s);
  EXPECT_EQ(rig.Events({"update_failed"}).size(), 1u);
}

TEST(UpdateHold, ASilentTickEndsItWithAChange) {
  Controls rig;
  rig.Feed();
  ASSERT_FALSE(rig.agent.UpdateStarts("2.0.0"));
  // Time passes without a reading, so Handle gets no chance to end the hold. CheckSilence has to
  // do it, and must signal the change itself so that those who watch the agent learn of it.
  rig.clock.Advance(180s);
  const uint64_t before = rig.agent.Changes();
  rig.agent.CheckSilence(200s);  // not silent for that long: only the hold ends
  EXPECT_EQ(rig.agent.Changes(), before + 1);
  EXPECT_THAT(rig.Events({"update_failed"}), ElementsAre("update_failed 2.0.0: service_running"));
}

TEST(UpdateHold, ALaunchFailureEndsItWithoutAnEvent) {
  Controls rig;
  rig.Feed();
  ASSERT_FALSE(rig.agent.UpdateStarts("2.0.0"));
  // Ends the hold at once, and both an update and a test are allowed again without waiting for the
  // 180 s.
  rig.agent.UpdateLaunchFailed();
  EXPECT_FALSE(rig.agent.UpdateRefused());
  EXPECT_FALSE(rig.agent.StartTest("quick", 0));
  // Goes past the time at which the hold would have run out, to show that no update_failed follows
  // for a launch that was already reported as failed.
  rig.Feed(R{}, {}, 200s);
  EXPECT_THAT(rig.Events({"update_started", "update_failed"}), ElementsAre("update_started 2.0.0"));
}

}  // namespace
}  // namespace orvane::agent
