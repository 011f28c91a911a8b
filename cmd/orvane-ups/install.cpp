// The install and uninstall commands: rights, the install log and the plans.
#include "cmd/orvane-ups/install.h"

#include <optional>
#include <ostream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/icon.h"
#include "cmd/orvane-ups/seams.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/install/path.h"
#include "internal/install/steps.h"
#include "internal/install/tray.h"
#include "internal/install/trust.h"
#include "internal/store/store.h"
#include "internal/svc/svc.h"
#include "internal/webfile/tree.h"

namespace orvane::cmd {

// The install copies every settings file the agent reads.
static_assert(install::kSettingsCopyLimit == config::kMaxFileBytes);

namespace {

// A null log is a dry run's, so callers need no check of their own. The line goes in as an
// argument, not as the format, so a percent sign in a path or an error text is written as it is.
void logf(install::Journal* log, const std::string& line) {
  if (log) log->Printf("%s", line);
}

// Text of blanks alone gives "". Without that early return, substr would be called with npos and
// throw.
std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Writes a text of several lines as one log entry per line, each with the command's name before
// it, and drops empty lines. With the name install, "\n\nA:\nB" becomes "install: A:" and
// "install: B".
void logLines(install::Journal* log, const std::string& name, const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) logf(log, name + ": " + line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Empty in a dry run, which has no journal.
std::string logPath(const setupJob& job) { return job.log ? job.log->Path() : ""; }

// The one way out for the failures inside setup: log, error stream, hook, message box, then the
// exit code. Outside a dry run it reads the plan's Result even when no step has run, so a job must
// carry a built plan before setup is called.
int fail(const setupJob& job, install::Platform& p, bool interactive, const base::Error& e, std::ostream& out,
         std::ostream& err) {
  logf(job.log, base::Format("%s: FAILED: %v", job.name, e));
  err << "error: " << e.Text() << "\n";
  // The hook may write to the event log, which a dry run must not do.
  if (job.onFail && !job.dryRun) job.onFail(e);
  std::string aside;
  // A plan can move the old settings away and then fail at a later step, so the failure texts say
  // where they went too.
  if (!job.dryRun && !job.plan.Result->MovedAside.empty()) {
    aside = movedAsideText(job.plan.Result->MovedAside);
    logLines(job.log, job.name, aside);
    out << trim(aside) << "\n";
  }
  // The moved-aside text begins with its own blank line, so it joins the box as a paragraph, or
  // adds nothing when empty. The console line above needs it trimmed.
  if (interactive) p.Tell(failText(e) + aside + base::Format("\n\nNhật ký / Log: %s", logPath(job)), true);
  return exitCode(e);
}

// The journal of a run: none in a dry run.
std::unique_ptr<install::Journal> journal(install::Platform& p, const std::string& name, bool dry_run,
                                          bool no_settings, const std::string& self, const base::Clock& clock) {
  // Callers keep the null pointer as it is: logf, logPath and setup all accept it.
  if (dry_run) return nullptr;
  auto j = install::OpenJournal(p, no_settings, clock);
  j->Printf("%s %s: started from %s", name, kVersion, self);
  return j;
}

// Where this installer cannot install, the commands end before they read
// or write anything; a dry run still lists its steps and changes nothing.
std::optional<int> refuseHere(bool dry_run, bool quiet, std::ostream& err) {
  if (dry_run) return std::nullopt;
  // An empty error means that this system can install, and nullopt then tells the command to go
  // on. A number is the exit code to end with at once.
  base::Error e = install::Unsupported();
  if (!e) return std::nullopt;
  err << "error: " << e.Text() << "\n";
  // A quiet run ends as one without rights does: it never asks for them.
  return quiet ? kExitAdminRequired : kExitFailed;
}

}  // namespace

// Is also finds an error that another one wraps, so the longer "administrator console" message
// made in setup with %w still gives kExitAdminRequired. Whatever is not recognised gives
// kExitFailed.
int exitCode(const base::Error& e) {
  if (base::Is(e, install::ErrNewerInstalled)) return kExitNewerInstalled;
  if (base::Is(e, install::ErrAdminRequired)) return kExitAdminRequired;
  return kExitFailed;
}

// The message box text of a failure, Vietnamese first and then English. A newer installed version
// gets a text of its own, because the user needs another installer and not another try.
std::string failText(const base::Error& e) {
  if (auto n = install::FindNewerInstalled(e)) {
    return base::Format(
        "Máy tính này đã có Orvane UPS phiên bản %s, mới hơn bộ cài này (%s), nên không có gì bị thay đổi: phiên bản "
        "cũ hơn sẽ làm mất những cài đặt mà nó không biết. Hãy dùng bộ cài của phiên bản %s hoặc mới hơn.\n\n"
        "Orvane UPS %s is on this computer, newer than this installer (%s), so nothing was changed: an older version "
        "would lose the settings it does not know. Use the installer of version %s or later.",
        n->Installed, n->Version, n->Installed, n->Installed, n->Version, n->Installed);
  }
  // A plan's failure names its step and cause in Vietnamese too; any other
  // failure is said in Vietnamese with the English words in parentheses.
  std::string vi = install::InVietnamese(e);
  // Empty means that the error has no Vietnamese wording, as with a refused request for rights,
  // which comes from no plan step.
  if (vi.empty()) {
    const bool rights = base::Is(e, install::ErrAdminRequired);
    vi = base::Format(rights ? "cần quyền quản trị viên (%s)" : "không thực hiện được (%s)", e.Text());
  }
  return base::Format("Chưa hoàn tất: %s\n\nNot completed: %v", vi, e);
}

std::string dashboard(int64_t port) { return base::Format("http://localhost:%d", port); }

// An empty result means that a model is already chosen. Callers take it as nothing left to ask: no
// last step in the texts and no browser page after the install.
std::string modelPage(const config::Config& c) {
  return c.Battery.Model.empty() ? dashboard(c.Port) + "/#model" : "";
}

// Returns the message box text, in both languages, and the console text, in English. Whether a UPS
// answers is known after the plan has run, so installWith makes both variants beforehand and setup
// picks one.
std::pair<std::string, std::string> installTexts(const config::Config& c, bool reading) {
  const std::string addr = dashboard(c.Port);
  std::string box, console;
  if (reading) {
    box = base::Format(
        "Đã cài xong Orvane UPS: máy tính này đã được bảo vệ.\n"
        "Mở bảng điều khiển bằng lối tắt Orvane UPS trên màn hình nền, hoặc tại %s.\n\n"
        "Orvane UPS is installed: this computer is protected.\n"
        "Open the dashboard with the Orvane UPS shortcut on the desktop, or at %s.",
        addr, addr);
    console = "Orvane UPS is installed and running. Dashboard: " + addr;
  } else {
    box = base::Format(
        "Đã cài Orvane UPS và dịch vụ của nó đang chạy, nhưng chưa có UPS nào trả lời qua USB: hãy cắm cáp USB của "
        "UPS vào máy tính này, bảng điều khiển sẽ hiện UPS ngay khi tìm thấy.\n"
        "Mở bảng điều khiển bằng lối tắt Orvane UPS trên màn hình nền, hoặc tại %s.\n\n"
        "Orvane UPS is installed and its service runs, but no UPS answers on USB yet: connect the UPS's USB cable "
        "to this computer, and the dashboard shows the UPS once it is found.\n"
        "Open the dashboard with the Orvane UPS shortcut on the desktop, or at %s.",
        addr, addr);
    console = "Orvane UPS is installed and its service runs, but no UPS answers on USB yet: connect the UPS's USB "
              "cable, and the dashboard shows it once found. Dashboard: " +
              addr;
  }
  // Added to both variants: choosing the model does not depend on whether the UPS answers yet.
  if (std::string page = modelPage(c); !page.empty()) {
    box += base::Format(
        "\n\nBước cuối: chọn mẫu UPS bạn đã mua, trong phần Cài đặt của bảng điều khiển: %s\n"
        "Last step: choose the UPS model you bought, under Settings in the dashboard: %s",
        page, page);
    console += "\nChoose the UPS model you bought: " + page;
  }
  return {box, console};
}

// Gives no dashboard address, since another program may answer on that port. It names the settings
// file instead, because the port cannot be changed in a dashboard that does not open. The format
// takes port and path twice, once for each language.
std::pair<std::string, std::string> noDashboardTexts(int64_t port, const std::string& data) {
  const std::string config = install::Join(data, "config.json");
  std::string box = base::Format(
      "Đã cài Orvane UPS và dịch vụ của nó đang chạy, nhưng bảng điều khiển không dùng được cổng %d: có thể một "
      "chương trình khác đang giữ cổng này.\n"
      "Để chọn cổng khác, đặt \"port\" (từ 1024 đến 65535) trong %s, ví dụ {\"port\": 8770}, rồi khởi động lại "
      "máy tính.\n\n"
      "Orvane UPS is installed and its service runs, but its dashboard could not take port %d: another program "
      "may hold it.\n"
      "To choose another port, set \"port\" (1024 to 65535) in %s, for example {\"port\": 8770}, then restart "
      "the computer.",
      port, config, port, config);
  std::string console = base::Format(
      "Đã cài Orvane UPS và dịch vụ của nó đang chạy, nhưng bảng điều khiển không dùng được cổng %d.\n"
      "Để chọn cổng khác, đặt \"port\" (từ 1024 đến 65535) trong %s, rồi khởi động lại máy tính.\n\n"
      "Orvane UPS is installed and its service runs, but its dashboard could not take port %d.\n"
      "To choose another port, set \"port\" (1024 to 65535) in %s, then restart the computer.",
      port, config, port, config);
  return {box, console};
}

// Covers four cases: installed or not, with or without deleted files. Files can be deleted
// although nothing was installed, when settings were left behind by an earlier removal.
std::pair<std::string, std::string> uninstallTexts(bool installed, const std::vector<std::string>& deleted) {
  std::string vi, en, console;
  if (installed) {
    vi = "Đã gỡ Orvane UPS khỏi máy tính này";
    en = "Orvane UPS has been removed from this computer";
    console = "Orvane UPS has been removed";
  } else {
    vi = "Orvane UPS chưa được cài trên máy tính này";
    en = console = "Orvane UPS was not installed on this computer";
  }
  // With nothing deleted the sentences end here with a full stop. Otherwise they go on to a colon
  // and the list, one indented path to a line.
  if (deleted.empty()) return {vi + ".\n\n" + en + ".", console + "."};
  std::string list;
  for (const auto& f : deleted) list += "\n  " + f;
  if (installed) {
    vi += ", cùng cài đặt và lịch sử của nó:";
    en += ", with its settings and history:";
    console += ", with its settings and history:";
  } else {
    vi += "; đã xoá cài đặt và lịch sử của nó:";
    en += "; its settings and history were deleted:";
    console += "; its settings and history were deleted:";
  }
  return {vi + list + "\n\n" + en + list, console + list};
}

// Begins with a blank line so that it can be appended to a box text as it is. For the console it
// is trimmed, and logLines drops the empty lines.
std::string movedAsideText(const std::string& path) {
  return base::Format(
      "\n\nĐể an toàn, cài đặt và lịch sử cũ đã được chuyển sang một thư mục riêng, vì các tài khoản khác ngoài quản "
      "trị viên có thể thay đổi thư mục cũ:\n%s\n"
      "Orvane UPS chạy với cài đặt mặc định; hãy đặt lại trong phần Cài đặt của bảng điều khiển.\n\n"
      "For safety, the old settings and history were moved to a separate folder, because accounts other than the "
      "administrators could change the old one:\n%s\n"
      "Orvane UPS starts with the default settings; set them again under Settings in the dashboard.",
      path, path);
}

// Reads the support card leniently: bytes that do not parse, or that are not an object, give an
// empty contact, and values that are not strings are skipped. Keys match in any letter case, so
// "Phone" and "phone" set the same field and the later one read wins.
install::Contact contactFrom(const std::string& bytes) {
  auto doc = base::ParseValue(bytes);
  install::Contact c;
  if (!doc || !doc->is_object()) return c;
  for (const auto& [key, value] : doc->items()) {
    if (!value.is_string()) continue;
    const std::string k = install::Lower(key);
    if (k == "website") c.Website = trim(value.get<std::string>());
    if (k == "phone") c.Phone = trim(value.get<std::string>());
  }
  return c;
}

// For an untrusted folder the defaults stand in, so the port, the poll interval and the texts that
// installWith takes from here do not come from its files.
config::Config currentConfig(install::Platform& p, const std::string& folder) {
  // A folder another account could have prepared is never read.
  if (install::trustedData(p, folder)) return config::Load(folder).first;
  return config::Default();
}

// The common course of both commands: get rights, run the plan, tell the result. Without rights
// this process changes nothing itself: it starts a copy of the program with rights, waits for it
// and returns its exit code. The copy goes through this same function and runs the steps.
int setup(const setupJob& job, install::Platform& p, std::ostream& out, std::ostream& err) {
  // Message boxes are for a program started on its own, as by a double click. In a console shared
  // with a shell, or in a quiet run, the output streams and the log say it all.
  const bool interactive = !job.quiet && p.OwnsConsole();
  const bool needRights = !job.dryRun && !p.Elevated();
  if (needRights) {
    // A quiet run may have nobody there to answer a request for rights, so it ends with its own
    // exit code.
    if (job.quiet)
      return fail(job, p, interactive,
                  base::Errorf("%w: run it from an administrator console, or as SYSTEM", install::ErrAdminRequired), out, err);
    logf(job.log, job.name + ": asking for administrator rights");
    if (interactive) p.HideConsole();
    // The copy gets the command's name and then the arguments of this run: uninstall with
    // {"--purge"} becomes {"uninstall", "--purge"}, so it does the same work.
    Args args{job.name};
    args.insert(args.end(), job.args.begin(), job.args.end());
    auto code = p.Elevate(args);
    if (!code) return fail(job, p, interactive, code.error(), out, err);
    logf(job.log, base::Format("%s: the copy with administrator rights ended with code %d", job.name, *code));
    // Runs in this process, after the copy has ended well, so that what it starts does not inherit
    // administrator rights. A run that had rights from the start does not come here.
    if (*code == 0 && interactive && job.afterElevation) job.afterElevation();
    return *code;
  }
  // Must stand before the plan runs: a program file that could not be held must not be installed.
  // Reporting it here rather than in installWith takes it through the log, the hook and the box
  // like other failures.
  if (job.holdErr) return fail(job, p, interactive, job.holdErr, out, err);
  base::Error planErr = install::Run(job.plan.Steps, job.dryRun, [&](const std::string& line) {
    out << line << "\n";
    logf(job.log, line);
  });
  if (planErr) return fail(job, p, interactive, planErr, out, err);
  // Ends before the closing texts, which would claim an install or a removal that did not happen.
  if (job.dryRun) {
    out << "dry run: nothing was changed\n";
    return kExitOK;
  }
  logf(job.log, job.name + ": completed");
  // Installed, but the address the texts would give shows another program;
  // or the agent reads no UPS yet, and nothing protects the computer.
  const bool noDashboard = job.plan.Result->NoDashboard && !job.noDashboardBox.empty();
  // A dashboard that cannot be reached goes first: the text for a missing reading sends the user
  // to the dashboard, which would not open. Empty box texts switch each case off.
  const bool noReading = !noDashboard && job.plan.Result->NoReading && !job.noReadingBox.empty();
  // The closing hook comes before the fixed texts because it needs the plan's result, such as the
  // files an uninstall deleted.
  auto [box, console] = job.closing ? job.closing(*job.plan.Result)
                        : noDashboard ? std::pair{job.noDashboardBox, job.noDashboardConsole}
                        : noReading   ? std::pair{job.noReadingBox, job.noReadingConsole}
                                      : std::pair{job.boxText, job.consoleText};
  out << console << "\n";
  std::string aside;
  if (!job.plan.Result->MovedAside.empty()) {
    aside = movedAsideText(job.plan.Result->MovedAside);
    logLines(job.log, job.name, aside);
    out << trim(aside) << "\n";
  }
  out << "Log: " << logPath(job) << "\n";
  // The last argument is true for a failure too: here it marks an install that is done but still
  // needs something from the user.
  if (interactive) p.Tell(box + aside + base::Format("\n\nNhật ký / Log: %s", logPath(job)), noDashboard || noReading);
  // What is left for the end runs after the user has been told. Its error is logged and printed,
  // but the steps themselves are complete, so the exit code stays kExitOK.
  if (base::Error e = job.plan.Result->Finish()) {
    logf(job.log, base::Format("%s: %v", job.name, e));
    err << "error: " << e.Text() << "\n";
  }
  return kExitOK;
}

// Gathers what setup needs and then calls it. The plan, the job and the hooks keep plain pointers
// to the held file and the journal, so both are locals here that outlive the call to setup.
int installWith(const installOptions& o, const setupEnv& env, std::ostream& out, std::ostream& err) {
  if (env.self.empty()) {
    err << "error: the program's own path cannot be found\n";
    return kExitFailed;
  }
  install::Platform& p = env.p;
  std::unique_ptr<install::HeldFile> held;
  base::Error holdErr;
  // Without rights this process just starts the copy, which then holds the file for itself.
  // Holding comes before the other work, so the file is held by the time the plan is built.
  if (!o.dryRun && p.Elevated()) {
    auto h = p.Hold(env.self);
    // Kept for later instead of returned, because the journal is not open yet and the failure
    // could not be logged.
    if (h) held = std::move(*h);
    else holdErr = h.error();
  }
  const std::string data = p.DataFolder();
  const config::Config cfg = currentConfig(p, data);
  auto [box, console] = installTexts(cfg);
  auto [noReadingBox, noReadingConsole] = installTexts(cfg, false);
  auto log = journal(p, "install", o.dryRun, false, env.self, env.clock);
  // A warning that does not stop the install. It must be added before the texts are copied into
  // the job below.
  if (p.ProcessNamed("Wattrix.exe")) {
    const std::string wattrix =
        "\n\nWattrix đang chạy và giữ kết nối với UPS: hãy thoát Wattrix, tốt hơn là gỡ bỏ nó, để Orvane UPS đọc "
        "được UPS.\n"
        "Wattrix is running and holds the UPS: quit it, better uninstall it, so that Orvane UPS can read the UPS.";
    box += wattrix;
    noReadingBox += wattrix;
    logf(log.get(), "install: Wattrix is running and may hold the UPS; it should be quit");
  }
  install::Options opts;
  opts.Source = env.self;
  // Null in a dry run, without rights, or when holding failed. In the last two cases setup returns
  // before it runs a step.
  opts.Image = held.get();
  opts.Version = std::string(kVersion);
  opts.Port = cfg.Port;
  opts.PollSeconds = cfg.PollSeconds;
  opts.AllowDowngrade = o.allowDowngrade;
  opts.Update = o.update;
  // A missing card gives an empty contact and does not stop the install.
  auto card = webfile::BuiltIn()->ReadFile("support.json");
  opts.Contact = card ? contactFrom(*card) : install::Contact{};
  opts.Icon = std::string(programIcon());

  setupJob job;
  job.name = "install";
  job.args = o.args;
  // Built even when this process lacks rights. The steps run in setup, once it has checked the
  // rights and holdErr.
  job.plan = env.plan(opts);
  job.log = log.get();
  job.dryRun = o.dryRun;
  job.quiet = o.quiet;
  job.boxText = box;
  job.consoleText = console;
  std::tie(job.noDashboardBox, job.noDashboardConsole) = noDashboardTexts(cfg.Port, data);
  job.noReadingBox = noReadingBox;
  job.noReadingConsole = noReadingConsole;
  job.holdErr = holdErr;
  const install::layout l = install::systemLayout(p);
  install::Journal* lj = log.get();
  // Starts the tray icon and, while no model is chosen, opens the page to choose one. Errors go to
  // the log alone, since the install itself has succeeded.
  job.afterElevation = [&p, l, lj, data] {
    if (auto e = install::StartTray(p, l)) logf(lj, base::Format("install: the icon next to the clock did not start: %v", e));
    // Loaded again because cfg was read before the copy with rights did its work.
    config::Config now = config::Load(data).first;
    if (std::string page = modelPage(now); !page.empty()) {
      logf(lj, "install: opening " + page);
      if (auto e = p.Open(page, l.dir)) logf(lj, base::Format("install: the browser did not open: %v", e));
    }
  };
  // An update may run with nobody watching, so its failure goes to the event log, as the version
  // and a reason: no_answer or install_failed. When the copy with rights fails, setup here passes
  // on its exit code without calling this hook, so the event is not written twice.
  if (o.update) {
    job.onFail = [&env, lj, data](const base::Error& e) {
      const std::string detail =
          std::string(kVersion) + ": " + (base::Is(e, install::ErrNoAnswer) ? "no_answer" : "install_failed");
      if (!env.recordFailure) return;
      if (base::Error e2 = env.recordFailure(data, detail))
        logf(lj, base::Format("install: the event log could not be told: %v", e2));
    };
  }
  return setup(job, p, out, err);
}

// Like installWith, but it holds no program file and reads no settings. The closing texts depend
// on what was there before and on what the plan deleted.
int uninstallWith(const uninstallOptions& o, const setupEnv& env, std::ostream& out, std::ostream& err) {
  if (env.self.empty()) {
    err << "error: the program's own path cannot be found\n";
    return kExitFailed;
  }
  install::Options opts;
  opts.Source = env.self;
  opts.Version = std::string(kVersion);
  opts.Purge = o.purge;
  // The purge choice is passed on to the opening of the journal, where install passes false.
  auto log = journal(env.p, "uninstall", o.dryRun, o.purge, env.self, env.clock);
  setupJob job;
  job.name = "uninstall";
  job.args = o.args;
  const install::layout l = install::systemLayout(env.p);
  // The plan comes straight from uninstallSteps, so the plan function in env is not used here.
  job.plan = install::uninstallSteps(env.p, opts, l);
  job.log = log.get();
  job.dryRun = o.dryRun;
  job.quiet = o.quiet;
  // Asked before the plan runs, which takes both away. The plan still runs:
  // a service, a rule or (with --purge) settings left behind still go, and
  // the texts say which settings.
  const bool installed = install::anythingInstalled(env.p, l);
  // Takes the answer from before the removal by value and joins it with the files deleted by the
  // plan, which are known when setup calls this.
  job.closing = [installed](const install::PlanResult& r) { return uninstallTexts(installed, r.Deleted); };
  return setup(job, env.p, out, err);
}

int installCommand(const installOptions& o, std::ostream& out, std::ostream& err) {
  if (auto code = refuseHere(o.dryRun, o.quiet, err)) return *code;
  // When set, the test hook sees the options before the platform is asked for anything.
  if (testSeams) testSeams->install(o);
  install::Platform& p = install::SystemPlatform();
  // A failed lookup becomes an empty path, which installWith reports and ends on.
  auto self = HostEntrySystem().SelfPath();
  setupEnv env{p, self ? *self : "", base::SystemClock(), install::Install,
               [](const std::string& data, const std::string& detail) -> base::Error {
                 // The store is opened when there is a failure to record, not before, so a run
                 // that goes well does not touch it from here.
                 auto st = store::Store::Open(install::Join(data, "data"));
                 if (!st) return st.error();
                 return (*st)->AppendEvent(base::SystemClock().Now(), "update_failed", detail);
               }};
  return installWith(o, env, out, err);
}

int uninstallCommand(const uninstallOptions& o, std::ostream& out, std::ostream& err) {
  if (auto code = refuseHere(o.dryRun, o.quiet, err)) return *code;
  auto self = HostEntrySystem().SelfPath();
  // The two nulls are the plan function and the failure recorder, neither of which uninstallWith
  // uses.
  setupEnv env{install::SystemPlatform(), self ? *self : "", base::SystemClock(), nullptr, nullptr};
  return uninstallWith(o, env, out, err);
}

}  // namespace orvane::cmd
