// The two inbound Windows Firewall rules that let phones on the local
// network reach the dashboard, and a short-lived list of the connected
// networks with their categories. The rules cover the private and domain
// profiles only, so the settings view warns about public networks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"

namespace orvane::firewall {

inline constexpr const char* kDashboardRule = "Orvane UPS dashboard";
inline constexpr const char* kDashboardDescription =
    "Lets phones on the local network view the Orvane UPS dashboard (PIN required, view only).";
inline constexpr const char* kNameRule = "Orvane UPS name";
inline constexpr const char* kNameDescription =
    "Lets phones find the Orvane UPS dashboard by the name durararav.local (multicast DNS).";
inline constexpr int64_t kHTTPPort = 80;
inline constexpr int64_t kMDNSPort = 5353;

// "public", "private", "domain" or "unknown".
using Category = std::string;

// One connected network; Name is empty when the system gives none.
struct Network {
  std::string Name;
  firewall::Category Category;
  friend bool operator==(const Network&, const Network&) = default;
};

extern const base::Error ErrNoNetworkList;  // "firewall: the Network List Manager cannot be reached"

// One netsh.exe argument list, each element one argument.
using Args = std::vector<std::string>;
// Runs one argument list; netsh in the program, a recorder in tests.
using Runner = std::function<base::Error(const Args&)>;

// The 13 arguments that add one rule.
Args add(const std::string& name, const std::string& description, const std::string& program,
         const std::string& protocol, const std::vector<int64_t>& ports);
// The two rule additions for program at the dashboard port, dashboard rule first.
std::pair<Args, Args> rules(const std::string& program, int64_t port);
// The two deletions by name, dashboard rule first.
std::vector<Args> removals();

// Platform layer: the path of netsh.exe, running it, one reading of the
// connected networks. Elsewhere than Windows running and reading fail with
// a clear error.
std::string netshPath();
base::Error netsh(const Args& args);
// Runs the program at path with args, hidden and waited for, its output kept
// for the error; it inherits no handle but its output's pipe (the service's
// sockets would otherwise stay open in it). netsh is run with netshPath.
base::Error runHidden(const std::string& path, const Args& args);
base::Result<std::vector<Network>> readNetworks();

// Replaces the runner Allow and Remove use and returns the one before.
Runner SetRunner(Runner r);

// Removes both rules, then adds both for program; the second addition runs
// even when the first failed. The first error is returned.
base::Error Allow(const std::string& program, int64_t port);
// Deletes both rules by name; a rule that is not there is fine, and so is
// any other failure of netsh: nothing more can be done about it.
void Remove();

// The summary the settings view shows: "public" with the public networks'
// names, "private" when every network is private or domain, else "unknown".
std::pair<Category, std::vector<std::string>> Exposed(const std::vector<Network>& list, bool known);

// The cache of connected networks. One reading runs at a time; callers that
// arrive while it runs wait on it for at most `wait`. A reading, good or
// failed, stays fresh for `ttl`.
class Networks {
 public:
  using Reader = std::function<base::Result<std::vector<Network>>()>;
  Networks(Reader read, const base::Clock& now, base::Duration ttl, base::Duration wait);
  // Waits for a reading still running.
  ~Networks();
  Networks(const Networks&) = delete;
  Networks& operator=(const Networks&) = delete;

  // The connected networks and whether they are known; (empty, false) when
  // no fresh reading can be had within the wait.
  std::pair<std::vector<Network>, bool> Connected();

 private:
  void refresh(base::CancelFunc done);

  Reader read_;
  const base::Clock* now_;
  base::Duration ttl_;
  base::Duration wait_;
  base::Mutex mu_;
  bool have_ GUARDED_BY(mu_) = false;  // a reading has finished
  base::Time at_ GUARDED_BY(mu_);
  std::vector<Network> list_ GUARDED_BY(mu_);
  bool known_ GUARDED_BY(mu_) = false;
  std::optional<base::Context> reading_ GUARDED_BY(mu_);  // ends when the running reading finishes; none when none runs
  std::jthread task_ GUARDED_BY(mu_);                     // the last reading's task, joined by the next start
};

// readNetworks, the system clock, 60 s fresh, 2 s wait.
std::unique_ptr<Networks> NewNetworks();

// The dashboard's firewall switch. Calls are serialized, and each applies
// the local-network setting stored at that moment (not the one it was
// called with), so quick on/off changes end with the rules matching the
// stored setting. Errors are logged, never returned.
class Switch {
 public:
  struct Stored {
    bool On = false;
    int64_t Port = 0;
  };
  // stored reads the saved setting; self finds the program's own file.
  Switch(std::function<Stored()> stored, std::function<base::Result<std::string>()> self, base::LogFunc log);
  void operator()(bool on, int64_t port);

 private:
  std::function<Stored()> stored_;
  std::function<base::Result<std::string>()> self_;
  base::LogFunc log_;
  base::Mutex mu_;  // held for a whole call
};

}  // namespace orvane::firewall
