/*
 * These tests pin down how the command line of each command turns into an options object, and what
 * is printed when it does not. Each parser takes the arguments and an error stream, and hands back
 * either the options or nothing, so the tests read both the result and the stream's text. Many of
 * them walk a table of argument lists with the expected outcome. Error and usage texts are often
 * compared whole, so rewording one in the parsers means changing it here too.
 */
#include "cmd/orvane-ups/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "internal/base/format.h"
#include "internal/install/plan.h"

namespace orvane::cmd {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(CmdParseRun, DefaultsAreTheDocumentedOnes) {
  std::ostringstream err;
  auto o = parseRun({}, err);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->dir, DefaultDir());
  EXPECT_EQ(o->simModel, "KO1000S");
  // Zero is a value the owner may give for both timers, as the next test does, so "not given"
  // needs a number outside that range.
  EXPECT_EQ(o->onBattery, -1);
  EXPECT_EQ(o->grace, -1);
  // runAgent sets a timeout only for a duration above zero, so this default lets a run go on until
  // it is cancelled.
  EXPECT_EQ(o->duration, base::Duration(0));
  EXPECT_FALSE(o->sim || o->dryRun || o->asRemote || o->noAct || o->mailPlain);
  // Empty is what runAgent reads as "not asked for": an empty webDir selects the built-in pages,
  // and an empty relayURL means no relay client is made.
  EXPECT_TRUE(o->listen.empty() && o->webDir.empty() && o->relayURL.empty() && o->updateKey.empty());
}

// Values are given in both forms, as a separate word and joined with "=" (--sim-restore=2m), and
// nearly every one differs from the others, so a flag wired to the wrong member shows up.
TEST(CmdParseRun, EveryFlagReachesItsMember) {
  std::ostringstream err;
  auto o = parseRun({"--dir",
                     "/d",
                     "--sim",
                     "--sim-outage",
                     "30s",
                     "--sim-restore=2m",
                     "--sim-model",
                     "kl650",
                     "--dry-run",
                     "--on-battery",
                     "0",
                     "--grace",
                     "0",
                     "--for",
                     "1m",
                     "--listen",
                     "127.0.0.1:8770",
                     "--as-remote",
                     "--web",
                     "/w",
                     "--no-act",
                     "--zalo-api",
                     "http://127.0.0.1:8791",
                     "--telegram-api",
                     "http://127.0.0.1:8792",
                     "--mail-plain",
                     "--relay-url",
                     "http://localhost:8790",
                     "--update-url",
                     "http://127.0.0.1:8793",
                     "--update-key",
                     "a2V5"},
                    err);
  ASSERT_TRUE(o) << err.str();
  EXPECT_EQ(o->dir, "/d");
  EXPECT_TRUE(o->sim);
  EXPECT_EQ(o->simOutage, seconds(30));
  EXPECT_EQ(o->simRestore, minutes(2));
  EXPECT_EQ(o->simModel, "kl650");  // upper-cased by the command, not the parser
  EXPECT_TRUE(o->dryRun);
  EXPECT_EQ(o->onBattery, 0);
  EXPECT_EQ(o->grace, 0);
  EXPECT_EQ(o->duration, minutes(1));
  EXPECT_EQ(o->listen, "127.0.0.1:8770");
  EXPECT_TRUE(o->asRemote);
  EXPECT_EQ(o->webDir, "/w");
  EXPECT_TRUE(o->noAct);
  EXPECT_EQ(o->zaloAPI, "http://127.0.0.1:8791");
  EXPECT_EQ(o->telegramAPI, "http://127.0.0.1:8792");
  EXPECT_TRUE(o->mailPlain);
  EXPECT_EQ(o->relayURL, "http://localhost:8790");
  EXPECT_EQ(o->updateURL, "http://127.0.0.1:8793");
  EXPECT_EQ(o->updateKey, "a2V5");
}

// A word where a flag was meant ends the flags: the run refuses what is left
// rather than start on the UPS without the --sim or --dry-run behind it.
TEST(CmdParseRun, AnArgumentLeftAfterTheFlagsIsRefused) {
  struct Case {
    Args args;
    std::string err;  // empty: accepted
  };
  // A lone "--" ends the flags and is itself consumed, so in the third row "--dry-run" is the
  // leftover, while a lone "-" is a leftover in its own right. In the last row "extra" is accepted
  // because it is the value of --dir. Only the first leftover is named.
  const Case cases[] = {
      {{"extra", "--dry-run", "--sim"}, "unexpected \"extra\"\n"},
      {{"--sim", "--for", "1m", "extra"}, "unexpected \"extra\"\n"},
      {{"--sim", "--", "--dry-run"}, "unexpected \"--dry-run\"\n"},
      {{"--dry-run", "-", "--sim"}, "unexpected \"-\"\n"},
      {{"--sim", "--"}, ""},
      {{"--sim=false", "--dir", "extra"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::ostringstream err;
    auto o = parseRun(c.args, err);
    EXPECT_EQ(o.has_value(), c.err.empty());
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(CmdParseTools, DefaultsAndFlagErrors) {
  std::ostringstream err;
  auto w = parseWatch({}, err);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->every, seconds(2));
  EXPECT_EQ(w->count, 0);
  // Zero is the lowest limit accepted; the table below has -3 refused.
  auto e = parseEvents({"--limit", "0"}, err);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->limit, 0);
  EXPECT_EQ(parseEvents({}, err)->limit, 20);
  // The three parses above share this stream, so one check shows that none of them printed
  // anything.
  EXPECT_EQ(err.str(), "");

  struct Bad {
    const char* name;
    // The parsers return different options types, so each row wraps its own in a lambda that
    // reduces the result to whether there was one.
    std::function<bool(const Args&, std::ostream&)> parse;
    Args args;
  };
  const Bad bad[] = {
      {"watch --every without unit", [](auto& a, auto& e) { return parseWatch(a, e).has_value(); }, {"--every", "5"}},
      {"events --limit word", [](auto& a, auto& e) { return parseEvents(a, e).has_value(); }, {"--limit", "x"}},
      {"events --limit below 0", [](auto& a, auto& e) { return parseEvents(a, e).has_value(); }, {"--limit=-3"}},
      {"status knows no --count", [](auto& a, auto& e) { return parseStatus(a, e).has_value(); }, {"--count", "1"}},
      {"probe has no simulator", [](auto& a, auto& e) { return parseProbe(a, e).has_value(); }, {"--sim"}},
      {"beeper knows no --json", [](auto& a, auto& e) { return parseBeeper(a, e).has_value(); }, {"--json"}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    std::ostringstream berr;
    EXPECT_FALSE(b.parse(b.args, berr));
    EXPECT_TRUE(berr.str().starts_with("error: ")) << berr.str();
    EXPECT_NE(berr.str().find("\nusage: orvane-ups "), std::string::npos);
  }
}

// Unlike run, status does not refuse a leftover word. Flags before it still count and flags after
// it are dropped: --json is set, --sim is not.
TEST(CmdParseTools, StrayArgumentsAreIgnoredWhereTheyMayBe) {
  std::ostringstream err;
  auto s = parseStatus({"--json", "extra", "--sim"}, err);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->json);
  EXPECT_FALSE(s->sim);  // parsing stopped at "extra"
}

struct HookCase {
  const char* name;
  Args args;
  bool ok;
  std::string err;  // exact error output when refused
};

TEST(CmdParseHook, MisusesPrintTheHookUsage) {
  // Held as a std::string so that the unknown-flag row can join its error line in front with +.
  const std::string usage = kHookUsage;
  // Two kinds of refusal are kept apart: a wrong combination or a stray word prints the usage,
  // while a timeout out of range prints only its own error line. The values 0 and 601 lie just
  // outside 1..600; the upper bound itself is accepted in the next test.
  const HookCase cases[] = {
      {"alone shows", {}, true, ""},
      {"set with timeout", {"--set", "C:\\stop.cmd", "--timeout", "45"}, true, ""},
      {"empty set is the command's to refuse", {"--set="}, true, ""},
      {"clear", {"--clear"}, true, ""},
      {"timeout without set", {"--timeout", "30"}, false, usage},
      {"set and clear", {"--set", "x", "--clear"}, false, usage},
      {"clear=false still counts as given", {"--set", "x", "--clear=false"}, false, usage},
      {"stray argument", {"extra"}, false, usage},
      {"stray argument after flags", {"--clear", "extra"}, false, usage},
      {"unknown flag", {"--bogus"}, false, "error: flag provided but not defined: --bogus\n" + usage},
      {"help", {"-h"}, false, usage},
      {"timeout zero", {"--set", "x", "--timeout", "0"}, false, "error: --timeout must be 1..600 seconds\n"},
      {"timeout above range", {"--set", "x", "--timeout", "601"}, false, "error: --timeout must be 1..600 seconds\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    auto o = parseHook(c.args, err);
    EXPECT_EQ(o.has_value(), c.ok);
    EXPECT_EQ(err.str(), c.err);
  }
}

TEST(CmdParseHook, SetIsKeptEvenWhenEmpty) {
  std::ostringstream err;
  auto o = parseHook({"--set", "", "--timeout", "600"}, err);
  ASSERT_TRUE(o);
  // The member tells "--set with an empty value" from "no --set at all". Merging the two would
  // turn a request to set an empty program into a request to show the current one.
  ASSERT_TRUE(o->set);
  EXPECT_EQ(*o->set, "");
  EXPECT_EQ(o->timeout, 600);
  auto shown = parseHook({}, err);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->set);
  EXPECT_EQ(shown->timeout, 30);
}

TEST(CmdParseBench, OrderWordComesFirst) {
  // The order must match exactly: "Cut" fails on case and "test5" on its extra character. Even -h
  // is judged as an order word here, and gets the same usage.
  for (Args args : {Args{}, Args{"--print"}, Args{"Cut"}, Args{"test5"}, Args{"-h"}}) {
    std::ostringstream err;
    EXPECT_FALSE(parseBench(args, err));
    EXPECT_EQ(err.str(), kBenchUsage);
  }
}

TEST(CmdParseBench, FlagsFollowTheOrder) {
  std::ostringstream err;
  auto o = parseBench({"test", "--minutes", "5", "--cancel-after", "2m", "--watch", "0", "--print"}, err);
  ASSERT_TRUE(o) << err.str();
  EXPECT_EQ(o->order, "test");
  EXPECT_EQ(o->minutes, 5);
  EXPECT_EQ(o->cancelAfter, minutes(2));
  // An explicit 0 must stay distinct from the -1 that stands for "not given" below.
  EXPECT_EQ(o->watch, base::Duration(0));
  EXPECT_TRUE(o->print);

  auto d = parseBench({"cut"}, err);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->delay, 1);
  EXPECT_EQ(d->restore, 1);
  EXPECT_EQ(d->watch, base::Duration(-1));  // chosen by the order later
  EXPECT_EQ(d->countdown, seconds(10));
  EXPECT_EQ(d->confirm, "");

  // A fresh stream, and a search instead of a whole comparison: what matters is that a bad flag
  // after a valid order brings up the usage of that order, "bench cut".
  std::ostringstream bad;
  EXPECT_FALSE(parseBench({"cut", "--delay", "x"}, bad));
  EXPECT_NE(bad.str().find("usage: orvane-ups bench cut [flags]\n"), std::string::npos) << bad.str();
}

TEST(CmdParseTray, StrayArgumentEndsSilently) {
  std::ostringstream err;
  // This parse must leave the stream empty, because the same stream is compared whole with the
  // tray usage after -h.
  EXPECT_FALSE(parseTray({"extra"}, err));
  EXPECT_EQ(err.str(), "");
  EXPECT_FALSE(parseTray({"-h"}, err));
  EXPECT_EQ(err.str(), kTrayUsage);
  auto o = parseTray({"--dir", "/d"}, err);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->dir, "/d");
}

TEST(CmdParseInstall, QuietSpellingsAndLeftovers) {
  struct Case {
    Args args;
    bool ok, quiet, update;
    std::string err;
  };
  // The slash spellings are matched without regard to case, and any other slash word, such as
  // "/X", is a leftover like "extra". A quote inside a leftover is escaped in the message, so a"b
  // is shown as "a\"b". In refused rows the quiet and update values are only fillers.
  const Case cases[] = {
      {{"/S", "--update"}, true, true, true, ""},
      {{"/quiet", "/s"}, true, true, false, ""},
      {{"/QUIET"}, true, true, false, ""},
      {{"--quiet=false"}, true, false, false, ""},
      {{"/S", "extra"}, false, false, false, "unexpected \"extra\"\n"},
      {{"a\"b"}, false, false, false, "unexpected \"a\\\"b\"\n"},
      {{"/X"}, false, false, false, "unexpected \"/X\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::ostringstream err;
    auto o = parseInstall(c.args, err);
    ASSERT_EQ(o.has_value(), c.ok) << err.str();
    EXPECT_EQ(err.str(), c.err);
    // A refused row has no options to look into, so it ends here once its message has been
    // compared.
    if (!o) continue;
    EXPECT_EQ(o->quiet, c.quiet);
    EXPECT_EQ(o->update, c.update);
    // The list keeps "/S" as typed, not the "--quiet" that quietArgs makes of it.
    EXPECT_EQ(o->args, c.args);  // an elevated copy gets them as given
  }
}

TEST(CmdParseInstall, FlagErrorsAndHelp) {
  std::ostringstream err;
  EXPECT_FALSE(parseInstall({"--dir", "/x"}, err));
  EXPECT_TRUE(err.str().starts_with("error: flag provided but not defined: --dir\nusage: orvane-ups install"));
  // A new stream, since err already holds the text of the refused --dir, and the help must begin
  // directly with the usage line, with no error before it.
  std::ostringstream help;
  EXPECT_FALSE(parseUninstall({"--help"}, help));
  EXPECT_TRUE(help.str().starts_with("usage: orvane-ups uninstall [flags]\n"));
  auto u = parseUninstall({"--purge", "/S"}, err);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->purge);
  EXPECT_TRUE(u->quiet);
}

// Both say how long an update waits for the new version to answer: the
// wait its step keeps.
TEST(CmdParseInstall, TheHelpTextsSayTheUpdatesRealWait) {
  std::ostringstream help;
  EXPECT_FALSE(parseInstall({"--help"}, help));
  // The expected phrase is built from install::kConfirmSeconds, so a help text with a number typed
  // in by hand fails as soon as that constant changes.
  const std::string wait = base::Format("does not answer within %d s", install::kConfirmSeconds);
  for (const std::string& text : {help.str(), usageText()}) EXPECT_NE(text.find(wait), std::string::npos) << text;
}

TEST(CmdQuietArgs, OnlyTheTwoSpellingsChange) {
  // Only a whole argument is rewritten: "/q", a bare "S" and "x/s" pass through. Each argument
  // keeps its place, so eight go in and eight come out.
  EXPECT_EQ(quietArgs({"/s", "/S", "/Quiet", "/quiet", "/q", "S", "--quiet", "x/s"}),
            (Args{"--quiet", "--quiet", "--quiet", "--quiet", "/q", "S", "--quiet", "x/s"}));
}

TEST(CmdParseService, ExactlyOneKnownWord) {
  struct Case {
    Args args;
    std::string err;
  };
  // A wrong number of words gets the usage line, while a single unknown word is named in the
  // message. Matching is case-sensitive, and -h has no special meaning here, so it is reported as
  // an unknown word.
  const Case cases[] = {
      {{}, "usage: orvane-ups service install|uninstall|status\n"},
      {{"status", "extra"}, "usage: orvane-ups service install|uninstall|status\n"},
      {{"Status"}, "unknown service command \"Status\"\n"},
      {{"-h"}, "unknown service command \"-h\"\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_FALSE(parseService(c.args, err));
    EXPECT_EQ(err.str(), c.err);
  }
  for (const char* w : {"install", "uninstall", "status"}) {
    std::ostringstream err;
    auto o = parseService({w}, err);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->word, w);
  }
}

}  // namespace
}  // namespace orvane::cmd
