// What the notifier asks of a bot channel's client: the bot's name, one
// message to one chat, and the wait for the chat that sends a pairing code.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/notify/delivery_error.h"
#include "internal/notify/settings.h"

namespace orvane::notify {

class Messenger {
 public:
  virtual ~Messenger() = default;
  // The bot's name as its service gives it; empty when none of the accepted
  // shape.
  virtual std::expected<std::string, Error> Me(const base::Context& ctx) const = 0;
  // Sends text to the chat `to` (an id as stored in a Recipient).
  virtual Error Send(const base::Context& ctx, std::string_view to, std::string_view text) const = 0;
  // Waits until a chat sends code to the bot and names that chat; returns
  // only on a match, on a permanent refusal, or with "timeout" when ctx ends.
  virtual std::expected<Recipient, Error> WaitFor(const base::Context& ctx, std::string_view code) const = 0;
};

}  // namespace orvane::notify
