// A settings change: the body of PUT /api/settings (and of the import and
// the reset), how it is read (each group by its own reader, once) and
// tested, which word names a refused member, and how the difference between
// two settings is written as the detail of the settings_changed event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/patch.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/config/remote.h"
#include "internal/notify/change.h"
#include "internal/notify/settings.h"
#include "internal/secret/secret.h"

namespace orvane::api {

struct Stored;

// An object section as its group's reader read it: absent, refused (the
// reader's error), or the members it changes.
template <typename T>
using Section = std::optional<base::Result<base::Patch<T>>>;

// Whether the section was given and its reader refused it.
template <typename T>
bool Refused(const Section<T>& section) {
  return section && !*section;
}

// Every section is read once, by ParseChange. A refused object section
// (protect, battery, support, schedule, alerts, warranty) does not refuse
// the body: applyChange refuses it in its turn, so that a save names the
// first refused member in the fixed order, and the import refuses the file
// whole. applyChange sets each read section over the stored values, the
// schedule over an empty schedule. notify and remote refuse the body at once.
struct SettingsChange {
  Section<protect::Policy> Protect;
  std::optional<int64_t> RetentionDays;
  std::optional<bool> LAN;
  std::optional<std::string> PIN;
  std::optional<notify::Change> Notify;
  Section<battery::Settings> Battery;
  Section<config::Support> Support;
  Section<schedule::Schedule> Schedule;
  std::optional<config::RemoteChange> Remote;
  Section<alert::Settings> Alerts;
  Section<warranty::Settings> Warranty;
};

// Reads a change from a parsed body object: members named exactly or else
// ignoring case, null as absent, an unknown member at the top level
// refused, notify and remote refused as their readers refuse them, values of
// the wrong type refused; the object sections kept as their readers read
// them, refused or not. On a refusal, refused (when given) receives what
// was refused: a member's name, or within notify "notify" or "notify." and
// the part's name ("notify.email"); empty for the body itself.
base::Result<SettingsChange> ParseChange(const nlohmann::json& body, std::string* refused = nullptr);

// The new settings after the members of change that applyChange handles
// (protect, retentionDays, lan, battery, support, schedule, alerts,
// warranty, in this order), and the word of the first refused member (empty
// when none); a section its reader refused is named by the section's word.
// now is the commit's clock reading; its offset reads the dates.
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

// The remote part over the new settings, which may add remoteKey to the
// new secrets; the refused word, or empty. Empty without a relay client.
using RemoteStep =
    std::function<std::string(config::Remote& section, secret::Secrets& secrets, const config::RemoteChange& change)>;

// A save's edit of the draft of what is stored, in its steps: a reset
// starts from the defaults with the port kept and no secret; then
// applyChange, applyNotify and the remote step, each only while nothing was
// refused (remote is refused without a relay client); then the PIN, whose
// hash pinHash replaces the stored one when the change gives one (empty
// clears it, and switches the LAN off), and the LAN needs a PIN. The word
// of the first refused member, or empty; the caller drops a refused draft.
std::string applySave(const base::Time& now, Stored& draft, const SettingsChange& change, bool reset,
                      const std::string& pinHash, const RemoteStep& remote);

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
