// A settings change: the body of PUT /api/settings (and of the import and
// the reset), how it is read (each group by its own reader) and tested,
// which word names a refused member, and how the difference between two
// settings is written as the detail of the settings_changed event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/config/remote.h"
#include "internal/notify/change.h"
#include "internal/notify/settings.h"
#include "internal/secret/secret.h"

namespace orvane::api {

// The object sections stay JSON until applyChange has each read by its
// group's own reader over the stored values (schedule over an empty
// schedule); notify and remote are read at once, by theirs.
struct SettingsChange {
  std::optional<nlohmann::json> Protect;
  std::optional<int64_t> RetentionDays;
  std::optional<bool> LAN;
  std::optional<std::string> PIN;
  std::optional<notify::Change> Notify;
  std::optional<nlohmann::json> Battery;
  std::optional<nlohmann::json> Support;
  std::optional<nlohmann::json> Schedule;
  std::optional<config::RemoteChange> Remote;
  std::optional<nlohmann::json> Alerts;
  std::optional<nlohmann::json> Warranty;
};

// Reads a change from a parsed body object: members named exactly or else
// ignoring case, null as absent, an unknown member at the top level
// refused, notify and remote refused as their readers refuse them, values of
// the wrong type refused. On a refusal, refused (when given) receives what
// was refused: a member's name, or within notify "notify" or "notify." and
// the part's name ("notify.email"); empty for the body itself.
base::Result<SettingsChange> ParseChange(const nlohmann::json& body, std::string* refused = nullptr);

// The first object section of change (protect, battery, support, schedule,
// alerts, warranty, in this order) that its group's reader refuses, read
// over the defaults by the readers applyChange takes; empty when each
// reads. A settings form's change is refused by applyChange in its turn; an
// imported file is refused whole before anything is stored.
std::string unreadSection(const SettingsChange& change);

// The new settings after the members of change that applyChange handles
// (protect, retentionDays, lan, battery, support, schedule, alerts,
// warranty, in this order), and the word of the first refused member (empty
// when none). now is the commit's clock reading; its offset reads the dates.
struct Applied {
  config::Config Settings;
  std::string Field;  // empty: nothing refused
};
Applied applyChange(const base::Time& now, const config::Config& settings, const SettingsChange& change);

// The notification part: the new settings and the refused word (empty when
// none). secrets is changed in place (zaloToken, telegramToken,
// mailPassword); the caller passes a copy and drops it on a refusal.
struct NotifyApplied {
  notify::Settings Settings;
  std::string Field;
};
NotifyApplied applyNotify(secret::Secrets& secrets, const notify::Change& change, const notify::Settings& current);

// The detail items of the notification settings, in their fixed order.
std::vector<std::string> describeNotify(const secret::Secrets& old_secrets, const secret::Secrets& new_secrets,
                                        const notify::Settings& old_settings, const notify::Settings& new_settings);

// The detail of settings_changed: every changed item with its new value,
// joined with ", "; empty when nothing changed. Never a token, password or
// PIN.
std::string describe(const secret::Secrets& old_secrets, const secret::Secrets& new_secrets,
                     const config::Config& old_settings, const config::Config& new_settings);

// No character below U+0020 and no U+007F.
bool printable(std::string_view text);

// The value of a secret, empty when missing.
std::string secretOf(const secret::Secrets& s, const std::string& key);

}  // namespace orvane::api
