#include "internal/base/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <limits>
#include <mutex>

#include "internal/base/asio_dial.h"
#include "internal/base/format.h"
#include "internal/base/ip.h"
#include "internal/base/names.h"
#include "internal/base/net_errors.h"
#include "internal/base/tls.h"

namespace orvane::base {

const Error ErrBadURL = Error::New("http: bad request address");

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// One TLS context for all of a client's requests: loading the roots (the
// whole system store on Windows) is too dear to do for each.
struct HttpClient::Tls {
  std::once_flag once;
  std::optional<asio::ssl::context> ctx;
  Error err;
};

namespace {

// The request error keeps its parts as causes behind a private mark, so
// AsRequestError can take them apart again wherever the error travels.
const Error kRequestMark = Error::New("http: request error");

Error MakeRequestError(const std::string& op, const std::string& url, const Error& cause,
                       const Error& extra = Error()) {
  std::vector<Error> causes = {kRequestMark, Error::New(op), Error::New(url), cause};
  if (extra) causes.push_back(extra);
  return Error::Wrap(Format("%s %q: %v", op, url, cause), std::move(causes));
}

// "POST" -> "Post", as the request errors name the operation.
std::string OpName(std::string_view method) {
  if (method.empty()) return "";
  return Upper(method.substr(0, 1)) + Lower(method.substr(1));
}

struct Address {
  std::string scheme;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // always set
  std::string authority;  // for the Host header: as written, without a default port
  std::string target;     // path and query
};

// Reads an absolute http(s) address; an error's text says what is wrong.
Result<Address> ParseAddress(std::string_view url) {
  auto bad = [](std::string why) { return Fail(Error::New(std::move(why))); };
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return bad("invalid character in address");
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad("missing protocol scheme");
  Address a;
  for (char c : url.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return bad("invalid protocol scheme");
    }
  }
  a.scheme = Lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auth.find('@') != std::string_view::npos) return bad("user information in an address is not supported");

  std::string_view host, port;
  if (auth.starts_with('[')) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in host");
    host = auth.substr(1, close - 1);
    auto ip = ParseIP(host);
    if (!ip || host.find(':') == std::string_view::npos) return bad(Format("invalid IPv6 host %q", host));
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("invalid port after host");
      port = after.substr(1);
    }
  } else {
    size_t colon = auth.rfind(':');
    host = auth.substr(0, colon);
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
        return bad(Format("invalid character in host %q", host));
      }
    }
  }
  if (host.empty()) return bad("no host in address");
  if (!port.empty()) {
    int64_t n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || (n = n * 10 + (c - '0')) > 65535) {
        return bad(Format("invalid port %q", port));
      }
    }
    if (n == 0) return bad(Format("invalid port %q", port));
  }
  a.host = std::string(host);
  std::string def = a.scheme == "https" ? "443" : "80";
  a.port = port.empty() ? def : std::string(port);
  a.authority = std::string(
      port.empty() || port == def ? auth.substr(0, auth.size() - (port.empty() ? 0 : port.size() + 1)) : auth);
  if (a.authority.ends_with(':')) a.authority.pop_back();
  a.target = std::string(path.substr(0, path.find('#')));
  if (a.target.empty() || a.target[0] != '/') a.target.insert(0, "/");
  return a;
}

// System error texts read as a sentence ("Connection refused"); in ours
// they stand inside one.
std::string Lower(const error_code& ec) {
  std::string m = ec.message();
  // An abbreviation ("EOF") keeps its case.
  if (m.size() >= 2 && std::isupper(static_cast<unsigned char>(m[1]))) return m;
  return LowerFirst(std::move(m));
}

std::string Why(const error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::ssl::error::stream_truncated) {
    return "unexpected EOF";
  }
  return Lower(ec);
}

bool Token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A method or header that would end its line early could smuggle a second
// request or header past the caller: such a request is refused whole.
Error CheckRequest(const HttpRequest& req) {
  if (!Token(req.Method)) return Error::New(Format("net/http: invalid method %q", req.Method));
  for (const auto& [k, v] : req.Headers) {
    if (!Token(k)) return Error::New(Format("net/http: invalid header field name %q", k));
    for (unsigned char c : v) {
      if (c == '\r' || c == '\n' || c == 0) return Error::New(Format("net/http: invalid header field value for %q", k));
    }
  }
  return {};
}

bool SendsBody(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "DELETE" && method != "OPTIONS";
}

// One request on its own connection. Everything runs on the calling thread
// through a private io_context; the context's end posts the abort there.
class Exchange {
 public:
  Exchange(const Context& ctx, const HttpRequest& req, const Address& addr, std::string user_agent,
           Duration connect_timeout)
      : ctx_(ctx), req_(req), addr_(addr), user_agent_(std::move(user_agent)), connect_timeout_(connect_timeout) {}

  Result<HttpResponse> Run(asio::ssl::context* tls) {
    // The callback may run at once, on another thread, or while a step runs:
    // the abort is posted, so it happens between or inside steps on ours.
    reg_ = ctx_.OnDone([this] { asio::post(ioc_, [this] { Abort(); }); });
    if (Error e = Connect()) return Fail(e);
    if (tls) {
      tls_.emplace(std::move(tcp_), *tls);
      if (Error e = Handshake()) return Fail(e);
      return Talk(*tls_);
    }
    return Talk(tcp_);
  }

 private:
  void Abort() {
    resolver_.cancel();
    beast::get_lowest_layer(Stream()).cancel();
  }
  beast::tcp_stream& Stream() { return tls_ ? tls_->next_layer() : tcp_; }

  // Starts an operation and runs the io_context until it completes.
  template <class Start>
  error_code Step(Start start) {
    error_code result;
    bool done = false;
    start([&](error_code ec) {
      result = ec;
      done = true;
    });
    ioc_.restart();
    while (!done && ioc_.run_one() > 0) {
    }
    return result;
  }

  // A step's failure: the context's cause when it ended the request, else
  // what, wrapping the cause it is known by when there is one.
  Error Failed(const std::string& what, const Error& cause = Error()) {
    if (Error e = ctx_.Err()) return e;
    if (cause) return Error::Wrap(what, {cause});
    return Error::New(what);
  }

  Error Connect() {
    if (Error e = ctx_.Err()) return e;
    DialStep step = DialStep::Lookup;
    error_code ec = Step([&](auto done) {
      AsyncDial(
          resolver_, tcp_, addr_.host, addr_.port,
          [this] {
            if (ctx_.Done()) return false;
            if (connect_timeout_.count() > 0) {
              tcp_.expires_after(connect_timeout_);
            } else {
              tcp_.expires_never();  // no limit of its own: the context's
            }
            return true;
          },
          [&step, done](error_code ec, DialStep s) {
            step = s;
            done(ec);
          });
    });
    if (step == DialStep::Lookup) return Failed("dial tcp: lookup " + addr_.host + ": " + Lower(ec), ErrNameLookup);
    std::string where =
        (addr_.host.find(':') != std::string::npos ? "[" + addr_.host + "]" : addr_.host) + ":" + addr_.port;
    if (ec || ctx_.Done()) {
      if (ec == beast::error::timeout) return Failed("dial tcp " + where + ": i/o timeout", ErrTimedOut);
      return Failed("dial tcp " + where + ": connect: " + Lower(ec),
                    ec == asio::error::connection_refused ? ErrRefused : Error());
    }
    // Past the connection only the request's context bounds the time, so
    // that a long poll may last as long as its caller allows.
    tcp_.expires_never();
    return {};
  }

  Error Handshake() {
    SSL* ssl = tls_->native_handle();
    if (Error e = SetTlsPeer(ssl, addr_.host)) return e;
    error_code ec = Step([&](auto done) { tls_->async_handshake(asio::ssl::stream_base::client, done); });
    if (!ec && !ctx_.Done()) return {};
    if (ctx_.Done()) return ctx_.Err();
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      return Error::Wrap(std::string("tls: certificate verify failed: ") + X509_verify_cert_error_string(verify),
                         {ErrCertificate});
    }
    return Error::Wrap("tls: handshake: " + Why(ec), {ErrTLS});
  }

  template <class S>
  Result<HttpResponse> Talk(S& s) {
    http::request<http::string_body> out;
    out.method_string(req_.Method);
    out.target(addr_.target);
    out.version(11);
    out.set(http::field::host, addr_.authority);
    for (const auto& [k, v] : req_.Headers) out.insert(k, v);
    if (!user_agent_.empty() && out.find(http::field::user_agent) == out.end()) {
      out.set(http::field::user_agent, user_agent_);
    }
    if (SendsBody(req_.Method) || !req_.Body.empty()) {
      out.body() = req_.Body;
      out.content_length(req_.Body.size());
    }
    error_code ec = Step([&](auto done) { http::async_write(s, out, [done](error_code ec, size_t) { done(ec); }); });
    if (ec || ctx_.Done()) return Fail(Failed("write: " + Why(ec)));

    HttpResponse resp;
    beast::flat_buffer buf;
    std::optional<http::response_parser<http::buffer_body>> p;
    // Interim replies (100 Continue and the like) come before the real one.
    while (true) {
      p.emplace();
      p->header_limit(64 * 1024);
      // Our own cap applies; Beast 1.74 treats boost::none as a limit of
      // nothing rather than no limit.
      p->body_limit(std::numeric_limits<std::uint64_t>::max());
      if (req_.Method == "HEAD") p->skip(true);
      ec = Step([&](auto done) { http::async_read_header(s, buf, *p, [done](error_code ec, size_t) { done(ec); }); });
      if (ec || ctx_.Done()) return Fail(Failed("read: " + Why(ec)));
      int status = p->get().result_int();
      if (status >= 200 || status == 101) break;
    }
    resp.Status = p->get().result_int();
    for (const auto& f : p->get()) resp.Headers.emplace_back(std::string(f.name_string()), std::string(f.value()));

    if (req_.OnHeaders) {
      if (Error e = req_.OnHeaders(resp)) return Fail(e);
    }

    char chunk[16384];
    int64_t kept = 0;
    while (!p->is_done()) {
      auto& body = p->get().body();
      body.data = chunk;
      body.size = sizeof chunk;
      ec = Step([&](auto done) { http::async_read(s, buf, *p, [done](error_code ec, size_t) { done(ec); }); });
      if (ec == http::error::need_buffer) ec = {};
      // A server that closes without TLS's goodbye still ends a body that
      // runs to the end of the stream.
      if (ec == asio::ssl::error::stream_truncated && p->need_eof()) {
        ec = {};
        p->put_eof(ec);
      }
      auto got = static_cast<int64_t>(sizeof chunk - body.size);
      bool over = req_.MaxBody > 0 && kept + got > req_.MaxBody;
      if (over) got = req_.MaxBody - kept;
      kept += got;
      if (req_.OnBody) {
        if (got > 0) {
          if (Error e = req_.OnBody(std::string_view(chunk, static_cast<size_t>(got)))) return Fail(e);
        }
      } else {
        resp.Body.append(chunk, static_cast<size_t>(got));
      }
      if (ec || ctx_.Done()) return Fail(Failed("read: " + Why(ec)));
      if (over) {
        resp.Truncated = true;
        break;
      }
    }
    return resp;
  }

  const Context& ctx_;
  const HttpRequest& req_;
  const Address& addr_;
  const std::string user_agent_;
  const Duration connect_timeout_;
  asio::io_context ioc_{1};
  tcp::resolver resolver_{ioc_};
  beast::tcp_stream tcp_{ioc_};
  std::optional<asio::ssl::stream<beast::tcp_stream>> tls_;
  Context::Registration reg_;  // last: gone before what its callback reaches
};

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::optional<RequestError> AsRequestError(const Error& err) {
  if (!err) return std::nullopt;
  const auto& c = err.Causes();
  if (c.size() >= 4 && c[0].SameAs(kRequestMark)) return RequestError{c[1].Text(), c[2].Text(), c[3]};
  for (const auto& cause : c) {
    if (auto r = AsRequestError(cause)) return r;
  }
  return std::nullopt;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options opts) : opts_(std::move(opts)), tls_(std::make_shared<Tls>()) {}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req) const {
  const std::string op = OpName(req.Method);
  auto addr = ParseAddress(req.URL);
  if (!addr) return Fail(MakeRequestError("parse", req.URL, addr.error(), ErrBadURL));
  if (addr->scheme != "http" && addr->scheme != "https") {
    return Fail(MakeRequestError(op, req.URL, Error::New(Format("unsupported protocol scheme %q", addr->scheme))));
  }
  if (Error e = CheckRequest(req)) return Fail(MakeRequestError(op, req.URL, e));
  asio::ssl::context* tls = nullptr;
  if (addr->scheme == "https") {
    std::call_once(tls_->once, [this] {
      auto made = NewTlsClientContext(TlsRoots{.PEM = "", .File = opts_.CAFile});
      if (made) {
        tls_->ctx.emplace(made->release());
      } else {
        tls_->err = made.error();
      }
    });
    if (tls_->err) return Fail(MakeRequestError(op, req.URL, tls_->err));
    tls = &*tls_->ctx;
  }
  Context rctx = ctx;
  std::optional<CancelFunc> stop;
  if (req.Timeout.count() > 0) {
    auto [c, cancel] = WithTimeout(ctx, req.Timeout);
    rctx = c;
    stop.emplace(cancel);
  }
  Exchange ex(rctx, req, *addr, opts_.UserAgent, opts_.ConnectTimeout);
  auto r = ex.Run(tls);
  if (stop) (*stop)();
  if (!r) return Fail(MakeRequestError(op, req.URL, r.error()));
  return r;
}

std::shared_ptr<const HttpClient> DefaultHttpClient() {
  static const std::shared_ptr<const HttpClient> client = std::make_shared<HttpClient>();
  return client;
}

}  // namespace orvane::base
