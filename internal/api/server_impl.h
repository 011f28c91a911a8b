// The dashboard server's insides: one Server::Impl, shared by the package's
// files (the guard, sign-in, listeners, the state document and stream, and
// the endpoints) and its tests, and seen by no one else.
//
// Locks, in the order they may be taken (a later one while an earlier one is
// held, never the other way round):
//   1. loginMu_: one PIN sign-in at a time, held across the PIN check and
//      the note of a lockout to the agent.
//   2. the settings store's order lock: one settings change at a time, held
//      through its hand-over, which calls the agent, the notifier and the
//      relay client (settings_store.h).
//   3. builtMu_: the state document's cache, held while a document is built
//      from the agent, the relay client and the update checker.
//   4. the locks of the agent, the notifier, the relay client and the update
//      checker, in their own order.
//   5. shared_.mu, the settings store's own lock and tasksMu_: each held
//      only to read or change what it guards, none while another is.
// 1 to 3 are never held together. The HTTP server's I/O thread (the state
// route) takes only 3 to 5; 3 and 5 are never held across a file write (a
// settings change writes its files holding only its order lock), and of the
// agent it takes only the small lock of the published view, never the
// agent's mutex, which is held across the store's appends. Each field
// names its lock (GUARDED_BY), and clang checks the pairs of this order that
// the types can name (ACQUIRED_BEFORE, ACQUIRED_AFTER).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/api/mux.h"
#include "internal/api/netaddr.h"
#include "internal/api/server.h"
#include "internal/api/settings_change.h"
#include "internal/api/settings_doc.h"
#include "internal/api/settings_store.h"
#include "internal/base/ip.h"
#include "internal/base/json.h"
#include "internal/base/mutex.h"
#include "internal/base/slot.h"

namespace orvane::webfile {
class Files;
}

namespace orvane::api {

class HttpServer;

// The bot-pairing state: "idle", "waiting", "done" or "failed".
struct Pairing {
  std::string State = "idle";
  std::string Channel;  // "zalo" or "telegram"
  std::string Code;     // six digits, while waiting
  std::string Bot;      // the Telegram bot's name, while waiting on Telegram
  base::Time Until;     // zero: none
  std::string Name;     // the chat linked, when done
  std::string Error;    // the code word, when failed

  // Every member but state left out when empty.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Pairing&, const Pairing&) = default;
};

struct Server::Impl {
  // The shape of a route's handler: every handle... below is one, and adding
  // one is a line in routes().
  using Route = void(ResponseWriter& w, Request& r);

  Impl(agent::Agent* agent, store::Store* store, Options opt);
  // Calls off the running pairing and waits for every task the server
  // started.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- Guard and access (guard.cpp).
  void guard(ResponseWriter& w, Request& r);
  bool hostAllowed(std::string_view host) const;
  bool local(const Request& r) const;
  int access(const Request& r) const;
  std::optional<tunnel::ID> remotePhone(const Request& r) const { return r.phone_; }
  bool remoteListed(const tunnel::ID& phone) const;
  void renew(ResponseWriter& w, const Request& r);
  void serveRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                   const std::string& path, ResponseWriter& w);
  // The access level the guard gave the request (tests may give it).
  int level(const Request& r) const;
  base::Result<std::vector<NetInterface>> interfaces() const;

  // ---- Routes (routes.cpp).
  void routes();
  // The static files, and the API catch-all (an unknown API path).
  Route handleStatic, handleAPI;

  // ---- The state document (state_doc.cpp) and its stream (stream.cpp).
  // The one builder of the document: a moment's document from the agent's
  // view, the settings, the relay link and the waiting update.
  State build(int level, const agent::AgentView& view, const SettingsStore::Current& stored, const base::Time& now,
              std::optional<RemoteStatus> remote, std::optional<UpdateInfo> update) const;
  // The document of this moment at a level, built afresh.
  State state(int level) const;
  // One document as the cache keeps it, and what it was built from. It
  // serves again while none of that moved and a request's moment lies where
  // every member that follows the clock (the calendar day of the days left
  // and the battery's age, the next scheduled step) reads as it did.
  struct Built {
    uint64_t changes = 0;   // the agent's change counter
    uint64_t settings = 0;  // the settings' version
    std::optional<RemoteStatus> remote;
    std::optional<UpdateInfo> update;
    base::Time from;     // the moment it was built for
    base::Time until;    // the first moment it may no longer hold
    int32_t offset = 0;  // the clock's offset then
    int32_t local = 0;   // the local zone's offset then
    std::string rest;    // its JSON after the "now" member
    std::string same;    // the document without its clocks, to tell a change from a tick

    // The document with now's clock as its first member, between before and
    // after (the state answer's line feed, the stream's "data: " framing).
    std::string Document(const base::Time& now, std::string_view before, std::string_view after) const;
  };
  // The document at a level for the moment now, from the cache or built
  // when what it shows moved.
  std::shared_ptr<const Built> current(int level, const base::Time& now);
  // The state answer: the document with this moment's clock and a line
  // feed at the end.
  std::string stateJSON(int level);
  Route handleState, handleStream;
  bool writeEvent(ResponseWriter& w, const std::string& bytes);
  std::optional<RemoteStatus> remoteStatus(int level) const;
  // The update entry at a level (update_handlers.cpp).
  std::optional<UpdateInfo> updateInfo(int level) const;

  // ---- Sign-in (login.cpp).
  Route handleLogin, handleLogout;

  // ---- Listeners (run.cpp).
  void run(const base::Context& ctx);
  std::vector<std::string> addrs() const;
  // Listens on one address of a cycle (through listen_ when a test set it).
  base::Result<std::string> open(HttpServer& srv, const std::string& addr);
  // The rest of a cycle after its listeners opened: the addresses another
  // socket held are tried again for a while; then a cycle without a
  // listener ends after the retry wait, any other at a rebind or the run's
  // end.
  void await(const base::Context& ctx, HttpServer& srv, int opened, std::vector<std::string> taken);
  // Waits d by the server's clock: true when it passed, false when a rebind
  // (taken) or the run's end came first.
  bool pause(const base::Context& ctx, base::Duration d);
  bool openShort(HttpServer& srv, int port);
  void setLANName(int64_t round, const std::string& name);
  // Makes run close its listeners and open them anew from the settings; a
  // second call before run has reacted is one rebuild.
  void rebind();

  // ---- The settings: document, change, commit, reset, export and import
  // (settings_commit.cpp), and the hand-over of every change.
  // The settings document at a level, compact JSON.
  std::string settingsDoc(int level) const;
  Route handleSettings, handleSaveSettings, handleResetSettings, handleExportSettings, handleImportSettings;
  // The settings commit of a change: checks it, stores it and hands it on
  // through update; answers the settings document, or the refusal or
  // failure. prefix is "" (a change from the form), "imported" or "reset".
  void commit(ResponseWriter& w, const std::string& prefix, bool reset, const SettingsChange& change);
  // The one way the settings change, for every writer: the store's Update
  // with handOver as its hand-over, then, when the paired phones changed,
  // the relay client told (after the update's order, since the client
  // stores a newly signed list through this same way). note is the prefix
  // of the settings_changed event ("imported", "reset"), which is then
  // written even when nothing changed.
  SettingsStore::Outcome update(const SettingsStore::Change& change, const std::string& note = "");
  // Hands stored settings to those who run with them, each only when its
  // part changed (every one of them at start-up, when before is null): the
  // agent (with the run's overrides in the policy), the notifier, the relay
  // client's switch and key, and the local-network switch with a rebuild of
  // the listeners. A new PIN clears the sign-in record, a new bot token ends
  // a pairing waiting under the old one, and the change is noted as
  // settings_changed.
  void handOver(const Stored* before, const Stored& after, const std::string& note);
  config::Config config() const { return settings_.Settings(); }

  // ---- Remote viewing (remote_handlers.cpp, remote_handlers_host.cpp).
  // Applies a change to the remote section and saves it; on a saving
  // failure the settings stay as they were.
  base::Error updateRemote(const std::function<void(config::Remote&)>& change);
  // A change's remote member over the new settings; may add remoteKey to
  // the new secrets. The refused word, or empty.
  std::string applyRemote(config::Remote& section, secret::Secrets& secrets, const config::RemoteChange& change) const;
  // The settings document's remote section as JSON; empty without a relay
  // client.
  std::string remoteView(const config::Config& cfg, int level) const;
  Route handleRemoteOffer, handleRemoveRemotePhone;

  // ---- History, events, battery and models (history_handlers.cpp).
  Route handleHistory, handleEvents, handleBattery, handleModels, handleExportHistory;

  // ---- UPS controls and raw frames (controls_handlers.cpp), the update
  // install (update_handlers.cpp).
  void control(ResponseWriter& w, std::string_view words, const base::Error& err);
  Route handleBeeper, handlePostpone, handleSim, handleTest, handleShutdown, handleRaw, handleUpdateInstall;

  // ---- Notifications and bot pairing (notify_handlers.cpp).
  Route handleNotifyStatus, handleNotifyTest;
  void handlePair(ResponseWriter& w, Request& r, const std::string& channel);
  // The bot pairing's waiting task.
  void awaitPair(const base::Context& ctx, const base::CancelFunc& cancel, int64_t round, const std::string& channel,
                 const std::string& code);
  // Ends a waiting pairing of round with its outcome; a pairing begun
  // since keeps its own.
  void endPairing(int64_t round, Pairing outcome);
  Pairing pairing() const;

  // ---- Tasks (server.cpp): the pairing waits, the firewall switch and the
  // delayed rebuilds. Starts fn as a task of the server; finished ones are
  // joined here.
  void spawn(std::function<void()> fn);
  void log(const std::string& line) const { opt_.Log(line); }

  // ---- What the server is made of.
  Options opt_;
  agent::Agent* agent_;
  store::Store* store_;  // may be absent
  const base::Clock* now_;
  std::string host_;  // this computer's name, lower-cased; empty when unknown
  std::string key_;   // the 32-byte session key; empty when none could be made
  base::Error keyErr_;  // why there is none
  Mux mux_;
  std::unique_ptr<webfile::Files> files_;

  base::Mutex loginMu_ ACQUIRED_BEFORE(shared_.mu);

  // The settings and the secrets with their files.
  SettingsStore settings_;

  // The small record that the guard, sign-in, listeners, the stream and
  // the pairing share, under mu.
  struct Record {
    base::Mutex mu;
    int64_t fails GUARDED_BY(mu) = 0;                                // wrong PINs in a row
    base::Time lockedUntil GUARDED_BY(mu);                           // the sign-in lockout's end; zero: none
    int64_t streams GUARDED_BY(mu) = 0;                              // open event streams of browsers
    int64_t remoteStreams GUARDED_BY(mu) = 0;                        // open event streams of phones
    std::string lanName GUARDED_BY(mu);                              // the multicast-DNS name of this listener cycle
    int64_t lanRound GUARDED_BY(mu) = 0;                             // the listener cycle
    bool shortLinks GUARDED_BY(mu) = false;                          // port-80 listeners are open this cycle
    base::Context ctx GUARDED_BY(mu) = base::Context::Background();  // the run's context once run starts
    Pairing pair GUARDED_BY(mu);
    int64_t pairRound GUARDED_BY(mu) = 0;
    base::CancelFunc pairEnd GUARDED_BY(mu);  // ends the running pairing's wait
  };
  mutable Record shared_;

  base::Slot<bool> rebind_;  // a value makes run rebuild its listeners

  base::Mutex builtMu_;
  std::map<int, std::shared_ptr<const Built>> built_ GUARDED_BY(builtMu_);  // by access level

  // A place among the history answers in flight; false past their cap.
  class HeavySlot {
   public:
    explicit HeavySlot(std::atomic<int64_t>& n);
    ~HeavySlot();
    HeavySlot(const HeavySlot&) = delete;
    HeavySlot& operator=(const HeavySlot&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    std::atomic<int64_t>& n_;
    bool ok_;
  };
  std::atomic<int64_t> heavy_{0};  // history answers in flight

  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  base::Mutex tasksMu_;
  std::vector<Task> tasks_ GUARDED_BY(tasksMu_);
  bool closing_ GUARDED_BY(tasksMu_) = false;
  base::Context stop_ = base::Context::Background();
  base::CancelFunc stopAll_;

  // ---- What tests replace (fixture_test.h); each as a real run has it.
  // Listening on one address of a cycle; absent: the cycle's server's Listen.
  std::function<base::Result<std::string>(HttpServer&, const std::string&)> listen_;
  std::function<base::Result<std::vector<NetInterface>>()> interfaces_;  // the interfaces and their addresses
  std::function<std::optional<base::IP>()> route_;                       // absent: defaultRouteIP
  std::function<int(const Request&)> level_;                             // absent: levelOf
  // The multicast-DNS responder; absent: mdns::Serve.
  std::function<void(const base::Context&, const std::string&, const std::function<void(const std::string&)>&,
                     const base::LogFunc&)>
      serveName_;
  // Runs in a change's hand-over, before the agent hears of it (tests
  // stretch that moment with it); absent: nothing.
  std::function<void()> beforeHandOver_;
  base::Duration keepAlive_ = std::chrono::seconds(5);           // quiet time before a ping
  base::Duration pairWait_ = std::chrono::seconds(180);          // how long a bot pairing waits
  base::Duration rebindDelay_ = std::chrono::milliseconds(300);  // after a change of local-network access
  int shortPort_ = 80;
};

}  // namespace orvane::api
