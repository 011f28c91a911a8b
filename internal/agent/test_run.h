// A battery test the agent started, from its order to the fresh reading that
// shows its end. Each record has a generation of its own, so that an order
// that comes back after its record ended or was replaced touches nothing.
// Not locked: the agent's mutex guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/time.h"
#include "internal/megatec/megatec.h"

namespace orvane::agent {

class TestRun {
 public:
  bool Running() const { return run_.has_value(); }
  // A record of kind ("quick" or "minutes") from now, with the volts per
  // cell then (0 while unknown); returns its generation, never 0.
  uint64_t Begin(std::string_view kind, const base::Time& now, double cell);
  // The running record's generation; 0 without one.
  uint64_t Current() const { return run_ ? run_->gen : 0; }
  // Whether record gen still runs.
  bool Is(uint64_t gen) const { return run_ && run_->gen == gen; }
  // Removes record gen (its order failed); any other record stays.
  void Forget(uint64_t gen);
  // The UPS took a cancel order for record gen; its end says so.
  void Stopped(uint64_t gen);
  // Follows the record with a fresh reading with the link up at now, taken
  // with the loop's poll interval. When the test ended, the record is gone
  // and this is the detail of its battery_test_ended event.
  std::optional<std::string> Follow(const base::Time& now, double cell, const megatec::Flags& flags,
                                    base::Duration poll);

 private:
  struct Run {
    std::string kind;
    base::Time started;
    bool seen = false;  // the UPS reported it in progress at least once
    double lowest = 0;  // lowest volts per cell seen; 0 while unknown
    bool stopped = false;
    uint64_t gen = 0;
  };
  std::optional<Run> run_;
  uint64_t gen_ = 0;  // the generation of the last record made
};

}  // namespace orvane::agent
