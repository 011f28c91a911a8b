// The settings file `config.json`: every setting of the agent, with its
// defaults and bounds, read over the defaults and written whole; and the
// default settings folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/alert/alert.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/battery/settings.h"
#include "internal/config/remote.h"
#include "internal/config/support.h"
#include "internal/notify/settings.h"
#include "internal/protect/policy.h"
#include "internal/schedule/schedule.h"
#include "internal/warranty/warranty.h"

namespace orvane::config {

inline constexpr char kFileName[] = "config.json";
// The largest settings file read: far above the largest the program writes
// (32 paired phones with their signed list, the recipients, 20 rules).
inline constexpr int64_t kMaxFileBytes = 512 * 1024;

struct Config {
  int64_t PollSeconds = 2;      // 2..60
  int64_t HistorySeconds = 30;  // 10..3600
  int64_t RetentionDays = 90;   // 1..3650
  int64_t Port = 8765;          // 1024..65535
  bool LAN = false;             // local-network access; only with a PIN hash
  std::string PINHash;          // the stored hash of the PIN; empty: no PIN
  protect::Policy Protect;
  notify::Settings Notify;
  battery::Settings Battery;
  config::Support Support;
  schedule::Schedule Schedule;
  config::Remote Remote;
  alert::Settings Alerts;
  warranty::Settings Warranty;

  // A copy with every member in its bounds (bounds.h): the top-level
  // members, the protection policy, then the groups by their own rules.
  Config Sanitized() const;

  // The file's object, members in the file's order; pinHash is left out
  // when empty.
  void WriteJson(base::JsonWriter& w) const;
  // Decodes v over the current values as the file is read: absent and null
  // members keep their values (also inside the groups), a list given
  // replaces the list, names match exactly or else ignoring case, unknown
  // members are ignored. A value of the wrong type or out of its type's
  // range is an error and changes nothing.
  base::Error ReadJson(const nlohmann::json& v);

  friend bool operator==(const Config&, const Config&) = default;
};

// The protection policy as the settings file keeps it: its numbers within
// their bounds (bounds.h), an action other than the three words (case
// counts) made "shutdown", the switches as they are.
protect::Policy SanitizedPolicy(const protect::Policy& policy);

// The defaults: poll 2 s, history 30 s, 90 days, port 8765, no local-network
// access and no PIN, the default protection policy and notification
// settings, an empty (sanitized) schedule, alerts at 198 and 242 V.
Config Default();

// The settings of dir's config.json, and an error; the settings are always
// usable. A missing file gives the defaults and no error; a file that cannot
// be read gives the defaults and "config: " + the read error; one that does
// not decode gives fresh defaults and "config: <path>: <error>". A file that
// exists but cannot be used is kept aside as config.json.bad (or .bad.1 ...)
// where possible, so that a later Save cannot lose it: a copy of the bytes
// read; a file that cannot be read at all is renamed, but only when kept is
// given (the agent's start, which tells where it went), never given a second
// name; an entry that is no regular file (a link, a folder, a FIFO, a
// device) or a file larger than kMaxFileBytes is never read and is itself
// renamed, so nothing it leads to is copied or followed. kept, when given,
// receives the name (in dir) that holds such a file: the kept copy or the
// moved file, or config.json itself when it could not be kept aside; empty
// when the settings were read or there was no file. replaced, when given, receives
// one line for each value of the file that was refused, naming it and the
// value used instead (only the port is told).
std::pair<Config, base::Error> Load(const std::string& dir, std::string* kept = nullptr,
                                    std::vector<std::string>* replaced = nullptr);

// Writes c, sanitized, to dir's config.json (indented, final line feed, mode
// 0644) through config.json.tmp, flushed before it is renamed over the old
// file; creates dir when missing. An existing config.json that cannot be
// read or decoded is kept aside first; when that is impossible nothing is
// written and the error says why.
base::Error Save(const std::string& dir, const Config& c);

// The default settings folder: "DuraraRAV" in the common application data
// folder.
std::string DefaultDir();

}  // namespace orvane::config
