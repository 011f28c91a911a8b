/*
 * Turns the program's arguments into one handler call and returns its exit code. run looks at the
 * name of the program's own file first, since a setup-named file started without a command word
 * goes to the installer before the table is searched. After that come the empty command line, the
 * help words and the table lookup. A handler receives the arguments without the command word and
 * starts the command's body only when its parser returned a record, so a rejected command line
 * ends in kExitUsage with nothing done.
 */
#include "cmd/orvane-ups/commands.h"

#include <array>
#include <ostream>

#include "internal/base/format.h"
#include "internal/base/names.h"
#include "internal/install/plan.h"

namespace orvane::cmd {

// The extern declaration in commands.h gives this constant external linkage; without it, a const
// pointer at namespace scope would be private to its source file.
const char* const kSetupQuestion =
    "Cài Orvane UPS lên máy tính này?\n"
    "Phần mềm sẽ tự chạy cùng Windows và tắt máy an toàn khi mất điện.\n"
    "\n"
    "Install Orvane UPS on this computer?\n"
    "It starts with Windows and shuts the computer down safely during a power outage.";

namespace {

using Handler = int (*)(const Args&, std::ostream&, std::ostream&);

struct Command {
  std::string_view word;
  Handler handler;  // none for version, which the dispatch answers itself
};

// Not tied to kUsageBody by code: a new command needs an entry in both, and a larger array size. A
// size larger than the list would leave entries with an empty word and a null handler, and an
// empty first argument would then match one and print the version.
const std::array<Command, 13> kCommands = {{
    {"run", cmdRun},
    {"install", cmdInstall},
    {"uninstall", cmdUninstall},
    {"service", cmdService},
    {"hook", cmdHook},
    {"tray", cmdTray},
    {"events", cmdEvents},
    {"status", cmdStatus},
    {"beeper", cmdBeeper},
    {"watch", cmdWatch},
    {"probe", cmdProbe},
    {"bench", cmdBench},
    {"version", nullptr},
}};

// This is a format string, not plain text: its one %d receives install::kConfirmSeconds, so a
// percent sign added here would be read as a directive. Command words sit in a column ten wide
// after two spaces, and further lines of an entry start at column 12.
const char* const kUsageBody =
    "usage: orvane-ups <command> [flags]\n"
    "\n"
    "commands:\n"
    "  run       monitors the UPS, protects this computer and serves the dashboard\n"
    "            (http://localhost:8765 by default); the Windows service runs this\n"
    "            [--dir <folder>] [--dry-run] [--for 2h] [--listen 127.0.0.1:8770]\n"
    "            [--sim [--sim-model KL650] [--sim-outage 30s] [--sim-restore 2m]]\n"
    "            [--as-remote]\n"
    "  install   installs or upgrades the program, its service and shortcuts\n"
    "            [--dry-run] [--quiet] [--allow-downgrade]\n"
    "            asks for administrator rights; a file named like a setup file\n"
    "            does the same when double-clicked or started with /S; an older\n"
    "            version never replaces a newer one unless --allow-downgrade is\n"
    "            given; --update keeps the version before as orvane-ups.exe.prev\n"
    "            and puts it back when the new one does not answer within %d s\n"
    "  uninstall removes the program; settings and history stay unless --purge\n"
    "            [--dry-run] [--quiet] [--purge]\n"
    "            --quiet (also /S or /quiet): no question, box, browser or icon,\n"
    "            and no consent prompt\n"
    "            exit codes of install and uninstall: 0 done, 1 failed, 2 wrong\n"
    "            command line, 3 administrator rights needed, 4 a newer version\n"
    "            is installed\n"
    "  service   install | uninstall | status: the Windows service alone, for\n"
    "            the program where it is\n"
    "  hook      shows, sets or removes the one program that runs before a\n"
    "            shutdown [--set \"<command>\" [--timeout 30]] [--clear]\n"
    "            needs an administrator console\n"
    "  tray      shows the icon next to the clock; starts at sign-in once\n"
    "            installed\n"
    "  events    prints the most recent events [--dir <folder>] [--limit 20]\n"
    "  status    reads the UPS once and prints it [--json] [--sim] [--dir <folder>]\n"
    "  beeper    toggles the UPS's audible alarm and confirms the change\n"
    "            [--sim] [--dir <folder>]\n"
    "  watch     polls the status and prints one line per reading\n"
    "            [--count 10] [--every 2s] [--sim]\n"
    "  probe     prints the raw Q1, F and I replies, for diagnostics (read-only)\n"
    "  bench     technicians only: sends one output-cut or battery-test order and\n"
    "            watches the UPS; it changes what the UPS does; run\n"
    "            \"orvane-ups bench\" alone for its details\n"
    "  version   prints the version\n"
    "\n"
    "While the agent runs it owns the UPS connection: status and beeper go through\n"
    "it, and watch, probe and bench ask you to stop it first.\n";

// A setup file started without a command word: ask first when it was
// double-clicked, then install as if "install" had been typed.
int SetupStart(const Args& args, std::ostream& out, std::ostream& err, const EntrySystem& sys) {
  // The order of the tests matters: the box opens only for an empty command line in a console of
  // its own, so "/S" or a start from a shared console goes straight to the install. Answering no
  // is a normal end, hence exit code 0.
  if (args.empty() && sys.OwnsConsole() && !sys.Ask(kSetupQuestion)) return kExitOK;
  // Nothing is stripped, because there is no command word: {"/S", "--update"} reaches the install
  // parser whole.
  return cmdInstall(args, out, err);
}

}  // namespace

std::string usageText() {
  return base::Format("orvane-ups %s\n\n", kVersion) + base::Format(kUsageBody, install::kConfirmSeconds);
}

bool isSetupName(std::string_view path) {
  // Either separator: the rule is the same for a Windows path.
  size_t slash = path.find_last_of("/\\");
  // Only the last part counts: "C:\setup\orvane-ups.exe" gives "orvane-ups.exe", which does not
  // match, while a path without a separator is taken whole.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base::Lower(name).find("setup") != std::string::npos;
}

// An empty first argument is no setup start; its length is tested before its first character is
// read. With {"status"} the result is false as well, so a setup-named file still obeys command
// words.
bool setupRun(std::string_view path, const Args& args) {
  if (!isSetupName(path)) return false;
  return args.empty() || (!args[0].empty() && (args[0][0] == '-' || args[0][0] == '/'));
}

int run(const Args& args, std::ostream& out, std::ostream& err) { return run(args, out, err, HostEntrySystem()); }

int run(const Args& args, std::ostream& out, std::ostream& err, const EntrySystem& sys) {
  // Has to precede the empty and help checks, or a double-clicked setup file would print the usage
  // and its "-h" would show the general text instead of the installer's. When the own path cannot
  // be found, the setup rule is skipped and "/S" ends as an unknown command.
  if (auto self = sys.SelfPath(); self && setupRun(*self, args)) return SetupStart(args, out, err, sys);
  if (args.empty()) {
    err << usageText();
    return kExitUsage;
  }
  // Asked for: the usage is the answer, not a mistake.
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    out << usageText();
    return kExitOK;
  }
  for (const auto& c : kCommands) {
    // Words match exactly: neither "Run" nor "ru" finds "run".
    if (c.word != args[0]) continue;
    // Whatever follows the word is ignored here, so "version extra --bogus" still prints the
    // version and returns 0.
    if (!c.handler) {
      out << "orvane-ups " << kVersion << "\n";
      return kExitOK;
    }
    // The empty case has returned by now, so begin() + 1 is valid; "run --dry-run" hands over
    // {"--dry-run"}.
    return c.handler(Args(args.begin() + 1, args.end()), out, err);
  }
  // %q quotes and escapes the word, so a tab inside it is shown as \t.
  err << base::Format("unknown command %q\n\n", args[0]) << usageText();
  return kExitUsage;
}

// ---- handlers: parse, then the body ----

int cmdRun(const Args& args, std::ostream& out, std::ostream& err) {
  // The parser is given err for its messages, so an empty result needs only the exit code here.
  // The handlers below follow the same pattern with their own parser and body.
  auto o = parseRun(args, err);
  return o ? runCommand(*o, out, err) : kExitUsage;
}

// Reached from the table and from SetupStart, so the list may be empty or start with a flag typed
// after a setup file's name.
int cmdInstall(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseInstall(args, err);
  return o ? installCommand(*o, out, err) : kExitUsage;
}

int cmdUninstall(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseUninstall(args, err);
  return o ? uninstallCommand(*o, out, err) : kExitUsage;
}

// "service install" arrives here as {"install"} and goes to serviceCommand, not to cmdInstall.
int cmdService(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseService(args, err);
  return o ? serviceCommand(*o, out, err) : kExitUsage;
}

int cmdHook(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseHook(args, err);
  return o ? hookCommand(*o, out, err) : kExitUsage;
}

int cmdTray(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseTray(args, err);
  return o ? trayCommand(*o, out, err) : kExitUsage;
}

int cmdEvents(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseEvents(args, err);
  return o ? eventsCommand(*o, out, err) : kExitUsage;
}

int cmdStatus(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseStatus(args, err);
  return o ? statusCommand(*o, out, err) : kExitUsage;
}

int cmdBeeper(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseBeeper(args, err);
  return o ? beeperCommand(*o, out, err) : kExitUsage;
}

int cmdWatch(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseWatch(args, err);
  return o ? watchCommand(*o, out, err) : kExitUsage;
}

int cmdProbe(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseProbe(args, err);
  return o ? probeCommand(*o, out, err) : kExitUsage;
}

int cmdBench(const Args& args, std::ostream& out, std::ostream& err) {
  auto o = parseBench(args, err);
  return o ? benchCommand(*o, out, err) : kExitUsage;
}

}  // namespace orvane::cmd
