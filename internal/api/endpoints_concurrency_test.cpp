// Settings commits from many clients at once reach the agent in the order
// they were committed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/api/endpoints_fixture_test.h"

namespace orvane::api {
namespace {

using testing::Harness;

TEST(EndpointsConcurrency, CommitsReachTheAgentInCommitOrder) {
  Harness h;
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::jthread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&h, t] {
      for (int i = 0; i < kEach; ++i) {
        int days = 7 + t * kEach + i;
        int grace = 5 + (t * kEach + i) % 500;
        auto r = h.Put("{\"retentionDays\":" + std::to_string(days) +
                       ",\"protect\":{\"graceSeconds\":" + std::to_string(grace) + "}}");
        EXPECT_EQ(r.status, 200) << r.body;
      }
    });
  }
  clients.clear();
  // The last commit's settings are the ones the agent runs with.
  config::Config last = h.Settings();
  EXPECT_EQ(h.agent.Applied().Retention, last.RetentionDays);
  EXPECT_EQ(h.agent.View().Protection.Policy.GraceSeconds, last.Protect.GraceSeconds);
  EXPECT_EQ(nlohmann::json::parse(h.File("config.json"))["retentionDays"], last.RetentionDays);
  // One event per commit, in commit order: the last names the stored value.
  auto events = h.Events("settings_changed");
  EXPECT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_NE(events.back().find("retentionDays=" + std::to_string(last.RetentionDays)), std::string::npos);
}

TEST(EndpointsConcurrency, AStalledHandOverHoldsTheNextCommit) {
  // The first commit stalls between its save and the hand-over to the
  // agent; a second commit must not overtake it.
  std::mutex mu;
  std::condition_variable cv;
  bool stalled = false, go = false;
  int calls = 0;
  Harness h;
  h.impl().settings_.seams.BeforeAgent = [&] {
    std::unique_lock lock(mu);
    if (++calls > 1) return;
    stalled = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  };
  std::jthread first([&] { EXPECT_EQ(h.Put(R"({"retentionDays":10})").status, 200); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return stalled; }));
  }
  std::atomic<bool> second_done{false};
  std::jthread second([&] {
    EXPECT_EQ(h.Put(R"({"retentionDays":20})").status, 200);
    second_done = true;
  });
  // Give the second commit time to overtake, were it able to.
  for (int i = 0; i < 30 && !second_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(mu);
    go = true;
    cv.notify_all();
  }
  first.join();
  second.join();
  EXPECT_EQ(h.Settings().RetentionDays, 20);
  EXPECT_EQ(h.agent.Applied().Retention, 20);
  EXPECT_EQ(h.Events("settings_changed"), (std::vector<std::string>{"retentionDays=10", "retentionDays=20"}));
}

TEST(EndpointsConcurrency, ReadersBesideCommits) {
  Harness h;
  h.Poll();
  std::atomic<bool> stop{false};
  std::vector<std::jthread> readers;
  for (const char* path : {"/api/settings", "/api/history?range=1h", "/api/events", "/api/battery", "/api/raw"}) {
    readers.emplace_back([&h, &stop, path] {
      while (!stop) EXPECT_EQ(h.Get(path).status, 200) << path;
    });
  }
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(h.Put("{\"retentionDays\":" + std::to_string(10 + i) + "}").status, 200);
  }
  stop = true;
  readers.clear();
  EXPECT_EQ(h.Settings().RetentionDays, 39);
}

}  // namespace
}  // namespace orvane::api
