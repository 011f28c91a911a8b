#include "internal/api/server.h"

#include <cctype>

#include "internal/api/session.h"
#include "internal/base/file.h"
#include "internal/battery/settings.h"
#include "internal/catalog/catalog.h"
#include "internal/notify/notifier.h"
#include "internal/webfile/webfile.h"

namespace orvane::api {

namespace {

std::string SecretOf(const secret::Secrets& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? std::string() : it->second;
}

}  // namespace

std::unique_ptr<Server> New(agent::Agent* agent, store::Store* store, Options opt) {
  return std::make_unique<Server>(agent, store, std::move(opt));
}

Server::Server(agent::Agent* agent, store::Store* store, Options opt)
    : opt_(std::move(opt)), agent_(agent), store_(store) {
  if (opt_.Now == nullptr) opt_.Now = &base::SystemClock();
  if (!opt_.Log) opt_.Log = [](const std::string&) {};
  now_ = opt_.Now;
  host_ = base::HostName();
  for (char& c : host_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key_ = LoadKey(opt_.Dir);
  cfg_ = opt_.Config.Sanitized();
  interfaces_ = [] { return Interfaces(); };
  if (opt_.Assets) files_ = webfile::Files::New(opt_.Assets);

  if (opt_.Vault != nullptr) {
    auto [secrets, err] = opt_.Vault->Load();
    secrets_ = std::move(secrets);
    if (err) base::Logf(opt_.Log, "dashboard: %v", err);
  }
  if (opt_.Notifier != nullptr) {
    opt_.Notifier->Configure(SecretOf(secrets_, "zaloToken"), SecretOf(secrets_, "telegramToken"),
                             SecretOf(secrets_, "mailPassword"), cfg_.Notify);
  }
  Endpoints::Core core;
  core.Opt = &opt_;
  core.Agent = agent_;
  core.Store = store_;
  core.Now = now_;
  core.Mu = &mu_;
  core.Cfg = &cfg_;
  core.Secrets = &secrets_;
  core.Fails = &fails_;
  core.LockedUntil = &lockedUntil_;
  core.LANName = &lanName_;
  core.Short = &short_;
  core.Ctx = &ctx_;
  core.Rebind = [this] { rebind(); };
  core.Interfaces = [this] { return interfaces(); };
  if (opt_.Remote != nullptr) {
    core.ApplyRemote = [this](config::Remote& section, secret::Secrets& secrets, const RemoteChange& change) {
      return applyRemote(section, secrets, change);
    };
    core.RemoteChanged = [this](const config::Config&, const secret::Secrets&) { configureRemote(); };
    core.RemoteView = [this](const config::Config& cfg, int level) { return remoteView(cfg, level); };
  }
  endpoints_ = std::make_unique<Endpoints>(std::move(core));
  routes();
  if (opt_.Remote != nullptr) {
    opt_.Remote->Attach(this);
    configureRemote();
  }
}

Server::~Server() = default;

protect::Policy Options::InForce(const protect::Policy& stored) const {
  protect::Policy p = stored;
  if (OnBattery >= 0) p.OnBatterySeconds = OnBattery;
  if (Grace >= 0) p.GraceSeconds = Grace;
  p = p.Sanitized();
  if (ForceDryRun) p.DryRun = true;
  return p;
}

config::Config Server::config() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

std::optional<UpdateInfo> Server::updateInfo(int level) const { return endpoints_->updateInfo(level); }

State Server::state(int level) const {
  agent::AgentView view = agent_->View();
  config::Config cfg = config();
  base::Time now = now_->Now();

  State s;
  s.Now = now;
  s.Link = view.Reading.Link;
  s.Error = view.Reading.Error;
  s.Code = view.Reading.Code;
  s.Protect = view.Protection;
  s.Alerts = view.Alerts;
  s.Agent = AgentInfo{.Version = opt_.Version,
                      .Access = level == kFull ? "full" : "view",
                      .Demo = opt_.Sim != nullptr,
                      .DryRunForced = opt_.ForceDryRun,
                      .LAN = cfg.LAN};
  if (level == kFull && opt_.Remote != nullptr) s.Remote = opt_.Remote->Status();
  const catalog::Catalog& models = catalog::Models();
  s.Model = models.Find(cfg.Battery.Model);
  const ups::Snapshot& snap = view.Reading.Snapshot;
  if (!snap.Time.IsZero()) {
    s.UPS = snap;
    for (const auto& m : models.Suggest(snap.Status.Flags.StandbyType, snap.Rating)) s.Suggested.push_back(m.Code);
    if (view.Reading.Link == monitor::LinkOK) s.Runtime = runtimeOf(cfg.Battery, snap);
  }
  s.Update = updateInfo(level);
  battery::Age age = battery::AgeMonths(cfg.Battery.Installed, now);
  if (age.Ok) s.BatteryMonths = age.Months;
  s.Warranty = warrantyView(cfg.Warranty, cfg.Battery.Installed, now);
  s.Upcoming = upcomingOf(cfg.Schedule, opt_.InForce(cfg.Protect), now);
  return s;
}

std::string Server::stateJSON(int level, State& s) {
  std::string now = s.Now.RFC3339();
  // The clock is the document's first member, and the only part of it
  // that changes with every request.
  std::string out = "{\"now\":\"" + now + "\"";
  const base::Time clock = s.Now;
  s.Now = base::Time();
  {
    std::lock_guard lock(answeredMu_);
    auto it = answered_.find(level);
    if (it != answered_.end() && it->second.doc == s) {
      s.Now = clock;
      out += it->second.rest;
      return out;
    }
  }
  s.Now = clock;
  std::string full = s.Json();
  full.push_back('\n');
  if (full.compare(0, out.size(), out) != 0) return full;
  std::string rest = full.substr(out.size());
  s.Now = base::Time();
  {
    std::lock_guard lock(answeredMu_);
    answered_[level] = Answered{.doc = s, .rest = rest};
  }
  s.Now = clock;
  return full;
}

base::Result<Server::Event> Server::freshStateEvent(int level) const {
  State s = state(level);
  Event ev;
  ev.event = "data: " + s.Json() + "\n\n";
  ev.same = sameState(s);
  return ev;
}

base::Result<Server::Event> Server::stateEvent(int level) {
  uint64_t changes = agent_->Changes();
  std::lock_guard lock(builtMu_);
  auto it = built_.find(level);
  if (it != built_.end() && it->second.changes == changes) return it->second.ev;
  auto ev = freshStateEvent(level);
  if (!ev) return ev;
  built_[level] = Built{.changes = changes, .ev = *ev};
  return ev;
}

}  // namespace orvane::api
