// The program's entry: the command table, the general usage text, the setup
// start, and the command handlers. Every handler has one shape: (the
// arguments after the command word, standard output, standard error) -> exit
// code. A handler parses its flags (options.h) and hands the parsed record to
// the command's body, which lives in the command's own file.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cmd/orvane-ups/flags.h"
#include "cmd/orvane-ups/options.h"
#include "internal/base/error.h"

namespace orvane::cmd {

// The one version of the program.
inline constexpr std::string_view kVersion = "1.0.0";

// Exit codes shared by every command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitAdminRequired = 3;   // install and uninstall
inline constexpr int kExitNewerInstalled = 4;  // install and uninstall

// What the entry asks of the operating system (entry_posix.cpp).
class EntrySystem {
 public:
  virtual ~EntrySystem() = default;
  // The path of the program's own file.
  virtual base::Result<std::string> SelfPath() const = 0;
  // True when this process alone uses its console: started by a double click.
  virtual bool OwnsConsole() const = 0;
  // A yes-or-no question in a message box; true for yes.
  virtual bool Ask(std::string_view question) const = 0;
};
const EntrySystem& HostEntrySystem();

// Dispatch: the arguments without the program name -> exit code.
int run(const Args& args, std::ostream& out, std::ostream& err);
int run(const Args& args, std::ostream& out, std::ostream& err, const EntrySystem& sys);

// The general usage text, with the version in its first line.
std::string usageText();

// The setup start: a program file whose last name holds "setup" (any case),
// started with no arguments or with a first argument that begins with "-"
// or "/", installs itself.
bool isSetupName(std::string_view path);
bool setupRun(std::string_view path, const Args& args);
// The question asked before a double-clicked setup file installs.
extern const char* const kSetupQuestion;

// The command handlers of the table.
int cmdRun(const Args& args, std::ostream& out, std::ostream& err);
int cmdInstall(const Args& args, std::ostream& out, std::ostream& err);
int cmdUninstall(const Args& args, std::ostream& out, std::ostream& err);
int cmdService(const Args& args, std::ostream& out, std::ostream& err);
int cmdHook(const Args& args, std::ostream& out, std::ostream& err);
int cmdTray(const Args& args, std::ostream& out, std::ostream& err);
int cmdEvents(const Args& args, std::ostream& out, std::ostream& err);
int cmdStatus(const Args& args, std::ostream& out, std::ostream& err);
int cmdBeeper(const Args& args, std::ostream& out, std::ostream& err);
int cmdWatch(const Args& args, std::ostream& out, std::ostream& err);
int cmdProbe(const Args& args, std::ostream& out, std::ostream& err);
int cmdBench(const Args& args, std::ostream& out, std::ostream& err);

// The command bodies, called with the parsed command line; each returns the
// exit code. One file per command:
//   run.cpp      runCommand
//   install.cpp  installCommand, uninstallCommand
//   service.cpp  serviceCommand
//   tools.cpp    eventsCommand, statusCommand, beeperCommand,
//                watchCommand, probeCommand
//   hook.cpp     hookCommand
//   bench.cpp    benchCommand
//   tray.cpp     trayCommand
int runCommand(const runOptions& o, std::ostream& out, std::ostream& err);
int installCommand(const installOptions& o, std::ostream& out, std::ostream& err);
int uninstallCommand(const uninstallOptions& o, std::ostream& out, std::ostream& err);
int serviceCommand(const serviceOptions& o, std::ostream& out, std::ostream& err);
int hookCommand(const hookOptions& o, std::ostream& out, std::ostream& err);
int trayCommand(const trayOptions& o, std::ostream& out, std::ostream& err);
int eventsCommand(const eventsOptions& o, std::ostream& out, std::ostream& err);
int statusCommand(const statusOptions& o, std::ostream& out, std::ostream& err);
int beeperCommand(const beeperOptions& o, std::ostream& out, std::ostream& err);
int watchCommand(const watchOptions& o, std::ostream& out, std::ostream& err);
int probeCommand(const probeOptions& o, std::ostream& out, std::ostream& err);
int benchCommand(const benchOptions& o, std::ostream& out, std::ostream& err);

}  // namespace orvane::cmd
