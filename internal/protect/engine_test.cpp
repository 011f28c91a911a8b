/*
 * Drives the engine through scripted outages and checks, after each step, what it answered and
 * where it stands. At and Obs turn a second and a Read into the engine's input, Make and the small
 * builders after it form the expected effects, and Show turns effects into text so that a mismatch
 * is readable. Two tests are tables that RunCases plays, giving each case its own engine; the
 * others drive an engine themselves to test the limit on orders, the queries, a policy change and
 * a stepped wall clock. Steps within a case share one engine, so each step depends on those before
 * it.
 */
#include "internal/protect/engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/format.h"

namespace orvane::protect {
namespace {

// The origin of all times in the tables: a step at 300 means 300 s after this moment, and a step
// at -1 lies just before it.
const base::Time kStart = base::Time::FromUnix(1767225600);  // 2026-01-01T00:00:00Z

// Takes fractions so that a case can stand just before a limit and then on it, as with 359.9 and
// 360 for a countdown that ends at 360. The gaps of a tenth of a second or more are far wider than
// any rounding in the conversion from double.
base::Time At(double seconds) {
  return kStart.Add(std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds)));
}

// What one reading shows.
enum Read {
  Mains,     // link up, fresh, no utility failure
  Battery,   // link up, fresh, utility failure
  Low,       // link up, fresh, utility failure and battery low
  Lost,      // link down (such readings are stale)
  Stale,     // link up, stale, utility failure
  StaleLow,  // link up, stale, utility failure and battery low
};

// Builds a reading with the flags consistent with each other. Lost leaves OnBattery and LowBattery
// false, because both are defined only for a link that is up, so the engine must look at LinkUp
// and Stale before it takes a missing utility failure for mains power.
Observation Obs(double at, Read r) {
  Observation o;
  o.Now = At(at);
  o.LinkUp = r != Lost;
  // Lost is the one kind that is stale because the link is down; Stale and StaleLow keep the link
  // up, which lets the cases tell old data from a lost link.
  o.Stale = r == Lost || r == Stale || r == StaleLow;
  o.OnBattery = r == Battery || r == Low || r == Stale || r == StaleLow;
  o.LowBattery = r == Low || r == StaleLow;
  return o;
}

// The parameters follow the order of the fields in Effect, and their defaults are the empty and
// zero values a kind leaves in fields it does not use. The expected effect is therefore complete:
// if the engine fills a field that does not belong to the kind, the comparison fails.
Effect Make(std::string kind, std::string reason = "", int64_t seconds = 0, std::string action = "", bool again = false,
            int64_t delay = 0, int64_t restore = 0) {
  Effect e;
  e.Kind = kind;
  e.Reason = reason;
  e.Seconds = seconds;
  e.Action = action;
  e.Again = again;
  e.DelayMinutes = delay;
  e.RestoreMinutes = restore;
  return e;
}
Effect Started() { return Make(kOutageStarted); }
Effect Restored() { return Make(kMainsRestored); }
// The reason is empty when mains power ended the countdown or the ordered action. Otherwise it
// names the cause: kLinkBack, kProtectionOff or kPostponed.
Effect Cancelled(std::string reason) { return Make(kCancel, reason); }
// The seconds are those left until the action, not those since the outage began. At 10 s into an
// outage with the default policy that is 300 + 60 - 10 = 350. They are 0 when no time can be
// given, as when only a low battery could start the countdown.
Effect Noticed(int64_t seconds, std::string action, bool again = false) {
  return Make(kNotice, "", seconds, action, again);
}
// The seconds are the length of the countdown that starts now: 60 by default, at most 10 for a low
// battery, and 0 when the policy has no grace.
Effect Warned(std::string reason, int64_t seconds, std::string action = kShutdown) {
  return Make(kWarn, reason, seconds, action);
}
// The defaults 2 and 1 are the delays of the default policy, so a case that only switches
// CutOutput on can leave them out.
Effect Cut(std::string reason, int64_t delay = 2, int64_t restore = 1) {
  return Make(kCut, reason, 0, "", false, delay, restore);
}
// Again marks a retry after ActFailed. An action ordered anew after hibernation is not a retry and
// leaves it false.
Effect Acted(std::string reason, std::string action = kShutdown, bool again = false) {
  return Make(kAct, reason, 0, action, again);
}

// Writes every field of each effect, because the tests compare these strings in place of the
// effects. A field added to Effect has to be added here too, or a difference in it would go
// unnoticed. The size test leaves the separator out before the first effect, when the string holds
// only the bracket.
std::string Show(const std::vector<Effect>& effects) {
  std::string s = "[";
  for (const auto& e : effects) {
    if (s.size() > 1) s += ", ";
    s += base::Format("%s{%q %d %q again=%t cut=%d/%d}", e.Kind, e.Reason, e.Seconds, e.Action, e.Again, e.DelayMinutes,
                      e.RestoreMinutes);
  }
  return s + "]";
}

// Six of these call the engine method of the same name. SwitchOff has no such method: it sets a
// copy of the current policy with Enabled false.
enum Op { Observe, Postpone, CallOff, ActFailed, Resumed, SwitchOff, Tick };

// Both markers are negative, so neither can be mistaken for a due time, which in these tables
// always lies after the start.
constexpr double kUnchecked = -2;  // Step::next: not looked at
constexpr double kNever = -1;      // Step::next: NextAt has nothing

// One call on the engine and the state expected right after it. The read matters only to Observe
// and CallOff; the other operations carry one just to fill the place. For ActFailed, Resumed and
// SwitchOff, which yield no effects, want has to be empty, because it is compared after every
// operation.
struct Step {
  double at;
  Op op;
  Read read;
  std::vector<Effect> want;
  const char* phase;
  bool retry = false;        // ActFailed: the expected answer
  double next = kUnchecked;  // NextAt after the step, seconds from the start
};

// The policy function edits the default policy in place, so a case names only the settings it
// depends on.
struct Case {
  const char* name;
  std::function<void(Policy&)> policy;
  std::vector<Step> steps;
};

// Plays the steps in order on the engine it is given and never resets it. Postpone, Resumed and
// SwitchOff pass no time to the engine, so for them the second only labels the trace and shows
// where the step falls between readings.
void RunSteps(Engine& e, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(base::Format("step at %v s", s.at));
    std::vector<Effect> got;
    switch (s.op) {
      case Observe:
        got = e.Observe(Obs(s.at, s.read));
        break;
      case Postpone:
        got = e.Postpone();
        break;
      case CallOff:
        got = e.CallOff(Obs(s.at, s.read));
        break;
      case ActFailed:
        // The answer is a bool, not a list of effects, so it is checked here and got stays empty
        // for the common comparison below.
        EXPECT_EQ(e.ActFailed(At(s.at)), s.retry);
        break;
      case Resumed:
        e.Resumed();
        break;
      case Tick:
        got = e.Tick(At(s.at));
        break;
      // Policy() gives a const reference, so the change is made on a copy and handed back whole.
      // This alone changes no phase: a running countdown stays in grace until the next Observe or
      // Tick cancels it.
      case SwitchOff: {
        Policy p = e.Policy();
        p.Enabled = false;
        e.SetPolicy(p);
        break;
      }
    }
    // These are EXPECT checks, so a wrong step does not stop the case. As the engine carries its
    // state on, later failures may only follow from the first one; read the earliest trace first.
    EXPECT_EQ(Show(got), Show(s.want));
    EXPECT_EQ(e.Phase(), s.phase);
    if (s.next == kNever) {
      EXPECT_FALSE(e.NextAt().has_value());
    } else if (s.next != kUnchecked) {
      // Compares the optionals as a whole, so an engine with nothing to wait for fails the check
      // instead of being dereferenced while empty.
      EXPECT_EQ(e.NextAt(), std::optional<base::Time>(At(s.next)));
    }
  }
}

// Each case on an engine of its own, from the default policy as it changes it.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Policy and engine are made anew for each case, and the policy is edited before the engine
    // takes it, so no case can affect the next.
    Policy p = DefaultPolicy();
    c.policy(p);
    Engine e(p);
    RunSteps(e, c.steps);
  }
}

// Covers the phases and triggers when readings drive the engine. A low battery needs two fresh
// readings in a row, and its countdown never ends later than the one already running. Low readings
// at 310 and 312 move an end at 360 to 322. With a grace of 5 s, a countdown from 300 ends at 305;
// low readings at 301 and 302 would give 307, so 305 stands and no new warning comes, but the
// action then carries the low-battery reason.
TEST(Engine, Sequences) {
  // Leaves the default policy as it is. The expected values rest on its 300 s on battery, 60 s of
  // grace and shutdown as the action, which put the action 360 s after the outage began. If those
  // defaults change, the numbers in these cases have to change with them.
  const auto keep = [](Policy&) {};
  // What a postponement holds depends on the countdown it stops. After a timer countdown, a lost
  // link or a low battery can still start one; after a link-lost countdown, only a low battery
  // can; after a low-battery countdown, nothing can until mains returns. The link-lost wait also
  // begins again with the next linkless reading: postponed at 310 and read as lost at 312, it runs
  // out at 312 + 120 = 432, not 120 s after the link first went at 100.
  const std::vector<Case> cases = {
      {"on-battery timer, countdown, action, mains back",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {9.9, Observe, Battery, {}, kOnBattery},
           {10, Observe, Battery, {Noticed(350, kShutdown)}, kOnBattery},
           {11, Observe, Battery, {}, kOnBattery},
           {299.5, Observe, Battery, {}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {359.9, Observe, Battery, {}, kGrace},
           {360, Observe, Battery, {Acted(kOnBatteryTimeout)}, kDone},
           {361, Observe, Battery, {}, kDone},
           {400, Observe, Mains, {Restored()}, kIdle},
           {401, Observe, Mains, {}, kIdle},
       }},
      {"the first notice comes at the first reading 10 s in, with the seconds left then",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {12.7, Observe, Battery, {Noticed(347, kShutdown)}, kOnBattery},
       }},
      {"mains back during the countdown cancels it",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {310, Observe, Mains, {Cancelled(""), Restored()}, kIdle},
       }},
      {"grace 0 acts in the call that starts the countdown, cut first",
       [](Policy& p) {
         // With no grace, warning, cut and action come from one call at 300, in that order, and
         // the phase passes straight to done. The unusual delays 3 and 7 show that the cut takes
         // its values from the policy. No notice appears, although none was given before: a
         // countdown that starts takes its place.
         p.GraceSeconds = 0;
         p.CutOutput = true;
         p.CutDelayMinutes = 3;
         p.RestoreMinutes = 7;
       },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300,
            Observe,
            Battery,
            {Warned(kOnBatteryTimeout, 0), Cut(kOnBatteryTimeout, 3, 7), Acted(kOnBatteryTimeout)},
            kDone},
       }},
      {"hibernate is the action the effects carry",
       [](Policy& p) {
         // The short times put all stages close together: the notice at 10 tells 20 + 5 - 10 = 15
         // s, the countdown starts at 20 and the action follows at 25, each naming hibernation.
         p.Action = kHibernate;
         p.OnBatterySeconds = 20;
         p.GraceSeconds = 5;
       },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Battery, {Noticed(15, kHibernate)}, kOnBattery},
           {20, Observe, Battery, {Warned(kOnBatteryTimeout, 5, kHibernate)}, kGrace},
           {25, Observe, Battery, {Acted(kOnBatteryTimeout, kHibernate)}, kDone},
       }},
      {"low battery twice in a row starts a countdown of at most 10 s",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {2, Observe, Low, {}, kOnBattery},
           {4, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
           {13.9, Observe, Low, {}, kGrace},
           {14, Observe, Low, {Acted(kBatteryLow)}, kDone},
       }},
      {"low battery on the very first reading counts",
       keep,
       {
           {0, Observe, Low, {Started()}, kOnBattery},
           {2, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
       }},
      {"a lost link resets the low-battery count and keeps the phase",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {2, Observe, Low, {}, kOnBattery},
           {4, Observe, Lost, {}, kOnBattery},
           {6, Observe, Low, {}, kOnBattery},
           {8, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
       }},
      {"a stale reading with the link up neither counts nor resets",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {2, Observe, Low, {}, kOnBattery},
           {4, Observe, StaleLow, {}, kOnBattery},
           {5, Observe, Stale, {}, kOnBattery},
           {6, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
       }},
      {"a stale or linkless reading while idle starts nothing",
       keep,
       {
           {0, Observe, Lost, {}, kIdle},
           {2, Observe, Stale, {}, kIdle},
           {4, Observe, StaleLow, {}, kIdle},
       }},
      {"low battery brings a timer countdown forward with a new warning",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {310, Observe, Low, {}, kGrace},
           {312, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
           {321.9, Observe, Low, {}, kGrace},
           {322, Observe, Low, {Acted(kBatteryLow)}, kDone},
       }},
      {"a low battery that does not move the end earlier gives no new warning",
       [](Policy& p) { p.GraceSeconds = 5; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 5)}, kGrace},
           {301, Observe, Low, {}, kGrace},
           {302, Observe, Low, {}, kGrace},
           {305, Observe, Low, {Acted(kBatteryLow)}, kDone},
       }},
      {"with only the low battery as trigger the notice says the action with 0 s",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Battery, {Noticed(0, kShutdown)}, kOnBattery},
           {3600, Observe, Battery, {}, kOnBattery},
       }},
      {"the link lost for 120 s protects when only the low battery could; the link back cancels",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Battery, {Noticed(0, kShutdown)}, kOnBattery},
           {20, Observe, Lost, {}, kOnBattery},
           {139.9, Observe, Lost, {}, kOnBattery},
           {140, Observe, Lost, {Warned(kLinkLost, 60)}, kGrace},
           {150, Observe, Stale, {}, kGrace},
           {160, Observe, Battery, {Cancelled(kLinkBack)}, kOnBattery},
           {170, Observe, Battery, {}, kOnBattery},
       }},
      {"a link-lost countdown runs to the end when the link stays down",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {20, Observe, Lost, {Noticed(0, kShutdown)}, kOnBattery},
           {140, Observe, Lost, {Warned(kLinkLost, 60)}, kGrace},
           {200, Observe, Lost, {Acted(kLinkLost)}, kDone},
       }},
      {"a short interruption of the link starts no link-lost countdown",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {20, Observe, Lost, {Noticed(0, kShutdown)}, kOnBattery},
           {100, Observe, Battery, {}, kOnBattery},
           {101, Observe, Lost, {}, kOnBattery},
           {220, Observe, Lost, {}, kOnBattery},
           {221, Observe, Lost, {Warned(kLinkLost, 60)}, kGrace},
       }},
      {"the on-battery timer, when it applies, stands in for the link-lost countdown",
       [](Policy& p) { p.OnBatterySeconds = 600; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Lost, {Noticed(650, kShutdown)}, kOnBattery},
           {300, Observe, Lost, {}, kOnBattery},
           {600, Observe, Lost, {Warned(kOnBatteryTimeout, 60)}, kGrace},
       }},
      {"without timer and low-battery trigger nothing ever counts down",
       [](Policy& p) {
         // Both triggers are off while protection itself stays on, so the notice has to say that
         // no action will come. The link is then down from 20 to 500, well past the 120 s wait,
         // and still nothing starts: a lost link counts only where a low battery could have led to
         // an action.
         p.OnBatterySeconds = 0;
         p.OnLowBattery = false;
       },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Low, {Noticed(0, kNone)}, kOnBattery},
           {12, Observe, Low, {}, kOnBattery},
           {20, Observe, Lost, {}, kOnBattery},
           {500, Observe, Lost, {}, kOnBattery},
       }},
      {"action none announces but never counts down",
       [](Policy& p) { p.Action = kNone; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Low, {Noticed(0, kNone)}, kOnBattery},
           {12, Observe, Low, {}, kOnBattery},
           {400, Observe, Battery, {}, kOnBattery},
           {401, Observe, Mains, {Restored()}, kIdle},
       }},
      {"protection disabled announces but never counts down",
       [](Policy& p) { p.Enabled = false; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Battery, {Noticed(0, kNone)}, kOnBattery},
           {400, Observe, Low, {}, kOnBattery},
           {402, Observe, Low, {}, kOnBattery},
       }},
      {"the desktop message is repeated while the outage lasts without a countdown",
       [](Policy& p) { p.NoticeRepeatSeconds = 60; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Battery, {Noticed(350, kShutdown)}, kOnBattery},
           {69, Observe, Battery, {}, kOnBattery},
           {70, Observe, Battery, {Noticed(290, kShutdown, true)}, kOnBattery},
           {130, Observe, Battery, {Noticed(230, kShutdown, true)}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
       }},
      {"switching protection off cancels a running countdown",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {301, SwitchOff, Battery, {}, kGrace},
           {302, Observe, Battery, {Cancelled(kProtectionOff)}, kOnBattery},
           {400, Observe, Low, {}, kOnBattery},
           {402, Observe, Low, {}, kOnBattery},
       }},
      {"postponing a timer countdown: only a later low battery counts down, at most 10 s",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {310, Postpone, Battery, {Cancelled(kPostponed)}, kOnBattery},
           {312, Observe, Battery, {}, kOnBattery},
           {5000, Observe, Battery, {}, kOnBattery},
           {5002, Observe, Low, {}, kOnBattery},
           {5004, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
           {5014, Observe, Low, {Acted(kBatteryLow)}, kDone},
       }},
      {"postponing a low-battery countdown holds everything for the rest of the outage",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Low, {Started()}, kOnBattery},
           {2, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
           {5, Postpone, Low, {Cancelled(kPostponed)}, kOnBattery},
           {6, Observe, Low, {}, kOnBattery},
           {8, Observe, Low, {}, kOnBattery},
           {10, Observe, Lost, {}, kOnBattery},
           {500, Observe, Lost, {}, kOnBattery},
       }},
      {"postponing a link-lost countdown prevents further ones, not a low battery",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {20, Observe, Lost, {Noticed(0, kShutdown)}, kOnBattery},
           {140, Observe, Lost, {Warned(kLinkLost, 60)}, kGrace},
           {150, Postpone, Lost, {Cancelled(kPostponed)}, kOnBattery},
           {152, Observe, Lost, {}, kOnBattery},
           {400, Observe, Lost, {}, kOnBattery},
           {402, Observe, Battery, {}, kOnBattery},
           {404, Observe, Lost, {}, kOnBattery},
           {800, Observe, Lost, {}, kOnBattery},
           {802, Observe, Low, {}, kOnBattery},
           {804, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
       }},
      {"postponing makes the link-lost wait start again",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {100, Observe, Lost, {Noticed(260, kShutdown)}, kOnBattery},
           {300, Observe, Lost, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {310, Postpone, Lost, {Cancelled(kPostponed)}, kOnBattery},
           {312, Observe, Lost, {}, kOnBattery},
           {431, Observe, Lost, {}, kOnBattery},
           {432, Observe, Lost, {Warned(kLinkLost, 60)}, kGrace},
       }},
      {"stale readings with the link up are not a lost link",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Stale, {Noticed(0, kShutdown)}, kOnBattery},
           {200, Observe, Stale, {}, kOnBattery},
           {400, Observe, Stale, {}, kOnBattery},
       }},
      {"postponing outside a countdown does nothing",
       keep,
       {
           {-1, Postpone, Mains, {}, kIdle},
           {0, Observe, Battery, {Started()}, kOnBattery},
           {2, Postpone, Battery, {}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
       }},
      {"a failed action is tried again 15 s later; mains back then gives only the return",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {360, Observe, Battery, {Acted(kOnBatteryTimeout)}, kDone},
           {360.5, ActFailed, Battery, {}, kDone, true},
           {375, Observe, Lost, {}, kDone},
           {375.5, Observe, Battery, {Acted(kOnBatteryTimeout, kShutdown, true)}, kDone},
           {376, ActFailed, Battery, {}, kDone, true},
           {380, Observe, Mains, {Restored()}, kIdle},
       }},
      {"no retry once protection is switched off",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {360, Observe, Battery, {Acted(kOnBatteryTimeout)}, kDone},
           {361, ActFailed, Battery, {}, kDone, true},
           {362, SwitchOff, Battery, {}, kDone},
           {400, Observe, Battery, {}, kDone},
       }},
      {"ActFailed outside done arms nothing",
       keep,
       {
           {0, ActFailed, Battery, {}, kIdle, false},
           {1, Observe, Battery, {Started()}, kOnBattery},
           {2, ActFailed, Battery, {}, kOnBattery, false},
           {20, Observe, Battery, {Noticed(341, kShutdown)}, kOnBattery},
       }},
      {"after hibernation a fresh reading resumes the outage; the cut is given once",
       [](Policy& p) {
         // The outage keeps its start across hibernation. The fresh reading at 1003 is therefore
         // far past the 300 s, and without grace it warns and acts at once. The stale reading and
         // the linkless one before it leave the phase at done. The cut is missing the second time
         // because it was already given in this outage.
         p.GraceSeconds = 0;
         p.CutOutput = true;
       },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300,
            Observe,
            Battery,
            {Warned(kOnBatteryTimeout, 0), Cut(kOnBatteryTimeout), Acted(kOnBatteryTimeout)},
            kDone},
           {1000, Resumed, Battery, {}, kDone},
           {1001, Observe, Stale, {}, kDone},
           {1002, Observe, Lost, {}, kDone},
           {1003, Observe, Battery, {Warned(kOnBatteryTimeout, 0), Acted(kOnBatteryTimeout)}, kDone},
       }},
      {"after hibernation the low-battery count starts again",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Low, {Started()}, kOnBattery},
           {2, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
           {12, Observe, Low, {Acted(kBatteryLow)}, kDone},
           {13, Resumed, Low, {}, kDone},
           {600, Observe, Low, {}, kOnBattery},
           {602, Observe, Low, {Warned(kBatteryLow, 10)}, kGrace},
       }},
      {"a retry pending at hibernation is dropped",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {360, Observe, Battery, {Acted(kOnBatteryTimeout)}, kDone},
           {361, ActFailed, Battery, {}, kDone, true},
           {362, Resumed, Battery, {}, kDone},
           {400, Observe, Lost, {}, kDone},
       }},
      {"CallOff acts only in done with mains back on a fresh reading",
       keep,
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {1, CallOff, Mains, {}, kOnBattery},
           {300, Observe, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {301, CallOff, Mains, {}, kGrace},
           {360, Observe, Battery, {Acted(kOnBatteryTimeout)}, kDone},
           {361, CallOff, Battery, {}, kDone},
           {362, CallOff, Lost, {}, kDone},
           {363, CallOff, Stale, {}, kDone},
           {364, CallOff, Mains, {Cancelled(""), Restored()}, kIdle},
       }},
      {"a new outage starts from a clean state",
       [](Policy& p) {
         // Mains at 40 must clear everything the first outage left behind. The second outage
         // starts at 100 and repeats the same pattern on its own times: notice at 110 with 30 - 10
         // = 20 s left, action at 130. The notice and the cut come again, since each is tracked
         // per outage.
         p.GraceSeconds = 0;
         p.CutOutput = true;
         p.OnBatterySeconds = 30;
       },
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {10, Observe, Battery, {Noticed(20, kShutdown)}, kOnBattery},
           {30,
            Observe,
            Battery,
            {Warned(kOnBatteryTimeout, 0), Cut(kOnBatteryTimeout), Acted(kOnBatteryTimeout)},
            kDone},
           {40, Observe, Mains, {Restored()}, kIdle},
           {100, Observe, Battery, {Started()}, kOnBattery},
           {110, Observe, Battery, {Noticed(20, kShutdown)}, kOnBattery},
           {130,
            Observe,
            Battery,
            {Warned(kOnBatteryTimeout, 0), Cut(kOnBatteryTimeout), Acted(kOnBatteryTimeout)},
            kDone},
       }},
  };
  RunCases(cases);
}

// Between readings the time alone moves the engine on: each timer is due at
// its own moment, which NextAt names, and a tick before it does nothing.
TEST(Engine, TimersComeDueBetweenReadings) {
  // The last two values of a step are the answer expected from ActFailed and the time expected
  // from NextAt. Only steps that give the last one check NextAt; false merely fills the place
  // before it. The agent can sleep until that time, so a tick exactly then must already act, not
  // only one after it.
  const std::vector<Case> cases = {
      {"the on-battery delay, the countdown and a retry end between readings",
       [](Policy& p) {
         // At 10 s both the first notice and the countdown are due, and only the warning comes.
         // The countdown then ends at 10 + 5 = 15, where nothing more is pending until ActFailed
         // at 15.5 arms a retry for 30.5. The reading at 11 shows that an ordinary reading does
         // not shift the end.
         p.OnBatterySeconds = 10;
         p.GraceSeconds = 5;
       },
       {
           {0, Observe, Battery, {Started()}, kOnBattery, false, 10},
           {9.9, Tick, Battery, {}, kOnBattery, false, 10},
           {10, Tick, Battery, {Warned(kOnBatteryTimeout, 5)}, kGrace, false, 15},
           {11, Observe, Battery, {}, kGrace, false, 15},
           {14.9, Tick, Battery, {}, kGrace, false, 15},
           {15, Tick, Battery, {Acted(kOnBatteryTimeout)}, kDone, false, kNever},
           {15.5, ActFailed, Battery, {}, kDone, true, 30.5},
           {30.5, Tick, Battery, {Acted(kOnBatteryTimeout, kShutdown, true)}, kDone, false, kNever},
       }},
      {"the notice and its repeats come on time",
       [](Policy& p) { p.NoticeRepeatSeconds = 60; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery, false, 10},
           {10, Tick, Battery, {Noticed(350, kShutdown)}, kOnBattery, false, 70},
           {70, Tick, Battery, {Noticed(290, kShutdown, true)}, kOnBattery, false, 130},
       }},
      {"the link-lost countdown starts 120 s after the link went",
       [](Policy& p) { p.OnBatterySeconds = 0; },
       {
           {0, Observe, Battery, {Started()}, kOnBattery, false, 10},
           {10, Tick, Battery, {Noticed(0, kShutdown)}, kOnBattery, false, kNever},
           {20, Observe, Lost, {}, kOnBattery, false, 140},
           {140, Tick, Lost, {Warned(kLinkLost, 60)}, kGrace, false, 200},
       }},
      {"a countdown the policy no longer allows is cancelled, not carried out",
       [](Policy&) {},
       {
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Tick, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace, false, 360},
           {310, SwitchOff, Battery, {}, kGrace},
           {360, Tick, Battery, {Cancelled(kProtectionOff)}, kOnBattery, false, kNever},
       }},
      {"a held countdown and the mains back leave nothing to wait for",
       [](Policy&) {},
       {
           {0, Tick, Mains, {}, kIdle, false, kNever},
           {0, Observe, Battery, {Started()}, kOnBattery},
           {300, Tick, Battery, {Warned(kOnBatteryTimeout, 60)}, kGrace},
           {301, Postpone, Battery, {Cancelled(kPostponed)}, kOnBattery, false, kNever},
           {400, Tick, Battery, {}, kOnBattery, false, kNever},
           {401, Observe, Mains, {Restored()}, kIdle, false, kNever},
           {500, Tick, Mains, {}, kIdle, false, kNever},
       }},
  };
  RunCases(cases);
}

// An action that keeps failing is ordered ten times in all: the first order and nine retries, 15 s
// apart. Starting at 300, the last order comes at 300 + 9 * 15 = 435, and the failure after it is
// answered with false, which ends the loop.
TEST(Engine, TenOrdersAtMost) {
  Policy p = DefaultPolicy();
  p.GraceSeconds = 0;
  Engine e(p);
  e.Observe(Obs(0, Battery));
  auto first = e.Observe(Obs(300, Battery));
  // Without grace the same call also returns the warning, so the order is the last effect and not
  // the only one.
  ASSERT_EQ(first.back(), Acted(kOnBatteryTimeout));
  int orders = 1;
  double t = 300;
  // Each pass reports the latest order as failed at the moment it was given, so the 15 s run from
  // t.
  while (e.ActFailed(At(t))) {
    // Nothing before the 15 s are up.
    EXPECT_TRUE(e.Observe(Obs(t + 14.9, Battery)).empty()) << "order " << orders;
    t += 15;
    auto again = e.Observe(Obs(t, Battery));
    // A retry is the order alone, marked as again, with no new warning or countdown.
    ASSERT_EQ(Show(again), Show({Acted(kOnBatteryTimeout, kShutdown, true)})) << "order " << orders + 1;
    ++orders;
    // Ends the test if the engine goes on arming retries; without this the loop would never stop.
    ASSERT_LE(orders, 10);
  }
  EXPECT_EQ(orders, 10);
  // The refusal must leave nothing armed, so a reading a minute later orders nothing. The phase
  // stays done, because only the return of mains or a resume from hibernation leaves it.
  EXPECT_TRUE(e.Observe(Obs(t + 60, Battery)).empty());
  EXPECT_EQ(e.Phase(), kDone);
}

// What the dashboard shows of the engine along an outage.
TEST(Engine, Queries) {
  // An empty optional means that the query has no value, while 0 is a real time, the start itself.
  // An outage of 0 and an outage of {} are thus different expectations.
  struct Want {
    std::string phase, reason, postponed;
    std::optional<double> outage, deadline, link_lost;
  };
  // Unlike Step it expects no effects; only the answers to the queries are checked.
  struct QStep {
    double at;
    Op op;
    Read read;
    Want want;
  };
  struct QCase {
    const char* name;
    std::function<void(Policy&)> policy;
    std::vector<QStep> steps;
  };
  // The deadline is shown from the first battery reading, before any countdown runs: 5 + 300 + 60
  // = 365. The second low reading at 309 moves it to 319, and in done there is none. Once a timer
  // countdown is postponed, a lost link can again lead to the action, so its own deadline appears:
  // the 120 s wait and the 60 s of grace after 305.
  const std::vector<QCase> cases = {
      {"timer outage",
       [](Policy&) {},
       {
           {0, Observe, Mains, {kIdle, "", "", {}, {}, {}}},
           {5, Observe, Battery, {kOnBattery, "", "", 5, 365, {}}},
           {305, Observe, Battery, {kGrace, kOnBatteryTimeout, "", 5, 365, {}}},
           {307, Observe, Low, {kGrace, kOnBatteryTimeout, "", 5, 365, {}}},
           {309, Observe, Low, {kGrace, kBatteryLow, "", 5, 319, {}}},
           {319, Observe, Low, {kDone, kBatteryLow, "", 5, {}, {}}},
           {330, Observe, Mains, {kIdle, "", "", {}, {}, {}}},
       }},
      {"postponed timer countdown",
       [](Policy&) {},
       {
           {0, Observe, Battery, {kOnBattery, "", "", 0, 360, {}}},
           {300, Observe, Battery, {kGrace, kOnBatteryTimeout, "", 0, 360, {}}},
           {301, Postpone, Battery, {kOnBattery, "", kHoldTimer, 0, {}, {}}},
           {305, Observe, Lost, {kOnBattery, "", kHoldTimer, 0, {}, 305 + 120 + 60}},
           {306, Observe, Mains, {kIdle, "", "", {}, {}, {}}},
       }},
      {"link-lost countdown and its postponement",
       [](Policy& p) {
         // With the timer off, a link lost at 10 gives 10 + 120 + 30 = 160. While the wait runs,
         // LinkLostDeadline holds that value; once the countdown starts at 130, the same time is
         // the Deadline instead. After the postponement both are empty, although the link is still
         // down.
         p.OnBatterySeconds = 0;
         p.GraceSeconds = 30;
       },
       {
           {0, Observe, Battery, {kOnBattery, "", "", 0, {}, {}}},
           {10, Observe, Lost, {kOnBattery, "", "", 0, {}, 160}},
           {130, Observe, Lost, {kGrace, kLinkLost, "", 0, 160, {}}},
           {140, Postpone, Lost, {kOnBattery, "", kHoldTimer, 0, {}, {}}},
           {150, Observe, Lost, {kOnBattery, "", kHoldTimer, 0, {}, {}}},
       }},
      {"postponed low-battery countdown",
       [](Policy&) {},
       {
           {0, Observe, Low, {kOnBattery, "", "", 0, 360, {}}},
           {1, Observe, Low, {kGrace, kBatteryLow, "", 0, 11, {}}},
           {2, Postpone, Low, {kOnBattery, "", kHoldAll, 0, {}, {}}},
           {3, Observe, Lost, {kOnBattery, "", kHoldAll, 0, {}, {}}},
       }},
      {"protection off shows no deadline",
       [](Policy& p) { p.Enabled = false; },
       {
           {0, Observe, Battery, {kOnBattery, "", "", 0, {}, {}}},
           {10, Observe, Lost, {kOnBattery, "", "", 0, {}, {}}},
       }},
  };
  // Both sides become text, with a dash for no value, so that a failure shows two dates or a dash.
  const auto opt = [](const std::optional<base::Time>& t) -> std::string { return t ? t->RFC3339() : "-"; };
  const auto want = [](const std::optional<double>& s) -> std::string { return s ? At(*s).RFC3339() : "-"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p = DefaultPolicy();
    c.policy(p);
    Engine e(p);
    for (const auto& s : c.steps) {
      SCOPED_TRACE(base::Format("step at %v s", s.at));
      // Only these two operations are carried out here; a row with any other would just query the
      // engine as it stands.
      if (s.op == Observe) e.Observe(Obs(s.at, s.read));
      if (s.op == Postpone) e.Postpone();
      EXPECT_EQ(e.Phase(), s.want.phase);
      EXPECT_EQ(e.Reason(), s.want.reason);
      EXPECT_EQ(e.Postponed(), s.want.postponed);
      EXPECT_EQ(opt(e.Outage()), want(s.want.outage));
      EXPECT_EQ(opt(e.Deadline()), want(s.want.deadline));
      EXPECT_EQ(opt(e.LinkLostDeadline()), want(s.want.link_lost));
    }
  }
}

// Shows that the end of a countdown follows the policy in force and is not fixed when the
// countdown starts. SetPolicy itself neither restarts the countdown nor changes the phase.
TEST(Engine, SetPolicyChangesNothingElse) {
  Engine e(DefaultPolicy());
  e.Observe(Obs(0, Battery));
  // Starts the countdown under the old grace of 60 s, which would end it at 360.
  e.Observe(Obs(300, Battery));
  Policy p = DefaultPolicy();
  p.GraceSeconds = 120;
  e.SetPolicy(p);
  EXPECT_EQ(e.Policy(), p);
  EXPECT_EQ(e.Phase(), kGrace);
  // The running countdown now ends by the new length.
  EXPECT_TRUE(e.Observe(Obs(360, Battery)).empty());
  // The new end is counted from the start of the countdown, not from the change of policy: 300 +
  // 120 = 420.
  EXPECT_EQ(Show(e.Observe(Obs(420, Battery))), Show({Acted(kOnBatteryTimeout)}));
}

// The engine is handed readings of a clock whose wall clock is set, once,
// forward or back, a little or a lot: before the outage, on battery, inside
// the countdown and after the failed action. What it does, and when in
// elapsed time, is what it does without the step.
TEST(Engine, WallClockStepsMoveNoTimer) {
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    int at;  // the step comes just before the reading at this second
    base::Duration step;
  };
  // The steps fall in each stage of the run, and both directions are tried. Even the smallest, 40
  // s, is longer than any timer in this run, so a timer that followed the wall clock would come
  // visibly early or late.
  const Case cases[] = {
      {"back 40 s before the outage", 2, seconds(-40)},
      {"back 3 h before the outage", 2, hours(-3)},
      {"forward 2 h on battery", 8, hours(2)},
      {"back 2 h inside the countdown", 15, hours(-2)},
      {"forward 2 h inside the countdown", 15, hours(2)},
      {"forward 90 days inside the countdown", 16, hours(24 * 90)},
      {"back 40 s before the retry", 25, seconds(-40)},
      {"forward 1 h before the retry", 25, hours(1)},
  };
  // Short times bring the whole run within the 41 readings: mains goes at 3, the countdown starts
  // at 3 + 10 = 13 and ends at 13 + 5 = 18, and the refused action is due again at 18 + 15 = 33.
  Policy p = DefaultPolicy();
  p.OnBatterySeconds = 10;
  p.GraceSeconds = 5;
  p.NoticeRepeatSeconds = 4;
  // Readings every second, mains lost at 3 s, the action refused once; and
  // ticks between the readings. Each line: the second, what came, how far
  // off the next timer was.
  auto run = [&](std::optional<Case> c) {
    // Each run has its own clock and engine from the same start, so two logs can differ only
    // through the step.
    base::FakeClock clock(kStart);
    Engine e(p);
    std::vector<std::string> log;
    auto note = [&](int at, const char* how, const std::vector<Effect>& effects) {
      const base::Time now = clock.Now();
      // The log holds the time left until the next timer, never the time itself. Dates would
      // differ after every step of the wall clock even when the engine behaves the same.
      std::optional<base::Time> next = e.NextAt();
      log.push_back(base::Format("%d %s %s %s next %v", at, how, Show(effects), e.Phase(),
                                 next ? base::FormatDuration(next->Sub(now)) : std::string("none")));
    };
    for (int at = 0; at <= 40; ++at) {
      // The step comes before the clock is read, so this reading is the first to show the new wall
      // time. Without a case there is no step, which gives the reference run.
      if (c && c->at == at) clock.StepWall(c->step);
      Observation o;
      o.Now = clock.Now();
      o.LinkUp = true;
      // LowBattery and Stale stay false and the link stays up, so only the on-battery timer can
      // start a countdown.
      o.OnBattery = at >= 3;
      const std::vector<Effect> effects = e.Observe(o);
      note(at, "read", effects);
      for (const Effect& x : effects) {
        // Only the first order is reported as failed. The retry at 33 is left to stand, so no
        // further order follows and the log ends quietly.
        if (x.Kind == kAct && !x.Again) {
          EXPECT_TRUE(e.ActFailed(clock.Now()));
        }
      }
      clock.Advance(std::chrono::milliseconds(500));
      // The tick is evaluated before note runs, so the log shows the phase and the next timer as
      // they are after it. Two half seconds make each pass exactly one second, which keeps the
      // clock in line with at.
      note(at, "tick", e.Tick(clock.Now()));
      clock.Advance(std::chrono::milliseconds(500));
    }
    return log;
  };
  // The reference comes from the engine itself, so comparing with it proves only that a step
  // changes nothing. The checks that follow tie it to known events; otherwise two runs in which
  // nothing happened would agree as well.
  const std::vector<std::string> want = run(std::nullopt);
  // The run itself: the warning at 13 s, the action at 18 s, again at 33 s.
  ASSERT_EQ(want[26], "13 read [warn{\"on_battery_timeout\" 5 \"shutdown\" again=false cut=0/0}] grace next 5s");
  // Every second adds two lines, a reading and a tick, so the reading of second n is at index 2n:
  // 13 is at 26, 18 at 36 and 33 at 66. Eleven characters reach the first two letters of the first
  // effect, and act is the only kind that begins with them.
  ASSERT_EQ(want[36].substr(0, 11), "18 read [ac");
  ASSERT_EQ(want[66].substr(0, 11), "33 read [ac");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> got = run(c);
    // Stops here if the lengths differ, because the loop below uses one index for both logs.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]);
  }
}

}  // namespace
}  // namespace orvane::protect
