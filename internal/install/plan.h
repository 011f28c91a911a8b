// The install and uninstall plans: numbered steps over the platform layer,
// on the places of an installation on this computer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/install/platform.h"
#include "internal/install/steps.h"

namespace orvane::install {

inline constexpr char kAppKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\DuraraRAV";
inline constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValue[] = "DuraraRAV";

extern const base::Error ErrNoAnswer;  // "the new version did not answer in time"

struct Contact {
  std::string Website;
  std::string Phone;
};

// What the install and uninstall commands hand to the plans.
struct Options {
  std::string Source;              // the running program
  HeldFile* Image = nullptr;       // its file, held since the start; none when not held
  std::string Version;             // this program's version
  int64_t Port = 8765;             // the dashboard port of the current settings
  int64_t PollSeconds = 2;         // how often the agent reads the UPS, by the same settings
  bool Purge = false;              // uninstall: the settings folder too
  bool AllowDowngrade = false;
  bool Update = false;             // an update started from the dashboard
  ::orvane::install::Contact Contact;
  std::string Icon;                // the program's icon file
  std::string TrayImage;           // the GUI build of the program; empty when not built in
};

// The places of an installation.
struct layout {
  std::string dir, exe, icon, data, startMenu, desktop, tray;
};
layout newLayout(const std::string& program_files, const std::string& common_app_data, const std::string& public_folder,
                 const std::string& data);
layout systemLayout(Folders& p);

// What the agent of this computer says of itself in its state document.
struct agentAnswer {
  std::string version;  // agent.version, never empty
  std::string link;     // "ok" once it reads a UPS, "connecting" or "lost"
};

// What the update steps need besides the platform.
struct machine {
  std::function<base::Error()> stopService;
  std::function<base::Result<agentAnswer>(int64_t port)> answer;  // what the dashboard reports
  std::function<void(base::Duration)> sleep;
  std::function<base::Time()> now;
};

// What the agent's dashboard on port reports, wherever it answers on this
// computer (base::FindAgent); else every address with what came from it.
base::Result<agentAnswer> askDashboard(int64_t port);

// How long an update waits for the new service to answer. Its dashboard may
// have to wait first for the port the old one held: Windows keeps it while
// connections of the old listener wait out their close (TIME_WAIT, 120 s by
// default), and the old service's stop closes the browser's.
inline constexpr int64_t kConfirmSeconds = 180;
// The update's wait step: asks answer every second until it gives version,
// for kConfirmSeconds of m's clock; the step fails with ErrNoAnswer.
Step confirm(const machine& m, int64_t port, const std::string& version);

// The install plan: 12 steps, 13 for an update. A failed install takes away
// what it added (the program folder it made, the service it registered, the
// shortcuts, the entry under installed apps and the sign-in value it wrote),
// and starts a service it stopped again; where an installation was there
// before, that one stays, with its entry under installed apps. The settings
// folder stays either way: it holds the install log.
Plan Install(const Options& o);
Plan installSteps(Platform& p, const machine& m, const Options& o, const layout& l);
std::string installedVersion(Platform& p, const layout& l);
base::Error registerApp(Platform& p, const layout& l, const Options& o);
// The Internet shortcut to the dashboard.
std::string shortcut(int64_t port, const std::string& icon);

// What the service's start did to the shortcuts.
struct followed {
  std::vector<std::string> rewritten;  // the shortcuts that now name the port
  base::Error err;                     // those that could not be read or written
};
// At each start of the service: each shortcut of l (desktop, Start menu)
// that holds exactly what an install wrote, for another port, is rewritten
// for port (written beside it, then moved over it). So the shortcuts open
// the dashboard where it is once "port" was changed in config.json and the
// service started again. A shortcut that is missing stays missing, one the
// owner changed or replaced stays as it is.
followed followPort(Files& p, const layout& l, int64_t port);

// The uninstall plan: six steps.
Plan uninstallSteps(Platform& p, const Options& o, const layout& l);
// Deletes the folder with everything in it when its last name is exactly
// name; links inside are removed themselves, never entered.
base::Error removeFolder(Files& p, const std::string& path, const std::string& name);
// Deletes the folders next to path that an install moved aside from it
// (name.untrusted-YYYYMMDD-hhmmss), under the same guards.
base::Error removeMovedAside(Files& p, const std::string& path, const std::string& name);
// True when the program folder or the installed-apps entry is there.
bool anythingInstalled(Platform& p, const layout& l);
// Arms the remover in result when this program runs from the folder.
base::Error removeProgram(Platform& p, const std::string& source, const layout& l, PlanResult& result);
struct leftFiles {
  std::vector<std::string> files;  // paths before the rename
  base::Error err;
};
leftFiles leaveForReboot(Platform& p, const std::string& dir);
std::string removeCommand(const std::string& system_folder, const std::string& dir, uint32_t pid,
                          const std::string& marker);
base::Error startRemover(Platform& p, const std::string& dir, uint32_t pid);

}  // namespace orvane::install
