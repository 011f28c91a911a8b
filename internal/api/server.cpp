/*
 * Builds the dashboard server from its parts and forwards the public calls to Impl. Construction
 * fills in defaults, loads settings, secrets and the session key, and sets up the routes; Run then
 * serves through the listeners. Local requests pass through the guard, while relayed ones take a
 * separate path.
 */
#include "internal/api/server_impl.h"

#include <utility>

#include "internal/api/reply.h"
#include "internal/api/session.h"
#include "internal/base/file.h"
#include "internal/base/names.h"
#include "internal/webfile/webfile.h"

namespace orvane::api {

namespace {

// Later code can use Now and Log without a null check.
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

// The parameter opt is moved from at once, so the other members read opt_, which must be declared
// before them.
Server::Impl::Impl(agent::Agent* agent, store::Store* store, Options opt)
    : opt_(withDefaults(std::move(opt))),
      agent_(agent),
      store_(store),
      now_(opt_.Now),
      listeners_(opt_, tasks_),
      settings_(opt_, {.Agent = agent, .SignIn = &signIn_, .Pairing = &pairing_, .Local = &listeners_}, loaded(opt_)),
      feed_(opt_, agent, settings_.Store()) {
  host_ = base::Lower(base::HostName());
  if (auto key = LoadKey(opt_.Dir, opt_.Random)) {
    key_ = std::move(*key);
  } else {
    // Construction still succeeds; Run reports the error and opens no listener.
    keyErr_ = key.error();
  }
  if (opt_.Assets) files_ = webfile::Files::New(opt_.Assets);
  routes();
}

Server::Impl::~Impl() {
  // Both calls run while all members still exist.
  pairing_.CallOff();
  tasks_.Close();
}

Server::Server(agent::Agent* agent, store::Store* store, Options opt)
    : impl_(std::make_unique<Impl>(agent, store, std::move(opt))) {
  // Attached once impl_ exists, and before Start passes the settings on.
  if (impl_->opt_.Remote != nullptr) impl_->opt_.Remote->Attach(this);
  impl_->settings_.Start();
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
Server::~Server() = default;

void Server::Run(const base::Context& ctx) {
  if (impl_->keyErr_) {
    base::Logf(impl_->opt_.Log, "dashboard: not started: %v", impl_->keyErr_);
    return;
  }
  impl_->pairing_.RunUnder(ctx);
  impl_->listeners_.Run(ctx, impl_->settings_.Store(), [this](ResponseWriter& w, Request& r) { impl_->guard(w, r); });
}

void Server::ServeHTTP(ResponseWriter& w, Request& r) { impl_->guard(w, r); }

void Server::ServeRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                         const std::string& path, ResponseWriter& w) {
  impl_->serveRemote(ctx, phone, method, path, w);
}

config::Config Server::config() const { return impl_->config(); }

State Server::state(int level) const { return impl_->feed_.Afresh(level); }

}  // namespace orvane::api
