// The parsed command line of every command: one record per command, filled
// by its parse function from the flags (names, defaults and help texts as
// the users see them). A parse function that returns nothing has already
// printed its message and usage on the error stream; the command then ends
// with exit code 2.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "cmd/orvane-ups/flags.h"
#include "internal/base/time.h"

namespace orvane::cmd {

// The default settings folder, the default of every --dir.
std::string DefaultDir();

// run: the agent itself.
struct runOptions {
  std::string dir;
  bool sim = false;
  base::Duration simOutage{0};
  base::Duration simRestore{0};
  std::string simModel;
  bool dryRun = false;
  int64_t onBattery = -1;
  int64_t grace = -1;
  base::Duration duration{0};  // --for
  std::string listen;
  bool asRemote = false;
  std::string webDir;  // --web
  std::string zaloAPI;
  std::string telegramAPI;
  bool mailPlain = false;
  std::string relayURL;
  bool noAct = false;
  std::string updateURL;
  std::string updateKey;
  std::string testUpdateRecord;      // the test copy only (seams.h)
  base::Duration testSimRuntime{0};  // the test copy only (seams.h)
  bool testSimFloat = false;         // the test copy only (seams.h)
};

struct statusOptions {
  bool json = false;
  bool sim = false;
  std::string dir;
  bool dirGiven = false;  // --dir was on the command line
};

struct beeperOptions {
  bool sim = false;
  std::string dir;
};

struct watchOptions {
  int64_t count = 0;
  base::Duration every{0};
  bool sim = false;
  std::string dir;
};

struct probeOptions {
  std::string dir;
};

struct eventsOptions {
  std::string dir;
  int64_t limit = 20;
};

// hook: the misuses (stray arguments, --set with --clear, --timeout without
// --set, a --timeout outside 1..600 beside --set) are refused by the parse.
struct hookOptions {
  std::string dir;
  std::optional<std::string> set;  // given (even empty) or not
  int64_t timeout = 30;
  bool clear = false;
};

// bench: the order word, then its flags. watch below 0 means "chosen by the
// order"; the command works that out from the other values.
struct benchOptions {
  std::string order;  // "cut", "test10s" or "test"
  int64_t delay = 1;
  int64_t restore = 1;
  int64_t minutes = 1;
  base::Duration cancelAfter{0};
  bool print = false;
  bool sim = false;
  std::string confirm;
  base::Duration watch{-1};
  base::Duration countdown{0};
  std::string dir;
};

struct trayOptions {
  std::string dir;
  bool testPrint = false;  // the test copy only (seams.h)
};

// install and uninstall: the flags after "/S" and "/quiet" became --quiet,
// and the arguments as given, which an elevated copy receives unchanged.
struct installOptions {
  bool dryRun = false;
  bool testAssumeRecoveryFlag = false;  // the test copy only (seams.h)
  bool allowDowngrade = false;
  bool update = false;
  bool quiet = false;
  Args args;
};

struct uninstallOptions {
  bool dryRun = false;
  bool purge = false;
  bool quiet = false;
  Args args;
};

// service: the one word install, uninstall or status.
struct serviceOptions {
  std::string word;
};

std::optional<runOptions> parseRun(const Args& args, std::ostream& err);
std::optional<statusOptions> parseStatus(const Args& args, std::ostream& err);
std::optional<beeperOptions> parseBeeper(const Args& args, std::ostream& err);
std::optional<watchOptions> parseWatch(const Args& args, std::ostream& err);
std::optional<probeOptions> parseProbe(const Args& args, std::ostream& err);
std::optional<eventsOptions> parseEvents(const Args& args, std::ostream& err);
std::optional<hookOptions> parseHook(const Args& args, std::ostream& err);
std::optional<benchOptions> parseBench(const Args& args, std::ostream& err);
std::optional<trayOptions> parseTray(const Args& args, std::ostream& err);
std::optional<installOptions> parseInstall(const Args& args, std::ostream& err);
std::optional<uninstallOptions> parseUninstall(const Args& args, std::ostream& err);
std::optional<serviceOptions> parseService(const Args& args, std::ostream& err);

// "/S" and "/quiet" (in any case) as "--quiet"; every other argument as it is.
Args quietArgs(const Args& args);

// The fixed usage texts of the commands that print their own.
extern const char* const kHookUsage;
extern const char* const kTrayUsage;
extern const char* const kBenchUsage;
extern const char* const kServiceUsage;

}  // namespace orvane::cmd
