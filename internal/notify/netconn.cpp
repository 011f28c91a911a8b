/*
 * Turns a text address into a connected TCP connection, and builds the wait lengths and error
 * values that the system halves share. DialTCP splits host and port, resolves them, then tries the
 * addresses in order until one connects or the context ends. Its one end time goes down into
 * Connect, where waitMillis turns it into waits.
 */
#include <algorithm>
#include <chrono>

#include "internal/base/net_errors.h"
#include "internal/notify/netconn_system.h"

namespace orvane::notify {

int64_t waitMillis(base::SteadyTime until) {
  if (until == base::SteadyTime{}) return -1;
  // Rounded up, so that 0.4 ms left is a wait of 1 ms; rounded down it would be 0, which means the
  // time has passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return std::min<int64_t>(left, 60000);
}

base::Error lookupError(const std::string& host, const std::string& why) {
  return base::Error::Wrap("lookup " + host + ": " + why, {base::ErrNameLookup});
}
base::Error connectError(const std::string& why, bool refused) {
  if (!refused) return base::Error::New("connect: " + why);
  return base::Error::Wrap("connect: " + why, {base::ErrRefused});
}
base::Error timeoutError(const char* op) {
  return base::Error::Wrap(std::string(op) + " tcp: i/o timeout", {base::ErrTimedOut});
}
base::Error closedError(const char* op) { return tcpError(op, "use of closed network connection"); }
base::Error tcpError(const char* op, const std::string& why) {
  return base::Error::New(std::string(op) + " tcp: " + why);
}

base::Result<std::unique_ptr<Conn>> DialTCP(const base::Context& ctx, std::string_view address,
                                            base::Duration timeout) {
  const std::string addr(address);
  // The cause, when there is one, stays known behind the address.
  auto fail = [&](const std::string& why, const base::Error& cause = {}) {
    const std::string text = "dial tcp " + addr + ": " + why;
    return base::Fail(cause ? base::Error::Wrap(text, {cause}) : base::Error::New(text));
  };
  std::string host, port;
  if (addr.starts_with("[")) {
    // "[::1]:25" has "]:" at 4, which gives host "::1" and port "25".
    size_t close = addr.find("]:");
    if (close == std::string::npos) return fail("missing port in address");
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return fail("missing port in address");
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (base::Error e = ctx.Err()) return fail(e.Text());
  auto conn = resolveTCP(host, port);
  if (!conn) return fail(conn.error().Text(), conn.error());
  // One end for all addresses: what a slow one uses up is gone for the next.
  base::SteadyTime until = std::chrono::steady_clock::now() + timeout;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  base::Error last;
  {
    systemConn* raw = conn->get();
    // reg ends with this block, before conn is moved out or destroyed, as its callback holds the
    // bare pointer.
    base::Context::Registration reg = ctx.OnDone([raw] { raw->Interrupt(); });
    for (size_t i = 0; i < raw->Addresses(); ++i) {
      last = raw->Connect(i, until);
      if (!last || ctx.Done()) break;
    }
  }
  // Checked even after a successful Connect: an Interrupt that came late leaves the connection
  // unusable for good.
  if (ctx.Done()) return fail(ctx.Err().Text(), ctx.Err());
  if (last) return fail(last.Text(), last);
  return std::unique_ptr<Conn>(std::move(*conn));
}

}  // namespace orvane::notify
