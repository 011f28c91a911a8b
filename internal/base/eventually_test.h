// Waiting in a test for what another thread or process does: poll the
// condition itself, with a deadline a sanitizer build on a loaded machine
// meets. A passing test returns as soon as the condition holds, so the long
// deadline costs nothing; only a real fault waits it out.
#pragma once

#include <chrono>
#include <thread>

namespace orvane::base::testing {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// True once cond() holds; false if it still does not after limit.
template <typename F>
bool Eventually(F&& cond, std::chrono::milliseconds limit = kWaitLimit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvane::base::testing
