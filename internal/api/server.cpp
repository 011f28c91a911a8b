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
  shared_.cfg = opt_.Config.Sanitized();
  shared_.settingsBad = opt_.SettingsBad;
  interfaces_ = [] { return Interfaces(); };
  if (opt_.Assets) files_ = webfile::Files::New(opt_.Assets);

  if (opt_.Vault != nullptr) {
    auto [secrets, err] = opt_.Vault->Load();
    shared_.secrets = std::move(secrets);
    if (err) base::Logf(opt_.Log, "dashboard: %v", err);
  }
  if (opt_.Notifier != nullptr) {
    opt_.Notifier->Configure(SecretOf(shared_.secrets, "zaloToken"), SecretOf(shared_.secrets, "telegramToken"),
                             SecretOf(shared_.secrets, "mailPassword"), shared_.cfg.Notify);
  }
  Endpoints::Core core;
  core.Opt = &opt_;
  core.Agent = agent_;
  core.Store = store_;
  core.Now = now_;
  core.Shared = &shared_;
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
  std::lock_guard lock(shared_.mu);
  return shared_.cfg;
}

std::optional<UpdateInfo> Server::updateInfo(int level) const { return endpoints_->updateInfo(level); }

std::optional<RemoteStatus> Server::remoteStatus(int level) const {
  if (level != kFull || opt_.Remote == nullptr) return std::nullopt;
  return opt_.Remote->Status();
}

State Server::state(int level) const {
  agent::AgentView view = agent_->View();
  config::Config cfg;
  std::string bad;
  {
    std::lock_guard lock(shared_.mu);
    cfg = shared_.cfg;
    bad = shared_.settingsBad;
  }
  base::Time now = now_->Now();
  return build(level, view, cfg, bad, now, remoteStatus(level), updateInfo(level));
}

State Server::build(int level, const agent::AgentView& view, const config::Config& cfg,
                    const std::string& settingsBad, const base::Time& now, std::optional<RemoteStatus> remote,
                    std::optional<UpdateInfo> update) const {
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
                      .LAN = cfg.LAN,
                      .SettingsBad = level == kFull ? settingsBad : ""};
  s.Remote = std::move(remote);
  if (s.Remote) {
    // From the same settings as the rest, so the document's cache (keyed
    // on the settings' changes) covers it.
    s.Phones.Count = static_cast<int64_t>(cfg.Remote.Phones.size());
    for (const auto& p : cfg.Remote.Phones) {
      if (!s.Phones.Newest || s.Phones.Newest->Before(p.Paired)) s.Phones.Newest = p.Paired;
    }
  }
  const catalog::Catalog& models = catalog::Models();
  s.Model = models.Find(cfg.Battery.Model);
  const ups::Snapshot& snap = view.Reading.Snapshot;
  if (!snap.Time.IsZero()) {
    s.UPS = snap;
    for (const auto& m : models.Suggest(snap.Status.Flags.StandbyType, snap.Rating)) s.Suggested.push_back(m.Code);
    if (view.Reading.Link == monitor::LinkOK) s.Runtime = runtimeOf(cfg.Battery, snap);
  }
  s.Update = std::move(update);
  battery::Age age = battery::AgeMonths(cfg.Battery.Installed, now);
  if (age.Ok) s.BatteryMonths = age.Months;
  s.Warranty = warrantyView(cfg.Warranty, cfg.Battery.Installed, now);
  s.Upcoming = upcomingOf(cfg.Schedule, opt_.InForce(cfg.Protect), now);
  return s;
}

namespace {

// The first moment of the calendar day after t's, in the given offset.
base::Time NextMidnight(const base::Time& t, int32_t offset) {
  int64_t local = t.Unix() + offset;
  int64_t day = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  return base::Time::FromUnix((day + 1) * 86400 - offset);
}

}  // namespace

std::string Server::stateJSON(int level) {
  // What the document shows besides the agent's view and the settings is
  // asked for every time: the relay link and a waiting update change on
  // their own.
  const uint64_t changes = agent_->Changes();
  uint64_t settings = 0;
  {
    std::lock_guard lock(shared_.mu);
    settings = shared_.settings;
  }
  std::optional<RemoteStatus> remote = remoteStatus(level);
  std::optional<UpdateInfo> update = updateInfo(level);
  const base::Time now = now_->Now();
  const int32_t local = base::Local().OffsetAt(now.Unix());

  // The clock is the document's first member, and the only part of it
  // that changes with every request.
  const std::string clock = clockText(now);
  std::string out;
  {
    std::lock_guard lock(answeredMu_);
    auto it = answered_.find(level);
    if (it != answered_.end()) {
      const Answered& a = it->second;
      if (a.changes == changes && a.settings == settings && a.remote == remote && a.update == update &&
          !now.Before(a.from) && now.Before(a.until) && now.Offset() == a.offset && local == a.local) {
        out.reserve(clock.size() + 10 + a.rest.size());
        out.append("{\"now\":\"").append(clock).append("\"").append(a.rest);
        return out;
      }
    }
  }

  agent::AgentView view = agent_->View();
  config::Config cfg;
  std::string bad;
  {
    std::lock_guard lock(shared_.mu);
    cfg = shared_.cfg;
    bad = shared_.settingsBad;
    settings = shared_.settings;
  }
  Answered a{.changes = view.Changes,
             .settings = settings,
             .remote = remote,
             .update = update,
             .from = now,
             .until = std::min(NextMidnight(now, now.Offset()), NextMidnight(now, local),
                               [](const base::Time& x, const base::Time& y) { return x.Before(y); }),
             .offset = now.Offset(),
             .local = local,
             .rest = {}};
  State s = build(level, view, cfg, bad, now, std::move(remote), std::move(update));
  out.append("{\"now\":\"").append(clock).append("\"");
  // Past the next step the document names the one after it.
  if (s.Upcoming && s.Upcoming->At.Before(a.until)) a.until = s.Upcoming->At;
  std::string full = s.Json();
  full.push_back('\n');
  if (full.compare(0, out.size(), out) != 0) return full;
  a.rest = full.substr(out.size());
  std::lock_guard lock(answeredMu_);
  answered_[level] = std::move(a);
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
