#include "internal/api/listeners.h"

#include <thread>
#include <utility>

#include "internal/api/httpd.h"
#include "internal/api/settings_doc.h"
#include "internal/base/clock.h"
#include "internal/mdns/mdns.h"

namespace orvane::api {

namespace {

constexpr base::Duration kRetry = std::chrono::seconds(30);
// Windows keeps a port bound for exclusive use taken while connections that
// its listener accepted wait out their close (TIME_WAIT: 120 s by default,
// up to 300 s as the system may be set), also after that listener's process
// has ended: the service an update starts finds the port of the one it
// replaced so for a while. Such an address is tried again every second, for
// as long as that can last, so that the dashboard is back as soon as the
// port is.
constexpr base::Duration kTakenRetry = std::chrono::seconds(1);
constexpr base::Duration kTakenFor = std::chrono::minutes(5);

// A computer without IPv6 loopback is no news.
bool quiet(const std::string& addr, const base::Error& err) {
  return addr.starts_with("[::1]") && base::Is(err, ErrNoAddress);
}

}  // namespace

Listeners::Listeners(const Options& opt, Tasks& tasks) : opt_(opt), tasks_(tasks) {}

base::Result<std::vector<NetInterface>> Listeners::NetInterfaces() const {
  return seams.Interfaces ? seams.Interfaces() : Interfaces();
}

std::optional<base::IP> Listeners::DefaultRoute() const { return seams.Route ? seams.Route() : defaultRouteIP(); }

base::Result<std::string> Listeners::open(HttpServer& srv, const std::string& addr) {
  return seams.Listen ? seams.Listen(srv, addr) : srv.Listen(addr);
}

bool Listeners::pause(const base::Context& ctx, base::Duration d) {
  if (rebind_.TryTake()) return false;
  auto [wait, wake] = base::WithCancel(ctx);
  rebind_.SetNotify([wake = wake] { wake(); });
  if (rebind_.Ready()) wake();  // put before the notice was in place
  const bool slept = opt_.Now->Sleep(wait, d);
  rebind_.SetNotify({});
  if (slept) return true;
  (void)rebind_.TryTake();
  return false;
}

void Listeners::await(const base::Context& ctx, HttpServer& srv, int opened, std::vector<std::string> taken) {
  const base::Clock& clock = *opt_.Now;
  const base::Time began = clock.Now();
  while (!taken.empty() && clock.Now().Sub(began) < kTakenFor) {
    if (!pause(ctx, kTakenRetry)) return;
    std::vector<std::string> still;
    for (const auto& a : taken) {
      auto got = open(srv, a);
      if (got) {
        base::Logf(opt_.Log, "dashboard: listening on %s", *got);
        ++opened;
      } else if (base::Is(got.error(), ErrAddressInUse)) {
        still.push_back(a);  // said once, when the cycle began
      } else if (!quiet(a, got.error())) {
        base::Logf(opt_.Log, "dashboard: cannot listen on %s: %v", a, got.error());
      }
    }
    taken = std::move(still);
  }
  if (opened == 0) {
    (void)pause(ctx, kRetry);
  } else {
    (void)rebind_.Take(ctx);
  }
}

std::vector<std::string> Listeners::Addrs(const config::Config& cfg) const {
  if (!opt_.Listen.empty()) return {opt_.Listen};
  std::string port = std::to_string(cfg.Port);
  if (cfg.LAN) return {":" + port};
  return {"127.0.0.1:" + port, "[::1]:" + port};
}

void Listeners::setLANName(int64_t round, const std::string& name) {
  base::MutexLock lock(mu_);
  if (round == cycle_.Round) cycle_.LANName = name;
}

Listeners::Cycle Listeners::CycleNow() const {
  base::MutexLock lock(mu_);
  return cycle_;
}

void Listeners::Replace(Cycle c) {
  base::MutexLock lock(mu_);
  cycle_ = std::move(c);
}

void Listeners::Rebind() {
  rebind_.Put(true);
  if (seams.Rebinding) seams.Rebinding();
}

void Listeners::LANAtStart(bool on, int64_t port) const {
  if (on && opt_.OnLAN) opt_.OnLAN(true, port);
}

void Listeners::LANSwitched(bool on, int64_t port) {
  if (opt_.OnLAN) {
    tasks_.Spawn([onLAN = opt_.OnLAN, on, port] { onLAN(on, port); });
  }
  if (opt_.Listen.empty()) {
    tasks_.Spawn([this] {
      if (!tasks_.Stopping().WaitFor(seams.RebindDelay)) Rebind();
    });
  }
}

bool Listeners::openShort(HttpServer& srv, int port, int64_t phonesPort) {
  auto ifs = NetInterfaces();
  std::vector<std::string> ips = ifs ? PrivateIPv4(*ifs) : std::vector<std::string>{};
  if (ips.empty()) return false;
  if (base::Error err = TryListen(":" + std::to_string(port))) {
    base::Logf(opt_.Log, "dashboard: port %d is not free (%v); phones use port %d", port, err, phonesPort);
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

void Listeners::Run(const base::Context& ctx, const SettingsStore& settings, Handler serve) {
  HttpOptions hopt;
  hopt.HeaderTimeout = std::chrono::seconds(10);
  hopt.IdleTimeout = std::chrono::seconds(120);
  hopt.HeaderLimit = 16384;
  if (opt_.MaxConns > 0) hopt.MaxConns = opt_.MaxConns;
  // The state document is built from copies taken under short locks and
  // is asked for every 2 s by every page without an event stream.
  hopt.Quick = [](const Request& r) { return (r.Method == "GET" || r.Method == "HEAD") && r.Path == "/api/state"; };
  while (!ctx.Done()) {
    HttpServer srv(serve, hopt);
    const config::Config cfg = settings.Settings();
    int opened = 0;
    std::vector<std::string> taken;  // held by another socket for now
    for (const auto& a : Addrs(cfg)) {
      auto got = open(srv, a);
      if (!got) {
        if (!quiet(a, got.error())) base::Logf(opt_.Log, "dashboard: cannot listen on %s: %v", a, got.error());
        if (base::Is(got.error(), ErrAddressInUse)) taken.push_back(a);
        continue;
      }
      base::Logf(opt_.Log, "dashboard: listening on %s", *got);
      ++opened;
    }
    auto [cycle, cancel] = base::WithCancel(ctx);
    int64_t round;
    const bool lan = cfg.LAN && opt_.Listen.empty();
    {
      base::MutexLock lock(mu_);
      round = ++cycle_.Round;
      cycle_.LANName.clear();
    }
    bool opened80 = lan && openShort(srv, seams.ShortPort, cfg.Port);
    {
      base::MutexLock lock(mu_);
      cycle_.ShortLinks = opened80;
    }
    std::jthread responder;
    if (lan) {
      responder = std::jthread([this, cycle = cycle, round] {
        auto onName = [this, round](const std::string& name) { setLANName(round, name); };
        if (seams.ServeName) {
          seams.ServeName(cycle, "durararav", onName, opt_.Log);
        } else {
          mdns::Serve(cycle, "durararav", onName, opt_.Log);
        }
      });
    }
    await(ctx, srv, opened, std::move(taken));
    cancel();
    srv.Close();
    if (responder.joinable()) responder.join();
  }
}

}  // namespace orvane::api
