/*
 * Checks the pacing with a clock the tests move by hand, so waits are compared as recorded
 * durations. The inner link and the release hook write to one log, which shows their order. Each
 * test builds its own rig, sends requests through the wrapper and then reads the sleeps or the
 * log.
 */
#include "internal/transport/paced.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/transport/hid_fake_test.h"

namespace orvane::transport {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;

// An inner link that notes what happened, in order, into a shared log.
class recorder final : public Transport {
 public:
  recorder(std::vector<std::string>* log, fake::Clock* clock) : log_(log), clock_(clock) {}
  base::Result<std::string> Query(uint8_t index, int64_t length) override {
    log_->push_back("query " + std::to_string(index) + " " + std::to_string(length));
    // Moves the clock during the call, so a stamp taken before the request would differ from one
    // taken after it.
    clock_->t = clock_->t.Add(takes);
    if (fail) return base::Fail(fail);
    return std::string("(reply");
  }
  base::Error Close() override {
    log_->push_back("close");
    return base::Error::New("inner close");
  }
  base::Duration takes{};
  base::Error fail;

 private:
  std::vector<std::string>* log_;
  fake::Clock* clock_;
};

// The lambdas capture this, so a rig must stay where it was built. inner points into the object p
// owns and is valid only as long as p keeps it.
struct Rig {
  std::vector<std::string> log;
  fake::Clock clock;
  recorder* inner = nullptr;
  std::unique_ptr<Paced> p;
  Rig() {
    auto r = std::make_unique<recorder>(&log, &clock);
    inner = r.get();
    p = std::make_unique<Paced>(
        std::move(r), [this] { return clock.now(); }, [this](base::Duration d) { clock.sleep(d); },
        [this] { log.push_back("release"); });
  }
};

TEST(Paced, KeepsTheGapFromTheEndOfTheLastRequest) {
  struct Case {
    const char* name;
    base::Duration between;  // from the end of the first request to the second
    std::vector<base::Duration> sleeps;
  };
  // At exactly 1100 ms the strict comparison skips the sleep. With the clock an hour back the
  // elapsed time is negative, and the cap keeps the wait at 1100 ms.
  std::vector<Case> cases = {
      {"at once", {}, {milliseconds(1100)}},
      {"part of the gap", milliseconds(300), {milliseconds(800)}},
      {"the whole gap", milliseconds(1100), {}},
      {"long after", std::chrono::seconds(5), {}},
      {"clock set back", -std::chrono::hours(1), {milliseconds(1100)}},
  };
  for (Case& c : cases) {
    Rig rig;
    // Counted from the start, the 300 ms case would sleep 1100 - 700 = 400 ms, not 800.
    rig.inner->takes = milliseconds(400);  // the gap counts from the end, not the start
    ASSERT_TRUE(rig.p->Query(3, 102)) << c.name;
    EXPECT_TRUE(rig.clock.sleeps.empty()) << c.name << ": the first request waits";
    rig.clock.t = rig.clock.t.Add(c.between);
    auto reply = rig.p->Query(13, 102);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(*reply, "(reply");
    EXPECT_EQ(rig.clock.sleeps, c.sleeps) << c.name;
  }
}

TEST(Paced, FailedRequestsArePacedToo) {
  Rig rig;
  rig.inner->fail = base::Error::New("hung");
  auto first = rig.p->Query(3, 102);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "hung");
  rig.inner->fail = {};
  ASSERT_TRUE(rig.p->Query(3, 102));
  // The clock has not moved since the failure, so the whole gap is still owed.
  EXPECT_THAT(rig.clock.sleeps, ElementsAre(milliseconds(1100)));
}

TEST(Paced, SetLast) {
  Rig rig;
  // A last request 600 ms ago leaves 1100 - 600 = 500 ms to wait.
  rig.p->SetLast(rig.clock.now().Add(-milliseconds(600)));
  ASSERT_TRUE(rig.p->Query(3, 102));
  EXPECT_THAT(rig.clock.sleeps, ElementsAre(milliseconds(500)));
  rig.p->SetLast(base::Time{});
  ASSERT_TRUE(rig.p->Query(3, 102));
  EXPECT_EQ(rig.clock.sleeps.size(), 1u);
}

TEST(Paced, CloseReleasesFirst) {
  Rig rig;
  ASSERT_TRUE(rig.p->Query(7, 102));
  EXPECT_EQ(rig.p->Close().Text(), "inner close");
  EXPECT_THAT(rig.log, ElementsAre("query 7 102", "release", "close"));
}

}  // namespace
}  // namespace orvane::transport
