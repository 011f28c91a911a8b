// The run command: the agent in a console or as the service.
#include "cmd/orvane-ups/run.h"
#include "internal/base/u8path.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/orvane-ups/agent_services.h"
#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/logfile.h"
#include "cmd/orvane-ups/platform.h"
#include "cmd/orvane-ups/run_remote.h"
#include "cmd/orvane-ups/run_service.h"
#include "cmd/orvane-ups/run_update.h"
#include "cmd/orvane-ups/tools.h"
#include "internal/agent/agent.h"
#include "internal/api/server.h"
#include "internal/base/encoding.h"
#include "internal/base/fdlimit.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/lock.h"
#include "internal/config/config.h"
#include "internal/monitor/monitor.h"
#include "internal/notify/catalog.h"
#include "internal/notify/notifier.h"
#include "internal/protect/actions.h"
#include "internal/secret/secret.h"
#include "internal/store/store.h"
#include "internal/transport/sim.h"
#include "internal/transport/usb.h"
#include "internal/webfile/tree.h"

namespace orvane::cmd {

namespace {

const base::Error ErrAlreadyRunning = base::Error::New("an Orvane UPS agent is already running on this computer");

// How long after the start its pages are given back.
constexpr std::chrono::seconds kSettleTime{5};

std::string join(const std::string& dir, const char* name) { return base::JoinPath(dir, name); }

std::string upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

// The program's own file, for the update checker's signer check; empty
// when it cannot be found.
std::string selfPath() {
  auto p = HostEntrySystem().SelfPath();
  return p ? *p : std::string();
}

// The notices' texts are two large JSON files that only a notice needs:
// they are read on a task of their own while the rest starts, and their
// log lines are kept to be passed on where the reading used to be, in order.
struct CatalogRead {
  std::vector<std::string> log;
  std::future<notify::Catalog> catalog;
};
void readCatalog(const webfile::Tree& tree, CatalogRead& read) {
  read.catalog = std::async(std::launch::async, [&tree, &read] {
    return notify::LoadCatalogOrBuiltIn(tree, [&read](const std::string& line) { read.log.push_back(line); });
  });
}

// The settings as stored: what the dashboard keeps and saves. The command
// line's timers stay out of them and of everything that is saved; they
// reach only the policy in force, for this whole run.
struct RunSettings {
  config::Config run;      // the stored settings, sanitized
  api::Options server;     // the dashboard's options, so far
  protect::Policy policy;  // the stored one with the command line's overrides laid over it
};
RunSettings loadSettings(const base::LogFunc& log, const runOptions& o) {
  std::string kept;  // the name holding a settings file that could not be used
  std::vector<std::string> replaced;
  auto [stored, loadErr] = config::Load(o.dir, &kept, &replaced);
  // The error names its package already.
  if (loadErr) base::Logf(log, "%v (using defaults)", loadErr);
  for (const std::string& line : replaced) base::Logf(log, "%s", line);
  RunSettings out;
  out.run = stored.Sanitized();
  out.server.SettingsBad = kept;
  out.server.Run =
      config::Overrides{.OnBatterySeconds = o.onBattery, .GraceSeconds = o.grace, .DryRun = forcedDryRun(o)};
  out.policy = out.server.Run.InForce(out.run.Protect);
  return out;
}

// One agent per settings folder, for the whole run and before anything is
// opened: two would append the same history rows and overwrite each other's
// commits.
base::Result<std::unique_ptr<base::FileLock>> lockFolder(const std::string& dir) {
  if (base::Error e = base::MakeDirs(dir)) return base::Fail(e);
  auto held = base::FileLock::Try(join(dir, kLockFile));
  if (!held) {
    if (base::Is(held.error(), base::ErrLocked)) return base::Fail(ErrAlreadyRunning);
    return base::Fail(held.error());
  }
  return std::move(*held);
}

// The UPS source: the simulator or the USB link. Only a run on the USB link
// asks whether an agent already answers at the configured port, on either
// loopback address: it would own the UPS. A simulated run beside it owns nothing (its folder's lock
// still refuses a second agent on the same folder).
struct Source {
  std::shared_ptr<transport::Sim> sim;  // null on the USB link
  monitor::Opener opener;
};
base::Result<Source> openSource(const base::Context& parent, const runOptions& o, const config::Config& run) {
  Source out;
  if (o.sim) {
    std::vector<transport::Step> steps;
    if (o.simOutage > base::Duration(0)) steps.push_back({o.simOutage, false});
    if (o.simRestore > base::Duration(0)) steps.push_back({o.simRestore, true});
    const std::string model = upper(o.simModel);
    if (std::find(std::begin(kSimModels), std::end(kSimModels), model) == std::end(kSimModels)) {
      return base::Fail(base::Errorf("--sim-model %q: the simulator answers as %s", o.simModel,
                                     base::Format("%s or %s", kSimModels[0], kSimModels[1])));
    }
    out.sim = transport::NewSim(std::move(steps));
    out.sim->Model = model;
    out.sim->Runtime = simRuntime(*out.sim, run.Battery);
    if (o.testSimRuntime > base::Duration(0)) out.sim->Runtime = o.testSimRuntime;
    out.sim->FloatAtOnce = o.testSimFloat;
    out.opener = openSimulator(out.sim);
    return out;
  }
  Toolbox t = hostTools();
  t.Ctx = parent;
  agentState running;
  if (findAgent(t, run.Port, &running)) return base::Fail(ErrAlreadyRunning);
  out.opener = [] { return transport::Open(); };
  return out;
}

// The start lines: version, folder and source, then the policy in force.
void logStart(const base::LogFunc& log, const runOptions& o, const protect::Policy& policy) {
  base::Logf(log, "orvane-ups %s: data in %s, source %s", kVersion, o.dir, o.sim ? "simulator" : "usb");
  base::Logf(
      log, "protection: enabled=%t action=%s after %ds on battery, or on low battery=%t, %ds warning, dry-run=%t",
      policy.Enabled, policy.Action, policy.OnBatterySeconds, policy.OnLowBattery, policy.GraceSeconds, policy.DryRun);
}

// The protective actions: the host's own, or only logged with --no-act.
std::unique_ptr<protect::Actions> protectiveActions(const base::LogFunc& log, const runOptions& o) {
  if (!o.noAct) return std::make_unique<protect::Host>();
  base::Logf(log, "--no-act: this computer will not be shut down or hibernated by this run");
  return std::make_unique<protect::DryRun>(log);
}

// The notifier, with the notices' texts read at the start; their log lines
// come out here, in order. It notes its failed deliveries in the agent's
// event log through noting, from its delivery task, which starts once the
// agent is built.
std::unique_ptr<notify::Notifier> newNotifier(const base::LogFunc& log, const runOptions& o, CatalogRead& read,
                                              agent::Agent*& noting) {
  notify::Options nopt;
  nopt.Dir = join(o.dir, "data");
  nopt.Catalog = read.catalog.get();
  for (const std::string& line : read.log) {
    if (log) log(line);
  }
  nopt.Host = base::HostName();
  if (nopt.Host.empty()) nopt.Host = "Orvane UPS";
  nopt.Demo = o.sim;
  nopt.ZaloAPI = o.zaloAPI;
  nopt.TelegramAPI = o.telegramAPI;
  nopt.MailPlain = o.mailPlain;
  nopt.Log = log;
  nopt.Event = [&noting](const std::string& kind, const std::string& detail) { noting->Note(kind, detail); };
  return notify::Notifier::New(std::move(nopt));
}

// What the run's tasks are.
struct Tasks {
  api::Server& server;
  notify::Notifier& notifier;
  remote::Client* relay;  // absent without a relay address
  UpdateTask* updates;    // absent without an update checker
  agent::Agent& agent;
};

// The tasks (dashboard, notices, relay, updates) and the agent's loop on
// this thread, until ctx ends; every task is joined on the way out.
void runTasks(const base::Context& ctx, const Tasks& t, base::Duration poll) {
  std::jthread serving([&] { t.server.Run(ctx); });
  std::jthread delivering([&] { t.notifier.Run(ctx); });
  std::jthread relaying;
  if (t.relay) relaying = std::jthread([&] { t.relay->Run(ctx); });
  if (t.updates) t.updates->Start(ctx);
  // Once the first polls and the dashboard's first answers are behind it,
  // what only the start read and ran need not stay resident for the weeks
  // the agent then mostly waits. A run stopped before then skips it.
  std::jthread settling([&ctx] {
    if (!ctx.WaitFor(kSettleTime)) releaseStartPages();
  });
  t.agent.Run(ctx, poll);
  settling.join();
  serving.join();
  delivering.join();
  if (relaying.joinable()) relaying.join();
  if (t.updates) t.updates->Join();
}

}  // namespace

base::Error runAgent(const base::Context& parent, const base::LogFunc& log, const runOptions& o) {
  // The dashboard's connections are capped well under the descriptor limit;
  // with the limit as high as it goes, the store's files always open.
  if (base::Error e = base::RaiseOpenFileLimit()) base::Logf(log, "run: %v", e);
  std::shared_ptr<const webfile::Tree> tree = o.webDir.empty() ? webfile::BuiltIn() : webfile::Folder(o.webDir);
  CatalogRead catalog;
  readCatalog(*tree, catalog);

  RunSettings settings = loadSettings(log, o);
  const config::Config& run = settings.run;
  api::Options& aopt = settings.server;

  auto locked = lockFolder(o.dir);
  if (!locked) return locked.error();
  std::unique_ptr<base::FileLock> folderLock = std::move(*locked);

  // The store of history and events, under the settings folder.
  auto st = store::Store::Open(join(o.dir, "data"), store::Options{.Log = log});
  if (!st) return st.error();
  std::unique_ptr<store::Store> store = std::move(*st);

  auto source = openSource(parent, o, run);
  if (!source) return source.error();
  std::shared_ptr<transport::Sim> sim = source->sim;

  logStart(log, o, settings.policy);
  std::unique_ptr<protect::Actions> actions = protectiveActions(log, o);

  monitor::Monitor mon(source->opener);
  mon.Log = log;

  // The run's cancellation, bounded by --for; everything from here on,
  // the pre-shutdown program included, sees this one.
  base::Context ctx = parent;
  base::CancelFunc stopTimer;
  if (o.duration > base::Duration(0)) std::tie(ctx, stopTimer) = base::WithTimeout(parent, o.duration);
  struct TimerRelease {
    base::CancelFunc& f;
    ~TimerRelease() { f(); }
  } release{stopTimer};

  // The program the owner set to run before a shutdown (none with --no-act).
  std::function<std::string(base::Duration)> before;
  if (!o.noAct) before = beforeShutdown(o.dir, ctx, log);

  // Only the service opens the firewall (the dashboard server switches it
  // as the settings say); a console never touches it.
  if (serviceMode()) aopt.OnLAN = switchFirewall(o.dir, log);

  agent::Agent* noting = nullptr;
  std::unique_ptr<notify::Notifier> notifier = newNotifier(log, o, catalog, noting);

  // The agent; the dashboard server hands it its settings when it is built,
  // as after every change.
  agent::Agent agent(agent::Options{
      .Monitor = &mon,
      .Actions = actions.get(),
      .Announcer = notifier.get(),
      .Store = store.get(),
      .Clock = &base::SystemClock(),
      .Log = log,
      .BeforeShutdown = std::move(before),
  });
  noting = &agent;

  // The relay client of remote viewing, with a relay address only.
  std::unique_ptr<remote::Client> relay;
  if (!o.relayURL.empty()) {
    auto c = newRelayClient(o.relayURL, base::HostName(), log);
    if (!c) return c.error();
    relay = std::move(*c);
  }

  // The update checker (none with the simulator unless --update-url
  // asks for one), the dashboard's Updater.
  auto updateBuilt = UpdateTask::Build(agent, log, o, UpdateSetting{isService(), selfPath()});
  if (!updateBuilt) return updateBuilt.error();
  std::unique_ptr<UpdateTask> updates = std::move(*updateBuilt);
  if (updates) aopt.Updates = updates->Dashboard();

  // The secret store and the list of connected networks.
  secret::Store vault = secret::Open(o.dir);
  std::unique_ptr<firewall::Networks> networks = firewall::NewNetworks();
  aopt.Networks = connectedNetworks(*networks);

  // The dashboard server keeps the settings as stored and lays the
  // run's overrides over every policy it hands to the agent, from the start.
  aopt.Dir = o.dir;
  aopt.Config = run;
  aopt.Version = std::string(kVersion);
  aopt.Assets = tree;
  aopt.Sim = sim.get();
  aopt.Listen = o.listen;
  aopt.AsRemote = o.asRemote;
  aopt.Notifier = notifier.get();
  aopt.Vault = &vault;
  aopt.Remote = relay.get();
  aopt.Log = log;
  auto server = std::make_unique<api::Server>(&agent, store.get(), std::move(aopt));

  // A down mark from before becomes the notice that the computer is back.
  notifier->Started();

  // Every task is joined before the store closes.
  runTasks(ctx, Tasks{*server, *notifier, relay.get(), updates.get(), agent}, std::chrono::seconds(run.PollSeconds));
  base::Logf(log, "stopped");
  return {};
}

int runCommand(const runOptions& o, std::ostream& out, std::ostream& err) {
  if (serviceMode()) return serviceRun(o);
  // Signals are blocked before the first thread starts, so the one waiting
  // task receives them all and cancels the run.
  Interrupts interrupts;
  base::LogFunc log = lineLogger(
      [&out](std::string_view line) {
        out << line;
        out.flush();
      },
      kConsoleStamp);
  if (base::Error e = runAgent(interrupts.Context(), log, o)) {
    err << "error: " << e.Text() << "\n";
    return kExitFailed;
  }
  return kExitOK;
}

}  // namespace orvane::cmd
