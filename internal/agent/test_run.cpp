#include "internal/agent/test_run.h"

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"

namespace orvane::agent {

namespace {

constexpr base::Duration kUnseenTest = std::chrono::seconds(12);
// Added to the poll interval: the next poll may come a little late, after a
// slow reply or an order that held the device.
constexpr base::Duration kUnseenSlack = std::chrono::seconds(5);

}  // namespace

uint64_t TestRun::Begin(std::string_view kind, const base::Time& now, double cell) {
  run_ = Run{.kind = std::string(kind), .started = now, .lowest = cell, .gen = ++gen_};
  return gen_;
}

void TestRun::Forget(uint64_t gen) {
  if (Is(gen)) run_.reset();
}

void TestRun::Stopped(uint64_t gen) {
  if (Is(gen)) run_->stopped = true;
}

std::optional<std::string> TestRun::Follow(const base::Time& now, double cell, const megatec::Flags& flags,
                                           base::Duration poll) {
  if (!run_) return std::nullopt;
  Run& t = *run_;
  if (cell > 0 && (t.lowest <= 0 || t.lowest > cell)) t.lowest = cell;

  // A test that the UPS ran between two slow polls must not be judged
  // before the next poll came.
  const base::Duration grace = std::max(kUnseenTest, poll + kUnseenSlack);

  std::string ending;
  if (flags.UtilityFail) {
    ending = ", interrupted by an outage";
  } else if (flags.TestInProgress) {
    t.seen = true;
    return std::nullopt;
  } else if (!t.seen) {
    if (now.Sub(t.started) <= grace) return std::nullopt;
    ending = ", never reported by the UPS";
  } else if (t.stopped) {
    ending = ", cancelled";
  }
  const std::string lowest = t.lowest > 0 ? base::Format("%.2f", t.lowest) : std::string("unknown");
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.Sub(t.started)).count();
  std::string detail = base::Format("%s, lowest %s V per cell, %d s%s", t.kind, lowest, secs, ending);
  run_.reset();
  return detail;
}

}  // namespace orvane::agent
