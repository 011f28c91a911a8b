// The link watch on its own: which changes of the link are events, when the
// link-lost and link-back notices come, and when silence stands in a lost
// link for the readings that stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/agent/link_watch.h"
#include "internal/base/clock.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using monitor::Link;

monitor::Reading linkReading(Link link, std::string error = "", std::string code = "") {
  monitor::Reading r;
  r.Link = link;
  r.Error = std::move(error);
  r.Code = std::move(code);
  return r;
}

TEST(LinkWatch, ChangesOfTheLinkAreEventsButConnectingIsNot) {
  LinkWatch w;
  struct Step {
    monitor::Reading r;
    std::string want;  // "kind detail", or empty for no event
  } steps[] = {
      {linkReading(Link::Connecting), ""},
      {linkReading(Link::Lost, "transport: no UPS found", "not_found"), "ups_disconnected transport: no UPS found"},
      {linkReading(Link::Lost, "another error"), ""},
      {linkReading(Link::OK), "ups_connected "},
      {linkReading(Link::OK), ""},
      {linkReading(Link::Connecting), ""},
      {linkReading(Link::OK), "ups_connected "},
  };
  int i = 0;
  for (const Step& s : steps) {
    std::optional<LinkWatch::Change> c = w.Changed(s.r);
    EXPECT_EQ(c ? std::string(c->kind) + " " + c->detail : "", s.want) << "step " << i++;
  }
}

TEST(LinkWatch, LinkLostAfterFiveMinutesOnceAndBackOnlyAfterIt) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T10:00:00Z"));
  LinkWatch w;
  const base::Time lost = clock.Now();
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::Lost, "", "busy")));
  clock.Advance(299s);
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::Connecting)));
  clock.Advance(1s);
  std::optional<Notice> n = w.Observe(clock.Now(), linkReading(Link::Lost, "", "busy"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Kind, Kind::LinkLost);
  EXPECT_EQ(n->Reason, "busy");
  EXPECT_EQ(n->Since, lost);
  clock.Advance(1h);
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::Lost)));

  n = w.Observe(clock.Now(), linkReading(Link::OK));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Kind, Kind::LinkBack);
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::OK)));

  // A loss shorter than five minutes tells nothing either way, and the
  // next loss counts from its own start.
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::Lost)));
  clock.Advance(200s);
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::OK)));
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::Lost)));
  clock.Advance(200s);
  EXPECT_FALSE(w.Observe(clock.Now(), linkReading(Link::Lost)));
}

TEST(LinkWatch, TheSilentMarkLastsFromTheStandInToTheNextRealReading) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T10:00:00Z"));
  LinkWatch w;
  const base::Duration poll = 6s;  // three polls: 18 s, over the 15 s floor
  monitor::Reading last = linkReading(Link::OK, "", "busy");
  last.Stale = true;

  EXPECT_FALSE(w.Silence(clock.Now(), poll, last));  // nothing heard yet: starts the watch
  clock.Advance(18s);
  EXPECT_FALSE(w.Silence(clock.Now(), poll, last));
  clock.Advance(1s);
  for (int tick = 0; tick < 2; ++tick) {
    std::optional<monitor::Reading> r = w.Silence(clock.Now(), poll, last);
    ASSERT_TRUE(r) << "tick " << tick;
    EXPECT_EQ(r->Code, "");  // the link's own code is no longer what holds
    EXPECT_FALSE(r->Stale);
    EXPECT_TRUE(w.Silent());
    clock.Advance(poll);
  }

  w.Real();
  EXPECT_FALSE(w.Silent());
  w.Heard(clock.Now());
  clock.Advance(18s);
  EXPECT_FALSE(w.Silence(clock.Now(), poll, last));
}

}  // namespace
}  // namespace orvane::agent
