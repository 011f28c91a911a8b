// The server's own request and answer types. Handlers see only these, never
// the HTTP library's, so that requests relayed from phones (which arrive as
// records, not on a socket) go through the same route table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/names.h"
#include "internal/tunnel/ids.h"

namespace orvane::api {

// Header fields in the order they were set; names compare ignoring case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, or empty.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of the name with one.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  const std::vector<Field>& All() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

using base::EqualFold;

// Access levels of a request.
inline constexpr int kNone = 0;
inline constexpr int kView = 1;
inline constexpr int kFull = 2;

class Request {
 public:
  std::string Method;    // "GET", "POST", ...
  std::string Target;    // the request target as received ("/api/events?limit=5")
  std::string Path;      // its path, percent-decoded
  std::string RawPath;   // its path as received (still escaped)
  std::string RawQuery;  // after "?", undecoded; empty when none
  Headers Header;
  std::string Host;           // the Host header's value
  std::string Body;           // at most the server's body limit
  bool BodyTooLarge = false;  // the body was longer than the server reads; Body holds its start
  std::string RemoteAddr;     // "127.0.0.1:50000", "[::1]:50000"; "remote" for relayed requests
  // Ends when the client goes away or the server closes.
  base::Context Ctx = base::Context::Background();

  // The first value of a query member, decoded; empty when missing.
  std::string Query(std::string_view name) const;
  // The value of the first cookie of that name with a valid value.
  std::optional<std::string> Cookie(std::string_view name) const;

  // Fills Path, RawPath and RawQuery from Target; false for a target that is
  // not a path (or a bad escape in it).
  bool SetTarget(std::string target);

 private:
  // Only the server sets these: the guard's access level and the paired
  // phone a relayed request came from.
  friend class Server;
  friend int levelOf(const Request& r);
  int level_ = kNone;
  std::optional<tunnel::ID> phone_;
};

// The answer to one request. Nothing goes out before the handler returns,
// unless it flushes; a flushed answer is streamed (chunked) from then on.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // The status line; without it the first Write sends 200. Later calls do
  // nothing.
  virtual void WriteHeader(int status) = 0;
  virtual base::Error Write(std::string_view data) = 0;
  // Sends the status, the headers and what was written so far.
  virtual base::Error Flush() = 0;
  // Every later write and flush must end before t; the writer's own default
  // holds until this is called.
  virtual void SetWriteDeadline(base::SteadyTime t) { (void)t; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// An answer kept in memory: tests, and callers that pass an answer on.
class Recorder final : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  base::Error Write(std::string_view data) override;
  base::Error Flush() override;

  int Status() const { return status_ == 0 ? 200 : status_; }
  const Headers& Sent() const { return sent_; }  // the headers as of the status line
  const std::string& Body() const { return body_; }
  int Flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
};

struct Cookie {
  std::string Name;
  std::string Value;
  std::string Path;
  int64_t MaxAge = 0;  // 0: no Max-Age attribute; negative: "Max-Age=0" (delete now)
  bool HttpOnly = false;
  bool SameSiteStrict = false;
  // "name=value; Path=/; Max-Age=...; HttpOnly; SameSite=Strict".
  std::string String() const;
};
void SetCookie(ResponseWriter& w, const Cookie& c);

// A plain-text error answer: the text and a line feed.
void PlainError(ResponseWriter& w, std::string_view text, int status);
// "404 page not found".
void NotFound(ResponseWriter& w);
// A redirect to url with the status; a short link body for GET.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

// The authority ("host:port", as received) of an absolute-form target such
// as "http://host:port/path"; nothing for any other form.
std::optional<std::string> TargetHost(std::string_view target);

// Percent-decoding; plus marks a space when form is set. Nothing for a bad
// escape.
std::optional<std::string> Unescape(std::string_view s, bool form);
// A path with every byte outside the unreserved and path characters escaped.
std::string EscapePath(std::string_view p);

// The standard reason text of a status ("Not Found").
std::string_view StatusText(int status);

}  // namespace orvane::api
