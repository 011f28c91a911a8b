/*
 * Connects the dashboard's routes to their handlers and looks after the background threads started
 * through spawn. One cancellable context covers the object's life: the constructor creates it, and
 * the destructor cancels it before joining the threads. The task list and its closing mark have
 * their own mutex, while the pairing state is read and ended under the shared state's mutex. The
 * registered routes keep a pointer to this object, so it must outlive their use.
 */
#include "internal/api/endpoints.h"

#include <utility>

#include "internal/api/reply.h"
#include "internal/api/server.h"
#include "internal/base/format.h"

namespace orvane::api {

// A default pairing gives just {"state":"idle"}; a zero Until counts as empty.
void Pairing::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("state", State);
  if (!Channel.empty()) w.Field("channel", Channel);
  if (!Code.empty()) w.Field("code", Code);
  if (!Bot.empty()) w.Field("bot", Bot);
  if (!Until.IsZero()) w.Field("until", Until.RFC3339());
  if (!Name.empty()) w.Field("name", Name);
  if (!Error.empty()) w.Field("error", Error);
  w.End();
}

Endpoints::Endpoints(Core core) : c_(std::move(core)) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  stop_ = ctx;
  stopAll_ = cancel;
}

// Waits are cancelled first and threads joined last, since a join would otherwise last as long as
// the task's own wait.
Endpoints::~Endpoints() {
  {
    std::lock_guard lock(c_.Shared->mu);
    pairEnd_();
    pairEnd_ = {};
  }
  stopAll_();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    closing_ = true;
    // The list is moved out so that the joins run without tasksMu_; a task calling spawn meanwhile
    // can take the lock, sees closing_ and returns instead of deadlocking.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

// Once closing_ is set, fn is dropped without being run, so no thread can start after the
// destructor has taken the list.
void Endpoints::spawn(std::function<void()> fn) {
  std::lock_guard lock(tasksMu_);
  if (closing_) return;
  // Tasks that have ended are joined (at once) and dropped.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  // The flag is shared by the thread and its Task entry, so it stays valid when the vector moves
  // or erases entries.
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
}

int Endpoints::level(const Request& r) const { return c_.Level ? c_.Level(r) : levelOf(r); }

config::Config Endpoints::config() const { return c_.Settings->Settings(); }

void Endpoints::log(const std::string& line) const {
  if (c_.Opt != nullptr && c_.Opt->Log) c_.Opt->Log(line);
}

// Returns a copy, so callers can use it after the lock is released.
Pairing Endpoints::pairing() const {
  std::lock_guard lock(c_.Shared->mu);
  return pair_;
}

void Endpoints::Register(Mux& mux) {
  auto bind = [this](void (Endpoints::*h)(ResponseWriter&, Request&)) {
    return [this, h](ResponseWriter& w, Request& r) { (this->*h)(w, r); };
  };
  mux.Handle("GET", "/api/history", bind(&Endpoints::handleHistory));
  mux.Handle("GET", "/api/events", bind(&Endpoints::handleEvents));
  mux.Handle("GET", "/api/settings", bind(&Endpoints::handleSettings));
  mux.Handle("PUT", "/api/settings", bind(&Endpoints::handleSaveSettings));
  mux.Handle("GET", "/api/settings/export", bind(&Endpoints::handleExportSettings));
  mux.Handle("POST", "/api/settings/import", bind(&Endpoints::handleImportSettings));
  mux.Handle("POST", "/api/settings/reset", bind(&Endpoints::handleResetSettings));
  mux.Handle("POST", "/api/beeper", bind(&Endpoints::handleBeeper));
  mux.Handle("POST", "/api/postpone", bind(&Endpoints::handlePostpone));
  mux.Handle("POST", "/api/sim", bind(&Endpoints::handleSim));
  mux.Handle("POST", "/api/test", bind(&Endpoints::handleTest));
  mux.Handle("POST", "/api/shutdown", bind(&Endpoints::handleShutdown));
  mux.Handle("GET", "/api/raw", bind(&Endpoints::handleRaw));
  mux.Handle("GET", "/api/battery", bind(&Endpoints::handleBattery));
  mux.Handle("GET", "/api/models", bind(&Endpoints::handleModels));
  mux.Handle("GET", "/api/export/history.csv", bind(&Endpoints::handleExportHistory));
  mux.Handle("GET", "/api/notify", bind(&Endpoints::handleNotifyStatus));
  mux.Handle("POST", "/api/notify/test", bind(&Endpoints::handleNotifyTest));
  // The two pairing routes share one handler that takes the channel as an extra argument, which
  // bind cannot pass.
  mux.Handle("POST", "/api/notify/zalo/pair", [this](ResponseWriter& w, Request& r) { handlePair(w, r, "zalo"); });
  mux.Handle("POST", "/api/notify/telegram/pair",
             [this](ResponseWriter& w, Request& r) { handlePair(w, r, "telegram"); });
  mux.Handle("POST", "/api/remote/offer", bind(&Endpoints::handleRemoteOffer));
  mux.Handle("POST", "/api/remote/remove", bind(&Endpoints::handleRemoveRemotePhone));
  mux.Handle("POST", "/api/update/install", bind(&Endpoints::handleUpdateInstall));
}

}  // namespace orvane::api
