// Polls, orders, readers and the simulator's controls from many threads at
// once: the UPS must never see two requests at the same time, and nothing
// the readers take may be torn.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/monitor/monitor.h"
#include "internal/transport/sim.h"

namespace orvane::monitor {
namespace {

using std::chrono::seconds;

// Passes requests to the simulator and counts any request that starts while
// another is still in progress. Three status requests in every thirty fail,
// so links are closed and reopened under load too.
class OverlapDetector : public transport::Transport {
 public:
  explicit OverlapDetector(std::shared_ptr<transport::Sim> sim) : sim_(std::move(sim)) {}
  base::Error Close() override {
    enter();
    leave();
    return {};
  }
  base::Result<std::string> Query(uint8_t index, int64_t length) override {
    enter();
    std::this_thread::yield();  // widen the window an overlap would need
    base::Result<std::string> r = sim_->Query(index, length);
    if (index == megatec::kStatusIndex && ++statuses_ % 30 >= 27) r = base::Fail(base::Error::New("flaky link"));
    leave();
    return r;
  }
  std::atomic<int> overlaps{0};
  std::atomic<int> requests{0};

 private:
  void enter() {
    if (busy_.fetch_add(1) != 0) overlaps.fetch_add(1);
    requests.fetch_add(1);
  }
  void leave() { busy_.fetch_sub(1); }
  std::shared_ptr<transport::Sim> sim_;
  std::atomic<int> busy_{0};
  std::atomic<int> statuses_{0};
};

TEST(MonitorConcurrency, OrdersAndPollsNeverOverlap) {
  base::FakeClock clock(base::Time::FromUnix(1700000000));
  auto sim = transport::NewSim({}, clock);
  auto link = std::make_shared<OverlapDetector>(sim);
  std::atomic<int> opens{0};
  Monitor m(
      [&]() -> base::Result<std::shared_ptr<transport::Transport>> {
        opens.fetch_add(1);
        return std::static_pointer_cast<transport::Transport>(link);
      },
      clock);
  std::atomic<int> log_lines{0};
  m.Log = [&](const std::string&) { log_lines.fetch_add(1); };

  ASSERT_EQ(m.Step().Link, Link::OK);  // connected before the orders start
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<int> orders_ok{0}, orders_not_connected{0}, orders_other{0};
  std::atomic<int> readings_seen{0};
  std::atomic<int> finished{0};
  // The poller and the clock keep going until the orders are done, so a
  // link the flaky status dropped is always reopened; each order thread goes
  // on past its 300 orders until one of them found the link up (all 300 may
  // fall in one stretch with the link down when the threads share a core).
  std::atomic<int> orderers_done{0}, orders_sent{0};
  auto ordering = [&] { return orderers_done.load() < 3; };
  constexpr int kWorkers = 9;  // every thread below but the loop and the one that stops it
  auto done = [&] { finished.fetch_add(1); };
  {
    std::vector<std::jthread> threads;
    // The poll loop on the fake clock, and a thread that moves the clock.
    threads.emplace_back([&, ctx = ctx] { m.Run(ctx, seconds(2)); });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000 || ordering(); ++i) {
        clock.Advance(std::chrono::milliseconds(500));
        std::this_thread::yield();
      }
      done();
    });
    // Extra polls besides the loop, as a console tool's step would be.
    threads.emplace_back([&] {
      for (int i = 0; i < 300 || ordering(); ++i) m.Step();
      done();
    });
    // Orders from the agent and the dashboard.
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool through = false;
        for (int i = 0; i < 300 || (!through && std::chrono::steady_clock::now() < limit); ++i) {
          orders_sent.fetch_add(1);
          base::Error err = m.Do([&](ups::Client& c) {
            switch ((i + t) % 4) {
              case 0:
                return c.ToggleBeeper();
              case 1:
                return c.Test10s();
              case 2:
                return c.CancelTest();
              default:
                return c.CutOutput(1 + i % 10, i % 3 == 0 ? 0 : 1 + i);
            }
          });
          if (err.ok()) {
            orders_ok.fetch_add(1);
            through = true;
          } else if (err.SameAs(ErrNotConnected)) {
            orders_not_connected.fetch_add(1);
            std::this_thread::yield();  // the poller reopens the link
          } else {
            orders_other.fetch_add(1);
          }
        }
        orderers_done.fetch_add(1);
        done();
      });
    }
    // Readers: current reading, frames, subscriptions coming and going.
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        Reading r = m.Current();
        base::JsonWriter w;
        r.WriteJson(w);
        EXPECT_FALSE(w.Text().empty());
        auto frames = m.Frames();
        EXPECT_LE(frames.size(), 50u);
        m.SetDeclaredBank(i % 2 ? 36 : 24);
      }
      done();
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        Subscription s = m.Subscribe();
        if (auto r = s.Mailbox().TryTake()) readings_seen.fetch_add(1);
        s.Unsubscribe();
      }
      done();
    });
    threads.emplace_back([&] {
      Subscription s = m.Subscribe();
      for (int i = 0; i < 200; ++i) {
        if (auto r = s.Mailbox().TryTake()) {
          readings_seen.fetch_add(1);
          // A reading is whole: a fresh one always carries its snapshot.
          if (r->Link == Link::OK && !r->Stale) {
            EXPECT_FALSE(r->Snapshot.IsZero());
          }
        }
        std::this_thread::yield();
      }
      s.Unsubscribe();
      done();
    });
    // The dashboard's demonstration controls.
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        sim->SetMains(i % 50 < 40);
        sim->SetInput(i % 7 == 0 ? 0 : 200 + i % 40);
      }
      done();
    });
    // Stop the loop once every other worker is done.
    threads.emplace_back([&, cancel = cancel] {
      while (finished.load() < kWorkers) std::this_thread::yield();
      cancel();
    });
  }

  EXPECT_EQ(link->overlaps.load(), 0);
  EXPECT_GT(link->requests.load(), 300);  // at least the extra polls
  EXPECT_EQ(orders_other.load(), 0);
  EXPECT_EQ(orders_ok.load() + orders_not_connected.load(), orders_sent.load());
  EXPECT_GE(orders_sent.load(), 900);
  EXPECT_GT(orders_ok.load(), 0);
  EXPECT_GT(opens.load(), 1) << "the flaky link was reopened";
}

TEST(MonitorConcurrency, SimulatorControlsWhileQueried) {
  base::FakeClock clock(base::Time::FromUnix(1700000000));
  auto sim = transport::NewSim({{seconds(30), false}, {seconds(90), true}}, clock);
  std::atomic<int> bad{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          auto reply = sim->Query(megatec::kStatusIndex, 102);
          if (!reply || !megatec::ParseStatus(*reply)) bad.fetch_add(1);
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        sim->SetMains(i % 3 != 0);
        sim->SetInput(i % 300);
        (void)sim->Query(static_cast<uint8_t>(i % 2 ? 4 : 104), 102);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) clock.Advance(std::chrono::milliseconds(100));
    });
  }
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orvane::monitor
