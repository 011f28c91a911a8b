// A simulated UPS that answers the Megatec requests the way a real unit does:
// a small model of mains, battery, load, tests, beeper and output, advanced on
// every request from a clock. It answers as the line-interactive 12-V unit
// "KL650", or, for any other Model, as the online 36-V unit. The battery is
// a state of charge that drains in Runtime and reports the voltage at which
// the battery model reads that charge, on mains and on battery alike, so
// that the charge shown moves without a jump when mains fails or returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"
#include "internal/transport/transport.h"

namespace orvane::transport {

// One scripted mains change: At (since the simulator's start), mains present
// from then on or not.
struct Step {
  base::Duration At{};
  bool MainsOK = true;
};

class Sim final : public Transport {
 public:
  // clock must outlive the simulator.
  explicit Sim(std::vector<Step> steps, const base::Clock& clock = base::SystemClock());

  // Never fails.
  base::Result<std::string> Query(uint8_t index, int64_t length) override EXCLUDES(mu_);
  // Does nothing, so the same simulator serves again after a reopen.
  base::Error Close() override;

  // Switches mains by hand (the model is advanced to now first).
  void SetMains(bool present) EXCLUDES(mu_);
  // The input voltage reported while mains is present; 0 reports 220 V.
  void SetInput(double volts) EXCLUDES(mu_);

  // Set these before the simulator is shared with other tasks.
  base::Duration Runtime = std::chrono::minutes(10);  // full to empty at Load, output on
  int64_t Load = 25;                                  // percent while the output is on
  std::string Model;                                  // catalog code answered as
  // The charger holds the float voltage from the moment mains is back,
  // whatever the charge, as a real unit's does; the voltage then no longer
  // tells the charge on mains.
  bool FloatAtOnce = false;

 private:
  void advance(base::Time now) REQUIRES(mu_);
  void setMains(bool present) REQUIRES(mu_);
  bool testing(base::Time now) const REQUIRES(mu_);
  void startTest(base::Time now) REQUIRES(mu_);
  std::string status() REQUIRES(mu_);
  void order(base::Time now, uint8_t index, int64_t length) REQUIRES(mu_);
  double cell(bool test) const REQUIRES(mu_);
  double lowCharge() const REQUIRES(mu_);

  mutable base::Mutex mu_;  // also guards the use of the public fields
  const base::Clock* clock_;
  base::Time start_ GUARDED_BY(mu_);
  base::Time last_ GUARDED_BY(mu_);
  std::vector<Step> steps_ GUARDED_BY(mu_);
  size_t next_step_ GUARDED_BY(mu_) = 0;
  bool mains_ GUARDED_BY(mu_) = true;
  double input_ GUARDED_BY(mu_) = 0;
  double charge_ GUARDED_BY(mu_) = 1;  // the battery's state of charge, 0..1
  bool beeper_ GUARDED_BY(mu_) = true;
  base::Time cut_ GUARDED_BY(mu_);  // zero: no cut ordered
  base::Duration off_{};
  bool output_off_ = false;
  base::Time test_end_;  // zero: no timed test
  bool test_to_low_ = false;
  size_t jitter_ = 0;
};

std::shared_ptr<Sim> NewSim(std::vector<Step> steps, const base::Clock& clock = base::SystemClock());

}  // namespace orvane::transport
