/*
 * Checks the flag parser through its public methods, mainly on one set of four flags, one of each
 * kind. Define ties that set to a fresh Values for each test or table row, so nothing carries over
 * between cases. Two tables hold the command lines: accepted ones are compared by values, leftover
 * arguments and a silent error stream, refused ones by the exact message and output. The remaining
 * tests cover defaults, help, the usage listing and which flags count as given.
 */
#include "cmd/orvane-ups/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvane::cmd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One flag of each kind, as the commands define them.
struct Values {
  std::string dir;
  bool sim = false;
  // Starts at 0, not at the default of 20, so the defaults test can tell that the definition
  // itself wrote the value.
  int64_t limit = 0;
  base::Duration every{0};
};

// The returned set holds pointers into v, so v must stay in place for as long as the set is
// parsed; the tests declare it first.
FlagSet Define(Values& v) {
  FlagSet fs("test");
  fs.String("dir", &v.dir, "/data", "folder");
  fs.Bool("sim", &v.sim, false, "simulator");
  fs.Int("limit", &v.limit, 20, "how many");
  fs.Duration("every", &v.every, seconds(2), "interval");
  return fs;
}

// An empty command line is a success, and the values checked are those the definitions stored.
TEST(CmdFlagSet, DefaultsHoldWithoutFlags) {
  Values v;
  FlagSet fs = Define(v);
  std::ostringstream err;
  ASSERT_EQ(fs.Parse({}, err), FlagSet::Outcome::Ok);
  EXPECT_EQ(v.dir, "/data");
  EXPECT_FALSE(v.sim);
  EXPECT_EQ(v.limit, 20);
  EXPECT_EQ(v.every, seconds(2));
  EXPECT_TRUE(fs.Rest().empty());
  EXPECT_EQ(err.str(), "");
}

// The members default to what Define sets, so a row names only what changes. Rows are filled by
// position: one that expects leftover arguments must spell out the four values before them.
struct GoodCase {
  const char* name;
  Args args;
  std::string dir = "/data";
  bool sim = false;
  int64_t limit = 20;
  base::Duration every = seconds(2);
  Args rest = {};
};

TEST(CmdFlagSet, AcceptedCommandLines) {
  // For example, "-sim -- -limit 5" sets sim, drops the "--" and leaves "-limit" and "5" unread,
  // so limit stays at 20.
  const GoodCase cases[] = {
      {"single dash, value next", {"-dir", "/x"}, "/x"},
      {"double dash, value next", {"--dir", "/x"}, "/x"},
      {"value after =", {"--dir=/x"}, "/x"},
      {"= inside the value", {"-dir=a=b"}, "a=b"},
      {"empty text after =", {"-dir="}, ""},
      {"a value that looks like a flag is still the value", {"-dir", "-sim"}, "-sim"},
      {"boolean alone", {"-sim"}, "/data", true},
      {"boolean =false", {"--sim=false"}, "/data", false},
      {"boolean =true", {"--sim=true"}, "/data", true},
      {"boolean =0 and =1 as Go spells them", {"-sim=1"}, "/data", true},
      {"boolean never takes the next argument", {"-sim", "false"}, "/data", true, 20, seconds(2), {"false"}},
      {"negative integer", {"-limit", "-5"}, "/data", false, -5},
      {"integer with plus sign", {"-limit=+7"}, "/data", false, 7},
      {"leading zeros are decimal", {"-limit", "010"}, "/data", false, 10},
      {"largest integer", {"-limit", "9223372036854775807"}, "/data", false, INT64_MAX},
      {"duration with several units", {"-every", "1m30s"}, "/data", false, 20, seconds(90)},
      {"duration in milliseconds", {"--every=700ms"}, "/data", false, 20, milliseconds(700)},
      {"negative duration", {"-every", "-1ns"}, "/data", false, 20, base::Duration(-1)},
      {"zero duration without unit", {"-every", "0"}, "/data", false, 20, base::Duration(0)},
      {"last of a repeated flag wins", {"-limit", "1", "-limit", "2"}, "/data", false, 2},
      {"stops at the first non-flag",
       {"-sim", "extra", "-limit", "5"},
       "/data",
       true,
       20,
       seconds(2),
       {"extra", "-limit", "5"}},
      {"a lone dash is an argument", {"-", "-sim"}, "/data", false, 20, seconds(2), {"-", "-sim"}},
      {"-- ends the flags and is dropped",
       {"-sim", "--", "-limit", "5"},
       "/data",
       true,
       20,
       seconds(2),
       {"-limit", "5"}},
      {"-- at the end", {"-limit", "3", "--"}, "/data", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Values v;
    FlagSet fs = Define(v);
    std::ostringstream err;
    // A failed ASSERT ends the whole test, so later rows do not run; the parser's own output is
    // added to explain why.
    ASSERT_EQ(fs.Parse(c.args, err), FlagSet::Outcome::Ok) << err.str();
    EXPECT_EQ(v.dir, c.dir);
    EXPECT_EQ(v.sim, c.sim);
    EXPECT_EQ(v.limit, c.limit);
    EXPECT_EQ(v.every, c.every);
    EXPECT_EQ(fs.Rest(), c.rest);
    EXPECT_EQ(err.str(), "");
  }
}

// The message is the text without the "error: " that the stream carries in front of it.
struct BadCase {
  const char* name;
  Args args;
  std::string message;
};

TEST(CmdFlagSet, RefusedCommandLinesPrintTheMessageAndTheUsage) {
  // An unknown flag is repeated with the dashes typed, while a missing or bad value names its flag
  // with one dash: "--limit x" is reported for "-limit". The reasons for durations are the text of
  // base::ParseDuration passed through. The out-of-range row is one above the largest int64_t.
  const BadCase cases[] = {
      {"unknown flag", {"-bogus"}, "flag provided but not defined: -bogus"},
      {"unknown flag with two dashes and a value", {"--bogus=1"}, "flag provided but not defined: --bogus"},
      {"names match exactly", {"-Sim"}, "flag provided but not defined: -Sim"},
      {"no abbreviations", {"-lim", "5"}, "flag provided but not defined: -lim"},
      {"missing value", {"-dir"}, "flag needs a value: -dir"},
      {"missing value after other flags", {"-sim", "--limit"}, "flag needs a value: -limit"},
      {"integer that is a word", {"--limit", "x"}, "invalid value \"x\" for flag -limit: not a whole number"},
      {"empty integer", {"-limit="}, "invalid value \"\" for flag -limit: not a whole number"},
      {"hexadecimal integer", {"-limit", "0x10"}, "invalid value \"0x10\" for flag -limit: not a whole number"},
      {"fractional integer", {"-limit", "2.5"}, "invalid value \"2.5\" for flag -limit: not a whole number"},
      {"two signs", {"-limit", "+-5"}, "invalid value \"+-5\" for flag -limit: not a whole number"},
      {"integer out of range",
       {"-limit", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -limit: out of range"},
      {"duration without unit",
       {"--every", "5"},
       "invalid value \"5\" for flag -every: time: missing unit in duration \"5\""},
      {"duration with unknown unit",
       {"-every", "5d"},
       "invalid value \"5d\" for flag -every: time: unknown unit \"d\" in duration \"5d\""},
      {"boolean with a bad value", {"-sim=yes"}, "invalid value \"yes\" for flag -sim: not true or false"},
      {"three dashes", {"---sim"}, "bad flag syntax: ---sim"},
      {"name missing before =", {"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Values v;
    FlagSet fs = Define(v);
    std::ostringstream err;
    ASSERT_EQ(fs.Parse(c.args, err), FlagSet::Outcome::Error);
    EXPECT_EQ(fs.Message(), c.message);
    // Usage can be called again after the failure because it prints the stored default texts, not
    // the current values of the targets.
    EXPECT_EQ(err.str(), "error: " + c.message + "\n" + fs.Usage());
  }
}

// "-help=1" counts as well, because the value is split off before the name is compared.
TEST(CmdFlagSet, HelpRequestPrintsOnlyTheUsage) {
  for (const char* arg : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(arg);
    Values v;
    FlagSet fs = Define(v);
    std::ostringstream err;
    EXPECT_EQ(fs.Parse({"-sim", arg, "-limit", "1"}, err), FlagSet::Outcome::Help);
    EXPECT_EQ(err.str(), fs.Usage());
    // Still the default: Parse returns at the help request, before it reaches "-limit 1".
    EXPECT_EQ(v.limit, 20);  // nothing after the request is read
  }
}

// Define registers dir, sim, limit and every in that order, yet the listing must come out sorted.
// The text default is shown in quotes and the duration in its short form, 2s.
TEST(CmdFlagSet, UsageListsEveryFlagByNameWithTypeDefaultAndHelp) {
  Values v;
  FlagSet fs = Define(v);
  EXPECT_EQ(fs.Usage(),
            "usage: orvane-ups test [flags]\n"
            "\n"
            "flags:\n"
            "  -dir text (default \"/data\")\n"
            "        folder\n"
            "  -every duration (default 2s)\n"
            "        interval\n"
            "  -limit integer (default 20)\n"
            "        how many\n"
            "  -sim boolean (default false)\n"
            "        simulator\n");
}

// One name is the beginning of another here: "sim" must come before "sim-model", whatever the
// order of definition.
TEST(CmdFlagSet, UsageSortsByName) {
  // Left without values, since each definition stores its default before anything reads them.
  bool a, b, c;
  FlagSet fs("x");
  fs.Bool("sim-model", &a, false, "");
  fs.Bool("as-remote", &b, false, "");
  fs.Bool("sim", &c, false, "");
  std::string u = fs.Usage();
  // The space after "-sim" keeps the search from stopping at "-sim-model".
  size_t as = u.find("-as-remote"), sim = u.find("-sim "), model = u.find("-sim-model");
  EXPECT_LT(as, sim);
  EXPECT_LT(sim, model);
}

// Given records that a name was written and does not compare values, so "-limit 20" counts
// although 20 is the default.
TEST(CmdFlagSet, GivenCountsFlagsWrittenWithTheirDefault) {
  Values v;
  FlagSet fs = Define(v);
  std::ostringstream err;
  ASSERT_EQ(fs.Parse({"-limit", "20", "-sim=false"}, err), FlagSet::Outcome::Ok);
  EXPECT_TRUE(fs.Given("limit"));
  EXPECT_TRUE(fs.Given("sim"));
  EXPECT_FALSE(fs.Given("dir"));
  EXPECT_FALSE(fs.Given("every"));
}

TEST(CmdFlagSet, OwnUsageReplacesTheListing) {
  Values v;
  FlagSet fs = Define(v);
  // Only the usage is replaced: Parse still prints the error line itself, and a help request
  // prints the replacement alone.
  fs.SetUsage([](std::ostream& e) { e << "own usage\n"; });
  std::ostringstream err;
  ASSERT_EQ(fs.Parse({"-x"}, err), FlagSet::Outcome::Error);
  EXPECT_EQ(err.str(), "error: flag provided but not defined: -x\nown usage\n");
  std::ostringstream help;
  // The same set is parsed a second time, with a stream of its own so that the two outputs stay
  // apart.
  ASSERT_EQ(fs.Parse({"-h"}, help), FlagSet::Outcome::Help);
  EXPECT_EQ(help.str(), "own usage\n");
}

}  // namespace
}  // namespace orvane::cmd
