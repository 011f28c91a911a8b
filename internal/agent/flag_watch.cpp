/*
 * Turns successive flag readings into events and notices: events come from comparing with the
 * previous flags, notices from counting consecutive readings, with a told mark that stops repeats
 * until the run breaks.
 */
#include "internal/agent/flag_watch.h"

namespace orvane::agent {

namespace {

Notice noticeOf(Kind k) {
  Notice n;
  n.Kind = k;
  return n;
}

}  // namespace

FlagWatch::Steps FlagWatch::Observe(const megatec::Flags& f, const protect::Policy& policy) {
  Steps out;
  if (f.BatteryLow && !last_.BatteryLow) out.events.push_back("battery_low");
  if (f.UPSFailed && !last_.UPSFailed) out.events.push_back("ups_fault");
  if (f.ShutdownActive && !last_.ShutdownActive) out.events.push_back("ups_cut_confirmed");
  last_ = f;

  if (f.UtilityFail && f.BatteryLow) {
    ++lowRun_;
  } else {
    lowRun_ = 0;
    lowTold_ = false;
  }
  if (f.UPSFailed) {
    ++faultRun_;
  } else {
    faultRun_ = 0;
    faultTold_ = false;
  }
  const bool protects = policy.Enabled && policy.Action != protect::kNone && policy.OnLowBattery;
  // The run keeps counting while the policy protects, so if that ends mid-run the notice goes out
  // on the next reading.
  if (lowRun_ >= 2 && !lowTold_ && !protects) {
    lowTold_ = true;
    out.notices.push_back(noticeOf(Kind::BatteryLow));
  }
  if (faultRun_ >= 2 && !faultTold_) {
    faultTold_ = true;
    out.notices.push_back(noticeOf(Kind::Fault));
  }
  return out;
}

}  // namespace orvane::agent
