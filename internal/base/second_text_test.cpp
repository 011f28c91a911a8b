#include "internal/base/second_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvane::base {
namespace {

TEST(BaseSecondText, MadeOncePerSecondAndZoneOffset) {
  struct Step {
    Time t;
    std::string text;  // what the call gives
    bool made;         // whether it made the text anew
  };
  const int32_t hcm = 7 * 3600;
  const Step steps[] = {
      {Time::FromUnix(100, 0), "100+0", true},
      {Time::FromUnix(100, 999999999), "100+0", false},  // the same second
      {Time::FromUnix(101, 0), "101+0", true},
      {Time::FromUnix(101, 5, hcm), "101+25200", true},  // another zone
      {Time::FromUnix(101, 6, hcm), "101+25200", false},
      {Time::FromUnix(100, 0, hcm), "100+25200", true},  // back in time
      {Time::FromUnix(12345678901, 0), "", true},        // too long: nothing kept
      {Time::FromUnix(12345678901, 1), "", true},
      {Time::FromUnix(100, 0, hcm), "100+25200", true},
  };
  SecondText<9> text;
  int made = 0;
  auto make = [&made](const Time& t) {
    ++made;
    return std::to_string(t.Unix()) + "+" + std::to_string(t.Offset());
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.t.Unix());
    const int before = made;
    EXPECT_EQ(text.Get(s.t, make), s.text);
    EXPECT_EQ(made - before, s.made ? 1 : 0);
  }
}

// A thread's own copies end with it: the case where the Windows toolchain
// frees a thread's storage before its destructors run.
TEST(BaseSecondText, ThreadsThatEndKeepTheirOwn) {
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      thread_local SecondText<16> text;
      const Time t = Time::FromUnix(static_cast<int64_t>(i), 0);
      for (int k = 0; k < 3; ++k) seen[i] = text.Get(t, [](const Time& s) { return "s" + std::to_string(s.Unix()); });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"s0", "s1", "s2", "s3"}));
}

}  // namespace
}  // namespace orvane::base
