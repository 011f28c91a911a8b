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

// The kind of a notice. Its text ("outage", ...) is used only where the
// notice leaves the program: catalog keys and logs.
enum class Kind : uint8_t {
  None,  // a zero Notice
  // Posted by the agent.
  Outage,
  Countdown,
  Held,
  Restored,
  BatteryLow,
  Fault,
  LinkLost,
  LinkBack,
  Back,  // also made by the notifier at start-up
  ActionFailed,
  Alert,
  Report,
  Reminder,
  // Made by the notifier itself.
  Flapping,
  Test,
  Paired,
};

// The kind's text, such as "outage"; empty for None.
std::string_view KindText(Kind k);
// The kind a text names; nothing for an unknown or empty text.
std::optional<Kind> KindFromText(std::string_view text);

// The kinds that the notifier's flap muting counts: outage, restored and
// link_back.
bool Routine(Kind k);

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
  agent::Kind Kind = agent::Kind::None;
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
