// An HTTP client for outside services and for this computer's own server:
// requests end at once when their context ends, redirects are never
// followed, proxies are never used, and TLS peers are verified.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

struct HttpRequest {
  std::string Method = "GET";
  std::string URL;
  HttpHeaders Headers;
  std::string Body;
  // Bound of the whole request; 0 leaves it to the context.
  Duration Timeout{0};
  // At most this many bytes of the reply body are kept; the transfer stops
  // there and the reply is marked Truncated. 0 keeps everything.
  int64_t MaxBody = 0;
  // When set, called with the final reply's status and headers before its
  // body is read; an error ends the request with that error.
  std::function<Error(const HttpResponse&)> OnHeaders;
  // When set, the body's bytes (within MaxBody) are handed here in pieces
  // instead of being kept in Body, so that a large file never sits in
  // memory; an error ends the request with that error.
  std::function<Error(std::string_view)> OnBody;
};

struct HttpResponse {
  int Status = 0;
  HttpHeaders Headers;  // of the final reply, in the order received
  std::string Body;
  bool Truncated = false;  // the body was cut at MaxBody
  // The first header of that name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
};

// Wrapped by the error of a request that could not be built (an unusable
// address).
extern const Error ErrBadURL;  // "http: bad request address"

// The parts of a failed request's error. Its text is the operation
// ("Post"), the quoted address and the cause: Post "http://x/": connection
// refused; the cause is ErrCanceled or ErrDeadlineExceeded when the context
// ended the request.
struct RequestError {
  std::string Op;
  std::string URL;
  Error Cause;
};
std::optional<RequestError> AsRequestError(const Error& err);

class HttpClient {
 public:
  struct Options {
    std::string CAFile;  // trusted roots (PEM file); empty: the system's
    Duration ConnectTimeout = std::chrono::seconds(30);  // 0: the context's only
    std::string UserAgent;  // empty: no User-Agent header
  };
  HttpClient();
  explicit HttpClient(Options opts);
  virtual ~HttpClient();

  // Safe to call from several threads at once. A reply with any status is a
  // success; an error means no complete reply was had.
  virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) const;

 private:
  struct Tls;
  Options opts_;
  std::shared_ptr<Tls> tls_;  // made on the first https request
};

// The process-wide client with default options.
std::shared_ptr<const HttpClient> DefaultHttpClient();

}  // namespace orvane::base
