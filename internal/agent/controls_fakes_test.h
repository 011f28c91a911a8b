// Helpers of the controls' tests: readings with the flags the rig's R has
// no word for, a rig connected to the simulator whose readings the test
// makes, and a latch that holds UPS orders.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"
#include "internal/base/eventually_test.h"
#include "internal/base/format.h"
#include "internal/base/latch_test.h"

namespace orvane::agent::testing {

using namespace std::chrono_literals;

inline std::string OrderLine(const megatec::Request& rq) {
  return base::Format("ups order %d %d", rq.Index, rq.Length);
}

inline std::string TimedOrder(int64_t minutes) {
  auto rq = megatec::TestMinutes(minutes);
  EXPECT_TRUE(rq);
  return rq ? OrderLine(*rq) : "";
}

// A reading with the flags the fakes' R has no word for, and a battery
// figure given per cell.
struct X {
  bool testing = false;
  bool cut = false;  // the UPS reports its shutdown as active
  double cell = 2.2;
};

inline monitor::Reading Reading(const R& r, base::Time t, const X& x = {}) {
  monitor::Reading out = Make(r, t);
  out.Snapshot.Status.Flags.TestInProgress = x.testing;
  out.Snapshot.Status.Flags.ShutdownActive = x.cut;
  out.Snapshot.Status.BatteryVoltage = x.cell;
  return out;
}

inline R Lost() {
  R r;
  r.link = monitor::Link::Lost;
  r.error = "transport: no supported UPS is connected";
  r.stale = true;
  return r;
}

inline R OnBattery(bool low = false) {
  R r;
  r.onBattery = true;
  r.low = low;
  return r;
}

// A rig whose monitor is connected to the simulator; the readings the agent
// handles are made by the test.
struct Controls : SimRig {
  explicit Controls(const protect::Policy& p = QuietPolicy()) : SimRig(p) {
    mon->Step();  // opens the link, so that orders can go out
  }
  void Feed(const R& r = {}, const X& x = {}, base::Duration step = 0s) {
    clock.Advance(step);
    agent.Handle(Reading(r, clock.Now(), x));
  }
  std::vector<std::string> Orders() { return Only(trace.Lines(), {"ups order"}); }
};

using base::testing::Eventually;

// Holds UPS orders until the test lets them go.
using base::testing::Latch;

}  // namespace orvane::agent::testing
