#include "internal/install/plan.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/http_client.h"
#include "internal/install/path.h"
#include "internal/install/tray.h"
#include "internal/install/trust.h"

namespace orvane::install {

const base::Error ErrNoAnswer = base::Error::New("the new version did not answer in time");

layout newLayout(const std::string& program_files, const std::string& common_app_data, const std::string& public_folder,
                 const std::string& data) {
  layout l;
  l.dir = Join(program_files, "Orvane UPS");
  l.exe = Join(l.dir, "orvane-ups.exe");
  l.icon = Join(l.dir, "orvane-ups.ico");
  l.data = data;
  l.startMenu = Join(common_app_data, "Microsoft\\Windows\\Start Menu\\Programs\\Orvane UPS.url");
  l.desktop = Join(public_folder, "Desktop\\Orvane UPS.url");
  l.tray = Join(l.dir, "orvane-ups-tray.exe");
  return l;
}

layout systemLayout(Folders& p) { return newLayout(p.ProgramFiles(), p.CommonAppData(), p.PublicFolder(), p.DataFolder()); }

namespace {

std::string reason(int status) {
  switch (status) {
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    case 502: return "502 Bad Gateway";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(status);
  }
}

// The keep step and its undo share whether a program was kept.
Step keepPrevious(Files& p, const machine& m, const std::string& exe, std::shared_ptr<const Step>& undo) {
  const std::string prev = exe + ".prev";
  auto kept = std::make_shared<bool>(false);
  undo = std::make_shared<const Step>(Step{
      "Put the program kept as orvane-ups.exe.prev back, with the service stopped",
      [&p, m, kept, exe, prev]() -> base::Error {
        if (!*kept) return {};
        if (auto err = m.stopService()) return err;
        return copyFile(p, prev, exe);
      },
      nullptr});
  return Step{"Keep the program installed now as " + exe + ".prev, to go back to it if the new one does not answer",
              [&p, kept, exe, prev]() -> base::Error {
                if (!p.Exists(exe)) return Note("no program is installed yet: nothing to keep");
                if (auto err = p.Remove(prev); err && !base::Is(err, base::ErrNotExist)) return err;
                if (auto err = copyFile(p, exe, prev)) return err;
                *kept = true;
                return {};
              },
              undo};
}

}  // namespace

Step confirm(const machine& m, int64_t port, const std::string& version) {
  return Step{base::Format("Wait up to %d s for the Orvane UPS service to answer as version %s on port %d; if it does "
                           "not, go back to the program kept",
                           kConfirmSeconds, version, port),
              [m, port, version]() -> base::Error {
                const base::Time deadline = m.now().Add(std::chrono::seconds(kConfirmSeconds));
                std::string detail;
                for (;;) {
                  auto got = m.answer(port);
                  if (got && *got == version) return {};
                  detail = got ? "it answered as version " + *got : got.error().Text();
                  if (!(m.now().Sub(deadline) < base::Duration(0))) break;
                  m.sleep(std::chrono::seconds(1));
                }
                return base::Errorf("%w (%s)", ErrNoAnswer, detail);
              },
              nullptr};
}

namespace {

base::Error copyStep(Files& p, const Options& o, const layout& l) {
  if (auto err = p.MakeDirs(l.dir)) return err;
  if (!EqualFold(Clean(o.Source), Clean(l.exe))) {
    if (auto err = copyProgram(p, l.exe, o.Source, o.Image)) return err;
  }
  return p.WriteFile(l.icon, o.Icon, 0644);
}

base::Error trayStep(Platform& p, const Options& o, const layout& l) {
  auto path = placeTray(p, l, o.TrayImage);
  if (!path) return path.error();
  if (auto err = registerTray(p, *path)) return err;
  if (EqualFold(*path, l.tray)) return {};
  return Note(base::Format("an icon that could not be closed still runs from %s until its account signs out; the new "
                           "one is %s",
                           Base(l.tray), Base(*path)));
}

}  // namespace

std::string shortcut(int64_t port, const std::string& icon) {
  return base::Format("[InternetShortcut]\r\nURL=http://localhost:%d/\r\nIconFile=%s\r\nIconIndex=0\r\n", port, icon);
}

std::string installedVersion(Platform& p, const layout& l) {
  auto v = p.RegString(kAppKey, "DisplayVersion");
  if (v && !v->empty()) return *v;
  return programVersion(p, l.exe);
}

base::Error registerApp(Platform& p, const layout& l, const Options& o) {
  const std::string site = o.Contact.Website.starts_with("https://") ? o.Contact.Website : "";
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", "Orvane UPS"},
      {"Publisher", "Orvane"},
      {"DisplayVersion", o.Version},
      {"InstallLocation", l.dir},
      {"DisplayIcon", l.icon},
      {"UninstallString", "\"" + l.exe + "\" uninstall"},
      {"QuietUninstallString", "\"" + l.exe + "\" uninstall --quiet"},
      {"URLInfoAbout", site},
      {"HelpLink", site},
      {"HelpTelephone", o.Contact.Phone},
  };
  for (const auto& [name, value] : texts) {
    base::Error err = value.empty() ? p.RegDeleteValue(kAppKey, name) : p.RegSetString(kAppKey, name, value);
    if (err) return err;
  }
  auto size = p.FileSize(l.exe);
  const std::pair<const char*, uint32_t> numbers[] = {
      {"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", size ? static_cast<uint32_t>(*size / 1024) : 0}};
  for (const auto& [name, value] : numbers)
    if (auto err = p.RegSetDword(kAppKey, name, value)) return err;
  return {};
}

Plan installSteps(Platform& p, const machine& m, const Options& o, const layout& l) {
  Plan plan;
  auto installed = std::make_shared<std::string>();
  auto version = versionSteps(p, o.Version, o.AllowDowngrade, l.data, [&p, l] { return installedVersion(p, l); },
                              installed);
  std::vector<Step> s;
  s.push_back(version[0]);
  s.push_back(Step{"Stop the Orvane UPS service if it is running", [&p] { return p.StopService(); },
                   std::make_shared<const Step>(
                       Step{"Start the Orvane UPS service again, so that this computer stays protected",
                            [&p] { return p.StartService(); }, nullptr})});
  s.push_back(Step{"Close the Orvane UPS icon next to the clock, and any Orvane UPS command still running",
                   [&p, l] { return closeAll(p, l); }, nullptr});
  s.push_back(Step{"Make " + l.data +
                       " the folder for settings and history: only administrators may change it, and one that another "
                       "account made is moved aside",
                   [&p, l, m, result = plan.Result] { return prepareData(p, l.data, m.now(), *result); }, nullptr});
  s.push_back(version[1]);
  if (o.Update) {
    std::shared_ptr<const Step> undo;
    s.push_back(keepPrevious(p, m, l.exe, undo));
  }
  s.push_back(Step{"Copy the program to " + l.dir, [&p, o, l] { return copyStep(p, o, l); }, nullptr});
  s.push_back(Step{"Remove the firewall rules for viewing from a phone: the service makes them again while viewing "
                   "from a phone is on, open on private and domain networks only",
                   [&p] {
                     p.RemoveFirewallRules();
                     return base::Error{};
                   },
                   nullptr});
  s.push_back(Step{"Register the Orvane UPS service: starts with Windows, " + p.RestartPolicy(),
                   [&p, l] { return p.InstallService(l.exe, {"run"}); }, nullptr});
  if (o.Update) s.push_back(confirm(m, o.Port, o.Version));
  s.push_back(Step{"Add the Orvane UPS shortcut to the Start menu and the desktop",
                   [&p, o, l]() -> base::Error {
                     const std::string text = shortcut(o.Port, l.icon);
                     (void)p.WriteFile(l.desktop, text, 0644);  // best effort
                     return p.WriteFile(l.startMenu, text, 0644);
                   },
                   nullptr});
  // A later failure must not leave the entry naming a version that is not
  // the one installed: its undo writes back the version found at the start.
  s.push_back(Step{"List Orvane UPS under installed apps, so it can be removed from Settings",
                   [&p, o, l] { return registerApp(p, l, o); },
                   std::make_shared<const Step>(Step{"Put the version listed under installed apps back",
                                                     [&p, installed]() -> base::Error {
                                                       if (installed->empty()) return {};
                                                       return p.RegSetString(kAppKey, "DisplayVersion", *installed);
                                                     },
                                                     nullptr})});
  s.push_back(Step{"Show the Orvane UPS icon next to the clock from the next sign-in on",
                   [&p, o, l] { return trayStep(p, o, l); }, nullptr});
  plan.Steps = std::move(s);
  return plan;
}

base::Result<std::string> agentVersion(int64_t port) {
  base::HttpRequest req;
  req.URL = base::Format("http://127.0.0.1:%d/api/state", port);
  req.Timeout = std::chrono::seconds(3);
  req.MaxBody = 1 << 20;
  auto ctx = base::Context::Background();
  auto res = base::DefaultHttpClient()->Do(ctx, req);
  if (!res) return base::Fail(res.error());
  if (res->Status != 200) return base::Fail(base::Errorf("the dashboard answered %s", reason(res->Status)));
  auto doc = nlohmann::json::parse(res->Body, nullptr, false);
  if (doc.is_discarded()) return base::Fail(base::Error::New("the dashboard's state is not JSON"));
  if (doc.is_object() && doc.contains("agent") && doc["agent"].is_object() && doc["agent"].contains("version") &&
      doc["agent"]["version"].is_string())
    return doc["agent"]["version"].get<std::string>();
  return std::string();
}

Plan Install(const Options& o) {
  Platform& p = SystemPlatform();
  machine m{[&p] { return p.StopService(); }, agentVersion,
            [](base::Duration d) { (void)base::SystemClock().Sleep(base::Context::Background(), d); },
            [] { return base::SystemClock().Now(); }};
  return installSteps(p, m, o, systemLayout(p));
}

}  // namespace orvane::install
