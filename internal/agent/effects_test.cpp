// The shutdown path: the order of the last steps, the pre-shutdown program and
// the power-back check, the dry run, failed actions and their retries, the
// return from hibernation, the output cut's refusals, postponing, cancel
// reasons and the beeper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <stdexcept>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using testing::CutOrder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Only;
using testing::QuietPolicy;
using testing::R;
using testing::Rig;
using testing::SimRig;

// Counts down 2 s into an outage and acts at once, cutting the UPS output
// after 2 minutes and restoring it 1 minute later.
protect::Policy FastPolicy() {
  protect::Policy p = QuietPolicy();
  p.OnBatterySeconds = 2;
  p.GraceSeconds = 0;
  p.CutOutput = true;
  p.CutDelayMinutes = 2;
  p.RestoreMinutes = 1;
  return p;
}

R OnBattery(bool low = false) {
  R r;
  r.onBattery = true;
  r.low = low;
  return r;
}

// Both marks are set, link lost and stale, so the reading carries no usable power state.
R Lost() {
  R r;
  r.link = monitor::Link::Lost;
  r.error = "transport: no supported UPS is connected";
  r.stale = true;
  return r;
}

// The words by which Only picks the shutdown steps out of the trace. "cancel" is among them so
// that an unexpected withdrawal would break the comparison.
const std::vector<std::string> kSteps = {"post", "warn", "hook", "ups order", "down", "act", "cancel"};

// Mains, then an outage that reaches the end of the countdown at the third
// poll.
void Outage(SimRig& rig) {
  // The outage counts from the second poll, the first to see it. The third poll comes 2 s later
  // and so meets FastPolicy's limit of 2 s.
  rig.Poll();
  rig.sim->SetMains(false);
  rig.Poll(2s);
  rig.Poll(2s);
}

// With no grace time, the warning, the cut and the action come out of one reading, and the program
// must run between the warning and the cut order.
TEST(ShutdownPath, GraceZeroWarnsRunsTheProgramCutsAndActsInOneReading) {
  SimRig rig(FastPolicy());
  std::vector<base::Duration> limits;
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&](base::Duration limit) {
      limits.push_back(limit);
      rig.trace.Add("hook");
      return std::string("ok, 0 s");
    };
  });
  Outage(rig);
  // The clock has not moved since the last poll, so this is also the time in the down mark.
  const base::Time t = rig.clock.Now();
  EXPECT_THAT(Only(rig.trace.Lines(), kSteps),
              ElementsAre("post countdown", "warn on_battery_timeout 0 shutdown", "hook", CutOrder(2, 1),
                          "down shutdown " + t.RFC3339(), "act shutdown"));
  // A timeout on battery passes zero as the limit; the ten seconds belong to the low-battery
  // reason.
  EXPECT_THAT(limits, ElementsAre(base::Duration::zero()));
  EXPECT_THAT(rig.Events({"shutdown_warning", "hook_ran", "ups_output_cut", "action_shutdown"}),
              ElementsAre("shutdown_warning shutdown in 0 s (on_battery_timeout)", "hook_ran ok, 0 s",
                          "ups_output_cut off in 2 min, on again after 1 min", "action_shutdown on_battery_timeout"));
  EXPECT_EQ(rig.agent.View().Protection.Phase, "done");
}

TEST(ShutdownPath, ALowBatteryGivesTheProgramTenSeconds) {
  protect::Policy p = QuietPolicy();
  p.OnLowBattery = true;
  p.GraceSeconds = 0;
  Rig rig(p);
  std::vector<base::Duration> limits;
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&](base::Duration limit) {
      limits.push_back(limit);
      // An empty outcome means that nothing was run, yet the limit was still handed over and the
      // action must follow.
      return std::string();
    };
  });
  rig.Read(R{});
  rig.Read(OnBattery(true), 2s);
  rig.Read(OnBattery(true), 2s);
  EXPECT_THAT(limits, ElementsAre(base::Duration(10s)));
  EXPECT_TRUE(rig.trace.Has("act shutdown"));
}

// Any outcome with text counts as a run, even a failure or a refusal, because what matters is that
// time may have passed. Only the empty outcome skips the power check.
TEST(ShutdownPath, PowerBackDuringTheProgram) {
  struct Case {
    const char* name;
    std::string outcome;
    bool checked;  // the program counts as run, so power back calls the action off
  } cases[] = {
      {"the program ran", "ok, 3 s", true},
      {"the program failed", "failed, 1 s", true},
      {"the program's file was refused", "refused", true},
      {"no program configured", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig(FastPolicy());
    rig.Rebuild([&](Options& o) {
      o.BeforeShutdown = [&](base::Duration) {
        // Mains returns while the program runs, and the monitor sees it.
        rig.sim->SetMains(true);
        rig.clock.Advance(3s);
        // The new reading is not handed to the agent. It can find it only by asking the monitor
        // for the current one after the program, which is the check under test.
        rig.mon->Step();
        return c.outcome;
      };
    });
    Outage(rig);

    const std::vector<std::string> events =
        rig.Events({"hook_ran", "shutdown_cancelled", "mains_restored", "ups_output_cut", "action_shutdown"});
    if (c.checked) {
      // The cancellation has no reason text, the sign of returned power, and comes before the
      // mains event.
      EXPECT_THAT(events, ElementsAre("hook_ran " + c.outcome, "shutdown_cancelled", "mains_restored"));
      EXPECT_THAT(rig.trace.Lines(), Not(Contains("act shutdown")));
      EXPECT_THAT(rig.trace.Lines(), Not(Contains(CutOrder(2, 1))));
      // The down mark is set in act(), which a called-off shutdown never reaches.
      EXPECT_THAT(rig.tell.Downs(), IsEmpty());
      auto restored = rig.tell.Of(Kind::Restored);
      ASSERT_EQ(restored.size(), 1u);
      EXPECT_TRUE(restored[0].Cancelled);
      EXPECT_TRUE(rig.trace.Has("cancel")) << "the desktops are told";
      EXPECT_EQ(rig.agent.View().Protection.Phase, "idle");
      // The hook's event carries the time the program started.
      for (const store::Event& e : rig.RawEvents())
        if (e.Kind == "hook_ran") {
          EXPECT_EQ(e.Time, rig.clock.Now().Add(-3s));
        }
    } else {
      // Without a program there is no second look at the power, so the cut and the action go ahead
      // although mains is back.
      EXPECT_THAT(events, ElementsAre("ups_output_cut off in 2 min, on again after 1 min",
                                      "action_shutdown on_battery_timeout"));
      EXPECT_TRUE(rig.trace.Has("act shutdown"));
    }
  }
}

// The events and notices still appear in a dry run, but marked, while the program, the host and
// the UPS stay untouched.
TEST(ShutdownPath, DryRunOnlyWritesLogLinesAndMarksTheNotices) {
  protect::Policy p = FastPolicy();
  p.DryRun = true;
  // Switched on so that the desktop notice has a chance to reach the real host; the trace below
  // shows that it does not.
  p.OutageNotice = true;
  SimRig rig(p);
  bool ran = false;
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&](base::Duration) {
      ran = true;
      return std::string("ok, 0 s");
    };
  });
  Outage(rig);

  EXPECT_FALSE(ran);
  EXPECT_THAT(Only(rig.trace.Lines(), {"warn", "hook", "ups order", "down", "act", "notice"}), IsEmpty())
      << "neither the real actions nor the UPS were touched";
  EXPECT_THAT(rig.Events({"hook_ran", "ups_output_cut", "action_shutdown"}),
              ElementsAre("ups_output_cut off in 2 min, on again after 1 min (dry-run)",
                          "action_shutdown on_battery_timeout (dry-run)"));
  EXPECT_TRUE(rig.Logged("dry-run: would order the UPS to cut its output in 2 min and restore it 1 min later"));
  EXPECT_TRUE(rig.Logged("dry-run: would warn the user: shutdown in 0 s (on_battery_timeout)"));
  EXPECT_TRUE(rig.Logged("dry-run: would now shutdown this computer"));
  ASSERT_THAT(rig.tell.Notices(), Not(IsEmpty()));
  for (const Notice& n : rig.tell.Notices()) EXPECT_TRUE(n.DryRun) << KindText(n.Kind);
}

TEST(ShutdownPath, FailedActionsAreRetriedTenTimesInAll) {
  struct Case {
    const char* name;
    bool cut;
  } cases[] = {{"with the output cut ordered", true}, {"without an output cut", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = FastPolicy();
    p.CutOutput = c.cut;
    SimRig rig(p);
    // More failures than the ten tries can use up, so no try succeeds.
    rig.host.failures = 100;
    int programs = 0;
    rig.Rebuild([&](Options& o) {
      o.BeforeShutdown = [&](base::Duration) {
        ++programs;
        return std::string("ok, 0 s");
      };
    });
    Outage(rig);

    // The text of the first failure and of each later one that still has a try left.
    const std::string first = "shutdown_failed shutdown: system said no, again in 15 s";
    EXPECT_THAT(rig.Events({"shutdown_failed"}), ElementsAre(first));
    EXPECT_EQ(rig.tell.Of(Kind::ActionFailed).size(), 1u);
    EXPECT_EQ(rig.tell.Of(Kind::ActionFailed)[0].Action, "shutdown");
    // The warning is given in seconds: a cut delay of 2 minutes becomes 120. Without an ordered
    // cut there is nothing to warn of.
    EXPECT_EQ(rig.trace.Has("warn ups_output_cut 120 shutdown"), c.cut);
    // The mark set before the call is cleared after the failure, as the computer stays up.
    EXPECT_THAT(rig.tell.Downs(), ElementsAre("down shutdown " + rig.clock.Now().RFC3339(), "down cleared"));

    // One second short of the retry; the next poll brings the total to 15 s and the second try.
    rig.Poll(14s);
    EXPECT_EQ(rig.Events({"shutdown_failed"}).size(), 1u) << "not before 15 s";
    rig.Poll(1s);
    // Two tries are done by now. Eight of these polls use up tries three to ten, and the last four
    // show that no eleventh follows.
    for (int i = 0; i < 12; ++i) rig.Poll(15s);

    // Nine failures announce another try and the tenth gives up, which makes ten in all.
    std::vector<std::string> want(9, first);
    want.push_back("shutdown_failed shutdown: system said no, given up after 10 tries");
    EXPECT_THAT(rig.Events({"shutdown_failed"}), ElementsAreArray(want));
    EXPECT_EQ(Only(rig.trace.Lines(), {"act"}).size(), 10u);
    EXPECT_EQ(rig.tell.Of(Kind::ActionFailed).size(), 1u) << "the recipients are told once";
    EXPECT_EQ(Only(rig.trace.Lines(), {"warn ups_output_cut"}).size(), c.cut ? 1u : 0u);
    // The retries repeat the action alone; the UPS gets its cut order once.
    EXPECT_EQ(Only(rig.trace.Lines(), {CutOrder(2, 1)}).size(), c.cut ? 1u : 0u);
    // Ten tries with one set and one clear each make 20 lines.
    EXPECT_EQ(rig.tell.Downs().size(), 20u) << "every try sets and clears the mark";
    EXPECT_EQ(programs, 1) << "a retry does not run the program again";
  }
}

// Hibernation 2 s into an outage, with no warning time.
protect::Policy HibernateAtOnce() {
  protect::Policy p = QuietPolicy();
  p.OnBatterySeconds = 2;
  p.GraceSeconds = 0;
  p.Action = protect::kHibernate;
  return p;
}

// The readings until the action is ordered, which takes host.takes.
void OrderTheAction(Rig& rig) {
  // With a limit of 2 s the third reading orders the action, and the fake host's call then takes
  // up the time set in takes.
  rig.Read(R{});
  rig.Read(OnBattery(), 2s);
  rig.Read(OnBattery(), 2s);
}

// Tests both sides of the 60 s limit: at 59 s the call was merely slow, at exactly 60 s the
// computer was away.
TEST(ShutdownPath, AnActionThatTookAMinuteWasAHibernation) {
  struct Case {
    base::Duration takes;
    bool away;
  } cases[] = {{59s, false}, {60s, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.takes.count());
    Rig rig(HibernateAtOnce());
    rig.host.takes = c.takes;
    OrderTheAction(rig);
    // The clock now stands at the end of the call, so taking off its length gives the time of the
    // order.
    const base::Time ordered = rig.clock.Now().Add(-c.takes);

    auto back = rig.tell.Of(Kind::Back);
    if (!c.away) {
      // A slow call that succeeded keeps its mark, since the computer is still expected to go
      // down.
      EXPECT_THAT(rig.tell.Downs(), ElementsAre("down hibernate " + ordered.RFC3339()));
      EXPECT_THAT(back, IsEmpty());
      // The next call would be quick, so a second "act" line could only come from the action being
      // ordered again.
      rig.host.takes = {};
      rig.Read(OnBattery(), 2s);
      EXPECT_EQ(Only(rig.trace.Lines(), {"act"}).size(), 1u) << "the action stands";
      continue;
    }
    EXPECT_THAT(rig.tell.Downs(), ElementsAre("down hibernate " + ordered.RFC3339(), "down cleared"));
    ASSERT_EQ(back.size(), 1u);
    // The notice spans the absence: Since is when the action was ordered, Time is when the call
    // came back.
    EXPECT_EQ(back[0].Since, ordered);
    EXPECT_EQ(back[0].Time, rig.clock.Now());
    EXPECT_EQ(back[0].Action, "hibernate");
    // The outage goes on: the next fresh reading lets protection start
    // again, and with no warning time it acts again at once.
    rig.host.takes = {};
    rig.Read(OnBattery(), 2s);
    EXPECT_EQ(Only(rig.trace.Lines(), {"act"}).size(), 2u);
    // Each round has its own warning, so the second action came from a new start of protection and
    // not from a retry.
    EXPECT_THAT(rig.Events({"shutdown_warning"}),
                ElementsAre("shutdown_warning hibernate in 0 s (on_battery_timeout)",
                            "shutdown_warning hibernate in 0 s (on_battery_timeout)"));
  }
}

// Away by the wall clock (the monotonic clock stops while Linux sleeps) or
// by elapsed time (Windows counts the time asleep, and the wall clock may
// have been set back meanwhile): either way the computer was away. A short
// call during which the clock was set is not.
TEST(ShutdownPath, AwayByEitherClockWasAHibernation) {
  // The two clocks are moved apart here: takes is time that really passes, steps is a jump of the
  // wall clock alone.
  struct Case {
    const char* name;
    base::Duration takes;  // elapsed during the call
    base::Duration steps;  // the wall clock set during the call
    bool away;
  } cases[] = {
      {"an hour on the wall clock alone", 0s, 1h, true},
      {"59 s on the wall clock alone", 0s, 59s, false},
      {"60 s on the wall clock alone", 0s, 60s, true},
      {"two hours elapsed, the clock set back three", 2h, -3h, true},
      {"one second, the clock set back two hours", 1s, -2h, false},
      {"one second, the clock set on 58 s", 1s, 58s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(HibernateAtOnce());
    rig.host.takes = c.takes;
    rig.host.steps = c.steps;
    OrderTheAction(rig);
    // An absence shows in two ways: a Back notice, and a second Down call that clears the mark.
    EXPECT_EQ(rig.tell.Of(Kind::Back).size(), c.away ? 1u : 0u);
    EXPECT_EQ(rig.tell.Downs().size(), c.away ? 2u : 1u);
  }
}

// Each case blocks the cut for a different cause, and each must still end in the shutdown itself.
TEST(ShutdownPath, TheOutputCutIsSkippedWithoutALinkOrOnALowBattery) {
  protect::Policy lowPolicy = QuietPolicy();
  lowPolicy.OnLowBattery = true;
  lowPolicy.GraceSeconds = 0;
  lowPolicy.CutOutput = true;
  protect::Policy lostPolicy = lowPolicy;  // only a low battery triggers: a lost link counts down after 120 s

  struct Case {
    const char* name;
    protect::Policy policy;
    std::function<void(SimRig&)> run;
    std::string detail;
  } cases[] = {
      {"low battery", lowPolicy,
       [](SimRig& rig) {
         rig.Rebuild([&](Options& o) { o.Monitor = nullptr; });  // the current reading is the agent's own
         rig.Read(R{});
         for (int i = 0; i < 2; ++i) rig.Read(OnBattery(true), 2s);
       },
       "battery_low"},
      {"link down", lostPolicy,
       [](SimRig& rig) {
         // Without a monitor the agent goes by the readings given here, so the lost link is what
         // the cut check sees.
         rig.Rebuild([&](Options& o) { o.Monitor = nullptr; });
         rig.Read(R{});
         rig.Read(OnBattery(), 2s);
         // The 160 s of lost link are well past the 120 s after which it counts down, and the
         // grace time is zero.
         for (int i = 0; i < 16; ++i) rig.Read(Lost(), 10s);
       },
       "link_lost"},
      {"silence while the monitor still shows the link up", lostPolicy,
       [](SimRig& rig) {
         rig.Poll();
         rig.sim->SetMains(false);
         rig.Poll(2s);
         for (int i = 0; i < 16; ++i) {
           // Time passes without a poll, so no reading reports the loss. After 160 s CheckSilence
           // alone has brought the shutdown about.
           rig.clock.Advance(10s);
           rig.agent.CheckSilence(2s);
         }
         // Shows that the link state alone would have let the cut through; the refusal must come
         // from the silence check.
         ASSERT_EQ(rig.mon->Current().Link, monitor::Link::OK);
       },
       "link_lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig(c.policy);
    c.run(rig);
    EXPECT_THAT(rig.Events({"ups_output_cut_skipped", "ups_output_cut"}),
                ElementsAre("ups_output_cut_skipped " + c.detail));
    EXPECT_THAT(Only(rig.trace.Lines(), {"ups order"}), IsEmpty());
    EXPECT_TRUE(rig.trace.Has("act shutdown")) << "the action goes on";
  }
}

TEST(ShutdownPath, AFailedCutOrderDoesNotStopTheAction) {
  SimRig rig(FastPolicy());
  // The order reaches the link and fails there, after the agent has already written the
  // ups_output_cut event.
  rig.link->SetOnOrder([](uint8_t) { return base::Error::New("transport: the request did not finish in time"); });
  Outage(rig);
  EXPECT_THAT(rig.Events({"ups_output_cut", "ups_output_cut_failed", "action_shutdown"}),
              ElementsAre("ups_output_cut off in 2 min, on again after 1 min",
                          "ups_output_cut_failed transport: the request did not finish in time",
                          "action_shutdown on_battery_timeout"));
  EXPECT_TRUE(rig.trace.Has("act shutdown"));
}

// With any other reason the mains may still be out, so the desktop countdown is not withdrawn and
// a Held notice gives the reason.
TEST(ShutdownPath, OnlyTheReturnOfPowerWithdrawsTheDesktopCountdown) {
  // The grace time is left as QuietPolicy has it, long enough for each case to end the countdown
  // before it runs out.
  protect::Policy timer = QuietPolicy();
  timer.OnBatterySeconds = 2;
  // With a low battery as the only trigger, the timer cannot start the countdown; the lost link
  // does.
  protect::Policy lost = QuietPolicy();
  lost.OnLowBattery = true;

  struct Case {
    const char* name;
    protect::Policy policy;
    std::function<void(Rig&)> end;
    std::string reason;  // empty: power came back
  } cases[] = {
      {"power back", timer, [](Rig& rig) { rig.Read(R{}, 2s); }, ""},
      {"protection switched off", timer,
       [](Rig& rig) {
         protect::Policy off = rig.agent.Applied().Policy;
         off.Enabled = false;
         testing::Change(rig.agent, [&](Settings& set) { set.Policy = off; });
         // The changed settings need a further reading, on battery still, so that the return of
         // power cannot be the cause.
         rig.Read(OnBattery(), 2s);
       },
       "protection_off"},
      {"postponed", timer, [](Rig& rig) { EXPECT_TRUE(rig.agent.Postpone()); }, "postponed"},
      {"link back", lost, [](Rig& rig) { rig.Read(OnBattery(), 2s); }, "link_back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.policy);
    rig.Read(R{});
    rig.Read(OnBattery(), 2s);
    // Thirteen readings make 130 s of lost link, past the 120 s limit. The other cases reach their
    // 2 s on battery with one more reading.
    if (c.reason == "link_back")
      for (int i = 0; i < 13; ++i) rig.Read(Lost(), 10s);
    else
      rig.Read(OnBattery(), 2s);
    // Makes sure that a countdown is running; otherwise there would be nothing to cancel and the
    // checks below would mean little.
    ASSERT_EQ(rig.agent.View().Protection.Phase, "grace");

    c.end(rig);
    EXPECT_THAT(rig.Events({"shutdown_cancelled"}),
                ElementsAre(c.reason.empty() ? "shutdown_cancelled" : "shutdown_cancelled " + c.reason));
    auto held = rig.tell.Of(Kind::Held);
    if (c.reason.empty()) {
      EXPECT_TRUE(rig.trace.Has("cancel"));
      EXPECT_THAT(held, IsEmpty());
      auto restored = rig.tell.Of(Kind::Restored);
      ASSERT_EQ(restored.size(), 1u);
      EXPECT_TRUE(restored[0].Cancelled);
      // The outage runs from the first reading on battery: 2 s to the second, and 2 s more to the
      // return of power.
      EXPECT_EQ(restored[0].Outage, base::Duration(4s));
    } else {
      EXPECT_FALSE(rig.trace.Has("cancel"));
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(held[0].Reason, c.reason);
    }
  }
}

TEST(ShutdownPath, TheDesktopMessageRepeatsButTheOutageNoticeDoesNot) {
  struct Case {
    const char* name;
    bool desktop;
    size_t messages;
  } cases[] = {{"desktop messages on", true, 3}, {"desktop messages off", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = QuietPolicy();
    p.OutageNotice = c.desktop;
    // The 130 s below leave room for a first message and two repeats, 60 s apart, which gives the
    // three expected.
    p.NoticeRepeatSeconds = 60;
    Rig rig(p);
    rig.Read(R{});
    rig.Read(OnBattery(), 1s);
    for (int i = 0; i < 13; ++i) rig.Read(OnBattery(), 10s);  // 130 s into the outage
    // Expected in both cases: the desktop setting does not govern the notice to the recipients.
    EXPECT_EQ(rig.tell.Of(Kind::Outage).size(), 1u);
    EXPECT_EQ(Only(rig.trace.Lines(), {"notice"}).size(), c.messages);
  }
}

// The delay must be 0 when the cut is off, even though the policy still holds 3 minutes.
TEST(ShutdownPath, CountdownNoticeCarriesTheCutDelay) {
  struct Case {
    bool cut;
    int64_t delay;
  } cases[] = {{true, 3}, {false, 0}};
  for (const Case& c : cases) {
    protect::Policy p = QuietPolicy();
    p.OnBatterySeconds = 2;
    p.CutOutput = c.cut;
    p.CutDelayMinutes = 3;
    Rig rig(p);
    rig.Read(R{});
    rig.Read(OnBattery(), 2s);
    rig.Read(OnBattery(), 2s);
    auto n = rig.tell.Of(Kind::Countdown);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].CutDelay, c.delay);
    EXPECT_EQ(n[0].Reason, "on_battery_timeout");
    EXPECT_EQ(n[0].Seconds, 60);
  }
}

TEST(ShutdownPath, TheViewShowsTheProgramUnderWay) {
  protect::Policy p = FastPolicy();
  // The grace time separates the warning from the program, so the program's start can be watched
  // in a poll of its own.
  p.GraceSeconds = 30;
  SimRig rig(p);
  std::optional<AgentView> during;
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&](base::Duration) {
      // Called from inside the program, this would hang if the agent still held its mutex.
      during = rig.agent.View();  // the agent's mutex is free meanwhile
      rig.agent.Note("settings_changed", "during the program");
      return std::string("ok, 0 s");
    };
  });
  Outage(rig);
  ASSERT_EQ(rig.agent.View().Protection.Phase, "grace");
  // Taken after the warning, so a higher count during the program can only come from the 30 s
  // poll.
  const uint64_t before = rig.agent.Changes();
  rig.Poll(30s);
  ASSERT_TRUE(during);
  // The engine has finished its part before the program starts, so the view already says done and
  // has no deadline.
  EXPECT_EQ(during->Protection.Phase, "done");
  EXPECT_EQ(during->Protection.Reason, "on_battery_timeout");
  EXPECT_FALSE(during->Protection.Deadline);
  EXPECT_GT(during->Changes, before) << "the program's start was announced";
  // The note comes first because hook_ran is written when the program returns, although it is
  // stamped with the start.
  EXPECT_THAT(rig.Events({"settings_changed", "hook_ran"}),
              ElementsAre("settings_changed during the program", "hook_ran ok, 0 s"));
}

TEST(ShutdownPath, AProgramThatThrowsGivesTheMutexBack) {
  SimRig rig(FastPolicy());
  bool thrown = false;  // the program throws once, then has nothing to tell
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&thrown](base::Duration) -> std::string {
      if (!std::exchange(thrown, true)) throw std::runtime_error("out of memory");
      return "";
    };
  });
  // The steps of Outage are spelled out, because the last one has to run inside EXPECT_THROW.
  rig.Poll();
  rig.sim->SetMains(false);
  rig.Poll(2s);
  rig.clock.Advance(2s);
  EXPECT_THROW(rig.agent.Handle(rig.mon->Step()), std::runtime_error);

  // The mutex is free again and the program is no longer shown as running.
  auto result = std::async(std::launch::async, [&] { return rig.agent.View(); });
  // View runs on another thread with a time limit, so a mutex still held shows as a failed wait.
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << "the agent's mutex was not given back";
  EXPECT_EQ(result.get().Protection.Reason, "on_battery_timeout");
  // A further reading must be handled as usual after the exception; the second call of the program
  // returns an empty outcome.
  rig.Poll(2s);
  EXPECT_EQ(rig.agent.View().Protection.Phase, "done");
}

TEST(Postpone, HoldsACountdown) {
  protect::Policy p = QuietPolicy();
  p.OnBatterySeconds = 2;
  Rig rig(p);
  rig.Read(R{});
  EXPECT_FALSE(rig.agent.Postpone()) << "nothing to hold";
  rig.Read(OnBattery(), 2s);
  rig.Read(OnBattery(), 2s);
  const uint64_t before = rig.agent.Changes();
  EXPECT_TRUE(rig.agent.Postpone());
  // The whole call counts as one change, although it writes an event and sends a notice too.
  EXPECT_EQ(rig.agent.Changes(), before + 1);
  protect::Protection got = rig.agent.View().Protection;
  EXPECT_EQ(got.Phase, "on_battery");
  // Names the trigger being held. The outage itself goes on, so the phase falls back to on_battery
  // and not to idle.
  EXPECT_EQ(got.Postponed, "timer");
  // The engine has no countdown left and no shutdown is planned, so nothing is dropped and no
  // second notice goes out.
  EXPECT_FALSE(rig.agent.Postpone()) << "already held";
  EXPECT_EQ(rig.tell.Of(Kind::Held).size(), 1u);
}

TEST(Beeper, Orders) {
  SimRig rig(QuietPolicy());
  // The trace line of a beeper order. The same order serves for on and off, as the UPS can only be
  // told to toggle.
  const std::string toggle = base::Format("ups order %d %d", megatec::kBeeperIndex, megatec::kRequestLength);
  EXPECT_TRUE(base::Is(rig.agent.SetBeeper(false), monitor::ErrNotConnected)) << "no reading yet";

  rig.Poll();
  ASSERT_TRUE(rig.agent.View().Reading.Snapshot.Status.Flags.BeeperOn);
  // SetBeeper returns an error, so EXPECT_FALSE here means success. Nothing may be sent, since a
  // toggle would switch the beeper off.
  EXPECT_FALSE(rig.agent.SetBeeper(true)) << "already on";
  EXPECT_THAT(Only(rig.trace.Lines(), {"ups order"}), IsEmpty());

  EXPECT_FALSE(rig.agent.SetBeeper(false));
  EXPECT_THAT(Only(rig.trace.Lines(), {"ups order"}), ElementsAre(toggle));
  rig.Poll(4s);
  // Four seconds after the order the request is refused; at five seconds, one poll later, it is
  // taken.
  EXPECT_TRUE(base::Is(rig.agent.SetBeeper(true), ErrBeeperPending));
  rig.Poll(1s);
  EXPECT_FALSE(rig.agent.View().Reading.Snapshot.Status.Flags.BeeperOn);
  EXPECT_FALSE(rig.agent.SetBeeper(true));
  EXPECT_EQ(Only(rig.trace.Lines(), {"ups order"}).size(), 2u);

  // A failed order leaves no trace: the next request is not pending.
  rig.Poll(10s);
  const base::Error broken = base::Error::New("transport: the request did not finish in time");
  rig.link->SetOnOrder([&](uint8_t) { return broken; });
  EXPECT_TRUE(base::Is(rig.agent.SetBeeper(false), broken));
  rig.link->SetOnOrder({});
  // The clock stands still between the two calls, so this passes only if the failure put the old
  // stamp back.
  EXPECT_FALSE(rig.agent.SetBeeper(false));

  rig.agent.Handle(testing::Make(Lost(), rig.clock.Now()));
  // The last order is now out of the pending time, which leaves the lost link as the reason for
  // the refusal.
  rig.clock.Advance(10s);
  EXPECT_TRUE(base::Is(rig.agent.SetBeeper(true), monitor::ErrNotConnected)) << "the link is down";
}

TEST(Beeper, ASecondChangeWhileTheFirstIsOnItsWayIsPending) {
  SimRig rig(QuietPolicy());
  rig.Poll();
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, release = false;
  // Holds the first order inside the link until release is set. The wait ends after 60 s at the
  // latest, so a failing test does not hang.
  rig.link->SetOnOrder([&](uint8_t) {
    std::unique_lock l(mu);
    arrived = true;
    cv.notify_all();
    cv.wait_for(l, 60s, [&] { return release; });
    return base::Error();
  });
  auto first = std::async(std::launch::async, [&] { return rig.agent.SetBeeper(false); });
  {
    std::unique_lock l(mu);
    // Once the order has arrived, the first call has set its stamp and released the agent's mutex.
    ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return arrived; }));
  }
  // The agent's mutex is free while the order is under way.
  auto second = std::async(std::launch::async, [&] { return rig.agent.SetBeeper(false); });
  // Only stored here and asserted after the release, so that the first order can finish even if
  // the second request got stuck.
  const bool answered = second.wait_for(60s) == std::future_status::ready;
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(answered) << "the second request waited for the first order";
  // No time has passed on the rig's clock, and the reading still shows the beeper on: only the
  // stamp stops a second toggle.
  EXPECT_TRUE(base::Is(second.get(), ErrBeeperPending));
  EXPECT_FALSE(first.get());
}

}  // namespace
}  // namespace orvane::agent
