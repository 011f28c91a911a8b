// The system's half of the mail connection (netconn_posix.cpp,
// netconn_windows.cpp); netconn.cpp holds what both sides share: the
// address, the deadline, the tries of each address and the error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/notify/netconn.h"

namespace orvane::notify {

// A connection not yet connected, with the resolved addresses of its host.
class systemConn : public Conn {
 public:
  virtual size_t Addresses() const = 0;
  // Connects to the i-th address; the socket is kept on success.
  virtual base::Error Connect(size_t i, base::SteadyTime until) = 0;
};

// Resolves host and port; the error is the text that follows
// "dial tcp <address>: ".
base::Result<std::unique_ptr<systemConn>> resolveTCP(const std::string& host, const std::string& port);

// How long a wait may last: -1 without a deadline, 0 when it has passed,
// else the milliseconds left, at most a minute (the wait then goes on).
int64_t waitMillis(base::SteadyTime until);
// "lookup <host>: <why>", known as a failed name lookup.
base::Error lookupError(const std::string& host, const std::string& why);
// "connect: <why>", known as refused when nothing listened there.
base::Error connectError(const std::string& why, bool refused);
// "<op> tcp: i/o timeout", known as a timeout.
base::Error timeoutError(const char* op);
// "<op> tcp: use of closed network connection"
base::Error closedError(const char* op);
// "<op> tcp: <why>"
base::Error tcpError(const char* op, const std::string& why);

}  // namespace orvane::notify
