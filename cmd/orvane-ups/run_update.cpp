#include "internal/base/u8path.h"
#include "cmd/orvane-ups/run_update.h"

#include <filesystem>

#include "cmd/orvane-ups/commands.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/update/install.h"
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

// The test-only stand-in of the platform's install layer (--test-update-record
// with --sim): every file reads as unsigned, and a start is a line in the
// record file instead of a process.
update::Options recorder(update::Options o, const std::string& record, const std::string& self) {
  o.Self = self;
  o.Signer = [](update::HeldFile& f) -> base::Result<update::Signer> {
    return base::Fail(base::Errorf("%w: %s (the test recorder reads no signatures)", update::ErrUnsigned, f.Path()));
  };
  o.Launch = [record](const std::string& path, const std::vector<std::string>& args) {
    base::JsonWriter w;
    w.Object().Field("path", path).Key("args").Array();
    for (const auto& a : args) w.String(a);
    w.End().End();
    return base::AppendFile(record, w.Finish());
  };
  return o;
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
  if (!o.testUpdateRecord.empty() && !o.sim)
    return base::Fail(base::Error::New("--test-update-record: only with --sim"));
  if (o.sim && o.updateURL.empty()) return std::unique_ptr<UpdateTask>();
  auto keys = updateKeys(o);
  if (!keys) return base::Fail(keys.error());
  update::Options uo;
  uo.Base = o.updateURL;
  uo.Dir = base::JoinPath(o.dir, "data");
  uo.Version = std::string(kVersion);
  uo.Keys = std::move(*keys);
  uo.Log = log;
  uo.Found = [&agent, log](const update::Release& r) { updateFound(agent, log, r); };
  if (how.service && !o.sim && !o.dryRun && !o.noAct) {
    uo.Launch = [log](const std::string& path, const std::vector<std::string>& args) {
      return update::Start(path, args, log);
    };
    uo.Self = how.self;
  }
  if (!o.testUpdateRecord.empty()) uo = recorder(std::move(uo), o.testUpdateRecord, how.self);
  auto c = update::Checker::New(std::move(uo));
  if (!c) return base::Fail(c.error());
  return std::unique_ptr<UpdateTask>(new UpdateTask(std::move(*c)));
}

void UpdateTask::Start(const base::Context& ctx) {
  auto [c, stop] = base::WithCancel(ctx);
  stop_ = stop;
  task_ = std::thread([this, c = c] { checker_->Run(c); });
}

void UpdateTask::Join() {
  if (!task_.joinable()) return;
  stop_();
  task_.join();
}

}  // namespace orvane::cmd
