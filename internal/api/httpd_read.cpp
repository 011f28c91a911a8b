// Reading a request: its header and body within their limits and time
// limits, the framing this server reads, and the refusals of what it does not.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <cctype>

#include "internal/api/httpd_core.h"
#include "internal/api/netaddr.h"

namespace orvane::api {

namespace {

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

}  // namespace

void Conn::readNext() {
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

void Conn::readStart(bool first, base::SteadyTime until) {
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

bool Conn::headerIn() const {
  auto d = buf_.data();
  return std::string_view(static_cast<const char*>(d.data()), d.size()).find("\r\n\r\n") != std::string_view::npos;
}

void Conn::readHeader() {
  srv_.setWaiting(id_, !headerIn());
  stream_.expires_at(headerBy_);
  bhttp::async_read_header(stream_, buf_, *parser_,
                           [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                             self->onHeader(ec, n);
                           });
}

void Conn::onHeader(boost::system::error_code ec, size_t headerBytes) {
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

void Conn::readBody() {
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

void Conn::refuse(int status, std::string_view text) {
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

void Conn::dispatch(bool tooLarge) {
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

}  // namespace orvane::api
