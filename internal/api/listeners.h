// The dashboard's listeners and its local-network tasks: the listener
// cycles of a run (every address the settings give, the port-80 listeners
// of the phone links, the multicast-DNS responder), their rebuild after a
// change of local-network access, and the firewall switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/api/http.h"
#include "internal/api/netaddr.h"
#include "internal/api/server.h"
#include "internal/api/settings_store.h"
#include "internal/api/tasks.h"
#include "internal/base/context.h"
#include "internal/base/ip.h"
#include "internal/base/mutex.h"
#include "internal/base/slot.h"

namespace orvane::api {

class HttpServer;

class Listeners {
 public:
  // opt and tasks must outlive the listeners; opt is read as it is at each
  // use (its fixed address, firewall switch, log, clock and connection cap).
  Listeners(const Options& opt, Tasks& tasks);
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Serves until ctx ends, one listener cycle after another: listens on
  // Addrs of the stored settings, and with local-network access on, on port
  // 80 and through the multicast-DNS responder; a cycle ends at a rebuild,
  // or after the retry wait when no listener opened.
  void Run(const base::Context& ctx, const SettingsStore& settings, Handler serve);
  // The addresses a cycle listens on under cfg.
  std::vector<std::string> Addrs(const config::Config& cfg) const;
  // Makes Run close its listeners and open them anew from the settings; a
  // second call before Run has reacted is one rebuild.
  void Rebind();

  // The settings' hand-over: at start-up the firewall follows the stored
  // switch (the listeners are not open yet); after a change of the switch
  // the firewall is told and, without a fixed address, the listeners are
  // rebuilt a moment later (each a task, so the change's answer goes out
  // first).
  void LANAtStart(bool on, int64_t port) const;
  void LANSwitched(bool on, int64_t port);

  // The listener cycle as the settings document shows it.
  struct Cycle {
    int64_t Round = 0;        // counts the cycles of the run
    std::string LANName;      // the multicast-DNS name of this cycle; empty: none yet
    bool ShortLinks = false;  // port-80 listeners are open this cycle
  };
  Cycle CycleNow() const EXCLUDES(mu_);
  // Puts a cycle in place (for tests that begin from one).
  void Replace(Cycle c) EXCLUDES(mu_);

  // This computer's interfaces, and the local address of its default route.
  base::Result<std::vector<NetInterface>> NetInterfaces() const;
  std::optional<base::IP> DefaultRoute() const;

  // What tests replace (fixture_test.h); each as a real run has it. Set
  // before the server runs.
  struct Seams {
    // Listening on one address of a cycle; absent: the cycle's server's Listen.
    std::function<base::Result<std::string>(HttpServer&, const std::string&)> Listen;
    std::function<base::Result<std::vector<NetInterface>>()> Interfaces;  // absent: Interfaces()
    std::function<std::optional<base::IP>()> Route;                       // absent: defaultRouteIP
    // The multicast-DNS responder; absent: mdns::Serve.
    std::function<void(const base::Context&, const std::string&, const std::function<void(const std::string&)>&,
                       const base::LogFunc&)>
        ServeName;
    std::function<void()> Rebinding;                              // told of every rebuild asked for; absent: nothing
    base::Duration RebindDelay = std::chrono::milliseconds(300);  // after a change of local-network access
    int ShortPort = 80;
  };
  Seams seams;

 private:
  // Listens on one address of a cycle.
  base::Result<std::string> open(HttpServer& srv, const std::string& addr);
  // The rest of a cycle after its listeners opened: the addresses another
  // socket held are tried again for a while; then a cycle without a
  // listener ends after the retry wait, any other at a rebuild or the run's
  // end.
  void await(const base::Context& ctx, HttpServer& srv, int opened, std::vector<std::string> taken);
  // Waits d by the server's clock: true when it passed, false when a
  // rebuild or the run's end came first.
  bool pause(const base::Context& ctx, base::Duration d);
  // The port-80 listeners on the private IPv4 addresses; false when none
  // opened.
  bool openShort(HttpServer& srv, int port, int64_t phonesPort);
  void setLANName(int64_t round, const std::string& name) EXCLUDES(mu_);

  const Options& opt_;
  Tasks& tasks_;
  base::Slot<bool> rebind_;  // a value makes Run rebuild its listeners
  mutable base::Mutex mu_;   // held only to read or change the cycle
  Cycle cycle_ GUARDED_BY(mu_);
};

}  // namespace orvane::api
