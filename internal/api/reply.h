// JSON answers, error answers and JSON request bodies of the API, and the
// tests on addresses and host names that the request guard makes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/api/http.h"
#include "internal/api/netaddr.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace orvane::api {

// The access level the guard (or the relayed entry) stored in the request;
// kNone when none was stored.
int levelOf(const Request& r);

// Content-Type "application/json; charset=utf-8", the status, then the
// document (compact JSON, as the base writer makes it) and one line feed.
void writeJSON(ResponseWriter& w, int status, std::string_view json);
void writeJSON(ResponseWriter& w, int status, base::JsonWriter& doc);
// {"error":code} with the status.
void fail(ResponseWriter& w, int status, std::string_view code);
// {"error":"invalid","field":field} with status 400.
void failField(ResponseWriter& w, std::string_view field);

// One member of a request body and where its value goes. A value of the
// wrong type refuses the body; a member left out or null leaves the
// destination empty.
class JSONField {
 public:
  JSONField(std::string_view name, std::optional<bool>* dest) : name_(name), dest_(dest) {}
  JSONField(std::string_view name, std::optional<int64_t>* dest) : name_(name), dest_(dest) {}
  JSONField(std::string_view name, std::optional<double>* dest) : name_(name), dest_(dest) {}
  JSONField(std::string_view name, std::optional<std::string>* dest) : name_(name), dest_(dest) {}
  JSONField(std::string_view name, std::optional<std::vector<std::string>>* dest) : name_(name), dest_(dest) {}
  // Any JSON value, kept for a later reader.
  JSONField(std::string_view name, std::optional<nlohmann::json>* dest) : name_(name), dest_(dest) {}

  std::string_view name() const { return name_; }
  // False when the value does not fit the destination.
  bool Set(const nlohmann::json& v) const;

 private:
  std::string_view name_;
  std::variant<std::optional<bool>*, std::optional<int64_t>*, std::optional<double>*, std::optional<std::string>*,
               std::optional<std::vector<std::string>>*, std::optional<nlohmann::json>*>
      dest_;
};

// Reads the body as one JSON object: one JSON value that ends within the
// first 16384 bytes, with only white space after it; an empty body (or null)
// is an empty object. On none the answer 400 bad_json has been written.
std::optional<nlohmann::json> readBody(ResponseWriter& w, const Request& r);

// Reads the body as one JSON object with exactly these members (names
// matched exactly, else ignoring case): one JSON value that ends within the
// first 16384 bytes, with only white space after it; an empty body (or null)
// is an empty object. On false the answer 400 bad_json has been written.
bool readJSON(ResponseWriter& w, const Request& r, std::initializer_list<JSONField> fields);
inline constexpr size_t kBodyLimit = 16384;

// The host of a Host header value: the port dropped, brackets trimmed,
// lower-cased.
std::string hostPart(std::string_view host);
// A Host header value is a host and an optional port: a name of letters,
// digits, '-', '.' and '_', or a bracketed IPv6 literal, then ":" and at
// most 65535. Anything else (a user part, stray brackets, a second colon)
// names no host.
bool validHost(std::string_view host);
// A loopback connection address ("127.0.0.1:5000", "[::1]:5000").
bool isLoopback(std::string_view remote);
// A Host header naming this computer's loopback: "localhost" or a loopback
// literal, with or without a port.
bool loopbackHost(std::string_view host);
// The connection address is one of the interface addresses.
bool fromHere(std::string_view remote, const base::Result<std::vector<NetInterface>>& interfaces);
// "durararav.local" or "durararav-2.local" .. "durararav-9.local"; the name
// must be lower-cased already.
bool lanHost(std::string_view name);
// The request is no cross-site one: Sec-Fetch-Site absent, "same-origin", or
// "none" for a request that changes nothing; an Origin, when given, naming
// the request's own Host.
bool sameOrigin(const Request& r, bool unsafe);

}  // namespace orvane::api
