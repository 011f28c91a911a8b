// The UPS's status flags as the agent watches them, reading by fresh
// reading with the link up: the events of flags newly set, and the
// low-battery and fault notices once two such readings in a row report
// them, once a run. Not locked: the agent's mutex guards it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/agent/notice.h"
#include "internal/megatec/megatec.h"
#include "internal/protect/policy.h"

namespace orvane::agent {

class FlagWatch {
 public:
  struct Steps {
    std::vector<std::string_view> events;  // of battery_low, ups_fault and ups_cut_confirmed, in that order
    std::vector<Notice> notices;           // of the kinds BatteryLow and Fault, in that order
  };
  // What the flags of a fresh reading with the link up bring under the
  // policy in force. A low battery on mains is no run; no low-battery notice
  // goes out while the policy acts on a low battery itself.
  Steps Observe(const megatec::Flags& f, const protect::Policy& policy);

 private:
  megatec::Flags last_;  // of the last fresh reading with the link up
  int64_t lowRun_ = 0;
  bool lowTold_ = false;
  int64_t faultRun_ = 0;
  bool faultTold_ = false;
};

}  // namespace orvane::agent
