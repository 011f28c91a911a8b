// The TLS client set-up every TLS client of the program shares: a context
// that verifies its peers (TLS 1.2 or later, trusted roots from the caller or
// the system's), and the per-connection check of the peer's name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

// OpenSSL's own types, declared here so that users of this header need not
// see OpenSSL's headers.
struct ssl_ctx_st;
struct ssl_st;

namespace orvane::base {

struct TlsContextFree {
  void operator()(ssl_ctx_st* ctx) const;
};
using TlsContextPtr = std::unique_ptr<ssl_ctx_st, TlsContextFree>;

// Where a client context takes its trusted roots from: the PEM text when
// given, else the PEM file when given, else the system's roots.
struct TlsRoots {
  std::string PEM;
  std::string File;
};

Result<TlsContextPtr> NewTlsClientContext(const TlsRoots& roots);

// Makes ssl check the peer's certificate against host, a name (also sent as
// the server name) or an IP literal (sent without a server name).
Error SetTlsPeer(ssl_st* ssl, const std::string& host);

// The text of OpenSSL's oldest queued error ("unknown failure" when none),
// clearing the queue.
std::string TlsErrorText();

// Makes ctx trust the peers that the system trusts, each system in its own
// way: OpenSSL's default roots here, Windows' own check of the chain there.
Error TrustSystemRoots(ssl_ctx_st* ctx);

}  // namespace orvane::base
