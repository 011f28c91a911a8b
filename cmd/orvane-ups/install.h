// The front of the install and uninstall plans: rights, the install log,
// the closing texts and exit codes.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cmd/orvane-ups/options.h"
#include "internal/base/clock.h"
#include "internal/config/config.h"
#include "internal/install/journal.h"
#include "internal/install/plan.h"

namespace orvane::cmd {

// One run of install or uninstall.
struct setupJob {
  std::string name;  // "install" or "uninstall"
  Args args;         // as given after the command word
  install::Plan plan;
  install::Journal* log = nullptr;  // none in a dry run
  bool dryRun = false;
  bool quiet = false;
  std::string boxText;
  std::string consoleText;
  // Instead of those, when the service runs but its dashboard never answered
  // (install only).
  std::string noDashboardBox;
  std::string noDashboardConsole;
  // Instead of boxText and consoleText, when the dashboard answered but the
  // agent read no UPS in the time a connected one gives it (install only).
  std::string noReadingBox;
  std::string noReadingConsole;
  // Instead of all those: the closing texts for the box and the console
  // from what the plan recorded (uninstall only).
  std::function<std::pair<std::string, std::string>(const install::PlanResult&)> closing;
  std::function<void()> afterElevation;            // install only
  base::Error holdErr;                             // install only
  std::function<void(const base::Error&)> onFail;  // install --update only
};

int setup(const setupJob& job, install::Platform& p, std::ostream& out, std::ostream& err);
// 4 for a refused downgrade, 3 for missing rights, else 1.
int exitCode(const base::Error& err);
std::string failText(const base::Error& err);
std::string dashboard(int64_t port);
std::string modelPage(const config::Config& c);
// The closing texts for the box and for the console: this computer is
// protected when the agent reads a UPS (reading), else that the service runs
// but no UPS answers on USB yet, and what to do.
std::pair<std::string, std::string> installTexts(const config::Config& c, bool reading = true);
// The closing texts when another program holds the dashboard's port.
std::pair<std::string, std::string> noDashboardTexts(int64_t port, const std::string& data);
std::string movedAsideText(const std::string& path);
// The uninstall's closing texts for the box and the console: whether
// anything was installed, and the settings folders a purge deleted.
std::pair<std::string, std::string> uninstallTexts(bool installed, const std::vector<std::string>& deleted);
install::Contact contactFrom(const std::string& bytes);
config::Config currentConfig(install::Platform& p, const std::string& folder);

// What install and uninstall need of this computer besides the platform.
struct setupEnv {
  install::Platform& p;
  std::string self;  // the program's own path; empty when it cannot be found
  const base::Clock& clock;
  // The install plan for the options (the real one over p, or a test's).
  std::function<install::Plan(const install::Options&)> plan;
  // Appends the event update_failed with the detail to the folder's event log.
  std::function<base::Error(const std::string& data, const std::string& detail)> recordFailure;
};
int installWith(const installOptions& o, const setupEnv& env, std::ostream& out, std::ostream& err);
int uninstallWith(const uninstallOptions& o, const setupEnv& env, std::ostream& out, std::ostream& err);

}  // namespace orvane::cmd
