// Small helpers of the agent's own files (agent.cpp, controls.cpp,
// effects.cpp); nothing outside the package uses them.
#pragma once

#include <mutex>

#include "internal/monitor/monitor.h"

namespace orvane::agent::inner {

// Releases a locked mutex for a scope and takes it back on every way out,
// exceptions included.
class Unlocked {
 public:
  explicit Unlocked(std::mutex& mu) : mu_(mu) { mu_.unlock(); }
  ~Unlocked() { mu_.lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  std::mutex& mu_;
};

inline bool linkOK(const monitor::Reading& r) { return r.Link == monitor::LinkOK; }

}  // namespace orvane::agent::inner
