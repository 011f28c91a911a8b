/*
 * Turns the words that follow a command's name into a filled options record, or into nothing when
 * they are refused. Nearly every parser runs the same course: it declares flags on a local FlagSet
 * with pointers to the record's fields, lets Parse write through them, then checks what a single
 * flag cannot know, such as leftover words, clashing flags or ranges. Flags and usage hooks
 * therefore have to be set before the parse, and the record read only after it. The service
 * command takes one bare word and needs no FlagSet. Where testSeams is set, it may add flags of
 * its own to run, tray and install.
 */
#include "cmd/orvane-ups/options.h"

#include <ostream>

#include "cmd/orvane-ups/seams.h"
#include "internal/base/format.h"
#include "internal/install/plan.h"

namespace orvane::cmd {

// parseHook prints this both as the FlagSet's usage and by itself on a misuse. The 30 and the
// 1..600 are written out by hand here, so a change to the default or to the range check in
// parseHook has to be made here too.
const char* const kHookUsage =
    "usage: orvane-ups hook                                  show the program that runs before a shutdown\n"
    "       orvane-ups hook --set \"<command>\" [--timeout 30]  set it\n"
    "       orvane-ups hook --clear                          remove it\n"
    "\n"
    "One program can be run just before this computer is shut down, for example to\n"
    "stop a database or to close an application through its own command line. It\n"
    "runs as the service's account (the system account), without a desktop, and is\n"
    "stopped when it takes longer than --timeout seconds (1..600). A dry run does\n"
    "not run it.\n"
    "\n"
    "Use an administrator console: only administrators may set the program, it\n"
    "cannot be set from the dashboard, the service ignores a file that anybody else\n"
    "could have written, and the program itself belongs in a folder that only\n"
    "administrators can change.\n";

// Names --dir alone; a flag that testSeams adds in parseTray does not appear in this text.
const char* const kTrayUsage =
    "usage: orvane-ups tray [--dir <folder>]\n"
    "\n"
    "Shows the Orvane UPS icon next to the clock. Its tip says how the UPS is doing;\n"
    "a click opens the dashboard, and a right click offers to open it or to remove\n"
    "the icon. The icon only looks: the service does the work, with or without it.\n"
    "Windows only.\n";

// Shown when the order word is missing or unknown. The ranges it names are not tested in
// parseBench, which hands the numbers on as parsed.
const char* const kBenchUsage =
    "usage: orvane-ups bench cut     [--delay 1] [--restore 1]           (--print | --sim | --confirm CUT-POWER)\n"
    "       orvane-ups bench test10s                                     (--print | --sim | --confirm RUN-TEST)\n"
    "       orvane-ups bench test    [--minutes 1] [--cancel-after 20s]  (--print | --sim | --confirm RUN-TEST)\n"
    "\n"
    "Sends ONE order that has not been validated on every UPS, then prints the UPS\n"
    "status every two seconds, so that the technician at the bench sees what the\n"
    "UPS does.\n"
    "\n"
    "  cut      the UPS cuts its output after --delay minutes (1..10) and restores\n"
    "           it --restore minutes later once mains is present (--restore 0\n"
    "           sends the plain cut). This removes power from everything plugged\n"
    "           into the UPS and cannot be taken back: put this computer on a wall\n"
    "           socket first, and keep a lamp on the UPS.\n"
    "  test10s  the UPS runs on its battery for ten seconds.\n"
    "  test     the UPS runs on its battery for --minutes (1..99); with\n"
    "           --cancel-after the test is called off again that long after it\n"
    "           began, as the second order of the run.\n"
    "\n"
    "--print shows the request and sends nothing; --sim uses the built-in simulator.\n";

// Printed only when the count of words is wrong; a single unknown word gets its own message from
// parseService.
const char* const kServiceUsage = "usage: orvane-ups service install|uninstall|status\n";

namespace {

const char* const kDirOfAgent = "settings folder of the agent, to find it when it runs";
// Names /S and /quiet although no such flags are declared: quietArgs rewrites them to --quiet
// before the parse.
const char* const kQuietHelp =
    "ask and show nothing, start no browser or icon, raise no consent prompt; also /S or /quiet";

// Folds the outcomes of Parse into two: whatever is not Ok ends the command, so a caller needs no
// case of its own for the others.
bool Parsed(FlagSet& fs, const Args& args, std::ostream& err) { return fs.Parse(args, err) == FlagSet::Outcome::Ok; }

// For the commands that act on this computer: a word before a flag would
// end the flags there and drop the rest without a word.
bool NothingLeft(const FlagSet& fs, std::ostream& err) {
  // Meaningful only after a successful parse, because Rest holds what the flags left over. Only
  // the first such word is named: "run extra --dry-run" reports "extra".
  if (fs.Rest().empty()) return true;
  err << base::Format("unexpected %q\n", fs.Rest().front());
  return false;
}

}  // namespace

// Only the form of the line is settled here. Combinations such as --sim-outage without --sim are
// accepted and reach the caller as given.
std::optional<runOptions> parseRun(const Args& args, std::ostream& err) {
  runOptions o;
  FlagSet fs("run");
  fs.String("dir", &o.dir, DefaultDir(), "folder for config.json and data");
  fs.Bool("sim", &o.sim, false, "use the built-in simulator instead of a real UPS");
  fs.Duration("sim-outage", &o.simOutage, base::Duration(0), "simulator: cut mains this long after start");
  fs.Duration("sim-restore", &o.simRestore, base::Duration(0), "simulator: restore mains this long after start");
  fs.String("sim-model", &o.simModel, "KO1000S",
            "simulator: the unit it answers as, KO1000S (online, 36 V) or KL650 (line-interactive, 12 V)");
  fs.Bool("dry-run", &o.dryRun, false, "log shutdown actions instead of performing them");
  // The default is -1 and not 0, so that an explicit "--on-battery 0" can be told from a flag left
  // out; the same holds for --grace below.
  fs.Int("on-battery", &o.onBattery, -1, "override: seconds on battery before acting");
  fs.Int("grace", &o.grace, -1, "override: seconds of warning before acting");
  fs.Duration("for", &o.duration, base::Duration(0), "stop after this long (0 = until interrupted)");
  fs.String("listen", &o.listen, "", "development: serve the dashboard exactly here, e.g. 127.0.0.1:8770");
  fs.Bool("as-remote", &o.asRemote, false,
          "development: treat this computer like a phone on the network (PIN, view only)");
  fs.String("web", &o.webDir, "", "development: serve the web app from this folder instead of the built-in copy");
  fs.Bool("no-act", &o.noAct, false,
          "development: never shut down or hibernate this computer; commands to the UPS still go out");
  fs.String("zalo-api", &o.zaloAPI, "",
            "development: send Zalo messages to this stand-in instead of Zalo, e.g. http://127.0.0.1:8791");
  fs.String("telegram-api", &o.telegramAPI, "",
            "development: send Telegram messages to this stand-in instead of Telegram, e.g. http://127.0.0.1:8792");
  fs.Bool("mail-plain", &o.mailPlain, false,
          "development: let a test mail server on this computer take the mail password and the messages "
          "without encryption");
  fs.String("relay-url", &o.relayURL, "",
            "development: the relay for remote viewing, instead of none, e.g. http://localhost:8790");
  fs.String("update-url", &o.updateURL, "",
            "development: look for updates on this site instead of the maker's update site, "
            "e.g. http://127.0.0.1:8793");
  fs.String("update-key", &o.updateKey, "",
            "development: believe update manifests signed by this one Ed25519 public key (base64) instead of "
            "the built-in keys");
  // Has to come before the parse, or the extra flags would be unknown to it. The pointer may be
  // null, and then the command has just the flags above.
  if (testSeams) testSeams->runFlags(fs, o);
  if (!Parsed(fs, args, err)) return std::nullopt;
  // "run extra --dry-run --sim" must not become a real run on the UPS.
  if (!NothingLeft(fs, err)) return std::nullopt;
  return o;
}

std::optional<statusOptions> parseStatus(const Args& args, std::ostream& err) {
  statusOptions o;
  FlagSet fs("status");
  fs.Bool("json", &o.json, false, "print the snapshot as JSON");
  fs.Bool("sim", &o.sim, false, "read the built-in simulator instead of a real UPS");
  fs.String("dir", &o.dir, DefaultDir(), kDirOfAgent);
  if (!Parsed(fs, args, err)) return std::nullopt;
  // The default folder is in o.dir either way, so the text alone cannot tell whether the user
  // chose it. A --dir that names the default folder still counts as given.
  o.dirGiven = fs.Given("dir");
  return o;
}

std::optional<beeperOptions> parseBeeper(const Args& args, std::ostream& err) {
  beeperOptions o;
  FlagSet fs("beeper");
  fs.Bool("sim", &o.sim, false, "use the built-in simulator instead of a real UPS");
  fs.String("dir", &o.dir, DefaultDir(), kDirOfAgent);
  if (!Parsed(fs, args, err)) return std::nullopt;
  return o;
}

std::optional<watchOptions> parseWatch(const Args& args, std::ostream& err) {
  watchOptions o;
  FlagSet fs("watch");
  fs.Int("count", &o.count, 0, "stop after this many readings (0 = until interrupted)");
  fs.Duration("every", &o.every, std::chrono::seconds(2), "polling interval");
  fs.Bool("sim", &o.sim, false, "read the built-in simulator instead of a real UPS");
  fs.String("dir", &o.dir, DefaultDir(), kDirOfAgent);
  if (!Parsed(fs, args, err)) return std::nullopt;
  return o;
}

std::optional<probeOptions> parseProbe(const Args& args, std::ostream& err) {
  probeOptions o;
  FlagSet fs("probe");
  fs.String("dir", &o.dir, DefaultDir(), kDirOfAgent);
  if (!Parsed(fs, args, err)) return std::nullopt;
  return o;
}

std::optional<eventsOptions> parseEvents(const Args& args, std::ostream& err) {
  eventsOptions o;
  FlagSet fs("events");
  fs.String("dir", &o.dir, DefaultDir(), "folder holding the data");
  fs.Int("limit", &o.limit, 20, "how many of the most recent events to print");
  if (!Parsed(fs, args, err)) return std::nullopt;
  // 0 asks for every event; a count below it means nothing.
  if (o.limit < 0) {
    // The number is turned into text first so that %q puts it in quotes: -5 gives invalid value
    // "-5". The usage follows, and the refusal then looks like one for a malformed flag.
    err << base::Format("error: invalid value %q for flag -limit: must be 0 (every event) or more\n",
                        std::to_string(o.limit))
        << fs.Usage();
    return std::nullopt;
  }
  return o;
}

// With no flags at all the record keeps set empty and clear false, which is the request to show
// the program.
std::optional<hookOptions> parseHook(const Args& args, std::ostream& err) {
  hookOptions o;
  std::string set;
  FlagSet fs("hook");
  fs.String("dir", &o.dir, DefaultDir(), "settings folder of the agent");
  fs.String("set", &set, "", "the command line to run");
  fs.Int("timeout", &o.timeout, 30, "seconds the program may take (1..600)");
  fs.Bool("clear", &o.clear, false, "remove the program");
  fs.SetUsage([](std::ostream& e) { e << kHookUsage; });
  if (!Parsed(fs, args, err)) return std::nullopt;
  // Parsed into a plain string first, because its default "" looks the same as --set "". Given
  // separates the two: the optional stays empty without the flag and holds an empty string with
  // it.
  if (fs.Given("set")) o.set = set;
  // Tests which flags are present, not their values: "--timeout 30" without --set is refused even
  // though 30 is the default.
  bool misuse =
      !fs.Rest().empty() || (fs.Given("set") && fs.Given("clear")) || (fs.Given("timeout") && !fs.Given("set"));
  if (misuse) {
    err << kHookUsage;
    return std::nullopt;
  }
  // 1 and 600 pass, 0 and 601 do not. Without --set there is nothing to test, since the misuse
  // check has already refused a lone --timeout and the value is still 30.
  if (o.set && (o.timeout < 1 || o.timeout > 600)) {
    err << base::Format("error: --timeout must be 1..%d seconds\n", 600);
    return std::nullopt;
  }
  return o;
}

// The order word must come first, so "bench --sim cut" gets the usage. The test for empty has to
// stay ahead of args[0], which would otherwise read past the end.
std::optional<benchOptions> parseBench(const Args& args, std::ostream& err) {
  benchOptions o;
  if (args.empty() || (args[0] != "cut" && args[0] != "test10s" && args[0] != "test")) {
    err << kBenchUsage;
    return std::nullopt;
  }
  o.order = args[0];
  // The three orders share one set of flags, so "bench test10s --delay 5" parses and its delay is
  // simply carried along in the record.
  FlagSet fs("bench " + o.order);
  fs.Int("delay", &o.delay, 1, "cut: minutes before the output goes off (1..10)");
  fs.Int("restore", &o.restore, 1, "cut: minutes the output stays off before it may return (0 = plain cut)");
  fs.Int("minutes", &o.minutes, 1, "test: how long the UPS runs on its battery (1..99)");
  fs.Duration("cancel-after", &o.cancelAfter, base::Duration(0),
              "test: call the test off this long after it began (0 = let it finish)");
  fs.Bool("print", &o.print, false, "show the request and send nothing");
  fs.Bool("sim", &o.sim, false, "use the built-in simulator instead of a real UPS");
  // Kept as typed and not compared with the order here; nor does this function insist on one of
  // --print, --sim and --confirm. A caller must not take a returned record as leave to send.
  fs.String("confirm", &o.confirm, "", "the word that allows a real send");
  // Zero stays free as a duration the user can ask for, because the unset value is negative.
  fs.Duration("watch", &o.watch, base::Duration(-1),
              "how long to print the status afterwards (default: long enough to see it all)");
  fs.Duration("countdown", &o.countdown, std::chrono::seconds(10), "pause before a real send; Ctrl+C aborts");
  fs.String("dir", &o.dir, DefaultDir(), kDirOfAgent);
  // The order word is cut off first, as a plain word at the front would end the flags before any
  // was read.
  if (!Parsed(fs, Args(args.begin() + 1, args.end()), err)) return std::nullopt;
  return o;
}

std::optional<trayOptions> parseTray(const Args& args, std::ostream& err) {
  trayOptions o;
  FlagSet fs("tray");
  fs.String("dir", &o.dir, DefaultDir(), "settings folder of the agent, to find where its dashboard is");
  if (testSeams) testSeams->trayFlags(fs, o);
  fs.SetUsage([](std::ostream& e) { e << kTrayUsage; });
  if (!Parsed(fs, args, err)) return std::nullopt;
  if (!fs.Rest().empty()) return std::nullopt;  // a stray argument ends the command without a message
  return o;
}

// Keeps the number and order of the arguments. Only a whole argument matches: "/S" becomes
// "--quiet", while "/Silent" passes through in its own spelling, since the lowered copy serves
// only for the comparison.
Args quietArgs(const Args& args) {
  Args out;
  out.reserve(args.size());
  for (const auto& a : args) {
    std::string lower;
    // Lowers A to Z by arithmetic, independent of the locale: 'S' is 83, and 83 - 65 + 97 = 115 is
    // 's'. Other bytes, those of UTF-8 letters included, are left alone.
    for (char c : a) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out.push_back(lower == "/s" || lower == "/quiet" ? "--quiet" : a);
  }
  return out;
}

std::optional<installOptions> parseInstall(const Args& args, std::ostream& err) {
  installOptions o;
  // Taken before quietArgs has its turn, so a "/S" is still "/S" in the record.
  o.args = args;
  FlagSet fs("install");
  fs.Bool("dry-run", &o.dryRun, false, "only list what would be done");
  fs.Bool("allow-downgrade", &o.allowDowngrade, false,
          "replace a newer version that is installed (its settings are kept as config.json.<version>.bak)");
  // Formatted at run time so that the seconds in the help follow install::kConfirmSeconds.
  const std::string updateHelp = base::Format(
      "an update the agent started from the dashboard (Windows): keep the program installed now as "
      "orvane-ups.exe.prev and go back to it when the new one does not answer within %d s",
      install::kConfirmSeconds);
  fs.Bool("update", &o.update, false, updateHelp);
  fs.Bool("quiet", &o.quiet, false, kQuietHelp);
  if (testSeams) testSeams->installFlags(fs, o);
  // The rewriting has to precede the parse: a raw "/S" is a plain word, so "install /S --dry-run"
  // would stop there and be refused. The || keeps NothingLeft from adding a second message after a
  // failed parse.
  if (!Parsed(fs, quietArgs(args), err) || !NothingLeft(fs, err)) return std::nullopt;
  return o;
}

std::optional<uninstallOptions> parseUninstall(const Args& args, std::ostream& err) {
  uninstallOptions o;
  o.args = args;
  FlagSet fs("uninstall");
  fs.Bool("dry-run", &o.dryRun, false, "only list what would be done");
  // May be combined with --dry-run; both values are handed on, and neither switches the other off
  // here.
  fs.Bool("purge", &o.purge, false, "also delete settings and history");
  fs.Bool("quiet", &o.quiet, false, kQuietHelp);
  if (!Parsed(fs, quietArgs(args), err) || !NothingLeft(fs, err)) return std::nullopt;
  return o;
}

// "service" and "service install now" both fail the count and get the usage. The words are
// compared exactly, so "Install" is reported as unknown.
std::optional<serviceOptions> parseService(const Args& args, std::ostream& err) {
  if (args.size() != 1) {
    err << kServiceUsage;
    return std::nullopt;
  }
  if (args[0] != "install" && args[0] != "uninstall" && args[0] != "status") {
    err << base::Format("unknown service command %q\n", args[0]);
    return std::nullopt;
  }
  return serviceOptions{args[0]};
}

}  // namespace orvane::cmd
