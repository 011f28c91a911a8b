// Notices: what the agent tells the owner, handed by value to the notifier.
// The notifier depends on the agent, never the reverse, so the notice lives
// here.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"

namespace orvane::agent {

// The kind of a notice, such as "outage". Kinds the renderer does not know
// fall to its general rule, so any text is a valid kind.
class Kind {
 public:
  Kind() = default;
  Kind(std::string v) : v_(std::move(v)) {}
  Kind(std::string_view v) : v_(v) {}
  Kind(const char* v) : v_(v) {}

  const std::string& String() const { return v_; }
  bool empty() const { return v_.empty(); }

  // The kinds that the notifier's flap muting counts: outage, restored and
  // link_back.
  bool routine() const;

  friend bool operator==(const Kind&, const Kind&) = default;
  friend auto operator<=>(const Kind&, const Kind&) = default;

 private:
  std::string v_;
};

// Posted by the agent.
inline const Kind KindOutage{"outage"};
inline const Kind KindCountdown{"countdown"};
inline const Kind KindHeld{"held"};
inline const Kind KindRestored{"restored"};
inline const Kind KindBatteryLow{"battery_low"};
inline const Kind KindFault{"fault"};
inline const Kind KindLinkLost{"link_lost"};
inline const Kind KindLinkBack{"link_back"};
inline const Kind KindBack{"back"};  // also made by the notifier at start-up
inline const Kind KindActionFailed{"action_failed"};
inline const Kind KindAlert{"alert"};
inline const Kind KindReport{"report"};
inline const Kind KindReminder{"reminder"};
// Made by the notifier itself.
inline const Kind KindFlapping{"flapping"};
inline const Kind KindTest{"test"};
inline const Kind KindPaired{"paired"};

// How often one alert kind started in a report's period.
struct AlertCount {
  std::string Kind;  // an alert kind, such as "input_low"
  int64_t N = 0;

  friend bool operator==(const AlertCount&, const AlertCount&) = default;
};

// A daily or monthly summary.
struct Report {
  bool Monthly = false;  // else daily
  base::Time From;       // included; a local midnight
  base::Time To;         // excluded; a local midnight
  int64_t Outages = 0;   // outages that began in the period
  base::Duration Out{};  // time without mains in the period
  base::Duration Longest{};
  int64_t Shutdowns = 0;           // actions carried out; dry runs not counted
  int64_t Tests = 0;               // battery tests ended in the period
  double LowCell = 0;              // lowest volts per cell of those tests; 0 = none reported
  double MinIn = 0;                // input volts among history rows of at least 1 V
  double MaxIn = 0;                // 0: no such row
  int64_t Readings = 0;            // history rows in the period
  std::vector<AlertCount> Alerts;  // alert kinds' fixed order, only kinds that started

  // True when there is nothing to tell: no rows, outages, tests, shutdowns or
  // alerts.
  bool Empty() const;

  friend bool operator==(const Report&, const Report&) = default;
};

// An alert that has just started.
struct Alert {
  std::string Kind;  // input_low, input_high, frequency, avr, overload, temperature
  double Value = 0;  // volts, hertz, load percent, degrees; for avr the episodes of the last 24 h
  double Low = 0;    // the limits crossed
  double High = 0;
  base::Duration Longest{};  // avr: the longest episode
  bool Fixed = false;        // unchanged since the UPS connected: maybe a fixed value of the UPS

  // True for the alerts about the mains (avr, frequency, input_low,
  // input_high), whose message gets the mains remark.
  bool Mains() const;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// Whom to contact about a reminder; each part may be empty.
struct Dealer {
  std::string Name;
  std::string Phone;
  std::string Zalo;

  friend bool operator==(const Dealer&, const Dealer&) = default;
};

// A warranty or battery date coming due.
struct Reminder {
  std::string Kind;    // ups_warranty, battery_warranty or battery_replace
  base::Time Day;      // the due date
  int64_t Days = 0;    // whole days left until Day
  int64_t Months = 0;  // the battery replacement age in months
  agent::Dealer Dealer;

  friend bool operator==(const Reminder&, const Reminder&) = default;
};

// One notice to send. Fields that a kind does not use stay zero or absent.
struct Notice {
  agent::Kind Kind;
  base::Time Time;          // zero: the notifier stamps it when posted
  int64_t Seconds = 0;      // left until the protective action (outage, countdown)
  std::string Action;       // "shutdown", "hibernate" or "none"
  std::string Reason;       // countdown reason, hold reason, or the link code of a lost link
  int64_t Charge = 0;       // battery percent when posted; -1 when the last reading gives none
  base::Duration Outage{};  // how long the mains was off (restored)
  bool Cancelled = false;   // a running countdown was stopped by the return of power (restored)
  base::Time Since;         // link loss (link_lost); the action that took the computer down (back)
  int64_t CutDelay = 0;     // minutes from the action to the UPS output cut; 0 = no cut (countdown)
  bool DryRun = false;      // the protection policy's dry run was on
  std::optional<agent::Report> Report;
  std::optional<agent::Alert> Alert;
  std::optional<agent::Reminder> Reminder;

  friend bool operator==(const Notice&, const Notice&) = default;
};

}  // namespace orvane::agent
