#include "internal/api/server_impl.h"

#include <utility>

#include "internal/api/reply.h"
#include "internal/api/session.h"
#include "internal/base/file.h"
#include "internal/base/names.h"
#include "internal/webfile/webfile.h"

namespace orvane::api {

namespace {

Options withDefaults(Options opt) {
  if (opt.Now == nullptr) opt.Now = &base::SystemClock();
  if (!opt.Log) opt.Log = [](const std::string&) {};
  return opt;
}

// The settings start-up loaded, sanitized, and the stored secrets; an
// unreadable secret store is logged and leaves the secrets that could be
// read.
Stored loaded(const Options& opt) {
  Stored s{opt.Config.Sanitized(), {}};
  if (opt.Vault != nullptr) {
    auto [secrets, err] = opt.Vault->Load();
    s.Secrets = std::move(secrets);
    if (err) base::Logf(opt.Log, "dashboard: %v", err);
  }
  return s;
}

}  // namespace

Server::Impl::Impl(agent::Agent* agent, store::Store* store, Options opt)
    : opt_(withDefaults(std::move(opt))),
      agent_(agent),
      store_(store),
      now_(opt_.Now),
      settings_(SettingsStore::Files{.Dir = opt_.Dir, .Vault = opt_.Vault, .Write = opt_.Write, .Log = opt_.Log},
                loaded(opt_), opt_.SettingsBad) {
  host_ = base::Lower(base::HostName());
  if (auto key = LoadKey(opt_.Dir, opt_.Random)) {
    key_ = std::move(*key);
  } else {
    keyErr_ = key.error();
  }
  interfaces_ = [] { return Interfaces(); };
  if (opt_.Assets) files_ = webfile::Files::New(opt_.Assets);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  stop_ = ctx;
  stopAll_ = cancel;
  routes();
}

Server::Impl::~Impl() {
  {
    base::MutexLock lock(shared_.mu);
    shared_.pairEnd();
    shared_.pairEnd = {};
  }
  stopAll_();
  std::vector<Task> tasks;
  {
    base::MutexLock lock(tasksMu_);
    closing_ = true;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void Server::Impl::spawn(std::function<void()> fn) {
  base::MutexLock lock(tasksMu_);
  if (closing_) return;
  // Tasks that have ended are joined (at once) and dropped.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::jthread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
}

int Server::Impl::level(const Request& r) const { return level_ ? level_(r) : levelOf(r); }

Pairing Server::Impl::pairing() const {
  base::MutexLock lock(shared_.mu);
  return shared_.pair;
}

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

Server::Server(agent::Agent* agent, store::Store* store, Options opt)
    : impl_(std::make_unique<Impl>(agent, store, std::move(opt))) {
  if (impl_->opt_.Remote != nullptr) impl_->opt_.Remote->Attach(this);
  impl_->handOver(nullptr, impl_->settings_.Both(), "");
}

Server::~Server() = default;

void Server::Run(const base::Context& ctx) { impl_->run(ctx); }

void Server::ServeHTTP(ResponseWriter& w, Request& r) { impl_->guard(w, r); }

void Server::ServeRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                         const std::string& path, ResponseWriter& w) {
  impl_->serveRemote(ctx, phone, method, path, w);
}

config::Config Server::config() const { return impl_->config(); }

State Server::state(int level) const { return impl_->state(level); }

}  // namespace orvane::api
