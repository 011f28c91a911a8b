#include "internal/base/u8path.h"
#include "cmd/orvane-ups/run_service.h"

#include <filesystem>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/install.h"
#include "cmd/orvane-ups/logfile.h"
#include "cmd/orvane-ups/run.h"
#include "cmd/orvane-ups/seams.h"
#include "internal/base/clock.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/config/config.h"
#include "internal/install/path.h"
#include "internal/install/plan.h"
#include "internal/install/trust.h"
#include "internal/svc/dispatch.h"

namespace orvane::cmd {

bool serviceMode() {
  static const bool is = svc::IsService();
  return is;
}

base::Result<std::string> guardFolder(install::Files& fs, const std::string& dir, const base::Time& now, bool trusted) {
  if (base::Error e = fs.MakeDirs(install::Dir(dir))) return base::Fail(e);
  if (trusted) {
    auto top = fs.Inspect(dir);
    base::Error e = !top && base::Is(top.error(), base::ErrNotExist) ? fs.CreateFolder(dir) : fs.LockFolder(dir);
    if (e) return base::Fail(e);
    return std::string();
  }
  install::PlanResult result;
  base::Error e = install::prepareData(fs, dir, now, result);
  if (install::IsNote(e)) return e.Text();
  if (e) return base::Fail(e);
  return std::string();
}

void followShortcuts(install::Files& fs, const install::layout& l, const std::string& dir, const base::LogFunc& log) {
  auto [cfg, err] = config::Load(dir);
  (void)err;  // unusable settings: the default port, which the dashboard then takes
  install::followed f = install::followPort(fs, l, cfg.Port);
  for (const std::string& path : f.rewritten) {
    base::Logf(log, "service: the shortcut %s now opens %s", path, dashboard(cfg.Port) + "/");
  }
  if (f.err) base::Logf(log, "service: a shortcut could not follow port %d: %v", cfg.Port, f.err);
}

int serviceRun(const runOptions& o) {
  // Nothing can be written anywhere before the folder and the log exist, and
  // nothing is read or written in a folder that another account could have
  // prepared or may still change.
  auto note = guardFolder(install::SystemPlatform(), o.dir, base::SystemClock().Now(),
                          testSeams && testSeams->trustedFolder);
  if (!note) return kExitFailed;
  auto file = openLog(base::JoinPath(o.dir, "agent.log"), kLogLimit);
  if (!file) return kExitFailed;
  base::LogFunc log = lineLogger([f = file->get()](std::string_view line) { (void)f->Write(line); }, kFileStamp);
  if (!note->empty()) base::Logf(log, "service: %s", *note);
  followShortcuts(install::SystemPlatform(), install::systemLayout(install::SystemPlatform()), o.dir, log);
  base::Error err = svc::Run([log, o](const base::Context& ctx) {
    // Returning, for whatever reason, tells the handler the agent has ended;
    // an end no stop request caused makes the service fail and restart.
    if (base::Error e = runAgent(ctx, log, o)) base::Logf(log, "fatal: %v", e);
  });
  if (err) base::Logf(log, "service: %v", err);
  (void)(*file)->Close();
  return err ? kExitFailed : kExitOK;
}

std::function<void(bool, int64_t)> switchFirewall(const std::string& dir, const base::LogFunc& log) {
  auto sw = std::make_shared<firewall::Switch>(
      [dir] {
        // Read under the switch's lock: the dashboard saved the change before
        // it started this call, and a later change may have been saved since.
        auto [stored, err] = config::Load(dir);
        (void)err;  // unreadable settings are the defaults: access off
        const config::Config c = stored.Sanitized();
        return firewall::Switch::Stored{c.LAN, c.Port};
      },
      [] { return HostEntrySystem().SelfPath(); }, log);
  return [sw](bool on, int64_t port) { (*sw)(on, port); };
}

std::function<std::pair<std::vector<api::Network>, bool>()> connectedNetworks(firewall::Networks& list) {
  return [&list] {
    auto [got, known] = list.Connected();
    std::vector<api::Network> out;
    out.reserve(got.size());
    for (const auto& n : got) out.push_back(api::Network{n.Name, n.Category});
    return std::pair{std::move(out), known};
  };
}

}  // namespace orvane::cmd
