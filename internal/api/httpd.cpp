// The only file that includes the HTTP library: Beast parses requests and
// Asio carries the bytes; answers are written by hand, so that streamed
// answers can go out chunk by chunk from the handler's own thread.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "internal/api/httpd.h"
#include "internal/api/listen.h"
#include "internal/api/netaddr.h"
#include "internal/api/workers.h"
#include "internal/base/format.h"

namespace orvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

const base::Error ErrClosed = base::Error::New("http: connection closed");

// A chunk-size line's extension, and all extension bytes of one request
// together: many small chunks carry no more than one large one may.
constexpr size_t kChunkExtLimit = 4096;

// Connections accepted after a new one before it may make room for another.
constexpr uint64_t kFreshGrace = 2;

// The bytes a list of fields takes on the wire, near enough: name, ": ",
// value, line end.
template <typename Fields>
size_t FieldBytes(const Fields& fields) {
  size_t n = 0;
  for (const auto& f : fields) n += f.name_string().size() + f.value().size() + 4;
  return n;
}

// Bytes the parser could not take yet, when the buffer is full in the middle
// of a chunked body: the last chunk's line, complete, and its trailer (true),
// or a chunk-size line that does not end (false).
bool InTrailer(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);  // the end of the chunk before
  size_t digits = 0;
  while (digits < pending.size() && std::isxdigit(static_cast<unsigned char>(pending[digits]))) ++digits;
  if (digits == 0 || pending.find("\r\n", digits) == std::string_view::npos) return false;
  return pending.substr(0, digits).find_first_not_of('0') == std::string_view::npos;
}

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool HeaderName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// The Date line's value changes once a second; each thread keeps the text
// of its last second.
const std::string& HttpDate() {
  thread_local int64_t second = INT64_MIN;
  thread_local std::string text;
  base::Time now = base::Time::FromSys(std::chrono::system_clock::now());
  if (now.Unix() != second) {
    second = now.Unix();
    text = now.UTC().Format("Mon, 02 Jan 2006 15:04:05 GMT");
  }
  return text;
}

// Appends a header line; a line break in the value goes out as a space.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  size_t at = out.size();
  out.append(value);
  for (size_t i = at; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
  }
  out.append("\r\n");
}

// Only a lone "chunked" is a transfer coding this server reads (RFC 9112,
// 6.1): 501 for any other coding or list, 400 for a transfer coding beside
// Content-Length or in an HTTP/1.0 request; 0 when the framing is sound.
// chunked: the parser reads the body as chunked, which must agree.
template <typename Message>
int Framing(const Message& m, bool chunked) {
  bool any = false;
  std::vector<std::string_view> codings;
  for (const auto& f : m) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    any = true;
    std::string_view rest(f.value().data(), f.value().size());
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) codings.push_back(item);
    }
  }
  if (!any) return 0;
  if (m.version() == 10 || m.find(bhttp::field::content_length) != m.end()) return 400;
  if (codings.size() != 1 || !EqualFold(codings[0], "chunked") || !chunked) return 501;
  return 0;
}

// A host and an optional port as an http URI may name them: not empty, and
// no user part or other delimiter.
bool ValidAuthority(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("-._~!$&'()*+,;=%:[]").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool BodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// The endpoints of a listen address; a host name is looked up.
base::Result<std::vector<tcp::endpoint>> Endpoints(asio::io_context& ioc, const std::string& address) {
  auto hp = SplitHostPort(address);
  if (!hp) return base::Fail(base::Errorf("listen tcp %s: missing or bad port in address", address));
  const auto& [host, portText] = *hp;
  int port = 0;
  if (!portText.empty()) {
    for (char c : portText) {
      if (c < '0' || c > '9') return base::Fail(base::Errorf("listen tcp %s: unknown port", address));
    }
    if (portText.size() > 5 || std::stoi(portText) > 65535) {
      return base::Fail(base::Errorf("listen tcp %s: invalid port", address));
    }
    port = std::stoi(portText);
  }
  auto p = static_cast<unsigned short>(port);
  if (host.empty()) return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), p), tcp::endpoint(tcp::v4(), p)};
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(addr, p)};
  tcp::resolver resolver(ioc);
  auto found = resolver.resolve(host, portText, ec);
  if (ec || found.empty()) {
    return base::Fail(base::Errorf("listen tcp %s: lookup %s: %s", address, host, LowerFirst(ec.message())));
  }
  // Like the standard listener: one address of the name, IPv4 first.
  tcp::endpoint pick = found.begin()->endpoint();
  for (const auto& e : found) {
    if (e.endpoint().address().is_v4()) {
      pick = e.endpoint();
      break;
    }
  }
  return std::vector<tcp::endpoint>{pick};
}

// Opens a listening acceptor on the first endpoint that works.
base::Result<std::unique_ptr<tcp::acceptor>> OpenAcceptor(asio::io_context& ioc, const std::string& address) {
  auto eps = Endpoints(ioc, address);
  if (!eps) return base::Fail(eps.error());
  base::Error last;
  for (const auto& ep : *eps) {
    auto acc = std::make_unique<tcp::acceptor>(ioc);
    boost::system::error_code ec;
    acc->open(ep.protocol(), ec);
    if (ec) {
      last = base::Errorf("listen tcp %s: socket: %s", address, LowerFirst(ec.message()));
      continue;
    }
    claimAddress(static_cast<std::uintptr_t>(acc->native_handle()));
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc->set_option(asio::ip::v6_only(false), ec);
    acc->bind(ep, ec);
    if (ec) {
      last = base::Errorf("listen tcp %s: bind: %s", address, bindFailure(ec.value(), LowerFirst(ec.message())));
      // Without IPv6 the unspecified IPv4 address is the fallback; any other
      // failure of the dual-stack address is the answer.
      if (ec != asio::error::address_family_not_supported && ec != boost::system::errc::address_not_available) break;
      continue;
    }
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = base::Errorf("listen tcp %s: listen: %s", address, LowerFirst(ec.message()));
      break;
    }
    return acc;
  }
  return base::Fail(last);
}

}  // namespace

class Conn;

struct HttpCore : std::enable_shared_from_this<HttpCore> {
  HttpCore(const HttpCore&) = delete;
  HttpCore(Handler h, HttpOptions o) : handler(std::move(h)), opt(o), workers(o.MaxHandlers) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    root = ctx;
    cancelRoot = cancel;
    io = std::jthread([this] { ioc->run(); });
  }

  void accept(std::shared_ptr<tcp::acceptor> acc);
  void Close();
  // A connection waits on its client for a whole request (between
  // requests, with part of one in, or lingering), and may make room for a
  // newcomer; or it works on a request, or is too new to tell. Waiting
  // again keeps the place in line it had.
  void setWaiting(uint64_t id, bool waiting);
  // A connection ended.
  void drop(uint64_t id);

  Handler handler;
  HttpOptions opt;
  std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(*ioc);
  std::jthread io;
  Workers workers;
  base::Context root = base::Context::Background();
  base::CancelFunc cancelRoot;

  struct Slot {
    std::weak_ptr<Conn> conn;
    uint64_t waitingSince = 0;  // 0 unless waiting; else its key in waiting
  };

  // Whether a new connection can be taken now.
  bool roomFor() const;
  // The acceptors to take up again once a connection waits or is gone.
  std::vector<std::shared_ptr<tcp::acceptor>> roomLocked();
  // Takes out the connection that has waited longest on its client and has
  // nothing unread, for the caller to close; on the I/O thread only (it
  // looks at the sockets). seen keeps every connection looked at, to be
  // let go of after the lock: the last hold of one ends it, and that locks.
  std::shared_ptr<Conn> makeRoomLocked(std::vector<std::shared_ptr<Conn>>& seen);

  std::mutex mu;  // guards the fields below
  bool closed = false;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::map<uint64_t, Slot> conns;
  std::map<uint64_t, uint64_t> waiting;  // waitingSince -> id: the oldest first
  uint64_t nextID = 0;
  uint64_t waitTick = 0;
  // Acceptors that stopped taking connections while the server was full
  // and none could make room; the kernel's backlog holds the clients.
  std::vector<std::shared_ptr<tcp::acceptor>> paused;
};

// One request's answer, written from the handler's thread. Buffered until the
// handler returns, unless it flushes: then streamed, chunked where the
// client speaks HTTP/1.1.
class Exchange final : public ResponseWriter {
 public:
  Exchange(std::shared_ptr<Conn> conn, const HttpOptions& opt) : conn_(std::move(conn)), opt_(opt) {}

  Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status < 100 || status > 999 ? 500 : status;
    sent_ = header_;
  }
  base::Error Write(std::string_view data) override;
  base::Error Flush() override;
  void SetWriteDeadline(base::SteadyTime t) override { deadline_ = t; }

  // After the handler returned: the rest of the answer.
  void Finish();

  Request req;
  bool keepAlive = false;
  bool chunkedOK = false;  // HTTP/1.1
  bool http10 = false;
  bool quick = false;  // answered on the I/O thread

 private:
  // The status line and header lines; room: what the caller appends after.
  std::string headText(bool streaming, size_t room = 0);
  std::string framed();
  base::SteadyTime deadline() const {
    return deadline_ ? *deadline_ : std::chrono::steady_clock::now() + opt_.WriteTimeout;
  }

  std::shared_ptr<Conn> conn_;
  const HttpOptions& opt_;
  Headers header_;
  Headers sent_;
  int status_ = 0;
  std::string body_;
  bool streaming_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  std::optional<base::SteadyTime> deadline_;
};

class Conn final : public std::enable_shared_from_this<Conn> {
 public:
  Conn(HttpCore& srv, uint64_t id, tcp::socket s, std::string remote)
      : srv_(srv),
        id_(id),
        opt_(srv.opt),
        stream_(std::move(s)),
        // What the parser has not taken yet: a header, a chunk-size line or
        // a trailer, each bounded below, so the buffer never holds more.
        buf_(std::max<size_t>(opt_.HeaderLimit, 16384) + kChunkExtLimit),
        remote_(std::move(remote)),
        waitTimer_(stream_.get_executor()) {
    onChunk_ = [this](uint64_t, beast::string_view ext, boost::system::error_code& ec) {
      extBytes_ += ext.size();
      if (extBytes_ > kChunkExtLimit) ec = bhttp::error::bad_chunk_extension;
    };
  }
  ~Conn() { srv_.drop(id_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  auto executor() { return stream_.get_executor(); }

  // Reads what came with the connection at once: until that first read has
  // had its turn, the connection is too new to make room for another.
  void Start() {
    boost::system::error_code ec;
    stream_.socket().non_blocking(true, ec);
    readNext();
  }

  // Whether no request of this connection has been read whole yet.
  bool Fresh() const { return !served_; }

  // Bytes the client has sent that are not read yet.
  size_t Unread() {
    boost::system::error_code ec;
    size_t n = stream_.socket().available(ec);
    return ec ? 0 : n;
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    waitTimer_.cancel();
    cancel_();
    srv_.drop(id_);
  }

  // Writes bytes of the current answer (on the strand); done gets the result.
  void WriteSome(std::shared_ptr<std::string> data, base::SteadyTime deadline,
                 std::function<void(boost::system::error_code)> done) {
    if (closed_) {
      done(asio::error::not_connected);
      return;
    }
    stream_.expires_at(deadline);
    asio::async_write(stream_, asio::buffer(*data),
                      [self = shared_from_this(), data, done](boost::system::error_code ec, size_t) {
                        if (ec) self->Close();
                        done(ec);
                      });
  }

  // The answer is out: next request, or close.
  void Done(bool keep) {
    handlerDone_ = true;
    cancel_();
    if (closed_) return;
    if (peerGone_) {
      Close();
    } else if (watching_) {
      // The read that watched for the client going away has no deadline and
      // is still pending: a stream takes one read at a time, so stop it and
      // go on (next request or linger) once it has ended.
      after_ = keep ? After::Resume : After::Linger;
      boost::system::error_code ec;
      stream_.socket().cancel(ec);
    } else if (!keep) {
      linger();
    } else {
      readNext();
    }
  }

 private:
  // Ends the connection after an answer without dropping it: what the
  // client still sends (a body that was not read) is read and thrown away
  // for a moment, so that the close does not reset the connection before
  // the client has read the answer.
  void linger() {
    if (closed_) return;
    // Nothing more is served here: the first to go when room is needed.
    srv_.setWaiting(id_, true);
    boost::system::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    lingerBytes_ = 0;
    stream_.expires_after(std::chrono::seconds(1));
    drain();
  }

  void drain() {
    buf_.clear();
    stream_.async_read_some(buf_.prepare(std::min<size_t>(16384, buf_.max_size())), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      self->lingerBytes_ += n;
      if (ec || self->closed_ || self->lingerBytes_ > (1u << 20)) {
        self->Close();
        return;
      }
      self->drain();
    });
  }

  void readNext() {
    if (closed_) return;
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(opt_.HeaderLimit));
    parser_->body_limit(static_cast<uint64_t>(opt_.BodyLimit));
    parser_->on_chunk_header(onChunk_);
    extBytes_ = 0;
    bool first = std::exchange(first_, false);
    auto now = std::chrono::steady_clock::now();
    if (buf_.size() != 0) {
      headerBy_ = now + opt_.HeaderTimeout;
      readHeader();
      return;
    }
    // A new connection's header has the header's time limit from the start.
    if (first) headerBy_ = now + opt_.HeaderTimeout;
    readStart(first, first ? headerBy_ : now + opt_.IdleTimeout);
  }

  // The first bytes of a request. They stay in the socket until they are
  // taken here, where makeRoomLocked sees them: a client whose request has
  // come is never taken for a silent one.
  void readStart(bool first, base::SteadyTime until) {
    boost::system::error_code ec;
    size_t n = stream_.socket().read_some(buf_.prepare(4096), ec);
    if (!ec) {
      buf_.commit(n);
      if (!first) headerBy_ = std::chrono::steady_clock::now() + opt_.HeaderTimeout;
      readHeader();
      return;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      Close();
      return;
    }
    // Nothing yet: the connection waits on its client.
    srv_.setWaiting(id_, true);
    uint64_t turn = ++waits_;
    waitTimer_.expires_at(until);
    waitTimer_.async_wait([self = shared_from_this(), turn](boost::system::error_code tec) {
      if (!tec && self->waits_ == turn) self->Close();
    });
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), first, until](boost::system::error_code wec) {
      ++self->waits_;
      self->waitTimer_.cancel();
      if (self->closed_) return;
      if (wec) {
        self->Close();
        return;
      }
      self->readStart(first, until);
    });
  }

  // Whether the buffer holds a header's end: the parser has all it needs
  // to take the header, without the client.
  bool headerIn() const {
    auto d = buf_.data();
    return std::string_view(static_cast<const char*>(d.data()), d.size()).find("\r\n\r\n") != std::string_view::npos;
  }

  void readHeader() {
    srv_.setWaiting(id_, !headerIn());
    stream_.expires_at(headerBy_);
    bhttp::async_read_header(stream_, buf_, *parser_,
                             [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                               self->onHeader(ec, n);
                             });
  }

  void onHeader(boost::system::error_code ec, size_t headerBytes) {
    if (closed_) return;
    if (ec == bhttp::error::header_limit) {
      refuse(431, "431 Request Header Fields Too Large");
      return;
    }
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      Close();
      return;
    }
    // The declared length is checked once the whole header is in.
    if (ec && ec != bhttp::error::body_limit) {
      refuse(400, "400 Bad Request");
      return;
    }
    const auto& m = parser_->get();
    if (m.version() != 10 && m.version() != 11) {
      refuse(505, "505 HTTP Version Not Supported");
      return;
    }
    // Before a byte of the body is read: a body whose end this server
    // cannot find would otherwise run as the next request.
    if (int status = Framing(m, parser_->chunked())) {
      refuse(status, status == 501 ? "501 Not Implemented: unsupported transfer encoding" : "400 Bad Request");
      return;
    }
    // The header as it came: a trailer adds fields to the same message,
    // and those are neither headers nor counted twice.
    headerBytes_ = headerBytes;
    headerFieldBytes_ = FieldBytes(m);
    fields_.clear();
    for (const auto& f : m) fields_.emplace_back(std::string(f.name_string()), std::string(f.value()));
    keepAlive_ = m.keep_alive();
    if (ec == bhttp::error::body_limit) {
      dispatch(true);
      return;
    }
    auto expect = m[bhttp::field::expect];
    if (!parser_->is_done() && EqualFold(std::string_view(expect.data(), expect.size()), "100-continue")) {
      auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      stream_.expires_after(opt_.WriteTimeout);
      asio::async_write(stream_, asio::buffer(*cont),
                        [self = shared_from_this(), cont](boost::system::error_code wec, size_t) {
                          if (wec) {
                            self->Close();
                            return;
                          }
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    if (closed_) return;
    if (parser_->is_done()) {
      dispatch(false);
      return;
    }
    // The rest of the body is the client's to send, unless the buffer holds
    // all of it (the client's word for its length; chunks are not counted).
    auto left = parser_->content_length_remaining();
    srv_.setWaiting(id_, buf_.size() == 0 || (left && buf_.size() < *left));
    stream_.expires_after(opt_.BodyTimeout);
    bhttp::async_read(stream_, buf_, *parser_, [self = shared_from_this()](boost::system::error_code ec, size_t) {
      if (self->closed_) return;
      if (ec == bhttp::error::body_limit) {
        self->dispatch(true);
        return;
      }
      // The buffer is full of a chunked body's framing: a trailer is part
      // of the header block's room, a chunk-size line is bad framing.
      if (ec == bhttp::error::buffer_overflow) {
        auto pending = self->buf_.data();
        if (InTrailer(std::string_view(static_cast<const char*>(pending.data()), pending.size()))) {
          self->refuse(431, "431 Request Header Fields Too Large");
        } else {
          self->refuse(400, "400 Bad Request");
        }
        return;
      }
      // A body that breaks its own framing (a bad chunk size, a short
      // chunk, an end before the declared length) is refused in words.
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category()) {
        self->refuse(400, "400 Bad Request");
        return;
      }
      if (ec) {
        self->Close();
        return;
      }
      size_t trailer = FieldBytes(self->parser_->get()) - self->headerFieldBytes_;
      if (self->headerBytes_ + trailer > self->opt_.HeaderLimit) {
        self->refuse(431, "431 Request Header Fields Too Large");
        return;
      }
      self->dispatch(false);
    });
  }

  // A plain answer the server gives by itself, then the connection closes.
  void refuse(int status, std::string_view text) {
    auto out = std::make_shared<std::string>(
        base::Format("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
                     "close\r\nContent-Length: %d\r\n\r\n%s",
                     status, StatusText(status), static_cast<int64_t>(text.size()), text));
    srv_.setWaiting(id_, false);
    handlerDone_ = true;
    WriteSome(out, std::chrono::steady_clock::now() + opt_.WriteTimeout, [self = shared_from_this()](auto ec) {
      if (!ec) self->linger();
    });
  }

  void dispatch(bool tooLarge) {
    auto& m = parser_->get();
    int hosts = 0;
    for (const auto& [name, value] : fields_) {
      if (EqualFold(name, "Host")) ++hosts;
    }
    if (hosts > 1 || (hosts == 0 && m.version() == 11)) {
      refuse(400, "400 Bad Request: missing required Host header");
      return;
    }
    auto ex = std::make_shared<Exchange>(shared_from_this(), opt_);
    Request& r = ex->req;
    r.Method = std::string(m.method_string());
    if (!r.SetTarget(std::string(m.target()))) {
      refuse(400, "400 Bad Request");
      return;
    }
    for (auto& [name, value] : fields_) {
      if (r.Host.empty() && EqualFold(name, "Host")) r.Host = value;
      r.Header.Add(std::move(name), std::move(value));
    }
    fields_.clear();
    // An absolute-form target names the host the request is for, and that
    // host, not the Host header, is what it is judged by (RFC 9112, 3.2.2).
    if (auto named = TargetHost(r.Target)) {
      if (!ValidAuthority(*named)) {
        refuse(400, "400 Bad Request");
        return;
      }
      r.Host = *named;
      r.Header.Set("Host", *named);
    }
    r.Body = std::move(m.body());
    r.BodyTooLarge = tooLarge;
    r.RemoteAddr = remote_;
    auto [ctx, cancel] = base::WithCancel(srv_.root);
    r.Ctx = ctx;
    cancel_ = cancel;
    ex->keepAlive = keepAlive_ && !tooLarge;
    ex->chunkedOK = m.version() == 11;
    ex->http10 = m.version() == 10;
    parser_.reset();
    srv_.setWaiting(id_, false);
    served_ = true;
    handlerDone_ = false;
    peerGone_ = false;
    if (!tooLarge && opt_.Quick && opt_.Quick(r)) {
      // Done before a byte more is read: nothing to watch for meanwhile.
      ex->quick = true;
      srv_.handler(*ex, r);
      ex->Finish();
      return;
    }
    if (!tooLarge && buf_.size() == 0) watch();
    srv_.workers.Post([ex, h = &srv_.handler] {
      (*h)(*ex, ex->req);
      ex->Finish();
    });
  }

  // Reads while the handler runs, so that a client that goes away ends the
  // request's context; bytes that arrive are the next request's.
  void watch() {
    watching_ = true;
    stream_.expires_never();
    stream_.async_read_some(buf_.prepare(1024), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      self->watching_ = false;
      After after = std::exchange(self->after_, After::Nothing);
      if (self->closed_) return;
      if (!ec || (ec == asio::error::operation_aborted && after != After::Nothing)) {
        if (!ec) self->buf_.commit(n);
        if (after == After::Linger) {
          self->linger();
        } else if (after == After::Resume || self->handlerDone_) {
          self->readNext();
        }
        return;
      }
      self->peerGone_ = true;
      self->cancel_();
      if (self->handlerDone_) self->Close();
    });
  }

  HttpCore& srv_;
  const uint64_t id_;
  const HttpOptions& opt_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::function<void(uint64_t, beast::string_view, boost::system::error_code&)> onChunk_;
  size_t extBytes_ = 0;          // chunk extensions of the current request
  size_t headerBytes_ = 0;       // its header block on the wire
  size_t headerFieldBytes_ = 0;  // its header fields, counted as FieldBytes counts
  std::vector<std::pair<std::string, std::string>> fields_;  // its header fields, without a trailer's
  bool keepAlive_ = false;
  std::string remote_;
  base::CancelFunc cancel_;  // the current request's context
  bool first_ = true;
  base::SteadyTime headerBy_{};  // the current request's header is due
  asio::steady_timer waitTimer_;  // the time limit of readStart's wait
  uint64_t waits_ = 0;            // readStart's waits so far: a late timer's is over
  bool served_ = false;  // a request of this connection was read whole
  bool closed_ = false;
  bool watching_ = false;
  enum class After { Nothing, Resume, Linger };
  After after_ = After::Nothing;  // what follows the watching read once it ends
  bool handlerDone_ = true;
  bool peerGone_ = false;
  size_t lingerBytes_ = 0;
};

std::string Exchange::headText(bool streaming, size_t room) {
  std::string out;
  out.reserve(512 + room);
  out.append("HTTP/1.1 ").append(std::to_string(status_)).append(" ").append(StatusText(status_)).append("\r\n");
  bool date = false;
  for (const auto& [k, v] : sent_.All()) {
    if (!HeaderName(k)) continue;
    if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") || EqualFold(k, "Connection")) continue;
    if (EqualFold(k, "Date")) date = true;
    AppendField(out, k, v);
  }
  if (!date) AppendField(out, "Date", HttpDate());
  bool head = req.Method == "HEAD";
  if (streaming) {
    if (chunkedOK && BodyAllowed(status_)) {
      out += "Transfer-Encoding: chunked\r\n";
      chunked_ = !head;
    } else if (!head && BodyAllowed(status_)) {
      // An HTTP/1.0 client learns the end of a stream by the close.
      keepAlive = false;
    }
  } else if (BodyAllowed(status_)) {
    // A HEAD answer names the length the GET body would have: the
    // handler's own figure when it gave one, else what it wrote.
    std::string declared = sent_.Get("Content-Length");
    if (!head || declared.empty()) declared = std::to_string(body_.size());
    AppendField(out, "Content-Length", declared);
  }
  if (!keepAlive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

// The body written since the last flush, framed for the wire.
std::string Exchange::framed() {
  std::string out;
  bool head = req.Method == "HEAD";
  if (!head && BodyAllowed(status_) && !body_.empty()) {
    if (chunked_) {
      out = base::Format("%x\r\n", static_cast<int64_t>(body_.size())) + body_ + "\r\n";
    } else {
      out = body_;
    }
  }
  body_.clear();
  return out;
}

base::Error Exchange::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (broken_) return ErrClosed;
  if (!BodyAllowed(status_)) return {};
  body_.append(data);
  return {};
}

base::Error Exchange::Flush() {
  if (status_ == 0) WriteHeader(200);
  if (broken_) return ErrClosed;
  // The write below waits for the I/O thread, which is this one.
  if (quick) return base::Errorf("http: flush of an answer given on the I/O thread");
  auto out = std::make_shared<std::string>();
  if (!streaming_) {
    streaming_ = true;
    *out = headText(true);
  }
  *out += framed();
  if (out->empty()) return {};
  auto done = std::make_shared<std::promise<boost::system::error_code>>();
  auto result = done->get_future();
  auto conn = conn_;
  auto until = deadline();
  asio::post(conn->executor(), [conn, out, until, done] {
    conn->WriteSome(out, until, [done](boost::system::error_code ec) { done->set_value(ec); });
  });
  boost::system::error_code ec;
  try {
    ec = result.get();
  } catch (const std::future_error&) {
    ec = asio::error::operation_aborted;
  }
  if (ec) {
    broken_ = true;
    if (ec == beast::error::timeout) return base::Errorf("http: write: i/o timeout");
    return base::Errorf("http: write: %s", LowerFirst(ec.message()));
  }
  return {};
}

void Exchange::Finish() {
  if (status_ == 0) WriteHeader(200);
  auto conn = conn_;
  if (broken_) {
    asio::post(conn->executor(), [conn] { conn->Done(false); });
    return;
  }
  auto out = std::make_shared<std::string>();
  if (!streaming_) {
    bool body = req.Method != "HEAD" && BodyAllowed(status_);
    *out = headText(false, body ? body_.size() : 0);
    if (body) *out += body_;
    body_.clear();
  } else {
    *out = framed();
    if (chunked_) *out += "0\r\n\r\n";
  }
  bool keep = keepAlive;
  auto until = deadline();
  if (quick) {
    // Already on the connection's strand: no hand-over needed.
    conn->WriteSome(out, until, [conn, keep](boost::system::error_code ec) { conn->Done(keep && !ec); });
    return;
  }
  asio::post(conn->executor(), [conn, out, until, keep] {
    if (out->empty()) {
      conn->Done(keep);
      return;
    }
    conn->WriteSome(out, until, [conn, keep](boost::system::error_code ec) { conn->Done(keep && !ec); });
  });
}

bool HttpCore::roomFor() const {
  if (closed) return false;
  // Full: a waiting connection can make room.
  return conns.size() < opt.MaxConns || !waiting.empty();
}

std::vector<std::shared_ptr<tcp::acceptor>> HttpCore::roomLocked() {
  std::vector<std::shared_ptr<tcp::acceptor>> resume;
  if (roomFor()) resume.swap(paused);
  return resume;
}

std::shared_ptr<Conn> HttpCore::makeRoomLocked(std::vector<std::shared_ptr<Conn>>& seen) {
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    auto slot = conns.find(it->second);
    auto conn = slot->second.conn.lock();
    seen.push_back(conn);
    // Bytes in the socket are a request on its way in to be read: that
    // connection is not silent, whatever it has sent before. The sockets
    // are looked at on the I/O thread, the one that reads them.
    if (conn && conn->Unread() != 0) continue;
    // A client may connect and only then send: until kFreshGrace more
    // connections have come after it, a new one is too new to tell from a
    // silent one.
    if (conn && conn->Fresh() && nextID - it->second <= kFreshGrace) continue;
    waiting.erase(it);
    conns.erase(slot);
    return conn;
  }
  return nullptr;
}

void HttpCore::setWaiting(uint64_t id, bool wait) {
  std::vector<std::shared_ptr<tcp::acceptor>> resume;
  {
    std::lock_guard lock(mu);
    auto it = conns.find(id);
    if (it == conns.end()) return;
    uint64_t& since = it->second.waitingSince;
    if (wait == (since != 0)) return;
    if (wait) {
      since = ++waitTick;
      waiting.emplace(since, id);
      resume = roomLocked();
    } else {
      waiting.erase(since);
      since = 0;
    }
  }
  for (auto& a : resume) asio::post(*ioc, [this, a] { accept(a); });
}

void HttpCore::drop(uint64_t id) {
  std::vector<std::shared_ptr<tcp::acceptor>> resume;
  {
    std::lock_guard lock(mu);
    auto it = conns.find(id);
    if (it == conns.end()) return;
    if (it->second.waitingSince != 0) waiting.erase(it->second.waitingSince);
    conns.erase(it);
    resume = roomLocked();
  }
  for (auto& a : resume) asio::post(*ioc, [this, a] { accept(a); });
}

void HttpCore::accept(std::shared_ptr<tcp::acceptor> acc) {
  {
    std::lock_guard lock(mu);
    if (closed) return;
    if (!roomFor()) {
      paused.push_back(acc);
      return;
    }
  }
  std::weak_ptr<HttpCore> weak = weak_from_this();
  acc->async_accept(asio::make_strand(*ioc), [this, weak, acc](boost::system::error_code ec, tcp::socket s) {
    auto self = weak.lock();
    if (!self) return;
    if (ec == asio::error::operation_aborted || !acc->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly.
      auto timer = std::make_shared<asio::steady_timer>(*ioc, std::chrono::milliseconds(100));
      timer->async_wait([this, acc, timer, weak](boost::system::error_code) {
        if (auto again = weak.lock()) accept(acc);
      });
      return;
    }
    boost::system::error_code rec;
    auto remote = s.remote_endpoint(rec);
    std::string text = rec ? std::string("unknown:0") : EndpointText(remote);
    s.set_option(tcp::no_delay(true), rec);
    std::shared_ptr<Conn> conn, evicted;
    std::vector<std::shared_ptr<Conn>> seen;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      // Full: the connection that has waited longest on its client makes
      // room, so that silent clients, however fast they come back, never
      // keep a newcomer out. When none can (each has work, is too new to
      // tell, or has bytes on the way), the new one is taken all the same,
      // past the cap; the acceptor then waits for room.
      if (conns.size() >= opt.MaxConns) evicted = makeRoomLocked(seen);
      uint64_t id = nextID++;
      conn = std::make_shared<Conn>(*this, id, std::move(s), std::move(text));
      conns[id] = Slot{conn, 0};
    }
    if (evicted) asio::post(evicted->executor(), [evicted] { evicted->Close(); });
    asio::post(conn->executor(), [conn] { conn->Start(); });
    accept(acc);
  });
}

void HttpCore::Close() {
  std::vector<std::shared_ptr<tcp::acceptor>> accs;
  std::vector<std::shared_ptr<Conn>> live;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    accs.swap(acceptors);
    for (auto& [id, slot] : conns) {
      if (auto c = slot.conn.lock()) live.push_back(std::move(c));
    }
    conns.clear();
    waiting.clear();
    paused.clear();
  }
  cancelRoot();
  std::promise<void> accDone;
  asio::post(*ioc, [&accs, &accDone] {
    for (auto& a : accs) {
      boost::system::error_code ec;
      a->close(ec);
    }
    accDone.set_value();
  });
  accDone.get_future().wait();
  for (auto& c : live) asio::post(c->executor(), [c] { c->Close(); });
  live.clear();
  // Handlers see their contexts end and their writes fail; the I/O thread
  // keeps running until they are back.
  workers.Close();
  guard.reset();
  ioc->stop();
  if (io.joinable()) io.join();
  accs.clear();
  ioc.reset();
}

HttpServer::HttpServer(Handler handler, HttpOptions opt) : impl_(std::make_shared<HttpCore>(std::move(handler), opt)) {}

HttpServer::~HttpServer() { Close(); }

void HttpServer::Close() { impl_->Close(); }

base::Result<std::string> HttpServer::Listen(const std::string& address) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return base::Fail(base::Errorf("listen tcp %s: server closed", address));
  }
  auto acc = OpenAcceptor(*impl_->ioc, address);
  if (!acc) return base::Fail(acc.error());
  std::shared_ptr<tcp::acceptor> shared = std::move(*acc);
  boost::system::error_code ec;
  auto local = shared->local_endpoint(ec);
  std::string text = EndpointText(local);
  if (local.address().is_v6() && local.address().is_unspecified()) text = "[::]:" + std::to_string(local.port());
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return base::Fail(base::Errorf("listen tcp %s: server closed", address));
    impl_->acceptors.push_back(shared);
  }
  asio::post(*impl_->ioc, [impl = impl_.get(), shared] { impl->accept(shared); });
  return text;
}

base::Error TryListen(const std::string& address) {
  asio::io_context ioc;
  auto acc = OpenAcceptor(ioc, address);
  if (!acc) return acc.error();
  boost::system::error_code ec;
  (*acc)->close(ec);
  return {};
}

}  // namespace orvane::api
