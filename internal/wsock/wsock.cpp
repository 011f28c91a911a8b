/*
 * Opens WebSocket client connections over TCP or TLS and offers them as blocking calls on top of
 * Beast's asynchronous stream. Each connection has its own I/O context and thread; a call posts
 * its work there and waits for the result. Dial parses the address, connects, does the TLS
 * handshake for wss and then the upgrade. Writes take turns under a mutex while a read takes none,
 * so a read may wait while messages go out. Deadlines, a cancelled context and failures all act by
 * closing the socket, which ends whatever waits on it.
 */
#include "internal/wsock/wsock.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cctype>
#include <future>
#include <optional>
#include <thread>

#include "internal/base/asio_dial.h"
#include "internal/base/format.h"
#include "internal/base/mutex.h"
#include "internal/base/names.h"
#include "internal/base/tls.h"

namespace orvane::wsock {

using base::Error;
using base::Fail;
using base::Result;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// These are returned as they are, without wrapping, so a caller can tell them from other failures.
const Error ErrTextMessage = Error::New("wsock: text message");
const Error ErrTooLarge = Error::New("wsock: message too large");
const Error ErrProtocol = Error::New("wsock: protocol error");
const Error ErrClosed = Error::New("wsock: connection closed");

namespace {

// Marks a close received, so AsCloseError can find its code and reason.
const Error kCloseMark = Error::New("wsock: close received");

// The largest message read, in bytes, when the options give zero or less.
constexpr int64_t kDefaultMax = 65536;
// Bounds the whole closing handshake, as Beast's async_close also waits for the other side's close
// frame: a silent peer holds it up for a second at most.
constexpr auto kControlWrite = std::chrono::seconds(1);

// A steady time as a plain number, so that it fits in an atomic shared between threads.
int64_t Nanos(base::SteadyTime t) { return t.time_since_epoch().count(); }

struct Address {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;
  std::string authority;  // for the Host header, as written
  std::string target;     // path and query
};

Result<Address> ParseURL(const std::string& url) {
  auto notws = [&] { return Fail(Error::New(base::Format("wsock: %q is not a ws:// or wss:// URL", url))); };
  // The authority and the target go into the handshake request as written, so a space or line
  // break in them would change the request itself.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return Fail(Error::New("wsock: invalid character in address"));
  }
  size_t sep = url.find("://");
  if (sep == std::string::npos) return notws();
  const std::string scheme = base::Lower(std::string_view(url).substr(0, sep));
  if (scheme != "ws" && scheme != "wss") return notws();
  Address a;
  a.tls = scheme == "wss";
  std::string rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  a.authority = rest.substr(0, end);
  std::string path = end == std::string::npos ? "" : rest.substr(end);
  // A fragment is for the client alone and is never sent.
  if (size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  // Only the authority is searched, so an '@' in the path or query is allowed.
  if (a.authority.find('@') != std::string::npos) {
    return Fail(Error::New("wsock: user information in an address is not supported"));
  }
  std::string port;
  if (a.authority.starts_with('[')) {
    size_t close = a.authority.find(']');
    if (close == std::string::npos) return Fail(Error::New("wsock: missing ']' in host"));
    a.host = a.authority.substr(1, close - 1);
    std::string after = a.authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail(Error::New("wsock: invalid port after host"));
      port = after.substr(1);
    }
  } else {
    size_t colon = a.authority.rfind(':');
    a.host = a.authority.substr(0, colon);
    if (colon != std::string::npos) port = a.authority.substr(colon + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return Fail(Error::New("wsock: invalid port after host"));
  }
  if (a.host.empty()) return notws();
  a.port = port.empty() ? (a.tls ? "443" : "80") : port;
  // A request target must start with a slash: an empty path becomes "/", and "?x=1" becomes
  // "/?x=1".
  a.target = path.empty() ? "/" : (path[0] == '?' ? "/" + path : path);
  return a;
}

std::string Lower(const error_code& ec) { return base::LowerFirst(ec.message()); }

// The error of a failed read or write, by what Beast reports.
Error Classify(const error_code& ec) {
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) return ErrTooLarge;
  // A condition, not a single code: it matches the whole group of framing faults that Beast tells
  // apart.
  if (ec == websocket::condition::protocol_violation) return ErrProtocol;
  if (ec == websocket::error::closed) return ErrClosed;
  return Error::New("wsock: " + Lower(ec));
}

// One connection, with Next as the layer under the WebSocket stream: TCP alone, or TLS over TCP.
// Operations on the stream are started on thread_, since neither the stream nor its socket may be
// used from two threads at once.
template <class Next>
class Impl final : public Conn {
 public:
  using Websocket = websocket::stream<Next>;
  template <class... Args>
  Impl(int64_t max, Args&&... args)
      : ws_(ioc_, std::forward<Args>(args)...), wtimer_(ioc_), rtimer_(ioc_) {
    ws_.read_message_max(static_cast<size_t>(max));
    // Each message goes out as one binary frame.
    ws_.auto_fragment(false);
    ws_.binary(true);
    seen_ = Nanos(std::chrono::steady_clock::now());
    // Beast handles pings, pongs and closes only while it is reading, so without a ReadMessage
    // under way a pong does not move seen_.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      seen_ = Nanos(std::chrono::steady_clock::now());
    });
    // Started last, when the stream is set up. The work guard keeps run() from returning while
    // nothing is pending.
    thread_ = std::thread([this] { ioc_.run(); });
  }

  // Shut ends the pending operations, and dropping the guard lets run() return once their handlers
  // have run. Without either step the join could wait for good.
  ~Impl() override {
    asio::post(ioc_, [this] { Shut(); });
    work_.reset();
    thread_.join();
  }

  Websocket& Stream() { return ws_; }

  // Runs start(done) on the I/O thread and waits for done's code.
  template <class F>
  error_code Run(F start) {
    // The caller stays here until done is called, so start may capture its locals by reference.
    // done must be called exactly once: without it the wait never ends, and a second set_value
    // throws. Called from the I/O thread itself, Run would wait on itself.
    std::promise<error_code> p;
    auto f = p.get_future();
    asio::post(ioc_, [&] { start([&p](error_code ec) { p.set_value(ec); }); });
    return f.get();
  }

  // Closes the socket: every operation waiting on it ends. They are
  // cancelled first, as Wine's close leaves a pending overlapped send
  // waiting for good (Windows' own close ends it).
  void Shut() {
    // Errors are ignored because several paths may close the same socket, some of them after it is
    // already closed.
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.cancel(ignored);
    socket.close(ignored);
  }
  void ShutFromAnyThread() {
    asio::post(ioc_, [this] { Shut(); });
  }

  error_code Connect(const Address& a, const base::Context& ctx) {
    // A context that ends closes the socket, and the pending connect then fails. Dial reports the
    // context's error in place of that one.
    auto reg = ctx.OnDone([this] { ShutFromAnyThread(); });
    tcp::resolver resolver(ioc_);
    return Run([&](auto done) {
      base::AsyncDial(
          resolver, beast::get_lowest_layer(ws_), a.host, a.port, [] { return true; },
          [done](error_code ec, base::DialStep) { done(ec); });
    });
  }

  Error Upgrade(const Address& a, const DialOptions& opts, const base::Context& ctx) {
    auto reg = ctx.OnDone([this] { ShutFromAnyThread(); });
    ws_.set_option(websocket::stream_base::decorator([h = opts.Headers](websocket::request_type& req) {
      for (const auto& [k, v] : h) req.insert(k, v);
    }));
    websocket::response_type res;
    error_code ec = Run([&](auto done) { ws_.async_handshake(res, a.authority, a.target, done); });
    // Asked before the result: the cancellation may have closed the socket, so even a handshake
    // that succeeded is of no use, and a failed one would only show the closing.
    if (ctx.Done()) return ctx.Err();
    if (!ec) return {};
    // Any status but 101 ends here, for example "the server answered 403 Forbidden".
    if (ec == websocket::error::upgrade_declined) {
      return Error::New(base::Format("wsock: the server answered %s",
                                     std::to_string(res.result_int()) + " " + std::string(res.reason())));
    }
    if (ec == websocket::error::no_upgrade || ec == websocket::error::no_upgrade_websocket ||
        ec == websocket::error::no_connection || ec == websocket::error::no_connection_upgrade) {
      return Error::New("wsock: the server did not switch to WebSocket");
    }
    if (ec == websocket::error::no_sec_accept || ec == websocket::error::bad_sec_accept) {
      return Error::New("wsock: the server's accept key is wrong");
    }
    return Error::New("wsock: handshake: " + Lower(ec));
  }

  Result<std::string> ReadMessage() override {
    beast::flat_buffer buf;
    // Taken once, at the start: a deadline set while a read waits counts from the next read on.
    int64_t deadline = read_deadline_.load();
    error_code ec = Run([&](auto done) {
      if (deadline != 0) {
        rtimer_.expires_at(base::SteadyTime(std::chrono::nanoseconds(deadline)));
        rtimer_.async_wait([this](error_code ec) {
          // A cancelled timer comes here with an error, so only one that ran out closes the
          // socket. The connection cannot be used after that.
          if (!ec) Shut();
        });
      }
      ws_.async_read(buf, [this, done](error_code ec, size_t) {
        rtimer_.cancel();
        done(ec);
      });
    });
    if (!ec) {
      seen_ = Nanos(std::chrono::steady_clock::now());
      // Only binary messages are accepted. A text message ends the connection with close code
      // 1003.
      if (ws_.got_text()) return Fail(FailWith(ErrTextMessage, websocket::close_code::unknown_data));
      return beast::buffers_to_string(buf.data());
    }
    if (ec == websocket::error::closed) {
      // Beast has answered the close already; the socket goes with it.
      websocket::close_reason cr = ws_.reason();
      // Set without wmu_, which a writer may be holding; that is why closed_ is atomic.
      closed_ = true;
      Run([&](auto done) {
        Shut();
        done(error_code());
      });
      // A close frame may carry no code. 1005 is the number the protocol keeps for that case, and
      // it is never sent.
      int code = cr.code == websocket::close_code::none ? 1005 : static_cast<int>(cr.code);
      std::string reason(cr.reason.data(), cr.reason.size());
      Error text = Error::New(base::Format("wsock: closed by the other side (%d %s)", code, reason));
      // AsCloseError reads these causes by position: mark, text, code, reason. Change the two
      // together.
      return Fail(Error::Wrap(text.Text(), {kCloseMark, text, Error::New(std::to_string(code)), Error::New(reason)}));
    }
    // Beast has sent the close frame a protocol error calls for.
    Error e = Classify(ec);
    Run([&](auto done) {
      Shut();
      done(error_code());
    });
    return Fail(e);
  }

  // A close frame for a fault this side found, then the end.
  Error FailWith(const Error& e, websocket::close_code code) EXCLUDES(wmu_) {
    // Waits for a write under way, so the close frame cannot land inside another frame.
    base::MutexLock lock(wmu_);
    if (!closed_) {
      closed_ = true;
      // The outcome is dropped: the caller is to learn of the fault that led here, not of how the
      // closing went.
      Timed(kControlWrite, [&](auto done) { ws_.async_close(websocket::close_reason(code), done); });
    }
    Run([&](auto done) {
      Shut();
      done(error_code());
    });
    return e;
  }

  // Runs one write under its deadline; the deadline's end closes the socket.
  template <class F>
  error_code Timed(std::chrono::nanoseconds timeout, F start) {
    // Callers hold wmu_, as wtimer_ serves one write at a time. A timeout of zero or less sets no
    // limit.
    return Run([&](auto done) {
      if (timeout.count() > 0) {
        wtimer_.expires_after(timeout);
        wtimer_.async_wait([this](error_code ec) {
          if (!ec) Shut();
        });
      }
      // Takes whatever follows the code, as a message write also reports its byte count while a
      // ping or close does not.
      start([this, done](error_code ec, auto&&...) {
        wtimer_.cancel();
        done(ec);
      });
    });
  }

  // The one path for messages and pings. The first failure is kept in broken_, and each later
  // write gets it back without touching the socket, unless the connection has been closed since,
  // which gives ErrClosed.
  template <class F>
  Error Write(std::chrono::nanoseconds timeout, F start) EXCLUDES(wmu_) {
    base::MutexLock lock(wmu_);
    if (closed_) return ErrClosed;
    if (broken_) return broken_;
    error_code ec = Timed(timeout, start);
    if (!ec) return {};
    // Half a frame may be out: nothing may follow it.
    broken_ = Classify(ec);
    Run([&](auto done) {
      Shut();
      done(error_code());
    });
    return broken_;
  }

  Error WriteMessage(std::string_view msg, std::chrono::nanoseconds timeout) override {
    // The bytes are not copied: the caller's view stays valid because Write returns only when the
    // operation has ended.
    return Write(timeout, [&](auto done) { ws_.async_write(asio::buffer(msg.data(), msg.size()), done); });
  }

  // Success means the ping was sent, not answered. The answer shows in LastSeen, once a read has
  // taken it in.
  Error Ping(std::chrono::nanoseconds timeout) override {
    return Write(timeout, [&](auto done) { ws_.async_ping({}, done); });
  }

  Error Close(int code, std::string_view reason) override EXCLUDES(wmu_) {
    base::MutexLock lock(wmu_);
    // A second Close, or one after the other side's close was read, does nothing and succeeds.
    if (closed_) return {};
    closed_ = true;
    error_code ec;
    // After a failed write half a frame may be out, and a close frame would be read as the rest of
    // it. The socket is then closed without one.
    if (!broken_) {
      // A control frame holds at most 125 bytes and the code takes two, so a reason of 200 bytes
      // is cut to 123.
      websocket::close_reason cr(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), std::min<size_t>(reason.size(), 123)));
      ec = Timed(kControlWrite, [&](auto done) { ws_.async_close(cr, done); });
    }
    Run([&](auto done) {
      Shut();
      done(error_code());
    });
    // A close the other side cut short still sent ours.
    if (ec && ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof &&
        ec != beast::error::timeout && ec != asio::error::bad_descriptor && ec != asio::error::connection_reset) {
      return Classify(ec);
    }
    return {};
  }

  // When the last message or control frame came in. It starts at the time of construction, so a
  // new connection does not look long silent.
  base::SteadyTime LastSeen() const override {
    return base::SteadyTime(std::chrono::nanoseconds(seen_.load()));
  }

  void SetReadDeadline(base::SteadyTime t) override {
    // A default time means no deadline and is stored as 0, the value ReadMessage tests for.
    read_deadline_ = t == base::SteadyTime() ? 0 : Nanos(t);
  }

  std::string RemoteAddr() const override { return remote_; }

  void SetRemote(std::string r) { remote_ = std::move(r); }

 private:
  // Declared before the stream and timers, which refer to it, so that it is destroyed after them.
  asio::io_context ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(ioc_)};
  Websocket ws_;
  asio::steady_timer wtimer_, rtimer_;
  std::thread thread_;
  base::Mutex wmu_;                  // one write (a message, ping or close) at a time
  std::atomic<bool> closed_{false};  // a close frame was written (or answered)
  Error broken_ GUARDED_BY(wmu_);    // a failed write
  // Written by both the I/O thread and the reading caller, and read from any thread.
  std::atomic<int64_t> seen_{0};
  std::atomic<int64_t> read_deadline_{0};
  // Set by Dial before the connection is handed out and not changed after, so it needs no lock.
  std::string remote_;
};

using Plain = Impl<beast::tcp_stream>;
using Secure = Impl<beast::ssl_stream<beast::tcp_stream>>;

// The other side's address as "host:port", with brackets around IPv6 as in "[::1]:443"; empty if
// the socket no longer has one.
template <class I>
std::string Remote(I& impl) {
  error_code ec;
  auto ep = beast::get_lowest_layer(impl.Stream()).socket().remote_endpoint(ec);
  if (ec) return "";
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

}  // namespace

// Recognises the error ReadMessage makes for a close frame, by its mark and its four causes. The
// size is checked before any cause is read, and the code was written from an int, so stoi can
// parse it.
std::optional<CloseError> AsCloseError(const Error& err) {
  const auto& c = err.Causes();
  if (c.size() != 4 || !c[0].SameAs(kCloseMark)) return std::nullopt;
  return CloseError{.Code = std::stoi(c[2].Text()), .Reason = c[3].Text(), .Err = c[1]};
}

Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& url, const DialOptions& opts) {
  auto a = ParseURL(url);
  if (!a) return Fail(a.error());
  for (const auto& [k, v] : opts.Headers) {
    // A line break in a name or value would end the header early and let the rest pass for another
    // one.
    if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return Fail(Error::New("wsock: a header holds a line break"));
    }
  }
  // Asked before a connection is made, as making one starts its thread.
  if (Error e = ctx.Err()) return Fail(e);
  const int64_t max = opts.Max <= 0 ? kDefaultMax : opts.Max;
  if (!a->tls) {
    auto c = std::make_unique<Plain>(max);
    if (error_code ec = c->Connect(*a, ctx)) {
      if (Error e = ctx.Err()) return Fail(e);
      return Fail(Error::New("wsock: dial tcp " + a->authority + ": " + Lower(ec)));
    }
    if (Error e = c->Upgrade(*a, opts, ctx)) return Fail(e);
    c->SetRemote(Remote(*c));
    return std::unique_ptr<Conn>(std::move(c));
  }
  auto made = base::NewTlsClientContext(base::TlsRoots{.PEM = opts.CAPEM, .File = opts.CAFile});
  if (!made) return Fail(made.error());
  // The asio context takes over the released handle and frees it when the last owner goes.
  auto tls = std::make_shared<asio::ssl::context>(made->release());
  auto c = std::make_unique<Secure>(max, *tls);
  if (error_code ec = c->Connect(*a, ctx)) {
    if (Error e = ctx.Err()) return Fail(e);
    return Fail(Error::New("wsock: dial tcp " + a->authority + ": " + Lower(ec)));
  }
  SSL* ssl = c->Stream().next_layer().native_handle();
  if (Error e = base::SetTlsPeer(ssl, a->host)) return Fail(e);
  // The length, 8, and then "http/1.1". The upgrade is an HTTP/1.1 exchange, so a server that also
  // speaks HTTP/2 must not pick that.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
  {
    // The callback refers to the local c, which is moved from further down, so the registration is
    // kept to this block.
    auto reg = ctx.OnDone([&c] { c->ShutFromAnyThread(); });
    error_code ec = c->Run([&](auto done) { c->Stream().next_layer().async_handshake(asio::ssl::stream_base::client, done); });
    if (ctx.Done()) return Fail(ctx.Err());
    if (ec) {
      // A refused certificate otherwise shows only as a general handshake error; the verify result
      // tells why, for example that it has expired.
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        return Fail(Error::New(std::string("tls: certificate verify failed: ") + X509_verify_cert_error_string(verify)));
      }
      return Fail(Error::New("tls: handshake: " + Lower(ec)));
    }
  }
  if (Error e = c->Upgrade(*a, opts, ctx)) return Fail(e);
  c->SetRemote(Remote(*c));
  // The context outlives nothing but the connection: keep it with it.
  struct Holder final : Conn {
    // Members go in reverse order, so the connection below is destroyed, and its thread joined,
    // before this reference to the context is dropped.
    std::shared_ptr<asio::ssl::context> tls;
    std::unique_ptr<Conn> c;
    Result<std::string> ReadMessage() override { return c->ReadMessage(); }
    Error WriteMessage(std::string_view m, std::chrono::nanoseconds t) override { return c->WriteMessage(m, t); }
    Error Ping(std::chrono::nanoseconds t) override { return c->Ping(t); }
    Error Close(int code, std::string_view r) override { return c->Close(code, r); }
    base::SteadyTime LastSeen() const override { return c->LastSeen(); }
    void SetReadDeadline(base::SteadyTime t) override { c->SetReadDeadline(t); }
    std::string RemoteAddr() const override { return c->RemoteAddr(); }
  };
  auto h = std::make_unique<Holder>();
  h->c = std::move(c);
  h->tls = std::move(tls);
  return std::unique_ptr<Conn>(std::move(h));
}

}  // namespace orvane::wsock
