// The dashboard server's insides: the request guard, the route table with
// its handlers, and the parts they answer from, each in a header of its own
// with its own lock:
//   settings_service.h  the settings store and the hand-over of every change
//   state_feed.h        the state document's builder, cache and streams
//   pairing.h           bot pairing
//   listeners.h         the listeners and the local-network tasks
//   signin.h            the PIN sign-in record
//   tasks.h             the server's own tasks
// Seen by the package's files and its tests, and by no one else.
//
// Locks, in the order they may be taken (a later one while an earlier one is
// held, never the other way round):
//   1. the sign-in's serial lock (signin.h): one PIN sign-in at a time, held
//      across the PIN check and the note of a lockout to the agent.
//   2. the settings store's order lock (settings_store.h): one settings
//      change at a time, held from its copy of what is stored through its
//      files and its hand-over, which clears the sign-in record, ends a bot
//      pairing, calls the agent, the notifier and the relay client, and
//      starts the listeners' tasks.
//   3. the state feed's cache lock (state_feed.h): held while a document is
//      built from the agent's view and the settings.
//   4. the locks of the agent, the notifier, the relay client and the update
//      checker, in their own order.
//   5. the locks held only to read or change what they guard: the settings
//      store's own, the sign-in record's, the bot pairing's, the listener
//      cycle's, the stream counts' and the tasks'. None is held while
//      another of them is, but the pairing's lock ends the running wait's
//      context, whose callbacks wake that wait (its clock or HTTP client),
//      and the tasks' lock starts a thread and joins ended ones.
// 1 to 3 are never held together. The HTTP server's I/O thread (the state
// route) takes only the cache lock, the settings store's own lock and, of
// 4, the relay client's and the update checker's and the small lock of the
// agent's published view, never the agent's mutex, which is held across
// the store's appends. Neither the cache lock nor the store's own lock is
// ever held across a file write (a settings change writes its files holding
// only its order lock). Each field names its lock (GUARDED_BY), and clang
// checks the pairs of this order that one type can name (ACQUIRED_BEFORE,
// ACQUIRED_AFTER).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/listeners.h"
#include "internal/api/mux.h"
#include "internal/api/netaddr.h"
#include "internal/api/pairing.h"
#include "internal/api/server.h"
#include "internal/api/settings_change.h"
#include "internal/api/settings_service.h"
#include "internal/api/settings_store.h"
#include "internal/api/signin.h"
#include "internal/api/state_feed.h"
#include "internal/api/tasks.h"

namespace orvane::webfile {
class Files;
}

namespace orvane::api {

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
  // The route table with the request at an access level (tests serve it
  // so, without the guard). The guard has already refused a change below
  // full access; only the handlers whose answer depends on the level read
  // it with levelOf: the state, the stream, the settings document and its
  // export, the raw frames and the notification status.
  void serve(ResponseWriter& w, Request& r, int level);

  // ---- Routes (routes.cpp).
  void routes();
  // The static files, and the API catch-all (an unknown API path).
  Route handleStatic, handleAPI;

  // ---- The state route (state_doc.cpp) and the stream (stream.cpp).
  Route handleState, handleStream;

  // ---- Sign-in (login.cpp).
  Route handleLogin, handleLogout;

  // ---- The settings: the document (settings_doc.cpp); change, commit,
  // reset, export and import (settings_commit.cpp).
  // The settings document at a level, compact JSON.
  std::string settingsDoc(int level) const;
  Route handleSettings, handleSaveSettings, handleResetSettings, handleExportSettings, handleImportSettings;
  // The settings commit of a change: checks it, stores it and hands it on
  // through the settings service; answers the settings document, or the
  // refusal or failure. prefix is "" (a change from the form), "imported"
  // or "reset".
  void commit(ResponseWriter& w, const std::string& prefix, bool reset, const SettingsChange& change);
  config::Config config() const { return settings_.Store().Settings(); }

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
  void awaitPair(const BotPairing::Round& round, const std::string& channel, const std::string& code);

  void log(const std::string& line) const { opt_.Log(line); }

  // ---- What the server is made of, in the order it is built.
  Options opt_;
  agent::Agent* agent_;
  store::Store* store_;  // may be absent
  const base::Clock* now_;
  std::string host_;  // this computer's name, lower-cased; empty when unknown
  std::string key_;   // the 32-byte session key; empty when none could be made
  base::Error keyErr_;  // why there is none

  Tasks tasks_;
  SignIn signIn_;
  BotPairing pairing_;
  Listeners listeners_;
  SettingsService settings_;
  StateFeed feed_;

  Mux mux_;
  std::unique_ptr<webfile::Files> files_;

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
};

}  // namespace orvane::api
