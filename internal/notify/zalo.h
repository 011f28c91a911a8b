// The client of the Zalo bot API: the bot's name, one message to one chat,
// and the wait for a pairing code. A value keeps no state between calls;
// every failure is a classified Error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/http_client.h"
#include "internal/base/time.h"
#include "internal/notify/messenger.h"

namespace orvane::notify {

inline constexpr std::string_view ZaloPublicAPI = "https://bot-api.zapps.me";

class Zalo final : public Messenger {
 public:
  std::string Base;                                // the API's base address; empty: ZaloPublicAPI
  std::string Token;                               // the bot token; part of every request address
  std::shared_ptr<const base::HttpClient> Client;  // absent: the default client
  base::Duration Pause{0};                         // after every pairing poll; 0: 1 s

  // display_name, else account_name (possibly empty).
  std::expected<std::string, Error> Me(const base::Context& ctx) const override;
  // Cuts text to 2000 characters; `to` always goes as a JSON string.
  Error Send(const base::Context& ctx, std::string_view to, std::string_view text) const override;
  // Matches a chat that is not of type "GROUP" whose text, trimmed, is code.
  std::expected<Recipient, Error> WaitFor(const base::Context& ctx, std::string_view code) const override;
};

// The classification of a refusal with the service's code and description.
Error ZaloError(int64_t code, std::string_view description);
// At most 2000 characters: a longer text becomes its first 1999 and "…".
std::string CutRunes(std::string_view text);

}  // namespace orvane::notify
