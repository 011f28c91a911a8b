// The protection settings (the `protect` member of the settings file), the
// protective actions, the phases of protection and the reason words that the
// event log, the notices and the dashboard show.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/patch.h"

namespace orvane::protect {

// What protection does at the end of a countdown: "shutdown", "hibernate" or
// "none" (announce outages, never count down or act). A text, so that a
// settings value outside the three words survives until it is sanitized.
using Action = std::string;
inline constexpr char kShutdown[] = "shutdown";
inline constexpr char kHibernate[] = "hibernate";
inline constexpr char kNone[] = "none";

// The protection phase.
using Phase = std::string;
inline constexpr char kIdle[] = "idle";             // mains present, or no outage known
inline constexpr char kOnBattery[] = "on_battery";  // an outage, no countdown
inline constexpr char kGrace[] = "grace";           // the countdown runs
inline constexpr char kDone[] = "done";             // the action was ordered (or is being retried)

// Countdown reasons.
inline constexpr char kOnBatteryTimeout[] = "on_battery_timeout";
inline constexpr char kBatteryLow[] = "battery_low";
inline constexpr char kLinkLost[] = "link_lost";
inline constexpr char kManual[] = "manual";      // planned shutdown from the dashboard
inline constexpr char kSchedule[] = "schedule";  // planned shutdown from the schedule
// Reasons of a countdown cancelled without the return of power.
inline constexpr char kProtectionOff[] = "protection_off";
inline constexpr char kLinkBack[] = "link_back";
inline constexpr char kPostponed[] = "postponed";
// Postponement words.
inline constexpr char kHoldTimer[] = "timer";
inline constexpr char kHoldAll[] = "all";

struct Policy {
  bool Enabled = true;
  int64_t OnBatterySeconds = 300;  // 0: no on-battery timer
  bool OnLowBattery = true;
  int64_t GraceSeconds = 60;  // 0: act at once
  protect::Action Action = kShutdown;
  bool DryRun = false;
  bool OutageNotice = true;
  int64_t NoticeRepeatSeconds = 0;  // 0: never repeat
  bool CutOutput = false;
  int64_t CutDelayMinutes = 2;
  int64_t RestoreMinutes = 1;

  // JSON object with the members in their documented order.
  void WriteJson(base::JsonWriter& w) const;
  // The members present in v (null counts as absent), as a change to apply
  // over a policy. A member of the wrong type or out of range is an error;
  // so is, with Unknown::Refuse, a member the policy does not have.
  static base::Result<base::Patch<Policy>> ReadChange(const nlohmann::json& v,
                                                      base::Unknown unknown = base::Unknown::Refuse);
  // ReadChange applied over the current values; a refused change is the
  // error and leaves the policy as it was.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const Policy&, const Policy&) = default;
};

// The defaults of the settings file.
Policy DefaultPolicy();

}  // namespace orvane::protect
