// The dashboard server: the agent's local HTTP server with the JSON API, the
// live state stream, PIN sign-in for local-network browsers and the web
// app's files. Start-up builds it once with New and runs Run beside the
// agent's loop.
//
// Locks: shared_.mu guards the settings copy and the small record the
// endpoints share (shared_state.h, which gives the package's lock order); it
// is never held while the agent, the notifier or the relay client is
// called. loginMu_ serializes PIN sign-ins and is taken before it. The
// state-event cache has its own mutex, taken before the agent's mutex (via
// View) and before shared_.mu (via config), never after them. The state
// answers' mutex is taken last, with nothing called while it is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/api/endpoints.h"
#include "internal/api/http.h"
#include "internal/api/mux.h"
#include "internal/api/netaddr.h"
#include "internal/api/shared_state.h"
#include "internal/api/state.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/slot.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/secret/secret.h"
#include "internal/store/store.h"
#include "internal/tunnel/ids.h"
#include "internal/webfile/tree.h"

namespace orvane::transport {
class Sim;
}
namespace orvane::notify {
class Notifier;
}
namespace orvane::webfile {
class Files;
}

namespace orvane::api {

// ---- What the server needs of parts built elsewhere. Each is optional in
// Options; absent, the documents leave out what it would give.

// A connected network and its category ("public", "private", "domain",
// "unknown").
struct Network {
  std::string Name;
  std::string Category;
};

// A pairing offer of remote viewing: the link a phone opens (also shown as
// a QR code) and when the offer ends.
struct RemoteOffer {
  std::string Link;
  base::Time Expires;
};

// The relay client's refusal of an offer while it has no live relay link or
// no key (answered 409 not_connected).
inline const base::Error ErrNoRelay = base::Error::New("remote: not connected to the relay");

class Host;

// The relay client of remote viewing, as the dashboard sees it.
class RemoteClient {
 public:
  virtual ~RemoteClient() = default;
  // Keeps the dashboard as the client's Host; called once, before the
  // client runs.
  virtual void Attach(Host* host) { (void)host; }
  // The stored switch and the agent's key (none when none is stored).
  virtual void Configure(bool on, std::optional<tunnel::Identity> key) {
    (void)on;
    (void)key;
  }
  // A copy of the relay link's state.
  virtual RemoteStatus Status() const = 0;
  // Registers a new pairing offer with the relay; ErrNoRelay (or an error
  // wrapping it) without a live relay link or a key.
  virtual base::Result<RemoteOffer> NewOffer() { return base::Fail(ErrNoRelay); }
  // The stored paired phones changed (one was removed).
  virtual void PhonesChanged() {}
  // The relay address without one trailing "/"; empty when unknown.
  virtual std::string Origin() const { return {}; }
};

// A newer version of the program.
struct Release {
  std::string Version;
  base::Time Time;
  std::map<std::string, std::string> Notes;  // release-note addresses by language ("vi", "en")
  std::string File;                          // the file for this computer
};

// The update checker, as the dashboard sees it.
class Updater {
 public:
  virtual ~Updater() = default;
  // The newer release this computer may install, if any.
  virtual std::optional<Release> Available() const = 0;
  // Whether this program may install it now.
  virtual bool Installable() const = 0;
  // Downloads, checks and starts the release; confirm is called just before
  // the installer starts and may refuse.
  virtual base::Error Install(const base::Context& ctx, const std::function<base::Error(const Release&)>& confirm) = 0;
  // The code word of an install error ("no_update", "download", ...,
  // "failed").
  virtual std::string Code(const base::Error& err) const = 0;
};

// A paired phone as the relay client needs it.
struct Phone {
  tunnel::ID ID;
  std::string Public;  // 65 bytes
};

// What the relay client needs of the dashboard.
class Host {
 public:
  virtual ~Host() = default;
  // Stores a newly paired phone (replacing one with the same ID) and has the
  // relay client sign the new list.
  virtual base::Error AddRemotePhone(const tunnel::ID& phone, const std::string& publicKey,
                                     const std::string& name) = 0;
  // The stored signed list and its version; 0 and empty when none.
  virtual std::pair<uint64_t, std::string> RemoteList() const = 0;
  // The stored paired phones, in stored order.
  virtual std::vector<Phone> RemotePhones() const = 0;
  // Serves one relayed request of a paired phone, read-only, without the
  // guard.
  virtual void ServeRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                           const std::string& path, ResponseWriter& w) = 0;
  // Keeps a signed list when its version is above the stored one; the
  // settings file is written either way.
  virtual base::Error SetRemoteList(uint64_t version, const std::string& list) = 0;
};

struct Options {
  std::string Dir;                                   // the settings folder
  config::Config Config;                             // as start-up loaded it
  std::string SettingsBad;  // the name holding a config.json start-up could not use; empty: none
  std::string Version;                               // the program's version
  std::shared_ptr<const webfile::Tree> Assets;       // the web app's files; absent: every page is 404
  transport::Sim* Sim = nullptr;                     // demonstration mode when present
  bool ForceDryRun = false;                          // forced on by the command line
  int64_t OnBattery = -1;                            // the run's onBatterySeconds when 0 or more
  int64_t Grace = -1;                                // the run's graceSeconds when 0 or more
  std::string Listen;                                // the fixed listen address; empty: none
  bool AsRemote = false;                             // this computer is treated like a local-network browser
  std::function<void(bool on, int64_t port)> OnLAN;  // the firewall switch; absent: none
  notify::Notifier* Notifier = nullptr;
  secret::Store* Vault = nullptr;
  RemoteClient* Remote = nullptr;
  Updater* Updates = nullptr;
  std::function<std::pair<std::vector<Network>, bool>()> Networks;  // absent: unknown
  base::LogFunc Log;                                                // absent: nothing is logged
  const base::Clock* Now = nullptr;                                 // absent: the system clock
  size_t MaxConns = 0;  // open connections at once; 0: the HTTP server's own cap

  // The protection policy in force over the stored one: the run's timers
  // (brought into their bounds) and its forced dry run. The settings file
  // and the settings document never see them.
  protect::Policy InForce(const protect::Policy& stored) const;
};

class Server;

// The agent's remote-viewing key from the secrets: the standard base64 text
// of its private scalar under remoteKey; none when absent or unreadable.
std::optional<tunnel::Identity> remoteIdentity(const secret::Secrets& secrets);

// The sign-in lockout after n wrong PINs in a row.
base::Duration lockFor(int64_t n);

// Builds the server: the session key of the settings folder, a sanitized
// copy of the settings, the secrets handed to the notifier, the route
// table. Never fails; an unreadable secret store is logged. agent must
// outlive the server; store may be absent.
std::unique_ptr<Server> New(agent::Agent* agent, store::Store* store, Options opt);

class Server final : public Host {
 public:
  Server(agent::Agent* agent, store::Store* store, Options opt);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until ctx ends: opens the listeners, starts the multicast-DNS
  // responder while local-network access is on, rebuilds everything after
  // a change of local-network access, retries after 30 s when no listener
  // opened. Called once.
  void Run(const base::Context& ctx);

  // The request guard around the route table: what every listener serves.
  void ServeHTTP(ResponseWriter& w, Request& r);
  base::Error AddRemotePhone(const tunnel::ID& phone, const std::string& publicKey,
                             const std::string& name) override;
  std::pair<uint64_t, std::string> RemoteList() const override;
  std::vector<Phone> RemotePhones() const override;
  void ServeRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                   const std::string& path, ResponseWriter& w) override;
  base::Error SetRemoteList(uint64_t version, const std::string& list) override;

  // A copy of the settings.
  config::Config config() const;
  // The state document at an access level.
  State state(int level) const;

 private:
  friend struct ServerTest;

  // ---- Guard and access (guard.cpp).
  void guard(ResponseWriter& w, Request& r);
  bool hostAllowed(std::string_view host) const;
  bool local(const Request& r) const;
  int access(const Request& r) const;
  std::optional<tunnel::ID> remotePhone(const Request& r) const { return r.phone_; }
  bool remoteListed(const tunnel::ID& phone) const;

  // ---- Remote viewing's settings (remote_handlers_host.cpp).
  // Applies a change to the remote section under shared_.mu and saves it; on a
  // saving failure the settings stay as they were.
  base::Error updateRemote(const std::function<void(config::Remote&)>& change);
  // Hands the switch and key stored now to the relay client. Calls are
  // serialized, so quick successive commits end with the last setting.
  void configureRemote();
  std::string applyRemote(config::Remote& section, secret::Secrets& secrets, const RemoteChange& change) const;
  std::string remoteView(const config::Config& cfg, int level) const;
  void renew(ResponseWriter& w, const Request& r);
  base::Result<std::vector<NetInterface>> interfaces() const;

  // ---- Routes (routes.cpp). A handler is a method with this signature;
  // adding one is a line in routes().
  void routes();
  void handleStatic(ResponseWriter& w, Request& r);
  void handleAPI(ResponseWriter& w, Request& r);  // the API catch-all
  void handleState(ResponseWriter& w, Request& r);

  // ---- State document and live stream (state.cpp, stream.cpp).
  struct Event {
    std::string event;  // the bytes to send
    std::string same;   // the comparison form
  };
  base::Result<Event> stateEvent(int level);
  base::Result<Event> freshStateEvent(int level) const;
  std::optional<UpdateInfo> updateInfo(int level) const;
  void handleStream(ResponseWriter& w, Request& r);
  bool writeEvent(ResponseWriter& w, const std::string& bytes);

  // ---- Sign-in (login.cpp).
  void handleLogin(ResponseWriter& w, Request& r);
  void handleLogout(ResponseWriter& w, Request& r);

  // ---- Listeners (run.cpp).
  std::vector<std::string> addrs() const;
  bool openShort(class HttpServer& srv, int port);
  void setLANName(int64_t round, const std::string& name);
  // Makes Run close its listeners and open them anew from the settings; a
  // second call before Run has reacted is one rebuild.
  void rebind();

  Options opt_;
  agent::Agent* agent_;
  store::Store* store_;
  const base::Clock* now_;
  std::string host_;  // this computer's name, lower-cased; empty when unknown
  std::string key_;   // the 32-byte session key
  Mux mux_;
  std::unique_ptr<webfile::Files> files_;
  std::function<base::Result<std::vector<NetInterface>>()> interfaces_;

  std::mutex loginMu_;   // serializes PIN sign-ins; taken before shared_.mu
  std::mutex remoteMu_;  // serializes configureRemote; taken before shared_.mu

  // The settings copy and the record the endpoints share, with its lock
  // (shared_state.h); taken after loginMu_, remoteMu_ and builtMu_.
  SharedState shared_;

  base::Slot<bool> rebind_;  // a value makes Run rebuild its listeners
  // The multicast-DNS responder; absent: mdns::Serve.
  std::function<void(const base::Context&, const std::string&, const std::function<void(const std::string&)>&,
                     const base::LogFunc&)>
      serveName_;

  struct Built {
    uint64_t changes = 0;
    Event ev;
  };
  std::mutex builtMu_;          // the state-event cache's own lock
  std::map<int, Built> built_;  // builtMu_

  // The last state answer per access level: its JSON after the "now"
  // member, and what it was built from. It answers again while none of that
  // moved and the request's moment lies where every member that follows the
  // clock (the calendar day of the days left and the battery's age, the
  // next scheduled step) reads as it did.
  struct Answered {
    uint64_t changes = 0;   // the agent's change counter
    uint64_t settings = 0;  // shared_.settings
    std::optional<RemoteStatus> remote;
    std::optional<UpdateInfo> update;
    base::Time from;     // the moment it was built for
    base::Time until;    // the first moment it may no longer hold
    int32_t offset = 0;  // the clock's offset then
    int32_t local = 0;   // the local zone's offset then
    std::string rest;    // a line feed at the end
  };
  // The state answer at a level for the clock's moment (a line feed at the
  // end), built only when what it shows moved.
  std::string stateJSON(int level);
  // The document of a moment from the agent's view and the settings.
  State build(int level, const agent::AgentView& view, const config::Config& cfg, const std::string& settingsBad,
              const base::Time& now, std::optional<RemoteStatus> remote, std::optional<UpdateInfo> update) const;
  std::optional<RemoteStatus> remoteStatus(int level) const;
  std::mutex answeredMu_;
  std::map<int, Answered> answered_;  // answeredMu_

  base::Duration keepAlive_ = std::chrono::seconds(5);  // quiet time before a ping
  int shortPort_ = 80;
  // The endpoints beyond the frame, over the record above. Last, so that it
  // ends (with its tasks) before the parts it points into.
  std::unique_ptr<Endpoints> endpoints_;
};

}  // namespace orvane::api
