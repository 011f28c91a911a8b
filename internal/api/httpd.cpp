// The connection loop: accepting, room for newcomers, a connection's life
// between requests, and the close.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <memory>
#include <vector>

#include "internal/api/httpd_core.h"
#include "internal/api/listen.h"

namespace orvane::api {

namespace {

// Connections accepted after a new one before it may make room for another.
constexpr uint64_t kFreshGrace = 2;

}  // namespace

void Conn::Start() {
  boost::system::error_code ec;
  stream_.socket().non_blocking(true, ec);
  readNext();
}

size_t Conn::Unread() {
  boost::system::error_code ec;
  size_t n = stream_.socket().available(ec);
  return ec ? 0 : n;
}

void Conn::Close(bool abortive) {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ec;
  // Pending reads and writes are cancelled first: Wine's close never ends
  // an overlapped send to a client that stopped reading, which would hold
  // the stop until the client went.
  stream_.socket().cancel(ec);
  if (abortive) {
    // A reset, so that the connection leaves nothing behind that waits out
    // its close (TIME_WAIT): Windows keeps an exclusively used port from a
    // new listener while one such connection of the old one is left.
    stream_.socket().set_option(asio::socket_base::linger(true, 0), ec);
  } else {
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  }
  stream_.socket().close(ec);
  waitTimer_.cancel();
  cancel_();
  srv_.drop(id_);
}

void Conn::Done(bool keep) {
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

void Conn::linger() {
  if (closed_) return;
  // Nothing more is served here: the first to go when room is needed.
  srv_.setWaiting(id_, true);
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  lingerBytes_ = 0;
  stream_.expires_after(std::chrono::seconds(1));
  drain();
}

void Conn::drain() {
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

void Conn::watch() {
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
    base::MutexLock lock(mu);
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
    base::MutexLock lock(mu);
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
    base::MutexLock lock(mu);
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
    keepFromChildren(static_cast<std::uintptr_t>(s.native_handle()));
    boost::system::error_code rec;
    auto remote = s.remote_endpoint(rec);
    std::string text = rec ? std::string("unknown:0") : EndpointText(remote);
    s.set_option(tcp::no_delay(true), rec);
    std::shared_ptr<Conn> conn, evicted;
    std::vector<std::shared_ptr<Conn>> seen;
    {
      base::MutexLock lock(mu);
      if (closed) {
        // As Close ends the others: with a reset (a socket's destructor
        // would end it in order).
        s.set_option(asio::socket_base::linger(true, 0), rec);
        s.close(rec);
        return;
      }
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
    base::MutexLock lock(mu);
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
  // The server closes for good (the run stops, or its listeners are opened
  // anew): the port is free at once for whoever listens on it next. Waited
  // for, as the acceptors are: the I/O thread stops below, and a connection
  // its socket's destructor closed would end in order.
  // A future each, not a std::latch: the Windows toolchain's latch checks
  // and sleeps apart, so that it can miss a count-down and wait for good.
  std::vector<std::future<void>> closes;
  closes.reserve(live.size());
  for (auto& c : live) {
    auto done = std::make_shared<std::promise<void>>();
    closes.push_back(done->get_future());
    asio::post(c->executor(), [c, done] {
      c->Close(true);
      done->set_value();
    });
  }
  live.clear();
  for (auto& f : closes) f.wait();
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

}  // namespace orvane::api
