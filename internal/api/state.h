// The state document: everything a client shows live, the answer of
// /api/state and the payload of the event stream.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/alert/alert.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/battery/runtime.h"
#include "internal/battery/settings.h"
#include "internal/catalog/catalog.h"
#include "internal/protect/protection.h"
#include "internal/schedule/schedule.h"
#include "internal/ups/snapshot.h"
#include "internal/warranty/warranty.h"

namespace orvane::api {

struct AgentInfo {
  std::string Version;
  std::string Access;  // "full" or "view"
  bool Demo = false;
  bool DryRunForced = false;
  bool LAN = false;
  std::string SettingsBad;  // full access only: the kept unreadable settings file; left out when empty
  friend bool operator==(const AgentInfo&, const AgentInfo&) = default;
};

// The next scheduled step.
struct Upcoming {
  base::Time At;
  std::string Action;            // "off" or "test"
  std::string Test;              // left out when empty
  int64_t Minutes = 0;           // left out when 0
  std::optional<base::Time> On;  // when the UPS gives power back after an "off"
  friend bool operator==(const Upcoming&, const Upcoming&) = default;
};

// The warranty dates as YYYY-MM-DD with the days left; null when unknown.
struct Warranty {
  std::optional<std::string> UPSEnds;
  std::optional<int64_t> UPSDaysLeft;
  std::optional<std::string> BatteryEnds;
  std::optional<int64_t> BatteryDaysLeft;
  std::optional<std::string> ReplaceOn;
  std::optional<int64_t> ReplaceDaysLeft;
  int64_t ReplaceMonths = warranty::kDefaultReplaceMonths;
  friend bool operator==(const Warranty&, const Warranty&) = default;
};

// The stored phones as the live state shows them beside the relay link's
// state, so that an open page learns of a pairing: how many there are and
// when the newest was paired.
struct PairedPhones {
  int64_t Count = 0;
  std::optional<base::Time> Newest;  // left out when none is paired
  friend bool operator==(const PairedPhones&, const PairedPhones&) = default;
};

// The relay link's state ("off", "connecting", "waiting", "connected").
struct RemoteStatus {
  std::string State;
  std::optional<base::Time> Since;  // left out when unknown
  std::string LastError;            // left out when empty
  // Writes the object, with the paired phones when given.
  void WriteJson(base::JsonWriter& w, const PairedPhones* phones = nullptr) const;
  friend bool operator==(const RemoteStatus&, const RemoteStatus&) = default;
};

// A waiting update.
struct UpdateInfo {
  std::string Version;
  std::map<std::string, std::string> Notes;  // "vi", "en"
  bool Install = false;                      // full access only: it may be installed now; left out when false
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct State {
  base::Time Now;
  std::string Link;
  std::string Error;  // left out when empty
  std::string Code;   // left out when empty
  std::optional<ups::Snapshot> UPS;
  protect::Protection Protect;
  AgentInfo Agent;
  std::optional<battery::Runtime> Runtime;
  std::optional<int64_t> BatteryMonths;
  std::optional<catalog::Model> Model;
  std::vector<std::string> Suggested;
  std::optional<api::Upcoming> Upcoming;
  std::optional<RemoteStatus> Remote;  // left out when absent
  PairedPhones Phones;                 // written inside remote
  std::optional<UpdateInfo> Update;
  std::vector<alert::Open> Alerts;
  api::Warranty Warranty;

  void WriteJson(base::JsonWriter& w) const;
  std::string Json() const;  // compact, no final line feed
  friend bool operator==(const State&, const State&) = default;
};

// The warranty dates of the settings in now's zone.
api::Warranty warrantyView(const warranty::Settings& s, const std::string& installed, const base::Time& now);
// The battery time left, or none when the charge is unknown or the load
// unreported.
std::optional<battery::Runtime> runtimeOf(const battery::Settings& s, const ups::Snapshot& snap);
// The next scheduled step after now, with the moment power comes back after
// a switch-off (the cut comes graceSeconds and cutDelayMinutes after the
// step).
std::optional<api::Upcoming> upcomingOf(const schedule::Schedule& sched, const protect::Policy& policy,
                                        const base::Time& now);
// The document without its clocks (now and the snapshot's time), to tell
// whether anything else changed.
std::string withoutClocks(const State& s);
// t.RFC3339(), with the text of the whole second kept per thread: the
// state route writes its clock for every request.
std::string clockText(const base::Time& t);
// "event: ping\ndata: {"now":..,"read":..}\n\n"; read left out when zero.
std::string pingEvent(const base::Time& now, const base::Time& read);

}  // namespace orvane::api
