// The dashboard server: the agent's local HTTP server with the JSON API, the
// live state stream, PIN sign-in for local-network browsers and the web
// app's files. Start-up builds one beside the agent and runs Run beside the
// agent's loop. Its insides, and the package's order of locks, are in
// server_impl.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/api/http.h"
#include "internal/api/state.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/config/in_force.h"
#include "internal/secret/secret.h"
#include "internal/tunnel/ids.h"
#include "internal/webfile/tree.h"

namespace orvane::agent {
class Agent;
}
namespace orvane::store {
class Store;
}
namespace orvane::transport {
class Sim;
}
namespace orvane::notify {
class Notifier;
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
  // The command line's timers and forced dry run: they reach only the
  // policy in force, which the agent gets; the settings file and the
  // settings document never see them.
  config::Overrides Run;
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
  base::FileWriter Write;  // rewrites config.json and secrets.json; absent: base::WriteFileAtomic
  // The source of a new session key; absent: the system's secure source.
  std::function<base::Result<std::string>(size_t)> Random;
};

// The agent's remote-viewing key from the secrets: the standard base64 text
// of its private scalar under remoteKey; none when absent or unreadable.
std::optional<tunnel::Identity> remoteIdentity(const secret::Secrets& secrets);

// The sign-in lockout after n wrong PINs in a row.
base::Duration lockFor(int64_t n);

class Server final : public Host {
 public:
  // Builds the server: the session key of the settings folder, a sanitized
  // copy of the settings with the stored secrets, the route table, and the
  // settings handed to the agent, the notifier, the relay client and the
  // listeners' firewall rule (a sign-in record and a pairing have nothing to
  // drop yet). Never
  // fails; an unreadable secret store is logged, and a session key that
  // could not be made is Run's refusal to serve. agent must outlive the
  // server; store may be absent.
  Server(agent::Agent* agent, store::Store* store, Options opt);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until ctx ends: opens the listeners, starts the multicast-DNS
  // responder while local-network access is on, rebuilds everything after
  // a change of local-network access, retries after 30 s when no listener
  // opened. Called once. Without a session key it logs why and serves
  // nothing.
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
  // The state document at an access level, as the state route answers it
  // now.
  State state(int level) const;

 private:
  friend struct ServerTest;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::api
