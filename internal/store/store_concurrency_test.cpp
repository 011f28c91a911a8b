#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/format.h"
#include "internal/base/wine_test.h"
#include "internal/store/store.h"

namespace orvane::store {
namespace {

namespace fs = std::filesystem;

// Writers and readers share one store, as the agent and the dashboard do:
// every row and event written is read back whole, none glued to another.
TEST(StoreConcurrency, AppendsAndReadsTogether) {
  fs::path dir = fs::path(::testing::TempDir()) / ("store-concurrency-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto zone = base::FixedZone(7 * 3600);
  const base::Time start = *base::ParseRFC3339("2026-06-28T22:00:00+07:00");
  base::FakeClock clock(start.Add(std::chrono::hours(48)));
  auto opened = Store::Open(dir.string(), Options{&clock, zone.get()});
  ASSERT_TRUE(opened);
  Store& store = **opened;

  constexpr int kRows = 3000;  // two past days and today, 60 s apart
  constexpr int kEvents = 200;
  const base::Time end = start.Add(std::chrono::minutes(kRows));
  {
    std::jthread samples([&] {
      for (int i = 0; i < kRows; ++i) {
        ups::Snapshot s;
        s.Time = start.Add(std::chrono::minutes(i));
        s.State = ups::State::Online;
        s.Status.InputVoltage = 200 + i % 50;
        EXPECT_FALSE(store.AppendSample(s));
      }
    });
    std::jthread events([&] {
      for (int i = 0; i < kEvents; ++i) {
        EXPECT_FALSE(store.AppendEvent(start.Add(std::chrono::seconds(i)), "k", std::to_string(i)));
        EXPECT_FALSE(store.SetMark("m" + std::to_string(i % 7), std::to_string(i)));
      }
    });
    std::jthread readers[2];
    for (auto& r : readers) {
      r = std::jthread([&] {
        for (int i = 0; i < 40; ++i) {
          auto rows = store.Samples(start, end);
          size_t n = 0;
          store.EachSample(start, end, [&](const Sample& s) {
            EXPECT_EQ(s.State, ups::State::Online);
            ++n;
            return true;
          });
          EXPECT_LE(rows.size(), static_cast<size_t>(kRows));
          EXPECT_FALSE(store.Events(10).Err);
          (void)store.Mark("m1");
          (void)store.CachedRows();
        }
      });
    }
  }
  auto rows = store.Samples(start, end);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) EXPECT_EQ(rows[i].InputV, 200 + i % 50) << i;
  EventList all = store.Events(0);
  EXPECT_FALSE(all.Err);
  ASSERT_EQ(all.Events.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(all.Events[i].Detail, std::to_string(i));
  EXPECT_EQ(store.Mark("m1"), "197");  // the last i with i % 7 == 1
  fs::remove_all(dir);
}

// A reader parked in the middle of a long read, between opening a day file
// and reading it: appends, events, other readers and pruning all go on, and
// the parked reader still gets the day as it was when it opened it.
TEST(StoreConcurrency, ParkedReaderHoldsUpNothing) {
  fs::path dir = fs::path(::testing::TempDir()) / ("store-parked-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto zone = base::FixedZone(7 * 3600);
  const base::Time start = *base::ParseRFC3339("2026-06-26T00:00:00+07:00");
  base::FakeClock clock(start.Add(std::chrono::hours(24 * 4)));  // 30 June
  std::promise<void> parked, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> armed{false};
  Options opts{&clock, zone.get()};
  opts.DayRead = [&](std::string_view day) {
    if (day == "2026-06-27" && armed.exchange(false)) {
      parked.set_value();
      released.wait();
    }
  };
  auto opened = Store::Open(dir.string(), opts);
  ASSERT_TRUE(opened);
  Store& store = **opened;
  auto row = [&](base::Time t) {
    ups::Snapshot s;
    s.Time = t;
    s.State = ups::State::Online;
    s.Status.InputVoltage = 220;
    return store.AppendSample(s);
  };
  // Three past days of a row a minute.
  for (int i = 0; i < 3 * 1440; ++i) ASSERT_FALSE(row(start.Add(std::chrono::minutes(i))));
  const base::Time end = start.Add(std::chrono::hours(72));

  armed = true;
  std::future<size_t> slow = std::async(std::launch::async, [&] {
    size_t n = 0;
    store.EachSample(start, end, [&](const Sample&) {
      ++n;
      return true;
    });
    return n;
  });
  std::future<void> others;
  // Lets the reader go on every way out, before the futures wait for it.
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void Now() {
      if (!done) p.set_value();
      done = true;
    }
    ~Release() { Now(); }
  } guard{release};
  ASSERT_EQ(parked.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  others = std::async(std::launch::async, [&] {
    EXPECT_FALSE(row(clock.Now()));
    EXPECT_FALSE(row(start.Add(std::chrono::hours(36))));  // into the day being read
    EXPECT_FALSE(store.AppendEvent(clock.Now(), "k", "while parked"));
    EXPECT_EQ(store.Events(0).Events.size(), 1u);
    auto first = store.Samples(start, start.Add(std::chrono::hours(24)));
    EXPECT_EQ(first.size(), 1440u);
    EXPECT_FALSE(store.Prune(clock.Now(), 2));  // removes the day being read
  });
  ASSERT_EQ(others.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "an append or a reader waited for the parked reader";
  others.get();
  // Wine keeps the name of a file removed while another handle has it open
  // until that handle closes; it is gone once the reader is done.
  if (!base::UnderWine()) {
    EXPECT_FALSE(fs::exists(dir / "history" / "2026-06-27.csv"));
  }
  guard.Now();
  EXPECT_EQ(slow.get(), 3u * 1440) << "the day opened before the append and the prune, whole";
  EXPECT_FALSE(fs::exists(dir / "history" / "2026-06-27.csv"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::store
