// The remote-viewing member of the settings (`remote`): the owner's switch,
// the paired phones and the last signed list of them, kept as received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/time.h"

namespace orvane::config {

inline constexpr size_t kMaxPhones = 32;

struct RemotePhone {
  std::string ID;      // the phone's ID as 26 lower-case base32 characters
  std::string Public;  // the 65-byte uncompressed P-256 key (base64 in the file)
  std::string Name;    // the name the phone gave at pairing
  base::Time Paired;   // when it was paired

  // {"id":..,"public":..,"name":..,"paired":..}.
  void WriteJson(base::JsonWriter& w) const;
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const RemotePhone&, const RemotePhone&) = default;
};

struct Remote {
  bool Enabled = false;
  std::vector<RemotePhone> Phones;  // at most 32
  uint64_t Version = 0;             // version of List
  std::string List;                 // the signed list of paired phones, bytes

  // The phones in order, each kept only when its ID reads, is not the ID of
  // a phone kept before, fewer than 32 are kept so far, its key is a valid
  // P-256 point whose phone ID is that ID, and its name is valid; kept IDs
  // take their canonical lower-case text. The rest is unchanged.
  Remote Sanitized() const;

  // {"enabled":..,"phones":[..],"version":..,"list":..}; phones, version and
  // list are left out when empty or 0; bytes are standard base64.
  void WriteJson(base::JsonWriter& w) const;
  // Reads the members present in v over the current values (null counts as
  // absent; a list given replaces the list). A value of the wrong type, a
  // version that is no unsigned 64-bit integer, bytes that are not standard
  // base64 or a time that is not RFC 3339 are errors and change nothing; so
  // is, with Unknown::Refuse, a member the format does not have.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const Remote&, const Remote&) = default;
};

// What a settings change sets of remote viewing: the owner's switch alone
// (phones are paired and removed on their own).
struct RemoteChange {
  std::optional<bool> Enabled;  // absent: kept

  // Reads the `remote` member of a settings change over the current values
  // (names exactly or else ignoring case, null as absent): anything but an
  // object, a member the change does not have or a switch that is no bool
  // is an error and changes nothing.
  base::Error ReadJson(const nlohmann::json& v);
};

}  // namespace orvane::config
