// A TLS client on top of a Conn (TLS 1.2 or later, the peer's certificate
// checked against the roots and the server name), which tells a failed
// certificate check apart from other failures.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/notify/netconn.h"

namespace orvane::notify {

struct TlsConfig {
  std::string ServerName;  // a host name or an IP literal the certificate must be valid for
  std::string RootPEM;     // trusted roots; empty: the system's
};

struct TlsFailure {
  bool Certificate = false;  // the peer's certificate failed the check
  std::string Text;
  base::Error Conn;  // the connection's own failure during the handshake, if that was the cause
};

class TlsSession {
 public:
  virtual ~TlsSession() = default;
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;  // 0 at the end
  virtual base::Error Write(std::string_view data) = 0;
};

// Runs the handshake over conn, which must outlive the session.
std::expected<std::unique_ptr<TlsSession>, TlsFailure> StartTLS(Conn& conn, const TlsConfig& cfg);

}  // namespace orvane::notify
