// The technician commands: bench's requests, confirmation, countdown, send,
// cancel and watching over a scripted link; hook's show, set and clear in a
// settings folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/fakes_test.h"
#include "cmd/orvane-ups/technician.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeAgent;
using ::testing::HasSubstr;
using testing::Process;
using testing::ScriptedLink;
using testing::SeenRequest;
using testing::StepClock;
using testing::TempDir;

// Drives benchWith, benchLine and hookWith with fake parts and checks their exact output, exit
// codes and side effects. For bench, a ScriptedLink answers by request index and records what was
// asked, and a StepClock records the waits, so minutes of watching take no real time. The Bench
// struct ties both into a Toolbox and keeps the results of one run. The hook tests work on a real
// file in a temporary folder instead.
constexpr const char* kQ1 = "(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r";
constexpr const char* kLine =
    "in 230.0 V  out 229.0 V  load  25 %  batt 2.25 V  on-battery=off shutdown-active=off test=off low=off\n";

// One run of the bench command. Set the link's script first, call Run, then read code, out, err,
// opens and the link's record. The code starts at -1, which no test expects, so a run that did not
// happen cannot pass for a success.
struct Bench {
  StepClock clock;
  std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
  int opens = 0;
  int code = -1;
  std::string out, err;

  void Run(benchOptions o) {
    // Starts from the real toolbox and replaces the clock and both ways to a link, so no run
    // reaches a USB device.
    Toolbox t = hostTools();
    t.Clock = &clock;
    t.OpenUSB = [this]() -> base::Result<std::shared_ptr<transport::Transport>> {
      // Both openers count here, so opens at 0 proves that neither the UPS nor the simulator was
      // touched.
      ++opens;
      return link;
    };
    t.NewSim = [this]() -> std::shared_ptr<transport::Transport> {
      ++opens;
      return link;
    };
    std::ostringstream o1, o2;
    code = benchWith(t, o, o1, o2);
    out = o1.str();
    err = o2.str();
  }
  // The orders sent, as (index, length), status reads left out.
  std::vector<std::pair<int, int64_t>> Orders() const {
    std::vector<std::pair<int, int64_t>> v;
    for (auto a : link->asked)
      if (a.first != 3) v.push_back(a);
    return v;
  }
};

// Leaves the other options at their defaults, which the first print case shows for a cut: one
// minute of delay and one of restore, S01R0001.
benchOptions Order(std::string word) {
  benchOptions o;
  o.order = std::move(word);
  o.countdown = 10s;
  return o;
}

// Pins how an order becomes an index and a length. The minutes of a test are read as two
// hexadecimal digits on top of 100: 42 gives 100 + 4 * 16 + 2 = 166, and 1 gives 101.
TEST(Bench, PrintShowsTheRequestAndSendsNothing) {
  struct Case {
    const char* name;
    benchOptions o;
    std::string out;
  } cases[] = {
      {"cut with restore", Order("cut"), "request  S01R0001 = index 0x60, wLength 5\n"},
      {"plain cut",
       [] {
         auto o = Order("cut");
         // Zero restore drops the R part of the order, which then goes out under another index.
         o.restore = 0;
         return o;
       }(),
       "request  S01 = index 0x68, wLength 102\n"},
      {"long restore",
       [] {
         auto o = Order("cut");
         o.delay = 10;
         o.restore = 9999;
         return o;
       }(),
       "request  S10R9999 = index 0xf2, wLength 2003\n"},
      {"ten-second test", Order("test10s"), "request  T = index 0x04, wLength 102\n"},
      {"minutes test", Order("test"), "request  T01 = index 0x06, wLength 101\n"},
      {"minutes test called off",
       [] {
         auto o = Order("test");
         o.minutes = 42;
         o.cancelAfter = 20s;
         return o;
       }(),
       "request  T42 = index 0x06, wLength 166\n"
       "then     CT = index 0x0b, wLength 102, 20s after the test began\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.o.print = true;
    Bench b;
    b.Run(c.o);
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(b.out, c.out + "nothing was sent\n");
    EXPECT_EQ(b.err, "");
    // Printing must work with no UPS attached, so not even the link may be opened.
    EXPECT_EQ(b.opens, 0);
  }
}

TEST(Bench, RefusalsSendNothing) {
  TempDir dir("bench-refusals");
  // No agent is expected to answer on this port, so the refusals come from the options themselves.
  dir.WritePort(1024);
  const std::string test_hint =
      "error: this sends a real command to the UPS. Add --confirm RUN-TEST to go ahead,\n"
      "or --print to see the request, or --sim to try it on the simulator.\n";
  struct Case {
    const char* name;
    benchOptions o;
    int code;
    std::string out, err;
  } cases[] = {
      {"delay out of range",
       [] {
         auto o = Order("cut");
         o.delay = 11;
         return o;
       }(),
       2, "", "error: megatec: shutdown delay 11 out of range 1..10 minutes\n"},
      {"restore out of range",
       [] {
         auto o = Order("cut");
         o.restore = 10000;
         return o;
       }(),
       2, "", "error: megatec: restore time 10000 out of range 1..9999 minutes\n"},
      {"minutes out of range",
       [] {
         auto o = Order("test");
         o.minutes = 100;
         // Printing does not excuse a value out of range.
         o.print = true;
         return o;
       }(),
       2, "", "error: megatec: test minutes 100 out of range 1..99\n"},
      {"no confirmation", Order("test10s"), 2, "request  T = index 0x04, wLength 102\n", test_hint},
      {"the word in lower case",
       [] {
         auto o = Order("test10s");
         o.confirm = "run-test";
         return o;
       }(),
       2, "request  T = index 0x04, wLength 102\n", test_hint},
      {"the other order's word",
       [] {
         auto o = Order("cut");
         // Each order has its own word, so a command line kept from a test cannot cut the power.
         o.confirm = "RUN-TEST";
         return o;
       }(),
       2, "request  S01R0001 = index 0x60, wLength 5\n",
       "error: this sends a real command to the UPS. Add --confirm CUT-POWER to go ahead,\n"
       "or --print to see the request, or --sim to try it on the simulator.\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.o.dir = dir.path();
    Bench b;
    b.Run(c.o);
    EXPECT_EQ(b.code, c.code);
    EXPECT_EQ(b.out, c.out);
    EXPECT_EQ(b.err, c.err);
    EXPECT_EQ(b.opens, 0);
  }
}

TEST(Bench, ARunningAgentKeepsTheLinkUnlessSimulated) {
  TempDir dir("bench-agent");
  // The agent reports no reading (ups is null) and still counts as the owner of the link.
  FakeAgent agent([](const SeenRequest&) {
    return Answer{200, R"({"link":"ok","ups":null,"agent":{"version":"1.0.0"}})"};
  });
  dir.WritePort(agent.Port());
  benchOptions o = Order("test10s");
  // The word is right here, so the refusal can come from the agent alone.
  o.confirm = "RUN-TEST";
  o.dir = dir.path();
  Bench b;
  b.Run(o);
  EXPECT_EQ(b.code, 1);
  EXPECT_THAT(b.err, HasSubstr("error: the Orvane UPS agent is running and owns the UPS connection.\n"));
  EXPECT_EQ(b.opens, 0);

  // The simulator needs neither the word nor the agent's leave, nor a countdown.
  size_t asked = agent.Seen().size();
  o.confirm.clear();
  o.sim = true;
  o.watch = 0s;
  Bench sim;
  // Index 3 is the status read and 4 the ten-second test; the empty reply is taken as a sent
  // order.
  sim.link->script = {{3, {kQ1}}, {4, {""}}};
  sim.Run(o);
  EXPECT_EQ(sim.code, 0) << sim.err;
  // An unchanged count of requests shows that the simulated run did not even ask the agent.
  EXPECT_EQ(agent.Seen().size(), asked);
  EXPECT_EQ(sim.Orders(), (std::vector<std::pair<int, int64_t>>{{4, 102}}));
  EXPECT_TRUE(sim.clock.Waits().empty()) << "no countdown and no watching";
}

TEST(Bench, ARealSendCountsDownThenWatches) {
  // The line about the sending carries a local time of day, so the zone must be fixed for the text
  // to match on every machine.
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  TempDir dir("bench-send");
  dir.WritePort(1024);
  benchOptions o = Order("cut");
  o.confirm = "CUT-POWER";
  o.restore = 0;
  o.watch = 5s;
  o.dir = dir.path();
  Bench b;
  // One scripted status serves all four reads of this run, the one before the order and the three
  // after it.
  b.link->script = {{3, {kQ1}}, {0x68, {"!short"}}};  // an answer that did not fit counts as sent
  b.Run(o);
  EXPECT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.out, std::string("request  S01 = index 0x68, wLength 102\n") + "before   " + kLine +
                       "\nThe UPS will CUT POWER to everything plugged into it 1 minute(s) after the command.\n"
                       "This cannot be taken back. Is this computer on a wall socket?\n"
                       "Sending in 10s. Press Ctrl+C to abort.\n"
                       "sent     S01 at 15:48:17 (the chip answers \"UPS No Ack\" either way; watch the status)\n"
                       "+2s     " +
                       kLine + "+4s     " + kLine + "+6s     " + kLine);
  // The first wait is the countdown; the rest are the watching, one status every 2s. A new wait
  // starts while less than the 5s have passed: at 0s, 2s and 4s, so the last line comes at 6s,
  // past the limit.
  EXPECT_EQ(b.clock.Waits(), (std::vector<base::Duration>{10s, 2s, 2s, 2s}));
  EXPECT_EQ(b.Orders(), (std::vector<std::pair<int, int64_t>>{{0x68, 102}}));
  EXPECT_EQ(b.link->closed, 1);
}

// Checks how long the watching lasts and when the cancel goes out. A watch of -1ns stands for no
// length given: it is then the cancel time plus 30s, or without a cancel the test's minutes plus
// 30s. With a line every 2s, 20s + 30s gives 25 lines, 3s + 30s gives 17 (the last at 34s), and
// 60s + 30s gives 45.
TEST(Bench, TheCancelOfATest) {
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  struct Case {
    const char* name;
    int64_t minutes;
    base::Duration cancelAfter, watch;
    size_t lines;  // status lines after the send
    bool cancelSent;
  } cases[] = {
      {"called off on time", 1, 20s, -1ns, 25, true},   // watching: 20s + 30s
      {"not before it is due", 1, 3s, -1ns, 17, true},  // 3s + 30s, the cancel after the second wait
      {"due after the watching ends", 5, 2min, 1min, 30, false},
      {"no cancel asked for", 1, 0s, -1ns, 45, false},  // 1 minute + 30s
      {"no watching", 1, 0s, 0s, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    benchOptions o = Order("test");
    o.sim = true;
    o.minutes = c.minutes;
    o.cancelAfter = c.cancelAfter;
    o.watch = c.watch;
    Bench b;
    b.link->script = {{3, {kQ1}}, {6, {""}}, {11, {""}}};
    b.Run(o);
    EXPECT_EQ(b.code, 0) << b.err;
    size_t lines = 0, cts = 0;
    std::istringstream in(b.out);
    for (std::string line; std::getline(in, line);) {
      // Status lines after the send begin with the elapsed time; the line before the order and the
      // one about the cancel do not, so they stay out of the count.
      lines += line.starts_with("+");
      cts += line.starts_with("sent     CT at ");
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(cts, c.cancelSent ? 1u : 0u);
    // Same sum as in the printed requests: 5 minutes give length 105. The cancel is index 11,
    // printed elsewhere as 0x0b.
    std::vector<std::pair<int, int64_t>> want{{6, 100 + (c.minutes / 10) * 16 + c.minutes % 10}};
    if (c.cancelSent) want.push_back({11, 102});
    EXPECT_EQ(b.Orders(), want);
  }
}

// A request that fails outright ends the run with 1, unlike an answer that merely did not fit. The
// link must be closed on these ways out too.
TEST(Bench, FailedSendsEndTheRun) {
  struct Case {
    const char* name;
    std::string order;
    std::map<int, std::deque<std::string>> script;
    std::string err;
  } cases[] = {
      {"the order",
       "test10s",
       {{3, {kQ1}}, {4, {"!transport: the request did not finish in time"}}},
       "error: the command could not be sent: transport: the request did not finish in time\n"},
      {"the cancel",
       "test",
       {{3, {kQ1}}, {6, {""}}, {11, {"!transport: the request did not finish in time"}}},
       "error: the cancel could not be sent: transport: the request did not finish in time\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    benchOptions o = Order(c.order);
    o.sim = true;
    // Due at the first 2s step, so the failing cancel is reached quickly. It plays no part in the
    // first case, which ends at the order itself.
    o.cancelAfter = 2s;
    Bench b;
    b.link->script = c.script;
    b.Run(o);
    EXPECT_EQ(b.code, 1);
    EXPECT_EQ(b.err, c.err);
    EXPECT_EQ(b.link->closed, 1);
  }
}

TEST(Bench, AnInterruptedCountdownSendsNothing) {
  TempDir dir("bench-interrupt");
  dir.WritePort(1024);
  benchOptions o = Order("test10s");
  o.confirm = "RUN-TEST";
  o.dir = dir.path();
  // Built by hand because Bench::Run gives its toolbox no context to cancel.
  StepClock clock;
  auto link = std::make_shared<ScriptedLink>();
  link->script = {{3, {kQ1}}};
  Toolbox t = hostTools();
  t.Clock = &clock;
  t.OpenUSB = [&]() -> base::Result<std::shared_ptr<transport::Transport>> { return link; };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  t.Ctx = ctx;
  // Cancelled before the run begins. The status is still read and the warning printed, but the
  // countdown's wait ends at once and the order is not sent.
  cancel();
  std::ostringstream out, err;
  EXPECT_EQ(benchWith(t, o, out, err), 1);
  EXPECT_TRUE(out.str().ends_with("Sending in 10s. Press Ctrl+C to abort.\nnothing was sent\n")) << out.str();
  for (auto a : link->asked) EXPECT_EQ(a.first, 3) << "only the status was read";
  EXPECT_EQ(link->closed, 1);
}

// Fields the UPS fills with dashes come out as "--", each on its own, while a reply of zeros
// throughout is named as an empty reading instead of being shown as 0 V. A failed read takes the
// place of the line and does not end anything.
TEST(BenchLine, FiguresFlagsAndEmptyReadings) {
  struct Case {
    std::string reply;
    std::string line;
  } cases[] = {
      {kQ1, kLine},
      {"(---.- 230.0 229.0 --- 50.0 1.90 30.0 11000110\r",
       "in    -- V  out 229.0 V  load  -- %  batt 1.90 V  on-battery=on shutdown-active=on test=on low=on\n"},
      {"(230.0 230.0 --- 025 50.0 --.- 30.0 00000000\r",
       "in 230.0 V  out    -- V  load  25 %  batt -- V  on-battery=off shutdown-active=off test=off low=off\n"},
      {"(000.0 000.0 000.0 000 00.0 0.00 00.0 00000000\r",
       "empty reading (the chip is warming up, or the UPS switched itself off)\n"},
      {"!stalled", "error: stalled\n"},
  };
  for (const Case& c : cases) {
    StepClock clock;
    auto link = std::make_shared<ScriptedLink>();
    link->script = {{3, {c.reply}}};
    ups::Client client(link);
    Toolbox t = hostTools();
    t.Clock = &clock;
    std::ostringstream out;
    benchLine(out, t, client, std::nullopt);
    EXPECT_EQ(out.str(), c.line);
    std::ostringstream timed;
    // 1.5s after the send is shown as +2s. The same scripted reply answers this second read.
    benchLine(timed, t, client, clock.Now().Add(-1500ms));
    EXPECT_EQ(timed.str(), "+2s     " + c.line) << "rounded to a whole second, padded to six";
  }
}

// The cases are one sequence on one folder: each starts from the file the case before it left, so
// their order matters and none can be moved or run alone.
TEST(Hook, ShowSetAndClear) {
  TempDir dir("hook");
  auto run = [&](hookOptions o, bool elevated) {
    o.dir = dir.path();
    std::ostringstream out, err;
    int code = hookWith(o, elevated, out, err);
    return std::tuple(code, out.str(), err.str());
  };
  const std::string none = "no program runs before a shutdown\n";
  const std::string note =
      "note: this console is not elevated. An installed service will ignore this file, because an account without "
      "administrator rights may write it.\n";
  // An empty string still counts as a wish to set, which is why the empty command is refused,
  // while options without a set just show what is there.
  auto set = [](std::string command, int64_t timeout) {
    hookOptions o;
    o.set = std::move(command);
    o.timeout = timeout;
    return o;
  };
  hookOptions clear;
  clear.clear = true;
  struct Case {
    const char* name;
    hookOptions o;
    bool elevated;
    int code;
    std::string out, err;
  } cases[] = {
      {"nothing set", {}, true, 0, none, ""},
      {"set", set("  net stop db  ", 45), true, 0, "before a shutdown: net stop db\ntime limit:        45 s\n", ""},
      {"shown again", {}, false, 0, "before a shutdown: net stop db\ntime limit:        45 s\n", ""},
      {"set without administrator rights", set("sync", 30), false, 0,
       "before a shutdown: sync\ntime limit:        30 s\n" + note, ""},
      {"an empty command", set("", 30), true, 1, "",
       "error: hook: the command is empty, too long, or spans several lines\n"},
      {"two lines", set("a\nb", 30), true, 1, "",
       "error: hook: the command is empty, too long, or spans several lines\n"},
      {"still the last good one", {}, true, 0, "before a shutdown: sync\ntime limit:        30 s\n", ""},
      {"clear", clear, true, 0, none, ""},
      {"clear again", clear, true, 0, none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [code, out, err] = run(c.o, c.elevated);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
#ifndef _WIN32
  // A file anybody may change is reported, not shown. (On Windows the
  // access list says so; its checks have tests of their own.)
  ASSERT_EQ(std::get<0>(run(set("sync", 30), true)), 0);
  ::chmod((dir.path() + "/hook.json").c_str(), 0666);
  // Elevation does not help here: the refusal depends on who may write the file, not on who reads
  // it.
  auto [code, out, err] = run({}, true);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.starts_with("error: hook: the file can be changed by somebody who is not an administrator")) << err;
#endif
}

}  // namespace
}  // namespace orvane::cmd
