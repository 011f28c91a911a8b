// The HTTP server's insides, shared by its files, which are the only ones
// that include the HTTP library: Beast parses requests and Asio carries the
// bytes; answers are written by hand, so that streamed answers can go out
// chunk by chunk from the handler's own thread.
//
//   httpd.cpp           the connection loop: accepting, room for newcomers,
//                       a connection's life between requests, the close
//   httpd_read.cpp      reading a request and its limits
//   httpd_answer.cpp    answers, buffered or streamed in chunks
//   httpd_listener.cpp  the listen addresses and their acceptors
//
// Threads and locks: one I/O thread runs the acceptors and every
// connection (each on a strand of its own, and as there is one I/O thread,
// no two strands' work ever runs at once); handlers run on pool threads
// and reach their connection only through Exchange, which posts to the
// strand. HttpCore::mu guards the connection table and the acceptors; it is
// the only lock here, taken last: nothing that locks is called while it is
// held (EXCLUDES(mu) on the core's own entries says so to the analysis).
// A connection's last owner must let go of it outside mu, because ~Conn
// calls HttpCore::drop, which takes mu: the mutex is not recursive, so a
// connection freed under mu would take it a second time on the same thread
// and hang there. The table holds connections weakly, but a copy made from
// it under mu (makeRoomLocked, Close) may become the last owner at any
// moment; the analysis cannot see a destructor a shared_ptr runs, so such
// copies are kept until after the lock.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/api/httpd.h"
#include "internal/api/workers.h"
#include "internal/base/format.h"
#include "internal/base/mutex.h"
#include "internal/base/names.h"

namespace orvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// A chunk-size line's extension, and all extension bytes of one request
// together: many small chunks carry no more than one large one may.
inline constexpr size_t kChunkExtLimit = 4096;

// "127.0.0.1:8765", "[::1]:8765": an IPv4-mapped address as IPv4.
std::string EndpointText(const tcp::endpoint& ep);
using base::LowerFirst;

class Conn;

// The fields above mu are set when the core is made and then only read,
// from any thread (workers has its own lock); only Close changes guard, and
// ioc once the I/O thread has ended. The table below mu is mu's.
struct HttpCore : std::enable_shared_from_this<HttpCore> {
  HttpCore(const HttpCore&) = delete;
  HttpCore(Handler h, HttpOptions o) : handler(std::move(h)), opt(o), workers(o.MaxHandlers) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    root = ctx;
    cancelRoot = cancel;
    io = std::jthread([this] { ioc->run(); });
  }

  void accept(std::shared_ptr<tcp::acceptor> acc) EXCLUDES(mu);
  void Close() EXCLUDES(mu);
  // A connection waits on its client for a whole request (between
  // requests, with part of one in, or lingering), and may make room for a
  // newcomer; or it works on a request, or is too new to tell. Waiting
  // again keeps the place in line it had.
  void setWaiting(uint64_t id, bool waiting) EXCLUDES(mu);
  // A connection ended.
  void drop(uint64_t id) EXCLUDES(mu);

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
  bool roomFor() const REQUIRES(mu);
  // The acceptors to take up again once a connection waits or is gone.
  std::vector<std::shared_ptr<tcp::acceptor>> roomLocked() REQUIRES(mu);
  // Takes out the connection that has waited longest on its client and has
  // nothing unread, for the caller to close; on the I/O thread only (it
  // looks at the sockets, the strands' own). seen keeps every connection
  // looked at, to be let go of after the lock (see the top of this file).
  std::shared_ptr<Conn> makeRoomLocked(std::vector<std::shared_ptr<Conn>>& seen) REQUIRES(mu);

  mutable base::Mutex mu;
  bool closed GUARDED_BY(mu) = false;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors GUARDED_BY(mu);
  std::map<uint64_t, Slot> conns GUARDED_BY(mu);
  std::map<uint64_t, uint64_t> waiting GUARDED_BY(mu);  // waitingSince -> id: the oldest first
  uint64_t nextID GUARDED_BY(mu) = 0;
  uint64_t waitTick GUARDED_BY(mu) = 0;
  // Acceptors that stopped taking connections while the server was full
  // and none could make room; the kernel's backlog holds the clients.
  std::vector<std::shared_ptr<tcp::acceptor>> paused GUARDED_BY(mu);
};

// One request's answer, written from the handler's thread. Buffered until the
// handler returns, unless it flushes: then streamed, chunked where the
// client speaks HTTP/1.1. The I/O thread fills in req and the flags before
// it hands the exchange to a pool thread; from then on every field is that
// handler thread's (or the I/O thread's still, for a quick answer), and the
// bytes reach the connection only through posts to its strand.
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

// One client connection. srv_, id_ and opt_ are fixed at construction;
// every other field is the connection's strand's, that is the I/O thread's:
// its reads, writes, timers and state change only in handlers run there.
// Pool threads never touch them: through their Exchange they post to
// executor(), the one call made from other threads. A connection lives as
// long as a pending operation or an exchange holds it, so its destructor
// may run on a pool thread, but only once nothing else can reach it; it
// takes the core's lock (drop), see the top of this file.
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
  void Start();

  // Whether no request of this connection has been read whole yet. On the
  // I/O thread, like Unread: makeRoomLocked asks from the acceptor's handler.
  bool Fresh() const { return !served_; }

  // Bytes the client has sent that are not read yet.
  size_t Unread();

  // Ends the connection; abortive: with a reset instead of an orderly end.
  void Close(bool abortive = false);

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
  void Done(bool keep);

 private:
  // Ends the connection after an answer without dropping it: what the
  // client still sends (a body that was not read) is read and thrown away
  // for a moment, so that the close does not reset the connection before
  // the client has read the answer.
  void linger();

  void drain();

  void readNext();

  // The first bytes of a request. They stay in the socket until they are
  // taken here, where makeRoomLocked sees them: a client whose request has
  // come is never taken for a silent one.
  void readStart(bool first, base::SteadyTime until);

  // Whether the buffer holds a header's end: the parser has all it needs
  // to take the header, without the client.
  bool headerIn() const;

  void readHeader();

  void onHeader(boost::system::error_code ec, size_t headerBytes);

  void readBody();

  // A plain answer the server gives by itself, then the connection closes.
  void refuse(int status, std::string_view text);

  void dispatch(bool tooLarge);

  // Reads while the handler runs, so that a client that goes away ends the
  // request's context; bytes that arrive are the next request's.
  void watch();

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

}  // namespace orvane::api
