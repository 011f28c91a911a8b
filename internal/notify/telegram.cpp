/*
 * Talks to Telegram's Bot API to ask for a bot's user name, send a text and wait for a private
 * chat that sends a given code. Requests go through Call, which posts the payload and has
 * TelegramError turn a refusal into an Error, so its callers judge only the shape of the result.
 * WaitFor repeats Next, one long poll whose updates ReadUpdate decodes, and carries the offset
 * from poll to poll so that updates already seen are not delivered again.
 */
#include "internal/notify/telegram.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/notify/bot_call.h"
#include "internal/notify/utf8.h"

namespace orvane::notify {

namespace {

using std::chrono::seconds;

struct Message {
  int64_t ChatID = 0;
  std::string ChatType;
  std::string From;
  std::string Text;
};

struct Batch {
  std::vector<Message> messages;
  int64_t next = 0;
};

// `call`: one request with the envelope judged; the result when there is
// one, ready for the caller to decode.
std::expected<std::optional<nlohmann::json>, Error> Call(const Telegram& t, const base::Context& ctx,
                                                         base::Duration timeout, std::string_view method,
                                                         std::string_view payload) {
  auto client = t.Client ? t.Client : base::DefaultHttpClient();
  bot::Endpoint ep{t.Base.empty() ? TelegramPublicAPI : std::string_view(t.Base), t.Token, *client, true};
  auto env = bot::Post(ctx, ep, timeout, method, payload.empty() ? "{}" : payload);
  if (!env) return std::unexpected(env.error());
  if (!env->ok) {
    // With neither code nor description there is no refusal to translate, so the HTTP status is
    // reported instead.
    if (env->error_code == 0 && env->description.empty()) return std::unexpected(bot::NotAnAnswer(env->status));
    // The code in the body wins; the HTTP status fills in when the body has only a description.
    int64_t code = env->error_code != 0 ? env->error_code : env->status;
    return std::unexpected(TelegramError(code, env->description, env->retry_after));
  }
  return std::move(env->result);
}

bool ParseInt64(std::string_view s, int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tested before multiplying, so v cannot overflow: with v at 922337203685477580 and no minus
    // sign, a next digit of 7 passes and 8 is refused.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// One update's message; false when the update does not fit its shape.
bool ReadUpdate(const nlohmann::json& u, int64_t& update_id, std::optional<Message>& msg) {
  if (!u.is_object()) return u.is_null();
  if (!bot::ReadInt(u, "update_id", update_id)) return false;
  const nlohmann::json* m = nullptr;
  if (!bot::ReadObject(u, "message", m)) return false;
  // Still a success, so that Next moves the offset past an update without a message.
  if (!m) return true;
  Message out;
  const nlohmann::json* from = nullptr;
  const nlohmann::json* chat = nullptr;
  if (!bot::ReadString(*m, "text", out.Text) || !bot::ReadObject(*m, "from", from) ||
      !bot::ReadObject(*m, "chat", chat)) {
    return false;
  }
  std::string first, last, username;
  if (from && (!bot::ReadString(*from, "first_name", first) || !bot::ReadString(*from, "last_name", last) ||
               !bot::ReadString(*from, "username", username))) {
    return false;
  }
  if (chat && (!bot::ReadInt(*chat, "id", out.ChatID) || !bot::ReadString(*chat, "type", out.ChatType))) return false;
  out.From = TrimSpace(first + " " + last);
  if (out.From.empty() && ValidUsername(username)) out.From = "@" + username;
  msg = std::move(out);
  return true;
}

// `next`: one long poll of getUpdates from offset.
std::expected<Batch, Error> Next(const Telegram& t, const base::Context& ctx, int64_t offset, int64_t timeout) {
  base::JsonWriter w;
  w.Object().Key("timeout").Int(timeout);
  if (offset > 0) w.Key("offset").Int(offset);
  w.End();
  // The request may last ten seconds longer than the poll, 30 for a poll of 20, so an empty poll
  // can answer before the client gives up.
  auto result = Call(t, ctx, seconds(timeout + 10), "getUpdates", w.Text());
  if (!result) return std::unexpected(result.error());
  Batch b;
  b.next = offset;
  if (!*result) return b;
  const nlohmann::json& list = **result;
  if (!list.is_array()) return std::unexpected(bot::Unexpected("getUpdates"));
  std::vector<std::pair<int64_t, std::optional<Message>>> updates;
  for (const auto& u : list) {
    int64_t id = 0;
    std::optional<Message> m;
    if (!ReadUpdate(u, id, m)) return std::unexpected(bot::Unexpected("getUpdates"));
    updates.emplace_back(id, std::move(m));
  }
  for (auto& [id, m] : updates) {
    // An offset one past the highest id confirms everything before it; ids 7 and 9 give 10. The
    // largest possible id is skipped because adding one would overflow.
    if (id < INT64_MAX && id + 1 > b.next) b.next = id + 1;
    if (m) b.messages.push_back(std::move(*m));
  }
  return b;
}

// Opening a bot through a link with a start parameter sends "/start " and the parameter, so that
// form counts as well as the bare code.
bool Matches(const Message& m, std::string_view code) {
  if (m.ChatType != "private" || m.ChatID == 0) return false;
  std::string text = TrimSpace(m.Text);
  return text == code || text == "/start " + std::string(code);
}

}  // namespace

// Errors marked temporary here, 429 and 500 upward, let WaitFor poll again; the others end it.
Error TelegramError(int64_t code, std::string_view description, int64_t retry_after) {
  std::string detail = bot::RefusalDetail(code, description);
  if (code == 401 || code == 404) return Error(CodeUnauthorized, false, detail);
  if (code == 403) return Error(CodeForbidden, false, detail);
  if (code == 409) return Error(CodeConflict, false, detail);
  if (code == 429) return Error(CodeFlood, true, detail, seconds(retry_after > 0 ? retry_after : 30));
  if (code >= 500) return Error(CodeBusy, true, detail);
  return Error(CodeRejected, false, detail);
}

bool ValidUsername(std::string_view name) {
  if (name.size() < 5 || name.size() > 32) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string CutUTF16(std::string_view text) {
  size_t units = 0;
  size_t cut = std::string_view::npos;  // where the running count would pass 4095
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text, i);
    size_t u = r.valid && r.cp > 0xFFFF ? 2 : 1;
    // Only a candidate, since a text of exactly 4096 units is returned whole. A longer one keeps
    // at most 4095, leaving one unit for the ellipsis; a two-unit character that would cross that
    // limit is left out entirely.
    if (cut == std::string_view::npos && units + u > 4095) cut = i;
    units += u;
    i += r.size;
  }
  if (units <= 4096) return std::string(text);
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

// An empty name is still a success: the answer held no name that ValidUsername accepts.
std::expected<std::string, Error> Telegram::Me(const base::Context& ctx) const {
  auto result = Call(*this, ctx, seconds(15), "getMe", "");
  if (!result) return std::unexpected(result.error());
  std::string name;
  if (*result) {
    if (!(*result)->is_object() || !bot::ReadString(**result, "username", name)) {
      return std::unexpected(bot::Unexpected("getMe"));
    }
  }
  return ValidUsername(name) ? name : "";
}

Error Telegram::Send(const base::Context& ctx, std::string_view to, std::string_view text) const {
  base::JsonWriter w;
  w.Object().Key("chat_id");
  int64_t id;
  // A chat id that fits 64 bits goes out as a number, so "-1001" becomes -1001; other text is sent
  // as a string.
  if (ParseInt64(to, id)) {
    w.Int(id);
  } else {
    w.String(to);
  }
  w.Field("text", CutUTF16(text)).End();
  auto result = Call(*this, ctx, seconds(15), "sendMessage", w.Text());
  if (!result) return result.error();
  return {};
}

std::expected<Recipient, Error> Telegram::WaitFor(const base::Context& ctx, std::string_view code) const {
  const base::Duration pause = Pause.count() > 0 ? Pause : base::Duration(seconds(1));
  int64_t offset = 0;
  while (true) {
    auto batch = Next(*this, ctx, offset, 20);
    // Checked before the batch, so a call that failed because the context ended is reported as
    // CodeTimeout.
    if (ctx.Done()) break;
    base::Duration wait = pause;
    int64_t next = offset;
    if (!batch) {
      if (!batch.error().Temporary) return std::unexpected(batch.error());
      // A wait asked for by the service counts only when it is longer than the pause.
      wait = std::max(pause, batch.error().RetryAfter);
    } else {
      next = batch->next;
      for (const auto& m : batch->messages) {
        if (!Matches(m, code)) continue;
        // Tells the service that everything read so far is handled; the
        // outcome does not matter.
        base::JsonWriter w;
        w.Object().Key("offset").Int(next).Key("timeout").Int(0).End();
        (void)Call(*this, ctx, seconds(5), "getUpdates", w.Text());
        return Recipient{std::to_string(m.ChatID), Clean(m.From, 80)};
      }
      // Messages without the code are followed by another poll at once; only a batch without
      // messages or a temporary error waits.
      if (!batch->messages.empty()) {
        offset = next;
        continue;
      }
    }
    if (ctx.WaitFor(wait)) break;
    // After an error next still equals offset, so the same updates are asked for again.
    offset = next;
  }
  return std::unexpected(Error(CodeTimeout, true));
}

}  // namespace orvane::notify
