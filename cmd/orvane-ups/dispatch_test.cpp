/*
 * Checks the dispatch by its exact output, error text and exit code. String streams take the place
 * of the standard ones, and FakeEntry answers what run asks of the operating system. The setup
 * rule and the usage layout are also tested directly, without going through run.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cmd/orvane-ups/commands.h"

namespace orvane::cmd {
namespace {

// Only command lines that end in a usage error or the version are run here:
// they never reach a command's body, whatever the body does.
class FakeEntry final : public EntrySystem {
 public:
  explicit FakeEntry(std::string path, bool owns = false, bool yes = true)
      : path_(std::move(path)), owns_(owns), yes_(yes) {}
  base::Result<std::string> SelfPath() const override {
    // An empty path stands for a system that cannot name the program's file.
    if (path_.empty()) return base::Fail(base::Error::New("own path: unknown"));
    return path_;
  }
  bool OwnsConsole() const override { return owns_; }
  bool Ask(std::string_view q) const override {
    asked.emplace_back(q);
    return yes_;
  }
  // Mutable because Ask is const in the interface; the record lets a test prove that no question
  // was put.
  mutable std::vector<std::string> asked;

 private:
  std::string path_;
  bool owns_, yes_;
};

struct Outcome {
  std::string out, err;
  int code;
};

Outcome Dispatch(const Args& args, const EntrySystem& sys) {
  std::ostringstream out, err;
  int code = run(args, out, err, sys);
  return {out.str(), err.str(), code};
}

// Its name lacks "setup", so the setup rule does not apply and Ask is not reached; sharing one
// object between tests therefore leaves no record behind.
const FakeEntry kPlain("/usr/bin/orvane-ups");

TEST(CmdDispatch, VersionNoArgumentsAndUnknownWords) {
  struct Case {
    const char* name;
    Args args;
    std::string out, err;
    int code;
  };
  // Taken from the function itself, so these cases check which stream gets the text, not its
  // wording or layout.
  const std::string usage = usageText();
  const Case cases[] = {
      {"no arguments", {}, "", usage, 2},
      {"version", {"version"}, "orvane-ups 1.0.0\n", "", 0},
      {"version ignores what follows", {"version", "extra", "--bogus"}, "orvane-ups 1.0.0\n", "", 0},
      {"case matters", {"Run"}, "", "unknown command \"Run\"\n\n" + usage, 2},
      {"upper case", {"RUN"}, "", "unknown command \"RUN\"\n\n" + usage, 2},
      {"no abbreviations", {"ru"}, "", "unknown command \"ru\"\n\n" + usage, 2},
      {"-h asks for the usage", {"-h"}, usage, "", 0},
      {"--help too", {"--help", "run"}, usage, "", 0},
      {"help too", {"help"}, usage, "", 0},
      {"-help is no command", {"-help"}, "", "unknown command \"-help\"\n\n" + usage, 2},
      {"nor is Help", {"Help"}, "", "unknown command \"Help\"\n\n" + usage, 2},
      {"the word is quoted and escaped", {"a\"b\tc"}, "", "unknown command \"a\\\"b\\tc\"\n\n" + usage, 2},
      {"tray with a stray argument says nothing", {"tray", "extra"}, "", "", 2},
      {"service without its word", {"service"}, "", "usage: orvane-ups service install|uninstall|status\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = Dispatch(c.args, kPlain);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
  }
}

TEST(CmdDispatch, EveryCommandWordReachesItsOwnParser) {
  // A flag no command knows: each parser names itself in its usage, so the
  // answer shows which handler got the arguments (without the word).
  for (const char* word : {"run", "install", "uninstall", "events", "status", "beeper", "watch", "probe"}) {
    SCOPED_TRACE(word);
    Outcome r = Dispatch({word, "--no-such-flag"}, kPlain);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: flag provided but not defined: --no-such-flag\nusage: orvane-ups " +
                                  std::string(word) + " [flags]\n"))
        << r.err;
  }
  // These four stay out of the loop because they answer differently: hook and tray print their own
  // usage constant after the error, bench prints its usage alone, and service takes the flag for
  // its command word.
  EXPECT_EQ(Dispatch({"hook", "--no-such-flag"}, kPlain).err,
            std::string("error: flag provided but not defined: --no-such-flag\n") + kHookUsage);
  EXPECT_EQ(Dispatch({"tray", "--no-such-flag"}, kPlain).err,
            std::string("error: flag provided but not defined: --no-such-flag\n") + kTrayUsage);
  EXPECT_EQ(Dispatch({"bench", "--no-such-flag"}, kPlain).err, kBenchUsage);
  EXPECT_EQ(Dispatch({"service", "--no-such-flag"}, kPlain).err, "unknown service command \"--no-such-flag\"\n");
}

TEST(CmdDispatch, SetupNamedFileInstallsItself) {
  const FakeEntry setup("C:\\Users\\an\\Downloads\\DuraraRAV-Setup-1.0.0.exe");
  // From a setup-named file "-h" belongs to the install parser, so the result is 2 with the
  // install usage, not 0 with the general one.
  Outcome help = Dispatch({"-h"}, setup);
  EXPECT_EQ(help.code, 2);
  EXPECT_TRUE(help.err.starts_with("usage: orvane-ups install [flags]\n")) << help.err;

  // The stray word makes the parser refuse the line, which keeps installCommand from running in
  // the test.
  Outcome extra = Dispatch({"/S", "extra"}, setup);
  EXPECT_EQ(extra.code, 2);
  EXPECT_EQ(extra.err, "unexpected \"extra\"\n");

  // A command word is obeyed as usual.
  Outcome status = Dispatch({"status", "--no-such-flag"}, setup);
  EXPECT_EQ(status.code, 2);
  EXPECT_NE(status.err.find("usage: orvane-ups status [flags]"), std::string::npos);
  EXPECT_EQ(Dispatch({"version"}, setup).out, "orvane-ups 1.0.0\n");
}

TEST(CmdDispatch, DoubleClickedSetupAsksFirstAndNoEndsQuietly) {
  // The answer has to be no: a yes would go on to cmdInstall with an empty list.
  const FakeEntry clicked("/home/an/DuraraRAV-setup", /*owns=*/true, /*yes=*/false);
  Outcome r = Dispatch({}, clicked);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(clicked.asked.size(), 1u);
  EXPECT_EQ(clicked.asked[0], kSetupQuestion);

  // With arguments nothing is asked.
  const FakeEntry clicked2("/home/an/DuraraRAV-setup", true, false);
  // Code 2 shows that the install parser was reached without the question, since a refused
  // question would have given 0.
  EXPECT_EQ(Dispatch({"-h"}, clicked2).code, 2);
  EXPECT_TRUE(clicked2.asked.empty());
}

TEST(CmdDispatch, UnknownOwnPathSkipsTheSetupRule) {
  const FakeEntry unknown("");
  Outcome r = Dispatch({"/S"}, unknown);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("unknown command \"/S\"\n\n")) << r.err;
}

// Calls setupRun alone, so command lines that would really install, such as "/S --update", can be
// listed here.
TEST(CmdSetupRule, NameAndFirstArgument) {
  struct Case {
    const char* path;
    Args args;
    bool setup;
  };
  const Case cases[] = {
      {"C:\\Downloads\\DuraraRAV-Setup-1.0.0.exe", {}, true},
      {"/tmp/SETUP", {"/S", "--update"}, true},
      {"/tmp/orvane-setup", {"-h"}, true},
      {"/tmp/orvane-setup", {"--dry-run"}, true},
      {"/tmp/orvane-setup", {"status"}, false},
      {"/tmp/orvane-setup", {""}, false},
      {"/tmp/orvane-ups", {}, false},
      {"/opt/setup/orvane-ups", {}, false},          // a folder's name does not count
      {"C:\\setup\\orvane-ups.exe", {"-h"}, false},  // nor on Windows
      {"orvane-upssetup", {}, true},                 // no folder at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(setupRun(c.path, c.args), c.setup);
  }
}

TEST(CmdUsageText, LayoutOfTheGeneralUsage) {
  const std::string u = usageText();
  EXPECT_TRUE(u.starts_with("orvane-ups 1.0.0\n\nusage: orvane-ups <command> [flags]\n\ncommands:\n"));
  EXPECT_TRUE(u.ends_with("\n"));
  EXPECT_EQ(u.find('\t'), std::string::npos);
  // One entry per command, in the documented order, with the word in a
  // column ten characters wide.
  size_t last = 0;
  // This list is kept apart from kCommands, so a new command must be added here too before its
  // usage entry is checked.
  for (const char* w : {"run", "install", "uninstall", "service", "hook", "tray", "events", "status", "beeper", "watch",
                        "probe", "bench", "version"}) {
    std::string word = w;
    // The line feed and two spaces anchor the word, so "install" cannot match inside "uninstall".
    // The padding fills ten columns: "run" gets seven spaces, "uninstall" one. A word longer than
    // ten would wrap the unsigned subtraction.
    std::string entry = "\n  " + word + std::string(10 - word.size(), ' ');
    size_t at = u.find(entry);
    ASSERT_NE(at, std::string::npos) << word;
    // Starting from 0 works for the first word too, because the version line stands before it.
    EXPECT_GT(at, last) << word;
    last = at;
  }
  // Further lines of an entry start at that column.
  std::istringstream lines(u);
  std::string line;
  bool in_commands = false;
  while (std::getline(lines, line)) {
    if (line == "commands:") {
      in_commands = true;
      continue;
    }
    // The blank line after the last entry closes the section, so the closing paragraph is not held
    // to the column rule.
    if (line.empty()) in_commands = false;
    if (in_commands) {
      EXPECT_TRUE(line.starts_with("  ")) << line;
      // A character at index 2 begins a new entry; otherwise the line must open with twelve
      // spaces, the indent of two plus the column of ten.
      EXPECT_TRUE(line[2] != ' ' || line.starts_with(std::string(12, ' '))) << line;
      // Text must start exactly at index 12, so deeper indentation fails as well. In "  uninstall
      // removes" the word ends at index 10, one space follows, and the "r" stands at 12.
      EXPECT_NE(line[12], ' ') << line;
    }
  }
}

}  // namespace
}  // namespace orvane::cmd
