// A small WebSocket client for the relay link: binary messages only, of
// bounded size, over plain TCP or TLS. One task reads; any number write.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace orvane::wsock {

extern const base::Error ErrTextMessage;  // "wsock: text message"
extern const base::Error ErrTooLarge;     // "wsock: message too large"
extern const base::Error ErrProtocol;     // "wsock: protocol error"
extern const base::Error ErrClosed;       // "wsock: connection closed"

// A close frame received from the other side; Error() carries its text
// "wsock: closed by the other side (%d %s)".
struct CloseError {
  int Code = 0;
  std::string Reason;
  base::Error Err;
};
// The close frame behind err, when err is one.
std::optional<CloseError> AsCloseError(const base::Error& err);

struct DialOptions {
  std::string CAFile;  // trusted roots for wss; empty: the system's
  std::string CAPEM;   // or their PEM text
  std::vector<std::pair<std::string, std::string>> Headers;
  int64_t Max = 0;     // largest message read; 0 or less: 65536
};

class Conn {
 public:
  virtual ~Conn() = default;

  // The next whole binary message. One task reads at a time. Every failure
  // closes the connection.
  virtual base::Result<std::string> ReadMessage() = 0;
  // One binary frame (and one ping frame without payload), written within
  // timeout (none when zero); any failure closes the connection, so no frame
  // ever follows half a frame.
  virtual base::Error WriteMessage(std::string_view msg, std::chrono::nanoseconds timeout) = 0;
  virtual base::Error Ping(std::chrono::nanoseconds timeout) = 0;
  // One close frame (the reason cut to 123 bytes), then the connection is
  // closed. A second Close reports success.
  virtual base::Error Close(int code, std::string_view reason) = 0;
  // The time of the last frame read, of any kind.
  virtual base::SteadyTime LastSeen() const = 0;
  // Reads waiting past t fail and close the connection; a zero time clears it.
  virtual void SetReadDeadline(base::SteadyTime t) = 0;
  virtual std::string RemoteAddr() const = 0;
};

// Opens a connection to a ws:// or wss:// address; the context bounds the
// TCP connection, TLS and the opening handshake together.
base::Result<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& url, const DialOptions& opts);

}  // namespace orvane::wsock
