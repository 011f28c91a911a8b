// The request scheme both bot services share: a POST of a JSON object to
// base + "/bot" + token + "/" + method, answered by an envelope.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/http_client.h"
#include "internal/base/json_read.h"
#include "internal/notify/delivery_error.h"

namespace orvane::notify::bot {

inline constexpr int64_t kMaxReply = 1 << 20;  // bytes of a reply that are read

struct Envelope {
  int status = 0;  // HTTP status
  bool ok = false;
  std::optional<nlohmann::json> result;  // absent when missing or null
  int64_t error_code = 0;
  std::string description;
  int64_t retry_after = 0;  // parameters.retry_after (Telegram only)
};

struct Endpoint {
  std::string_view base;
  std::string_view token;
  const base::HttpClient& client;
  bool parameters = false;  // the envelope has Telegram's `parameters`
  // A failed connection is named by its cause ("lookup", "refused",
  // "timeout", "tls", "certificate") rather than "network".
  bool causes = false;
};

// Sends one request and reads the envelope. Errors: "rejected" when the
// request cannot be built, "network" (or its cause, see Endpoint) when it
// fails, "network" when the reply is no envelope; details never hold the
// token.
std::expected<Envelope, Error> Post(const base::Context& ctx, const Endpoint& ep, base::Duration timeout,
                                    std::string_view method, std::string_view body);

// "HTTP <status>, not an API answer".
Error NotAnAnswer(int status);
// "rejected", "unexpected answer to <method>".
Error Unexpected(std::string_view method);

using base::Member;
// Typed reads of an optional member; false when it has another type.
bool ReadString(const nlohmann::json& obj, std::string_view name, std::string& out);
bool ReadInt(const nlohmann::json& obj, std::string_view name, int64_t& out);
bool ReadBool(const nlohmann::json& obj, std::string_view name, bool& out);
// The member as an object; nullptr when missing or null; false when it is
// something else.
bool ReadObject(const nlohmann::json& obj, std::string_view name, const nlohmann::json*& out);

// "<code> <description cleaned to 200 characters>", trimmed.
std::string RefusalDetail(int64_t code, std::string_view description);

}  // namespace orvane::notify::bot
