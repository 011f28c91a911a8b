// The outage as the agent reports it: whether the owner was told of it, so
// that its end is told too, whether the return of power called a countdown
// off, and the UPS output cut ordered in it; beside it, the reason of a
// pre-shutdown program that runs now (for an outage's action or a planned
// one). Not locked: the agent's mutex guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/agent/notice.h"
#include "internal/base/time.h"
#include "internal/protect/protection.h"

namespace orvane::agent {

class Outage {
 public:
  // An outage starts at t; what the last one left is forgotten.
  void Start(const base::Time& t);
  // The owner was told of it: its notice, or a countdown.
  void Told() { told_ = true; }
  // The return of power called the countdown off.
  void CalledOff() { calledOff_ = true; }
  // The mains is back at t: the restored notice when the owner was told of
  // the outage since it started or was last restored.
  std::optional<Notice> Restored(const base::Time& t);
  // The UPS took the order to cut its output in delay minutes.
  void CutOrdered(int64_t delay) { cutDelay_ = delay; }
  // The minutes of the output cut ordered in this outage; 0 = none.
  int64_t CutDelay() const { return cutDelay_; }

  // The pre-shutdown program runs for reason, until Stay.
  void Leave(const std::string& reason) { leaving_ = reason; }
  void Stay() { leaving_.clear(); }
  bool Leaving() const { return !leaving_.empty(); }
  // Lays a running pre-shutdown program over the view's protection: the
  // action is on its way.
  void Show(protect::Protection& p) const;

 private:
  base::Time at_;
  bool told_ = false;
  bool calledOff_ = false;
  int64_t cutDelay_ = 0;
  std::string leaving_;
};

}  // namespace orvane::agent
