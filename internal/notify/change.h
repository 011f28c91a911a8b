// A change of the notification settings as the settings form sends it (the
// `notify` member of a settings change): every member optional, an absent
// or null one keeping its value. Unlike the settings file it carries the bot
// tokens and the mail password, and names the recipients to keep by ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"

namespace orvane::notify {

struct BotChange {
  std::optional<bool> Enabled{};
  std::optional<std::string> Token{};
  std::optional<std::vector<std::string>> Recipients{};  // the IDs to keep
  friend bool operator==(const BotChange&, const BotChange&) = default;
};

struct EmailChange {
  std::optional<bool> Enabled{};
  std::optional<std::string> Host{};
  std::optional<int64_t> Port{};
  std::optional<std::string> User{};
  std::optional<std::string> Password{};
  std::optional<std::string> From{};
  std::optional<std::vector<std::string>> To{};
  friend bool operator==(const EmailChange&, const EmailChange&) = default;
};

struct ReportsChange {
  std::optional<bool> Daily{};
  std::optional<bool> Monthly{};
  std::optional<int64_t> Hour{};
  friend bool operator==(const ReportsChange&, const ReportsChange&) = default;
};

struct Change {
  std::optional<std::string> Language{};
  std::optional<BotChange> Zalo{};
  std::optional<BotChange> Telegram{};
  std::optional<EmailChange> Email{};
  std::optional<ReportsChange> Reports{};

  // Reads v over the current values, a part given replacing the part:
  // members named exactly or else ignoring case, null as absent (a null in
  // a list of texts as an empty text). A member unknown here or in a part, a
  // part that is no object, or a value of the wrong type is an error
  // ("notify: " and what was refused) and changes nothing; part, when given,
  // then receives the member of v whose value was refused ("email",
  // "reports", "language", ...), or is emptied when v itself was (no
  // object, an unknown member).
  base::Error ReadJson(const nlohmann::json& v, std::string* part = nullptr);

  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace orvane::notify
