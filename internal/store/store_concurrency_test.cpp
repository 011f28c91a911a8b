#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/format.h"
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
        s.State = "online";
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
          ASSERT_TRUE(rows);
          size_t n = 0;
          EXPECT_FALSE(store.EachSample(start, end, [&](const Sample& s) {
            EXPECT_EQ(s.State, "online");
            ++n;
          }));
          EXPECT_LE(rows->size(), static_cast<size_t>(kRows));
          EXPECT_FALSE(store.Events(10).Err);
          (void)store.Mark("m1");
          (void)store.CachedRows();
        }
      });
    }
  }
  auto rows = store.Samples(start, end);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) EXPECT_EQ((*rows)[i].InputV, 200 + i % 50) << i;
  EventList all = store.Events(0);
  EXPECT_FALSE(all.Err);
  ASSERT_EQ(all.Events.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(all.Events[i].Detail, std::to_string(i));
  EXPECT_EQ(store.Mark("m1"), "197");  // the last i with i % 7 == 1
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvane::store
