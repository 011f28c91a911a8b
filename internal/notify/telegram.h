// The client of the Telegram Bot API: the bot's user name, one message to
// one chat, and the wait for a pairing code sent in a private chat. A value
// keeps no state between calls; every failure is a classified Error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/http_client.h"
#include "internal/base/time.h"
#include "internal/notify/messenger.h"

namespace orvane::notify {

inline constexpr std::string_view TelegramPublicAPI = "https://api.telegram.org";

class Telegram final : public Messenger {
 public:
  std::string Base;                                // the API's base address; empty: TelegramPublicAPI
  std::string Token;                               // the bot token; part of every request address
  std::shared_ptr<const base::HttpClient> Client;  // absent: the default client
  base::Duration Pause{0};                         // between pairing polls; 0: 1 s

  std::expected<std::string, Error> Me(const base::Context& ctx) const override;
  // Cuts text to 4096 UTF-16 units; `to` goes as a JSON number when it is a
  // decimal 64-bit integer, else as a string.
  Error Send(const base::Context& ctx, std::string_view to, std::string_view text) const override;
  // Matches a private chat whose text, trimmed, is code or "/start " + code.
  std::expected<Recipient, Error> WaitFor(const base::Context& ctx, std::string_view code) const override;
};

// The classification of a refusal with the service's code, description and
// asked wait in seconds.
Error TelegramError(int64_t code, std::string_view description, int64_t retry_after);
// 5 to 32 bytes of ASCII letters, digits and "_".
bool ValidUsername(std::string_view name);
// At most 4096 UTF-16 units: a longer text is cut before the character that
// would pass 4095 units and "…" is appended.
std::string CutUTF16(std::string_view text);

}  // namespace orvane::notify
