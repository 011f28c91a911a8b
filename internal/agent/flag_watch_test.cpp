// The flag watch on its own: events on the readings that newly set a flag,
// and the low-battery and fault notices after two readings in a row, once
// a run, with the low-battery notice left to a policy that acts on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/agent/flag_watch.h"

namespace orvane::agent {
namespace {

protect::Policy actsOnLow(bool enabled, const protect::Action& action) {
  protect::Policy p = protect::DefaultPolicy();
  p.Enabled = enabled;
  p.OnLowBattery = true;
  p.Action = action;
  return p;
}

TEST(FlagWatch, EventsOnTheRiseAndNoticesAfterTwoInARow) {
  struct Step {
    const char* flags;  // u: utility fail, l: battery low, f: UPS failed, c: shutdown active
    std::string want;   // the events, then "|", then the notices
  };
  struct Case {
    const char* name;
    protect::Policy policy;
    std::vector<Step> steps;
  } cases[] = {
      {"a low battery on battery, told once a run",
       actsOnLow(false, protect::kShutdown),
       {{"ul", "battery_low|"},
        {"ul", "|battery_low"},
        {"ul", "|"},
        {"u", "|"},
        {"ul", "battery_low|"},
        {"ul", "|battery_low"}}},
      {"a policy that acts on it tells nothing itself",
       actsOnLow(true, protect::kShutdown),
       {{"ul", "battery_low|"}, {"ul", "|"}, {"ul", "|"}}},
      {"a policy whose action is none does not act",
       actsOnLow(true, protect::kNone),
       {{"ul", "battery_low|"}, {"ul", "|battery_low"}}},
      {"a low battery on mains is no run",
       actsOnLow(false, protect::kShutdown),
       {{"l", "battery_low|"}, {"l", "|"}, {"l", "|"}}},
      {"a fault, and the cut confirmed beside it",
       actsOnLow(false, protect::kShutdown),
       {{"f", "ups_fault|"}, {"f", "|fault"}, {"", "|"}, {"fc", "ups_fault ups_cut_confirmed|"}, {"fc", "|fault"}}},
      {"every flag at once, in their order",
       actsOnLow(false, protect::kShutdown),
       {{"ulfc", "battery_low ups_fault ups_cut_confirmed|"}, {"ulfc", "|battery_low fault"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlagWatch w;
    int i = 0;
    for (const Step& s : c.steps) {
      const std::string letters = s.flags;
      megatec::Flags f;
      f.UtilityFail = letters.find('u') != std::string::npos;
      f.BatteryLow = letters.find('l') != std::string::npos;
      f.UPSFailed = letters.find('f') != std::string::npos;
      f.ShutdownActive = letters.find('c') != std::string::npos;
      const FlagWatch::Steps got = w.Observe(f, c.policy);
      std::string line;
      for (std::string_view e : got.events) line += (line.empty() ? "" : " ") + std::string(e);
      line += "|";
      for (size_t k = 0; k < got.notices.size(); ++k)
        line += (k ? " " : "") + std::string(KindText(got.notices[k].Kind));
      EXPECT_EQ(line, s.want) << "step " << i++;
    }
  }
}

}  // namespace
}  // namespace orvane::agent
