/*
 * Talks to the Zalo bot API through the shared bot::Post. The public methods build a JSON payload
 * and go through Call, which turns a refusal into a classified Error by way of ZaloError. Pairing
 * adds a loop: WaitFor repeats Next, which makes one long poll and reduces the answer to at most
 * one Message. The Temporary flag set during classification decides whether that loop goes on or
 * gives up.
 */
#include "internal/notify/zalo.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/notify/bot_call.h"
#include "internal/notify/utf8.h"

namespace orvane::notify {

namespace {

using std::chrono::seconds;

// The parts of an update that pairing needs. Without a chat object ChatID stays empty, and WaitFor
// passes over such a message.
struct Message {
  std::string ChatID;
  std::string ChatType;
  std::string From;
  std::string Text;
};

// Yields the envelope's result, or an empty optional when it has none. A refusal without an error
// code is classified by its HTTP status.
std::expected<std::optional<nlohmann::json>, Error> Call(const Zalo& z, const base::Context& ctx,
                                                         base::Duration timeout, std::string_view method,
                                                         std::string_view payload) {
  auto client = z.Client ? z.Client : base::DefaultHttpClient();
  bot::Endpoint ep{z.Base.empty() ? ZaloPublicAPI : std::string_view(z.Base), z.Token, *client, false, true};
  auto env = bot::Post(ctx, ep, timeout, method, payload.empty() ? "{}" : payload);
  if (!env) return std::unexpected(env.error());
  if (!env->ok)
    return std::unexpected(ZaloError(env->error_code != 0 ? env->error_code : env->status, env->description));
  return std::move(env->result);
}

// One update into out (none when it has no message); false when it does not
// fit the update's shape.
bool DecodeUpdate(const nlohmann::json& u, std::optional<Message>& out) {
  // Resetting first means that, in a batch, an update without a message clears what the one before
  // it left in `out`.
  out.reset();
  if (u.is_null()) return true;
  if (!u.is_object()) return false;
  const nlohmann::json* m = nullptr;
  if (!bot::ReadObject(u, "message", m)) return false;
  if (!m) return true;
  Message msg;
  const nlohmann::json* from = nullptr;
  const nlohmann::json* chat = nullptr;
  if (!bot::ReadString(*m, "text", msg.Text) || !bot::ReadObject(*m, "from", from) ||
      !bot::ReadObject(*m, "chat", chat)) {
    return false;
  }
  std::string display, name;
  if (from && (!bot::ReadString(*from, "display_name", display) || !bot::ReadString(*from, "name", name))) {
    return false;
  }
  if (chat && (!bot::ReadString(*chat, "id", msg.ChatID) || !bot::ReadString(*chat, "chat_type", msg.ChatType))) {
    return false;
  }
  msg.From = display.empty() ? name : display;
  out = std::move(msg);
  return true;
}

// `next`: one long poll of getUpdates. The service's 408 ends a poll that
// brought nothing; a result that does not decode counts as no message.
std::expected<std::optional<Message>, Error> Next(const Zalo& z, const base::Context& ctx, int64_t timeout) {
  base::JsonWriter w;
  w.Object().Field("timeout", std::to_string(timeout)).End();
  // The HTTP limit is 10 s longer than the poll, 30 s for a poll of 20, so the service can end an
  // empty poll itself.
  auto result = Call(z, ctx, seconds(timeout + 10), "getUpdates", w.Text());
  if (!result) {
    // A timeout is the normal end of a quiet poll, so it is reported as no message and not as a
    // failure.
    if (result.error().Code == CodeTimeout) return std::optional<Message>();
    return std::unexpected(result.error());
  }
  if (!*result) return std::optional<Message>();
  const nlohmann::json& raw = **result;
  std::optional<Message> msg;
  if (raw.is_array()) {
    // Only the last update of a batch is looked at, but all must decode.
    for (const auto& u : raw) {
      if (!DecodeUpdate(u, msg)) return std::optional<Message>();
    }
    return msg;
  }
  if (!DecodeUpdate(raw, msg)) return std::optional<Message>();
  return msg;
}

}  // namespace

// A 403 counts as temporary here, so a pairing wait polls on after it, while 401 ends the wait.
Error ZaloError(int64_t code, std::string_view description) {
  std::string detail = bot::RefusalDetail(code, description);
  if (code == 401) return Error(CodeUnauthorized, false, detail);
  if (code == 429) return Error(CodeQuota, true, detail);
  if (code == 408) return Error(CodeTimeout, true, detail);
  if (code == 403 || code >= 500) return Error(CodeBusy, true, detail);
  return Error(CodeRejected, false, detail);
}

// A text of 2001 characters becomes 1999 and the ellipsis, exactly 2000. Only a cut text passes
// through ValidUTF8; a shorter one is returned byte for byte.
std::string CutRunes(std::string_view text) {
  if (base::RuneCount(text) <= 2000) return std::string(text);
  return base::ValidUTF8(text.substr(0, base::RunePrefix(text, 1999))) + "\xE2\x80\xA6";
}

std::expected<std::string, Error> Zalo::Me(const base::Context& ctx) const {
  auto result = Call(*this, ctx, seconds(15), "getMe", "");
  if (!result) return std::unexpected(result.error());
  std::string account, display;
  // A missing result gives an empty name, whereas one of the wrong type is an error.
  if (*result) {
    if (!(*result)->is_object() || !bot::ReadString(**result, "account_name", account) ||
        !bot::ReadString(**result, "display_name", display)) {
      return std::unexpected(bot::Unexpected("getMe"));
    }
  }
  return display.empty() ? account : display;
}

Error Zalo::Send(const base::Context& ctx, std::string_view to, std::string_view text) const {
  base::JsonWriter w;
  w.Object().Field("chat_id", to).Field("text", CutRunes(text)).End();
  auto result = Call(*this, ctx, seconds(15), "sendMessage", w.Text());
  if (!result) return result.error();
  return {};
}

// Ends on a match, a permanent error or the end of ctx, which is reported as a temporary timeout.
// Other outcomes lead to a pause and a new poll.
std::expected<Recipient, Error> Zalo::WaitFor(const base::Context& ctx, std::string_view code) const {
  const base::Duration pause = Pause.count() > 0 ? Pause : base::Duration(seconds(1));
  while (true) {
    auto msg = Next(*this, ctx, 20);
    // Tested before the answer is used, so an ended context gives the timeout even if this poll
    // brought a match or an error.
    if (ctx.Done()) break;
    if (!msg) {
      if (!msg.error().Temporary) return std::unexpected(msg.error());
    } else if (*msg) {
      const Message& m = **msg;
      // Only the exact word "GROUP" excludes a chat; a missing type is accepted.
      if (!m.ChatID.empty() && m.ChatType != "GROUP" && TrimSpace(m.Text) == code) {
        return Recipient{Clean(m.ChatID, 128), Clean(m.From, 80)};
      }
    }
    if (ctx.WaitFor(pause)) break;
  }
  return std::unexpected(Error(CodeTimeout, true));
}

}  // namespace orvane::notify
