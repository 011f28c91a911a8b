// The HTTP/1.1 server under the dashboard: listeners, connections and
// per-operation deadlines on an I/O thread, with each request handed to a
// handler on a pool thread. Handlers see only Request and ResponseWriter.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "internal/api/http.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::api {

struct HttpOptions {
  base::Duration HeaderTimeout = std::chrono::seconds(10);  // request line and header
  base::Duration IdleTimeout = std::chrono::seconds(120);   // between requests of one connection
  base::Duration BodyTimeout = std::chrono::seconds(60);    // the request body
  base::Duration WriteTimeout = std::chrono::seconds(60);   // each write, unless the handler sets a deadline
  size_t HeaderLimit = 16384;
  // The server reads at most this much of a body; a longer one reaches the
  // handler marked BodyTooLarge, and the connection closes after the answer.
  size_t BodyLimit = 1 << 20;
  size_t MaxHandlers = 256;  // handler threads; more requests wait their turn
  // Open connections at once, well under the descriptor limit so that the
  // program's own files can always be opened. When full, a new connection
  // ends the one that has waited longest for a whole request (silent since
  // its first read, between requests, with part of one in, or lingering).
  // While none can make room, each listener takes one more, and further
  // clients wait in the system's queue for room.
  size_t MaxConns = 512;
  // Requests this says yes to are answered on the I/O thread, without the
  // hand-over to a pool thread and back: only for handlers that never block
  // and never flush (a flush there fails).
  std::function<bool(const Request&)> Quick{};
};

struct HttpCore;

class HttpServer {
 public:
  explicit HttpServer(Handler handler, HttpOptions opt = {});
  ~HttpServer();  // closes
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens a TCP listener on "host:port" ("" host: every interface, IPv4 and
  // IPv6; port 0: any free port) and serves it; gives the listener's own
  // address ("127.0.0.1:8765", "[::1]:8765", "[::]:8765").
  base::Result<std::string> Listen(const std::string& address);
  // Closes the listeners and every connection, ends every request's context
  // and waits for the handlers to return. Later calls do nothing.
  void Close();

 private:
  std::shared_ptr<HttpCore> impl_;
};

// What Listen's and TryListen's errors wrap when the address is held by
// another socket ("address already in use", the text they end with), or when
// the computer has no such address or family of addresses (the system's own
// text stands).
extern const base::Error ErrAddressInUse;
extern const base::Error ErrNoAddress;

// The error of a failed call (socket, bind, listen) on a listen address,
// from the system's error number: ErrAddressInUse for an address another
// socket holds, ErrNoAddress for one the computer does not have, a port the
// system keeps from programs in words that say so; else the system's words.
base::Error ListenFailure(const std::string& address, const std::string& call, int code);

// Opens a listener on address and closes it at once: whether the address
// can be had now.
base::Error TryListen(const std::string& address);

}  // namespace orvane::api
