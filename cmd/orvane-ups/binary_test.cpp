// The real program, started as a process: what its streams and exit code
// show for command lines that never reach a command's body.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "tests/peers/child.h"
#include "tests/peers/os.h"

namespace orvane::cmd {
namespace {

struct Outcome {
  std::string out, err;
  int code = -1;
};

// A Windows program's standard streams are in text mode there: each line
// feed it writes arrives as CR LF. Elsewhere the bytes stay as they came.
std::string LineFeeds(std::string s) {
#ifdef _WIN32
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
#else
  return s;
#endif
}

// Runs program with args, stdin from the null device; killed after 30 s.
Outcome Start(const std::string& program, const Args& args) {
  Outcome o;
  peers::Child child(program, args);
  if (!child.Started()) {
    ADD_FAILURE() << "spawn " << program;
    return o;
  }
  o.code = child.Wait(std::chrono::seconds(30));
  if (o.code < 0) {
    ADD_FAILURE() << "the program did not end within 30 s";
    o.code = 128 + 9;
  }
  o.out = LineFeeds(child.Out());
  o.err = LineFeeds(child.Err());
  return o;
}

Outcome Start(const Args& args) { return Start(ORVANE_BINARY, args); }

TEST(CmdBinary, Version) {
  Outcome r = Start({"version"});
  EXPECT_EQ(r.out, "orvane-ups 1.0.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(CmdBinary, NoArgumentsPrintTheUsage) {
  Outcome r = Start({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usageText());
  EXPECT_TRUE(r.err.starts_with("orvane-ups 1.0.0\n\nusage: orvane-ups <command> [flags]\n"));
  EXPECT_EQ(r.code, 2);
}

TEST(CmdBinary, UnknownCommand) {
  Outcome r = Start({"Status"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown command \"Status\"\n\n" + usageText());
  EXPECT_EQ(r.code, 2);
}

TEST(CmdBinary, BadFlagValue) {
  Outcome r = Start({"events", "--limit", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("error: invalid value \"x\" for flag -limit: not a whole number\n"
                        "usage: orvane-ups events [flags]\n"
                        "\n"
                        "flags:\n"
                        "  -dir text (default \""))
      << r.err;
  EXPECT_TRUE(
      r.err.ends_with("\n"
                      "        folder holding the data\n"
                      "  -limit integer (default 20)\n"
                      "        how many of the most recent events to print\n"))
      << r.err;
  EXPECT_EQ(r.code, 2);
}

TEST(CmdBinary, ANegativeEventLimitIsAFlagError) {
  for (const char* limit : {"-1", "-20"}) {
    SCOPED_TRACE(limit);
    Outcome r = Start({"events", "--limit", limit});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: invalid value \"" + std::string(limit) +
                                  "\" for flag -limit: must be 0 (every event) or more\n"
                                  "usage: orvane-ups events [flags]\n"))
        << r.err;
    EXPECT_EQ(r.code, 2);
  }
}

TEST(CmdBinary, HelpOfRunListsItsFlags) {
  Outcome r = Start({"run", "-h"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(
      r.err.starts_with("usage: orvane-ups run [flags]\n\nflags:\n"
                        "  -as-remote boolean (default false)\n"
                        "        development: treat this computer like a phone on the network (PIN, view "
                        "only)\n"))
      << r.err;
  for (const char* line : {"  -for duration (default 0s)\n        stop after this long (0 = until interrupted)\n",
                           "  -grace integer (default -1)\n        override: seconds of warning before acting\n",
                           "  -sim-model text (default \"KO1000S\")\n        simulator: the unit it answers as, "
                           "KO1000S (online, 36 V) or KL650 (line-interactive, 12 V)\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  }
}

// The program users get has none of the test copy's flags: its usage lists
// none, and each is refused as unknown before the command starts.
TEST(CmdBinary, CarriesNoTestFlags) {
  struct Case {
    std::string command, flag, value;
  } cases[] = {
      {"run", "test-update-record", "started.jsonl"},
      {"run", "test-sim-runtime", "1m"},
      {"run", "test-sim-float", ""},
      {"install", "test-assume-recovery-flag", ""},
  };
  for (const auto& c : cases) {
    const std::string usage = "usage: orvane-ups " + c.command + " [flags]\n";
    Outcome help = Start({c.command, "-h"});
    EXPECT_EQ(help.code, 2) << c.command;
    EXPECT_TRUE(help.err.starts_with(usage)) << help.err;
    EXPECT_EQ(help.err.find("test only"), std::string::npos) << help.err;
    EXPECT_EQ(help.err.find("-" + c.flag), std::string::npos) << help.err;

    Args given = {c.command, "--" + c.flag};
    if (!c.value.empty()) given.push_back(c.value);
    Outcome refused = Start(given);
    EXPECT_EQ(refused.code, 2) << c.command;
    EXPECT_EQ(refused.out, "") << c.command;
    EXPECT_TRUE(refused.err.starts_with("error: flag provided but not defined: --" + c.flag + "\n" + usage))
        << refused.err;
  }
}

TEST(CmdBinary, SetupNamedCopyRunsInstall) {
  // The program finds its own file through the system, which resolves links:
  // a copy under the setup name is needed.
  auto dir = std::filesystem::temp_directory_path() / ("orvane-cmd-test-" + std::to_string(peers::os::ProcessId()));
  std::filesystem::create_directories(dir);
  auto copy = dir / "DuraraRAV-Setup-1.0.0";
  std::filesystem::copy_file(ORVANE_BINARY, copy, std::filesystem::copy_options::overwrite_existing);
  Outcome help = Start(copy.string(), {"-h"});
  Outcome version = Start(copy.string(), {"version"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(help.code, 2);
  EXPECT_TRUE(help.err.starts_with("usage: orvane-ups install [flags]\n")) << help.err;
  EXPECT_EQ(version.out, "orvane-ups 1.0.0\n");
  EXPECT_EQ(version.code, 0);
}

}  // namespace
}  // namespace orvane::cmd
