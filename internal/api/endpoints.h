// The dashboard's endpoints beyond the server's frame: history, events,
// battery and models with the history CSV; the settings document, change,
// commit, reset, export and import; UPS controls and raw frames; the
// notification status, test messages and bot pairing; the update install.
//
// The server owns one Endpoints and hands it, through Core, the parts of the
// server the endpoints work on, among them the settings store
// (settings_store.h) and the shared state (shared_state.h, which gives the
// lock order). Locks: Core::Shared->mu guards the shared state and also the
// pairing state here; it is never held while the agent, the notifier or a
// relay client is called. The settings store's order lock keeps the
// hand-over of changed settings to the agent and the notifier in the order
// of the changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/api/http.h"
#include "internal/api/mux.h"
#include "internal/api/netaddr.h"
#include "internal/api/settings_change.h"
#include "internal/api/settings_doc.h"
#include "internal/api/settings_store.h"
#include "internal/api/shared_state.h"
#include "internal/api/state.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/catalog/catalog.h"
#include "internal/config/config.h"
#include "internal/secret/secret.h"
#include "internal/store/store.h"

namespace orvane::api {

struct Options;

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

class Endpoints {
 public:
  // The parts of the server the endpoints use. Pointers into the server,
  // which outlives its Endpoints.
  struct Core {
    const Options* Opt = nullptr;  // set
    agent::Agent* Agent = nullptr;
    store::Store* Store = nullptr;  // may be absent
    const base::Clock* Now = nullptr;
    SharedState* Shared = nullptr;         // the sign-in record and the listener cycle, under Shared->mu
    SettingsStore* Settings = nullptr;     // the settings and the secrets with their files
    std::function<void()> Rebind;          // rebuild the listeners
    std::function<base::Result<std::vector<NetInterface>>()> Interfaces;

    // The request's access level; absent: levelOf.
    std::function<int(const Request&)> Level;
    // The default route's address; absent: defaultRouteIP.
    std::function<std::optional<base::IP>()> Route;
    // Remote viewing's part of the settings (for a server with a relay
    // client). ApplyRemote applies a change's remote member to the new
    // settings and may add remoteKey to the new secrets; it gives the
    // refused word or empty. RemoteView gives the settings document's remote
    // section as JSON. Absent, or without a relay client: a change of remote
    // viewing is refused with "remote" and the document has no remote
    // section.
    std::function<std::string(config::Remote&, secret::Secrets&, const RemoteChange&)> ApplyRemote;
    std::function<std::string(const config::Config&, int level)> RemoteView;
    base::Duration PairWait = std::chrono::seconds(180);
    // Runs in a change's hand-over, before the agent hears of it (tests
    // stretch that moment with it); absent: nothing.
    std::function<void()> BeforeHandOver;
    base::Duration RebindDelay = std::chrono::milliseconds(300);
  };

  explicit Endpoints(Core core);
  // Calls off the running pairing and waits for every task it started.
  ~Endpoints();
  Endpoints(const Endpoints&) = delete;
  Endpoints& operator=(const Endpoints&) = delete;

  // Adds every route of these endpoints to the table.
  void Register(Mux& mux);

  // The state document's update entry at a level.
  std::optional<UpdateInfo> updateInfo(int level) const;
  // The settings document at a level, compact JSON.
  std::string settings(int level) const;
  // A copy of the pairing state.
  Pairing pairing() const;

  // ---- Handlers.
  void handleHistory(ResponseWriter& w, Request& r);
  void handleEvents(ResponseWriter& w, Request& r);
  void handleBattery(ResponseWriter& w, Request& r);
  void handleModels(ResponseWriter& w, Request& r);
  void handleExportHistory(ResponseWriter& w, Request& r);
  void handleSettings(ResponseWriter& w, Request& r);
  void handleSaveSettings(ResponseWriter& w, Request& r);
  void handleResetSettings(ResponseWriter& w, Request& r);
  void handleExportSettings(ResponseWriter& w, Request& r);
  void handleImportSettings(ResponseWriter& w, Request& r);
  void handleBeeper(ResponseWriter& w, Request& r);
  void handlePostpone(ResponseWriter& w, Request& r);
  void handleSim(ResponseWriter& w, Request& r);
  void handleTest(ResponseWriter& w, Request& r);
  void handleShutdown(ResponseWriter& w, Request& r);
  void handleRaw(ResponseWriter& w, Request& r);
  void handleNotifyStatus(ResponseWriter& w, Request& r);
  void handleNotifyTest(ResponseWriter& w, Request& r);
  void handlePair(ResponseWriter& w, Request& r, const std::string& channel);
  void handleUpdateInstall(ResponseWriter& w, Request& r);
  void handleRemoteOffer(ResponseWriter& w, Request& r);
  void handleRemoveRemotePhone(ResponseWriter& w, Request& r);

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

 private:
  int level(const Request& r) const;
  config::Config config() const;
  void log(const std::string& line) const;
  void control(ResponseWriter& w, std::string_view words, const base::Error& err);
  // The bot pairing's waiting task.
  void awaitPair(const base::Context& ctx, const base::CancelFunc& cancel, int64_t round, const std::string& channel,
                 const std::string& code);
  // Starts fn as a task of these endpoints; finished ones are joined here.
  void spawn(std::function<void()> fn);
  // Ends a waiting pairing of round with its outcome; a pairing begun
  // since keeps its own. Takes c_.Shared->mu.
  void endPairing(int64_t round, Pairing outcome);

  Core c_;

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

  Pairing pair_;              // under c_.Shared->mu
  int64_t pairRound_ = 0;     // under c_.Shared->mu
  base::CancelFunc pairEnd_;  // under c_.Shared->mu: ends the running pairing's wait

  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<Task> tasks_;  // tasksMu_
  bool closing_ = false;     // tasksMu_
  base::Context stop_ = base::Context::Background();
  base::CancelFunc stopAll_;
};

}  // namespace orvane::api
