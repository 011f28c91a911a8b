// The dealer's or support contact card of the settings (`support`): shown on
// the support page and named as the dealer in reminders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/patch.h"

namespace orvane::config {

struct Support {
  std::string Name;   // ValidText, at most 80 characters
  std::string Phone;  // empty or ValidPhone
  std::string Zalo;   // empty or ValidPhone: the Zalo contact is a phone number
  std::string Email;  // empty or one mail address
  std::string Note;   // ValidText, at most 300 characters

  // The key of the first invalid field ("name", "phone", "zalo", "email",
  // "note"), or empty when the card is valid.
  std::string Problem() const;
  // Unicode white space removed from both ends of every field.
  Support Trimmed() const;
  // The trimmed card with every invalid field emptied; always valid.
  Support Sanitized() const;

  // {"name":..,"phone":..,"zalo":..,"email":..,"note":..}, all always written.
  void WriteJson(base::JsonWriter& w) const;
  // The members present in v (null counts as absent), as a change to apply
  // over a card; a member that is no text, or with Unknown::Refuse a member
  // the card does not have, is an error.
  static base::Result<base::Patch<Support>> ReadChange(const nlohmann::json& v,
                                                       base::Unknown unknown = base::Unknown::Refuse);
  // ReadChange applied over the current values; a refused change is the
  // error and changes nothing.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const Support&, const Support&) = default;
};

// At most max characters (code points; a byte that is not UTF-8 counts as
// one) and no character below U+0020 nor U+007F: no line breaks or tabs.
bool ValidText(std::string_view text, size_t max);
// Only digits and "+", space, ".", "-", "(", ")"; at most 24 bytes; 6 to 15
// digits. The empty text is not valid.
bool ValidPhone(std::string_view text);

}  // namespace orvane::config
