/*
 * Builds the run's update checker from the command line, adapts it to the dashboard's Updater and
 * runs it on a thread of its own. Build settles keys, options and the right to launch before it
 * makes the checker; Start and Join then bracket its run, and the destructor joins too.
 * DashboardUpdater holds a bare pointer to the checker that UpdateTask owns, so it must not be
 * used after the task is gone.
 */
#include "internal/base/u8path.h"
#include "cmd/orvane-ups/run_update.h"

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/seams.h"
#include "internal/base/encoding.h"
#include "internal/base/format.h"
#include "internal/update/platform.h"

namespace orvane::cmd {

namespace {

api::Release ForDashboard(const update::Release& r) {
  return api::Release{r.Version, r.Released, {{"vi", r.Notes.VI}, {"en", r.Notes.EN}},
                      r.File ? r.File->URL : std::string()};
}

std::string trimmed(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t from = s.find_first_not_of(ws);
  if (from == std::string_view::npos) return "";
  return std::string(s.substr(from, s.find_last_not_of(ws) - from + 1));
}

}  // namespace

std::optional<api::Release> DashboardUpdater::Available() const {
  auto r = c_->Available();
  if (!r) return std::nullopt;
  return ForDashboard(*r);
}

bool DashboardUpdater::Installable() const { return c_->Installable(); }

base::Error DashboardUpdater::Install(const base::Context& ctx,
                                      const std::function<base::Error(const api::Release&)>& confirm) {
  return c_->Install(ctx, [&](const update::Release& r) { return confirm(ForDashboard(r)); });
}

std::string DashboardUpdater::Code(const base::Error& err) const { return update::Code(err); }

base::Result<std::vector<std::string>> updateKeys(const runOptions& o) {
  if (o.updateKey.empty()) return update::ManifestKeys();
  auto key = base::DecodeBase64(trimmed(o.updateKey), base::Base64::Std);
  // The size counts after decoding, and !key comes first because a failed decode has no size to
  // read.
  if (!key || key->size() != 32) return base::Fail(base::Error::New("--update-key: not an Ed25519 public key in base64"));
  return std::vector<std::string>{*key};
}

void updateFound(agent::Agent& agent, const base::LogFunc& log, const update::Release& rel) {
  base::Logf(log, "update: version %s is out", rel.Version);
  agent.Note("update_available", rel.Version);
  agent.Refresh();
}

base::Result<std::unique_ptr<UpdateTask>> UpdateTask::Build(agent::Agent& agent, const base::LogFunc& log,
                                                            const runOptions& o, const UpdateSetting& how) {
  // Success with a null pointer: callers must test the pointer as well as the result.
  if (o.sim && o.updateURL.empty()) return std::unique_ptr<UpdateTask>();
  auto keys = updateKeys(o);
  if (!keys) return base::Fail(keys.error());
  update::Options uo;
  uo.Base = o.updateURL;
  uo.Dir = base::JoinPath(o.dir, "data");
  uo.Version = std::string(kVersion);
  uo.Keys = std::move(*keys);
  uo.Log = log;
  // Holds agent by reference, so the agent must outlive the checker.
  uo.Found = [&agent, log](const update::Release& r) { updateFound(agent, log, r); };
  if (how.service && !o.sim && !o.dryRun && !o.noAct) {
    uo.Launch = [log](const std::string& path, const std::vector<std::string>& args) {
      return update::Start(path, args, log);
    };
    uo.Self = how.self;
  }
  // Runs last before New, so the test seams see the finished options and may still change or
  // refuse them.
  if (testSeams) {
    if (base::Error e = testSeams->updates(uo, o, how.self)) return base::Fail(e);
  }
  auto c = update::Checker::New(std::move(uo));
  if (!c) return base::Fail(c.error());
  return std::unique_ptr<UpdateTask>(new UpdateTask(std::move(*c)));
}

void UpdateTask::Start(const base::Context& ctx) {
  // A context of its own lets Join end the task while the caller's ctx is still alive.
  auto [c, stop] = base::WithCancel(ctx);
  stop_ = stop;
  task_ = std::thread([this, c = c] { checker_->Run(c); });
}

void UpdateTask::Join() {
  // False before Start and after an earlier Join, so calling Join and then destroying the task is
  // harmless.
  if (!task_.joinable()) return;
  stop_();
  task_.join();
}

}  // namespace orvane::cmd
