// The notification settings (the `notify` member of the settings file):
// channels, recipients, the mail server, the language of the notices and the
// report times, with the rules that make them valid.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace orvane::notify {

// The channels, in the order notices are queued and reported.
inline constexpr std::array<std::string_view, 3> Channels = {"zalo", "telegram", "email"};

// A chat linked to a bot.
struct Recipient {
  std::string ID;    // the chat's id as the service gives it (Telegram: decimal)
  std::string Name;  // the sender's name shown in the dashboard; may be empty
  friend bool operator==(const Recipient&, const Recipient&) = default;
};

struct BotSettings {
  bool Enabled = false;
  std::vector<Recipient> Recipients;
  friend bool operator==(const BotSettings&, const BotSettings&) = default;
};

// The member "recipients" of a bot's object: [{"id", "name"}...], a name
// left out when empty; nothing at all for an empty list.
void WriteRecipients(base::JsonWriter& w, const std::vector<Recipient>& recipients);

struct EmailSettings {
  bool Enabled = false;
  std::string Host;  // the SMTP server
  int64_t Port = 587;
  std::string User;  // empty: no sign-in
  std::string From;  // the sender address
  std::vector<std::string> To;
  friend bool operator==(const EmailSettings&, const EmailSettings&) = default;
};

struct ReportSettings {
  bool Daily = false;
  bool Monthly = false;
  int64_t Hour = 8;  // local hour from which the day's reports and reminders go out
  friend bool operator==(const ReportSettings&, const ReportSettings&) = default;
};

struct Settings {
  std::string Language = "vi";  // "vi" or "en"
  BotSettings Zalo;
  BotSettings Telegram;
  EmailSettings Email;
  ReportSettings Reports;

  // A valid copy: what is invalid is dropped or replaced, and a channel left
  // unusable is switched off. The value itself is not changed.
  Settings Sanitized() const;

  // The settings of "zalo" or "telegram", to read or change in place;
  // nullptr for any other name.
  BotSettings* Bot(std::string_view channel);
  const BotSettings* Bot(std::string_view channel) const;

  // The `notify` object: language, zalo, telegram, email, reports, in this
  // order; recipient lists, recipient names and mail addresses are left out
  // when empty.
  void WriteJson(base::JsonWriter& w) const;
  // Decodes a JSON object over the current values: an absent or null member
  // keeps its value (also inside the groups), a list given replaces the
  // list, names match exactly or else ignoring case, unknown members are
  // ignored. A value of the wrong type, or an integer that is not a whole
  // number in range, is an error and leaves the settings unchanged.
  base::Error ReadJson(const nlohmann::json& v);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The secrets that go with the settings; in memory only.
struct Secrets {
  std::string ZaloToken;
  std::string TelegramToken;
  std::string MailPassword;
  friend bool operator==(const Secrets&, const Secrets&) = default;
};

// Language "vi", both bots off without recipients, mail off with port 587,
// reports off at hour 8.
Settings Default();

// The secret-store key of a bot channel's token: "zaloToken",
// "telegramToken"; empty for any other name.
std::string TokenKey(std::string_view channel);

// The values under zaloToken, telegramToken and mailPassword; empty where
// missing.
Secrets SecretsFrom(const std::map<std::string, std::string>& secrets);

// 1 to 254 bytes, no CR, LF, "<", ">", '"' or space, and one plain
// addr-spec (local@domain) with no display name, comment or quoting.
bool ValidAddress(std::string_view text);
// 1 to 253 bytes; an IPv4 or IPv6 literal, or ASCII letters, digits, "."
// and "-" not beginning with "-" or ".".
bool ValidHost(std::string_view text);
// 8 to 256 bytes of printable ASCII from "!" to "~" without "/", "?", "#",
// "%" or backslash.
bool ValidToken(std::string_view text);
// ValidToken, and 1 to 20 ASCII digits before the first ":" with something
// after it.
bool ValidTelegramToken(std::string_view text);

// White space trimmed from both ends, control characters (below 32, and
// 127) removed, then cut after max characters (code points). Bytes that are
// not UTF-8 count as one character each and become U+FFFD.
std::string Clean(std::string_view text, size_t max);

// Unicode white space trimmed from both ends.
std::string TrimSpace(std::string_view text);

}  // namespace orvane::notify
