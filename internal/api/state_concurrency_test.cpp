#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/api/fixture_test.h"
#include "internal/base/eventually_test.h"
#include "internal/base/json.h"

namespace orvane::api {
namespace {

std::string Fresh(Fixture& f, int level) {
  base::JsonWriter w;
  f.server->state(level).WriteJson(w);
  return w.Finish();
}

// Readers at both levels (whose documents differ only in the access they
// name) while the agent takes readings, the clock moves
// and the settings change: every answer is whole and of its own level,
// and once the writer stops, the kept answers are the documents of now.
TEST(StateConcurrency, ReadersAndAWriter) {
  Fixture f;
  f.Poll();
  std::atomic<bool> done{false};
  std::atomic<int64_t> answers{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      const int level = i % 2 == 0 ? kFull : kView;
      while (!done.load()) {
        std::string text = ServerTest::StateJSON(*f.server, level);
        auto doc = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << text;
        ASSERT_EQ(doc["agent"]["access"], level == kFull ? "full" : "view") << text;
        answers.fetch_add(1);
      }
    });
  }
  const char* models[] = {"KO1000S", "KL1200", ""};
  for (int round = 0; round < 60; ++round) {
    // Each round waits for a few answers, so that readers and the writer
    // overlap however slowly the build runs.
    const int64_t before = answers.load();
    ASSERT_TRUE(base::testing::Eventually([&] { return answers.load() >= before + 4; }));
    f.clock.Advance(std::chrono::milliseconds(700));
    if (round % 3 == 0) f.sim.SetMains(round % 2 == 0);
    f.Poll();
    if (round % 4 == 0) {
      config::Config c = config::Default();
      c.Battery.Model = models[round % 3];
      ServerTest::SetConfig(*f.server, c);
    }
    if (round % 10 == 0) f.clock.Advance(std::chrono::hours(20));  // across midnights
  }
  done.store(true);
  for (auto& t : readers) t.join();
  for (int level : {kFull, kView}) {
    EXPECT_EQ(ServerTest::StateJSON(*f.server, level), Fresh(f, level));
  }
}

}  // namespace
}  // namespace orvane::api
