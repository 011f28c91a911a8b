// The outage record on its own: the restored notice only after the owner
// was told, with how long it lasted and whether a countdown was called off;
// a new outage forgets the last; a running pre-shutdown program in the view.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "internal/agent/outage.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

const base::Time kOutageAt = *base::ParseRFC3339("2024-03-10T10:00:00Z");

TEST(Outage, TheRestoredNoticeComesOnlyAfterTheOwnerWasTold) {
  struct Case {
    const char* name;
    std::function<void(Outage&)> during;  // after Start at kOutageAt
    std::optional<bool> cancelled;        // none: no notice at 90 s
  } cases[] = {
      {"told", [](Outage& o) { o.Told(); }, false},
      {"told, and the countdown called off",
       [](Outage& o) {
         o.Told();
         o.CalledOff();
       },
       true},
      {"never told", [](Outage&) {}, std::nullopt},
      {"told before a new outage, which is not",
       [](Outage& o) {
         o.Told();
         o.Start(kOutageAt);
       },
       std::nullopt},
      {"the last outage's call-off is forgotten",
       [](Outage& o) {
         o.Told();
         o.CalledOff();
         o.Start(kOutageAt);
         o.Told();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outage o;
    o.Start(kOutageAt);
    c.during(o);
    std::optional<Notice> n = o.Restored(kOutageAt.Add(90s));
    ASSERT_EQ(n.has_value(), c.cancelled.has_value());
    if (!n) continue;
    EXPECT_EQ(n->Kind, Kind::Restored);
    EXPECT_EQ(n->Outage, 90s);
    EXPECT_EQ(n->Cancelled, *c.cancelled);
    EXPECT_FALSE(o.Restored(kOutageAt.Add(100s))) << "told once an end";
  }
}

TEST(Outage, TheCutOrderedLastsUntilTheNextOutage) {
  Outage o;
  EXPECT_EQ(o.CutDelay(), 0);
  o.Start(kOutageAt);
  o.CutOrdered(2);
  (void)o.Restored(kOutageAt.Add(1min));
  EXPECT_EQ(o.CutDelay(), 2);  // the UPS cuts anyway
  o.Start(kOutageAt.Add(1h));
  EXPECT_EQ(o.CutDelay(), 0);
}

TEST(Outage, ARunningProgramShowsTheActionOnItsWay) {
  Outage o;
  protect::Protection grace;
  grace.Phase = protect::kGrace;
  grace.Reason = "on_battery_timeout";
  grace.Deadline = kOutageAt.Add(20s);

  protect::Protection shown = grace;
  o.Show(shown);
  EXPECT_EQ(shown, grace);  // nothing runs

  o.Leave("battery_low");
  EXPECT_TRUE(o.Leaving());
  o.Show(shown);
  EXPECT_EQ(shown.Phase, protect::kDone);
  EXPECT_EQ(shown.Reason, "battery_low");
  EXPECT_FALSE(shown.Deadline);

  protect::Protection done;
  done.Phase = protect::kDone;
  done.Reason = "manual";
  const protect::Protection before = done;
  o.Show(done);
  EXPECT_EQ(done, before);  // the engine's own action keeps its reason

  o.Stay();
  EXPECT_FALSE(o.Leaving());
  shown = grace;
  o.Show(shown);
  EXPECT_EQ(shown, grace);
}

}  // namespace
}  // namespace orvane::agent
