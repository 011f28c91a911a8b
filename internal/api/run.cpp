/*
 * Keeps the dashboard listening: each cycle opens the configured addresses, waits for rebind() or
 * the end of the context, then closes everything and starts again with the settings of that
 * moment. With LAN on, a responder thread serves the local name and reports it through setLANName.
 * State shared with other threads lies in shared_ under its mutex.
 */
#include <thread>

#include "internal/api/httpd.h"
#include "internal/api/server_impl.h"
#include "internal/mdns/mdns.h"

namespace orvane::api {

namespace {

// The longest wait after a cycle in which no main address could be opened.
constexpr base::Duration kRetry = std::chrono::seconds(30);

}  // namespace

std::vector<std::string> Server::Impl::addrs() const {
  if (!opt_.Listen.empty()) return {opt_.Listen};
  config::Config cfg = config();
  std::string port = std::to_string(cfg.Port);
  if (cfg.LAN) return {":" + port};
  return {"127.0.0.1:" + port, "[::1]:" + port};
}

// A late report from an earlier cycle's responder carries an old round number and is dropped, so
// it cannot overwrite the current name.
void Server::Impl::setLANName(int64_t round, const std::string& name) {
  base::MutexLock lock(shared_.mu);
  if (round == shared_.lanRound) shared_.lanName = name;
}

void Server::Impl::rebind() { rebind_.Put(true); }

// Probes the port on all interfaces first, then listens on the private addresses alone; one
// success is enough.
bool Server::Impl::openShort(HttpServer& srv, int port) {
  auto ifs = interfaces();
  std::vector<std::string> ips = ifs ? PrivateIPv4(*ifs) : std::vector<std::string>{};
  if (ips.empty()) return false;
  if (base::Error err = TryListen(":" + std::to_string(port))) {
    base::Logf(opt_.Log, "dashboard: port %d is not free (%v); phones use port %d", port, err, config().Port);
    return false;
  }
  bool any = false;
  for (const auto& ip : ips) {
    auto got = srv.Listen(JoinHostPort(ip, std::to_string(port)));
    if (!got) {
      base::Logf(opt_.Log, "dashboard: cannot listen on %s port %d: %v", ip, port, got.error());
      continue;
    }
    base::Logf(opt_.Log, "dashboard: listening on %s", *got);
    any = true;
  }
  return any;
}

void Server::Impl::run(const base::Context& ctx) {
  if (keyErr_) {
    base::Logf(opt_.Log, "dashboard: not started: %v", keyErr_);
    return;
  }
  {
    base::MutexLock lock(shared_.mu);
    shared_.ctx = ctx;
  }
  HttpOptions hopt;
  hopt.HeaderTimeout = std::chrono::seconds(10);
  hopt.IdleTimeout = std::chrono::seconds(120);
  hopt.HeaderLimit = 16384;
  if (opt_.MaxConns > 0) hopt.MaxConns = opt_.MaxConns;
  // The state document is built from copies taken under short locks and
  // is asked for every 2 s by every page without an event stream.
  hopt.Quick = [](const Request& r) { return (r.Method == "GET" || r.Method == "HEAD") && r.Path == "/api/state"; };
  while (!ctx.Done()) {
    HttpServer srv([this](ResponseWriter& w, Request& r) { guard(w, r); }, hopt);
    int opened = 0;
    for (const auto& a : addrs()) {
      auto got = srv.Listen(a);
      if (!got) {
        // A computer without IPv6 loopback is no news.
        if (a.rfind("[::1]", 0) != 0) base::Logf(opt_.Log, "dashboard: cannot listen on %s: %v", a, got.error());
        continue;
      }
      base::Logf(opt_.Log, "dashboard: listening on %s", *got);
      ++opened;
    }
    // A child context, so that the responder can be ended without ending run().
    auto [cycle, cancel] = base::WithCancel(ctx);
    int64_t round;
    const bool lan = config().LAN && opt_.Listen.empty();
    {
      base::MutexLock lock(shared_.mu);
      round = ++shared_.lanRound;
      shared_.lanName.clear();
    }
    bool opened80 = lan && openShort(srv, shortPort_);
    {
      base::MutexLock lock(shared_.mu);
      shared_.shortLinks = opened80;
    }
    std::jthread responder;
    if (lan) {
      responder = std::jthread([this, cycle = cycle, round] {
        auto onName = [this, round](const std::string& name) { setLANName(round, name); };
        if (serveName_) {
          serveName_(cycle, "durararav", onName, opt_.Log);
        } else {
          mdns::Serve(cycle, "durararav", onName, opt_.Log);
        }
      });
    }
    if (opened == 0) {
      (void)rebind_.TakeUntil(ctx, std::chrono::steady_clock::now() + kRetry);
    } else {
      (void)rebind_.Take(ctx);
    }
    // Cancel comes before join, which would otherwise wait for a responder whose context is still
    // live.
    cancel();
    srv.Close();
    if (responder.joinable()) responder.join();
  }
}

}  // namespace orvane::api
