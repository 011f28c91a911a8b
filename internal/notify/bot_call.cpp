/*
 * Posts one JSON request to a bot service and reads the answer into an Envelope. Post reports a
 * failed transfer and a reply that is no envelope as errors, but a refusal by the service comes
 * back as an ordinary Envelope with ok false, so callers must check ok themselves. The typed
 * readers leave their output untouched when a member is absent, which lets the Envelope's initial
 * values serve as defaults.
 */
#include "internal/notify/bot_call.h"

#include "internal/base/json.h"
#include "internal/base/json_read.h"
#include "internal/notify/settings.h"

namespace orvane::notify::bot {

bool ReadString(const nlohmann::json& obj, std::string_view name, std::string& out) {
  const auto* v = Member(obj, name);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool ReadInt(const nlohmann::json& obj, std::string_view name, int64_t& out) {
  const auto* v = Member(obj, name);
  if (!v) return true;
  // The unsigned case must come first: is_number_integer is also true for unsigned values, and
  // 9223372036854775808 would then turn negative instead of being refused.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  // A number with a fraction or exponent, even 5.0, is stored as floating point and refused here.
  if (!v->is_number_integer()) return false;
  out = v->get<int64_t>();
  return true;
}

bool ReadBool(const nlohmann::json& obj, std::string_view name, bool& out) {
  const auto* v = Member(obj, name);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool ReadObject(const nlohmann::json& obj, std::string_view name, const nlohmann::json*& out) {
  out = Member(obj, name);
  return !out || out->is_object();
}

Error NotAnAnswer(int status) {
  return Error(CodeNetwork, true, "HTTP " + std::to_string(status) + ", not an API answer");
}

Error Unexpected(std::string_view method) {
  return Error(CodeRejected, false, "unexpected answer to " + std::string(method));
}

std::string RefusalDetail(int64_t code, std::string_view description) {
  return TrimSpace(std::to_string(code) + " " + Clean(description, 200));
}

std::expected<Envelope, Error> Post(const base::Context& ctx, const Endpoint& ep, base::Duration timeout,
                                    std::string_view method, std::string_view body) {
  base::HttpRequest req;
  req.Method = "POST";
  req.URL = std::string(ep.base) + "/bot" + std::string(ep.token) + "/" + std::string(method);
  req.Headers = {{"Content-Type", "application/json"}};
  req.Body = std::string(body);
  req.MaxBody = kMaxReply;
  // The deadline also ends the reading of the reply.
  auto [call_ctx, cancel] = base::WithTimeout(ctx, timeout);
  auto resp = ep.client.Do(call_ctx, req);
  cancel();
  if (!resp) {
    // The request URL contains the token, so an error text that may quote the URL goes through
    // Scrub before it becomes a detail.
    std::string detail = Scrub(resp.error(), ep.token);
    // A URL that cannot be used fails the same way on each attempt, so this error alone is not
    // marked temporary.
    if (base::Is(resp.error(), base::ErrBadURL)) return std::unexpected(Error(CodeRejected, false, detail));
    std::string_view cause = ep.causes ? CauseCode(resp.error()) : std::string_view();
    return std::unexpected(Error(cause.empty() ? CodeNetwork : cause, true, detail));
  }
  Envelope env;
  env.status = resp->Status;
  if (resp->Truncated) return std::unexpected(NotAnAnswer(env.status));
  // Text from the service is made valid UTF-8 before it is parsed.
  auto parsed = base::ParseValue(base::ValidUTF8(resp->Body));
  if (!parsed) return std::unexpected(NotAnAnswer(env.status));
  const nlohmann::json& doc = *parsed;
  // A body of plain null passes as an envelope with only the status set, so ok stays false.
  if (doc.is_null()) return env;
  if (!doc.is_object()) return std::unexpected(NotAnAnswer(env.status));
  const nlohmann::json* params = nullptr;
  // The order matters: ReadObject sets params before the last test reads retry_after from it, and
  // params stays null when the endpoint has no parameters.
  if (!ReadBool(doc, "ok", env.ok) || !ReadInt(doc, "error_code", env.error_code) ||
      !ReadString(doc, "description", env.description) || (ep.parameters && !ReadObject(doc, "parameters", params)) ||
      (params && !ReadInt(*params, "retry_after", env.retry_after))) {
    return std::unexpected(NotAnAnswer(env.status));
  }
  if (const auto* r = Member(doc, "result")) env.result = *r;
  return env;
}

}  // namespace orvane::notify::bot
