// The state document: the one builder, the one cache that the state route
// and the event stream both answer from, and the state route.
#include <algorithm>

#include "internal/agent/agent.h"
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/state_feed.h"
#include "internal/battery/settings.h"
#include "internal/catalog/catalog.h"

namespace orvane::api {

StateFeed::StateFeed(const Options& opt, agent::Agent* agent, const SettingsStore& settings)
    : opt_(opt), agent_(agent), settings_(settings) {}

std::optional<RemoteStatus> StateFeed::RelayEntry(int level) const {
  if (level != kFull || opt_.Remote == nullptr) return std::nullopt;
  return opt_.Remote->Status();
}

std::optional<UpdateInfo> StateFeed::UpdateEntry(int level) const {
  Updater* u = opt_.Updates;
  if (u == nullptr) return std::nullopt;
  auto rel = u->Available();
  if (!rel) return std::nullopt;
  UpdateInfo info{.Version = rel->Version, .Notes = rel->Notes, .Install = false};
  // The other refusals leave the button: the install answers them. The
  // hold is read as published: this runs on the I/O thread, which never
  // waits for the agent's mutex.
  if (level == kFull) info.Install = u->Installable() && !agent_->Updating();
  return info;
}

State StateFeed::Afresh(int level) const {
  agent::AgentView view = agent_->View();
  const SettingsStore::Versioned stored = settings_.SettingsAndVersion();
  base::Time now = opt_.Now->Now();
  return Build(level, view, stored, now, RelayEntry(level), UpdateEntry(level));
}

State StateFeed::Build(int level, const agent::AgentView& view, const SettingsStore::Versioned& stored,
                       const base::Time& now, std::optional<RemoteStatus> remote,
                       std::optional<UpdateInfo> update) const {
  const config::Config& cfg = stored.Settings;
  State s;
  s.Now = now;
  s.Link = std::string(monitor::LinkText(view.Reading.Link));
  s.Error = view.Reading.Error;
  s.Code = view.Reading.Code;
  s.Protect = view.Protection;
  // A countdown's end counts elapsed time: on the wall clock as it reads
  // now, it stays right when the clock has been set since it began.
  for (std::optional<base::Time>* end : {&s.Protect.Deadline, &s.Protect.LinkLostDeadline}) {
    if (*end) **end = now.Wall().Add((*end)->Sub(now));
  }
  s.Alerts = view.Alerts;
  s.Agent = AgentInfo{.Version = opt_.Version,
                      .Access = level == kFull ? "full" : "view",
                      .Demo = opt_.Sim != nullptr,
                      .DryRunForced = opt_.Run.DryRun,
                      .LAN = cfg.LAN,
                      .SettingsBad = level == kFull ? stored.Bad : ""};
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
    if (view.Reading.Link == monitor::Link::OK) s.Runtime = runtimeOf(cfg.Battery, snap);
  }
  s.Update = std::move(update);
  battery::Age age = battery::AgeMonths(cfg.Battery.Installed, now);
  if (age.Ok) s.BatteryMonths = age.Months;
  s.Warranty = warrantyView(cfg.Warranty, cfg.Battery.Installed, now);
  s.Upcoming = upcomingOf(cfg.Schedule, opt_.Run.InForce(cfg.Protect), now);
  return s;
}

namespace {

// The first moment of the calendar day after t's, in the given offset.
base::Time NextMidnight(const base::Time& t, int32_t offset) {
  int64_t local = t.Unix() + offset;
  int64_t day = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  return base::Time::FromUnix((day + 1) * 86400 - offset);
}

// Whether the wall clock was set (by a second or more) between the two
// readings of the clock.
bool Stepped(const base::Time& from, const base::Time& now) {
  const base::Duration gap = now.Wall().Sub(from.Wall()) - now.Sub(from);
  return gap >= std::chrono::seconds(1) || gap <= -std::chrono::seconds(1);
}

}  // namespace

std::shared_ptr<const StateFeed::Cached> StateFeed::DocumentFor(int level, const base::Time& now) {
  // What the document shows besides the agent's view and the settings is
  // asked for every time: the relay link and a waiting update change on
  // their own.
  const uint64_t changes = agent_->Changes();
  const uint64_t settings = settings_.Version();
  std::optional<RemoteStatus> remote = RelayEntry(level);
  std::optional<UpdateInfo> update = UpdateEntry(level);
  const int32_t local = base::Local().OffsetAt(now.Unix());

  // Held while a document is built, so that the many clients that a change
  // wakes build it once.
  base::MutexLock lock(cacheMu_);
  auto it = cache_.find(level);
  if (it != cache_.end()) {
    const Cached& b = *it->second;
    // The document shows the calendar and countdowns on the wall clock:
    // [from, until) is a stretch of the wall clock, and holds only while
    // nobody sets the clock.
    if (b.changes == changes && b.settings == settings && b.remote == remote && b.update == update &&
        !now.Wall().Before(b.from.Wall()) && now.Before(b.until) && !Stepped(b.from, now) &&
        now.Offset() == b.offset && local == b.local) {
      return it->second;
    }
  }
  agent::AgentView view = agent_->View();
  Cached b{.changes = view.Changes,
           .settings = 0,
           .remote = remote,
           .update = update,
           .from = now,
           .until = std::min(NextMidnight(now, now.Offset()), NextMidnight(now, local),
                             [](const base::Time& x, const base::Time& y) { return x.Before(y); }),
           .offset = now.Offset(),
           .local = local,
           .afterClock = {},
           .withoutClocks = {}};
  const SettingsStore::Versioned stored = settings_.SettingsAndVersion();
  b.settings = stored.Version;
  State s = Build(level, view, stored, now, std::move(remote), std::move(update));
  // Past the next step the document names the one after it.
  if (s.Upcoming && s.Upcoming->At.Before(b.until)) b.until = s.Upcoming->At;
  // The clock is the document's first member, and the only part of it that
  // changes with every answer.
  const std::string full = s.Json();
  b.afterClock = full.substr(std::string("{\"now\":\"" + now.RFC3339() + "\"").size());
  b.withoutClocks = withoutClocks(s);
  auto kept = std::make_shared<const Cached>(std::move(b));
  cache_[level] = kept;
  return kept;
}

std::string StateFeed::Cached::WithClock(const base::Time& now, std::string_view before, std::string_view after) const {
  const std::string clock = clockText(now);
  std::string out;
  out.reserve(before.size() + clock.size() + 10 + afterClock.size() + after.size());
  out.append(before).append("{\"now\":\"").append(clock).append("\"").append(afterClock).append(after);
  return out;
}

std::string StateFeed::Answer(int level) {
  const base::Time now = opt_.Now->Now();
  return DocumentFor(level, now)->WithClock(now, "", "\n");
}

void Server::Impl::handleState(ResponseWriter& w, Request& r) { writeJSON(w, 200, feed_.Answer(levelOf(r))); }

}  // namespace orvane::api
