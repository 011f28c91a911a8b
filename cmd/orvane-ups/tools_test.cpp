// The console tools: the snapshot printout, the agent client against a fake
// dashboard, and status, beeper, watch, probe, events and service over
// scripted links and the simulator.
#include "cmd/orvane-ups/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/fakes_test.h"
#include "internal/base/regex_test.h"
#include "internal/store/store.h"
#include "internal/transport/sim.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using ::testing::ElementsAre;
using testing::FakeAgent;
using ::testing::HasSubstr;
using testing::ScriptedLink;
using testing::SeenRequest;
using testing::StepClock;
using testing::TempDir;

// The watch test shows how this reply is read: the first value is the input (230.0 V), the third
// the output (229.0 V), then load 25 %, 50.0 Hz, 2.25 V per cell and 30.0 C. In the flags at the
// end, the last digit is the beeper, which is the sole difference from kQ1BeeperOff.
constexpr const char* kQ1 = "(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\r";  // beeper on
constexpr const char* kQ1BeeperOff = "(230.0 230.0 229.0 025 50.0 2.25 30.0 00001000\r";
// A well-formed reply with nothing in it. The tools must not show it as a reading of zero volts:
// readWithRetry counts it as a failed try, and watch prints a warming-up line for it.
constexpr const char* kQ1Blank = "(000.0 000.0 000.0 000 00.0 0.00 00.0 00000000\r";
constexpr const char* kRating = "#230.0 004 36.00 50.0\r";
constexpr const char* kInfo = "#ORVANE          KO1000S    V2.3      \r";

// The figures sit where rounding shows. 228.25 is an exact tie and prints as 228.2, and a rated
// current of 4.5 prints as 4, since ties go to the even digit; 219.96 prints as 220.0. Changing
// one of them changes the expected lines of the printout tests.
ups::Snapshot Reading() {
  ups::Snapshot s;
  // This is 2026-06-12 08:48:07 UTC, the same moment as "now" in StateJson and 15:48:07 in the
  // zone that the time-printing tests pin.
  s.Time = base::Time::FromUnix(1781254087);
  s.State = ups::State::Online;
  s.Status.InputVoltage = 228.25;
  s.Status.OutputVoltage = 219.96;
  s.Status.LoadPercent = 37;
  s.Status.Frequency = 49.96;
  s.Status.BatteryVoltage = 2.251;
  s.Status.Temperature = 31.04;
  s.Status.Flags.BeeperOn = true;
  s.Battery = {.CellVoltage = 2.251, .BankVoltage = 40.52, .Cells = 18, .ChargePercent = 96};
  s.Rating = {.Voltage = 220, .Current = 4.5, .BatteryVoltage = 36, .Frequency = 50};
  s.Info = {"ORVANE", "KO1000S", "V2.3"};
  return s;
}

// Other tests also use this as their expected text: what a tool prints from the agent's reading
// must equal what showSnapshot prints for the same snapshot.
std::string Lines(const ups::Snapshot& s, bool json = false) {
  std::ostringstream out;
  showSnapshot(out, json, s);
  return out.str();
}

TEST(ShowSnapshot, SevenLinesWithUnreportedFiguresAsDashes) {
  ups::Snapshot full = Reading();
  EXPECT_EQ(Lines(full),
            "ups      KO1000S, firmware V2.3, rated 220 V / 4 A / 36 V battery\n"
            "state    online\n"
            "input    228.2 V  50.0 Hz\n"
            "output   220.0 V  load 37 %\n"
            "battery  40.5 V (2.25 V/cell x 18)  about 96 % (estimate)\n"
            "temp     31.0 C\n"
            "beeper   on\n");

  ups::Snapshot blank = full;
  blank.Info = {};
  // The copied numbers stay in place (the input voltage is still 228.25), so the dashes must come
  // from these bits and not from zero values. The rating and the charge estimate have no bit here
  // and are still printed, while the per-cell part of the battery line goes away with its voltage.
  blank.Status.Unreported = megatec::FieldInputVoltage | megatec::FieldOutputVoltage | megatec::FieldLoadPercent |
                            megatec::FieldFrequency | megatec::FieldBatteryVoltage | megatec::FieldTemperature;
  blank.Status.Flags.BeeperOn = false;
  EXPECT_EQ(Lines(blank),
            "ups      unbranded unit, firmware unknown, rated 220 V / 4 A / 36 V battery\n"
            "state    online\n"
            "input    -- V  -- Hz\n"
            "output   -- V  load -- %\n"
            "battery  -- V  about 96 % (estimate)\n"
            "temp     -- C\n"
            "beeper   off\n");
}

TEST(ShowSnapshot, TheChargeThatCannotBeWorkedOut) {
  struct Case {
    const char* name;
    // These three decide how much the line may claim. The full explanation needs the inputs of the
    // estimate to be present: the volts alone on mains, the volts and the load on battery. When
    // one of them is unreported, the line says just that the charge is unknown.
    bool voltsReported, onBattery, loadReported;
    std::string line;
  } cases[] = {
      {"volts on mains", true, false, false,
       "battery  40.5 V (2.25 V/cell x 18)  charge unknown: the reading fits the battery bank in no way\n"},
      {"volts on battery with the load", true, true, true,
       "battery  40.5 V (2.25 V/cell x 18)  charge unknown: the reading fits the battery bank in no way\n"},
      {"volts on battery without the load", true, true, false, "battery  40.5 V (2.25 V/cell x 18)  charge unknown\n"},
      {"no volts", false, false, true, "battery  -- V  charge unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ups::Snapshot s = Reading();
    // ChargePercent keeps its 96 from Reading(), so this also checks that the flag wins over a
    // percentage that is still set.
    s.Battery.ChargeUnknown = true;
    s.Status.Flags.UtilityFail = c.onBattery;
    if (!c.voltsReported) s.Status.Unreported |= megatec::FieldBatteryVoltage;
    if (!c.loadReported) s.Status.Unreported |= megatec::FieldLoadPercent;
    // The newline in front ties the match to the start of a line, and the one that ends c.line
    // ties it to the end, so a longer explanation cannot pass for the short one.
    EXPECT_THAT(Lines(s), HasSubstr("\n" + c.line));
  }
}

TEST(ShowSnapshot, JsonIsIndentedAndEndsTheLine) {
  std::string j = Lines(Reading(), true);
  EXPECT_TRUE(j.starts_with("{\n  \"time\": \"")) << j;
  // JSON carries the unrounded value, 228.25, where the seven-line printout gives 228.2.
  EXPECT_THAT(j, HasSubstr("\n  \"status\": {\n    \"inputVoltage\": 228.25,\n"));
  EXPECT_TRUE(j.ends_with("\n}\n")) << j;
}

// Builds the part of the agent's state document that the client reads. Without a snapshot, "ups"
// is a JSON null and not a missing member, which is how an agent before its first reading is
// played. There is no "protect" member, so the fields of agentState that come from it are not
// exercised here.
std::string StateJson(const std::string& version, const std::string& link, const std::optional<ups::Snapshot>& s) {
  return base::Format(R"({"now":"2026-06-12T08:48:07Z","link":%q,"ups":%s,"agent":{"version":%q,"access":"full"}})",
                      link, s ? s->Json() : "null", version);
}

// Holds the fakes behind a Toolbox together with their counters. The toolbox points back into this
// object, through the clock's address and the captured this, so an Env must outlive each toolbox
// taken from it.
struct Env {
  StepClock clock;
  std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
  int usbOpens = 0;
  base::Error usbError;  // set: the USB link cannot be opened
  // Starts from the real toolbox and replaces just the clock and the USB link; the simulator and
  // the HTTP client stay real. Repeated calls give new toolboxes over the same link, clock and
  // counters, so counts add up across several tool runs in one test.
  Toolbox tools() {
    Toolbox t = hostTools();
    t.Clock = &clock;
    t.OpenUSB = [this]() -> base::Result<std::shared_ptr<transport::Transport>> {
      // Counted before the error is looked at, so an attempt that fails counts too: the status
      // case with no UPS expects 1.
      ++usbOpens;
      if (usbError) return base::Fail(usbError);
      return link;
    };
    return t;
  }
};

TEST(AskAgent, OnlyAStateDocumentWithAVersionIsAnAgent) {
  struct Case {
    const char* name;
    Answer answer;
    bool agent;
    bool snapshot;
    std::string why;  // what came instead of an agent
  } cases[] = {
      {"an agent with a reading", {200, StateJson("1.0.0", "ok", Reading())}, true, true, ""},
      {"an agent before its first reading", {200, StateJson("1.0.0", "connecting", std::nullopt)}, true, false, ""},
      {"an empty version", {200, StateJson("", "ok", Reading())}, false, false, "another program answers there"},
      {"no agent member", {200, R"({"link":"ok"})"}, false, false, "another program answers there"},
      {"another status", {404, StateJson("1.0.0", "ok", Reading())}, false, false,
       "another program answers there: HTTP 404"},
      {"not JSON", {200, "<html>hello</html>"}, false, false, "another program answers there"},
      {"a snapshot of the wrong shape", {200, R"({"link":"ok","ups":[1],"agent":{"version":"1.0.0"}})"}, false, false,
       "another program answers there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent agent([&](const SeenRequest&) { return c.answer; });
    Env env;
    agentState state;
    std::string why;
    EXPECT_EQ(askAgent(env.tools(), agent.URL(), &state, &why), c.agent);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(state.ups.has_value(), c.snapshot);
    if (c.agent) {
      EXPECT_EQ(state.version, "1.0.0");
      // Exactly one request, to the state path: recognising an agent takes no second question.
      EXPECT_THAT(agent.Seen(), ElementsAre(::testing::Field(&SeenRequest::path, "/api/state")));
    }
    if (c.snapshot) {
      // The reading went out through Json() and came back through the client's parser, so equality
      // here covers both directions, field by field.
      EXPECT_EQ(*state.ups, Reading());
    }
    if (!c.agent) {
      // Two of the refused answers do name version 1.0.0, the one with status 404 and the one
      // whose snapshot is an array. The state must be empty all the same, so that a caller cannot
      // take half of a refused document for an agent.
      EXPECT_TRUE(state.version.empty());
    }
  }
  // Nobody listening.
  int port;
  {
    // Lives just long enough to be given a port. Once it is destroyed, nothing accepts connections
    // there and the client gets a refusal instead of an answer.
    FakeAgent gone([](const SeenRequest&) { return Answer{}; });
    port = gone.Port();
  }
  Env env;
  agentState state;
  std::string why;
  EXPECT_FALSE(askAgent(env.tools(), base::Format("http://127.0.0.1:%d", port), &state, &why));
  EXPECT_NE(why.find("refused"), std::string::npos) << why;
}

TEST(AgentPort, ThePortOfTheSettingsFolder) {
  TempDir dir("url");
  EXPECT_EQ(agentPort(dir.path()), 8765);
  dir.WritePort(40123);
  EXPECT_EQ(agentPort(dir.path()), 40123);
  (void)base::WriteFileAtomic(dir.path() + "/config.json", "{not json");
  EXPECT_EQ(agentPort(dir.path()), 8765);
}

struct Ran {
  int code;
  std::string out, err;
};

// Runs a tool body with its two output streams kept apart, so that a test can check that results
// go to one and notes or errors to the other.
template <typename F>
Ran Capture(F f) {
  std::ostringstream out, err;
  int code = f(out, err);
  return {code, out.str(), err.str()};
}

// Another program holds 127.0.0.1 at the port, and the agent answers on
// [::1] alone: every tool that looks for it finds it there.
TEST(FindAgent, TheToolsFindAnAgentOnTheSecondLoopbackAddress) {
  // Both fakes need the same port number, each on its own address, because the settings hold a
  // single port for the two loopback addresses.
  peers::net::LoopbackPort held;
  held.Free("127.0.0.1");
  held.Free("::1");
  FakeAgent other([](const SeenRequest&) { return Answer{404, "{}"}; }, "127.0.0.1", held.port());
  ASSERT_TRUE(other.Listening());
  // Atomic because the fake answers while the tool under test is still waiting for the reply, so
  // the handler cannot be running on the test's own thread.
  std::atomic<bool> posted{false};
  FakeAgent agent(
      [&](const SeenRequest& r) {
        if (r.method == "POST") {
          posted = true;
          return Answer{200, "{}"};
        }
        ups::Snapshot s = Reading();
        // The state changes once the order has come in. Before that the tool must see "on", or it
        // would have no change to confirm.
        if (posted) s.Status.Flags.BeeperOn = false;
        return Answer{200, StateJson("1.0.0", "ok", s)};
      },
      "::1", other.Port());
  ASSERT_TRUE(agent.Listening());
  TempDir dir("v6");
  dir.WritePort(other.Port());
  Env env;
  agentState state;
  // The first address does answer, with 404, so the search must go on after a wrong answer and not
  // just after a refused connection. The address is returned because later requests have to go to
  // the same place.
  EXPECT_EQ(findAgent(env.tools(), other.Port(), &state), base::Format("http://[::1]:%d", other.Port()));
  EXPECT_EQ(state.version, "1.0.0");

  statusOptions so{.json = false, .sim = false, .dir = dir.path()};
  Ran r = Capture([&](auto& out, auto& err) { return statusWith(env.tools(), so, out, err); });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Lines(Reading()));

  watchOptions wo{.count = 1, .every = 2s, .sim = false, .dir = dir.path()};
  r = Capture([&](auto& out, auto& err) { return watchWith(env.tools(), wo, out, err); });
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("owns the UPS connection"));

  // The beeper's order and its confirmation go to where the agent answered.
  beeperOptions bo{.sim = false, .dir = dir.path()};
  r = Capture([&](auto& out, auto& err) { return beeperWith(env.tools(), bo, out, err); });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "beeper   on -> off\n");
  // The counter covers the three runs above: status and beeper went through the agent, and watch
  // gave up before opening the link.
  EXPECT_EQ(env.usbOpens, 0);
  EXPECT_TRUE(posted);
}

TEST(Status, ThroughTheAgentOrTheUPS) {
  TempDir dir("status");
  struct Case {
    const char* name;
    bool agentRuns;
    std::optional<ups::Snapshot> snapshot;
    bool sim;
    bool usbFails;
    int code;
    std::string err;  // exactly
    bool askedAgent;
    int usbOpens;
  } cases[] = {
      {"the agent's reading", true, Reading(), false, false, 0, "", true, 0},
      {"the agent without a reading", true, std::nullopt, false, false, 1,
       "error: the agent is running but has no reading from the UPS yet (link: connecting)\n", true, 0},
      {"no agent: the UPS itself", false, std::nullopt, false, false, 0, "", true, 1},
      {"no agent and no UPS", false, std::nullopt, false, true, 1, "error: transport: no supported UPS is connected\n",
       true, 1},
      {"--sim asks nobody", true, Reading(), true, false, 0, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing listens on [::1] at the agent's port.
    peers::net::LoopbackPort held;
    held.Free("127.0.0.1");
    // With agentRuns false the port is still served, by something that answers 404. That lets
    // askedAgent be checked in those cases too, and fixes the wording of the first half of the
    // note.
    FakeAgent agent(
        [&](const SeenRequest&) {
          return c.agentRuns ? Answer{200, StateJson("1.0.0", c.snapshot ? "ok" : "connecting", c.snapshot)}
                             : Answer{404, "{}"};
        },
        "127.0.0.1", held.port());
    ASSERT_TRUE(agent.Listening());
    dir.WritePort(agent.Port());
    Env env;
    env.link->script = {{3, {kQ1}}, {13, {kRating}}, {12, {kInfo}}};
    if (c.usbFails) env.usbError = transport::ErrNotFound;
    statusOptions o{.json = false, .sim = c.sim, .dir = dir.path()};
    Ran r = Capture([&](auto& out, auto& err) { return statusWith(env.tools(), o, out, err); });
    EXPECT_EQ(r.code, c.code);
    // Without an agent, the first line says so, for both loopback
    // addresses, before the UPS is read.
    if (!c.agentRuns && !c.sim) {
      const std::string head = base::Format(
          "note: no Orvane UPS agent answers on port %d (http://127.0.0.1:%d: another program answers there: HTTP "
          "404; http://[::1]:%d: ",
          agent.Port(), agent.Port(), agent.Port());
      // What stands between head and tail is the client's own error for [::1], whose wording is
      // not fixed here, so the line is checked from both ends.
      const std::string tail = "); reading the UPS itself\n" + c.err;
      EXPECT_TRUE(r.err.starts_with(head)) << r.err;
      EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
      // Closes the gap left by the two checks above: one line for the note plus the lines of
      // c.err, so no further message can hide in the middle.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1 + std::count(c.err.begin(), c.err.end(), '\n'));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(!agent.Seen().empty(), c.askedAgent);
    EXPECT_EQ(env.usbOpens, c.usbOpens);
    if (c.code == 0) {
      EXPECT_TRUE(r.out.starts_with("ups      ")) << r.out;
    }
    if (c.code == 0 && !c.sim && c.agentRuns) {
      // Compared in full for the agent's reading alone; the scripted link and the simulator report
      // other figures.
      EXPECT_EQ(r.out, Lines(Reading()));
    }
    if (c.usbOpens > 0 && !c.usbFails) {
      EXPECT_EQ(env.link->closed, 1) << "the link is closed again";
    }
  }
}

TEST(Status, AFolderTypedWrongIsSaidSo) {
  TempDir dir("status-typo");
  const std::string typo = dir.path() + "/typo";
  struct Case {
    const char* name;
    statusOptions o;
    int code;
    // A missing folder is an error just when the user named it and the tool would read it. The
    // default folder may be missing before the first run, and then the defaults apply.
    bool said;
  } cases[] = {
      {"--dir of a missing folder", {.json = false, .sim = false, .dir = typo, .dirGiven = true}, 1, true},
      {"the default folder, not made yet", {.json = false, .sim = false, .dir = typo, .dirGiven = false}, 0, false},
      {"--sim reads no folder", {.json = false, .sim = true, .dir = typo, .dirGiven = true}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.link->script = {{3, {kQ1}}, {13, {kRating}}, {12, {kInfo}}};
    Ran r = Capture([&](auto& out, auto& err) { return statusWith(env.tools(), c.o, out, err); });
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err == "error: no such folder: " + typo + "\n", c.said) << r.err;
    // Groups as (said or sim) ? 0 : 1. A mistyped folder must stop the tool before it touches the
    // UPS.
    EXPECT_EQ(env.usbOpens, c.said || c.o.sim ? 0 : 1);
    EXPECT_FALSE(std::filesystem::exists(typo));
  }
}

TEST(ShowSnapshot, RatingsTheUPSLeavesBlankAreDashes) {
  // The line-interactive simulator's F reply gives the battery alone.
  auto sim = transport::NewSim({});
  sim->Model = "KL650";
  ups::Client client(sim);
  Env env;
  auto snap = readWithRetry(env.tools(), client);
  ASSERT_TRUE(snap) << snap.error().Text();
  // A blank rating is a single en dash, unlike the two hyphens of an unreported figure.
  EXPECT_THAT(Lines(*snap), HasSubstr(", rated \u2013 V / \u2013 A / 12 V battery\n"));
}

TEST(ReadWithRetry, ThreeTriesWithAPauseAfterEveryFailure) {
  struct Case {
    // One entry per try. An entry that starts with "!" makes the read fail with the text after it,
    // and the last entry repeats: the single "!stalled" fails all three tries.
    std::deque<std::string> status;
    bool ok;
    // The pause also follows the last failure, so three failed tries give three waits, not two.
    size_t waits;
  } cases[] = {
      {{kQ1}, true, 0},
      {{"!stalled", kQ1}, true, 1},
      {{"!stalled", kQ1Blank, kQ1}, true, 2},
      {{"!stalled"}, false, 3},
  };
  for (const Case& c : cases) {
    Env env;
    env.link->script = {{3, c.status}, {13, {kRating}}, {12, {kInfo}}};
    Toolbox t = env.tools();
    ups::Client client(env.link);
    auto s = readWithRetry(t, client);
    EXPECT_EQ(s.has_value(), c.ok);
    EXPECT_EQ(env.clock.Waits(), std::vector<base::Duration>(c.waits, 700ms));
    if (!c.ok) {
      EXPECT_EQ(s.error().Text(), "status: stalled");
    }
  }
}

TEST(Beeper, ThroughTheAgent) {
  TempDir dir("beeper-agent");
  struct Case {
    const char* name;
    int postStatus;
    bool flips;           // the agent's next state shows the change
    bool reading = true;  // the agent has a reading
    int code;
    std::string out, err;
  } cases[] = {
      {"confirmed", 200, true, true, 0, "beeper   on -> off\n", ""},
      {"never shows", 200, false, true, 1, "", "error: the UPS did not confirm the beeper change\n"},
      {"still in progress", 429, false, true, 1, "",
       "error: a beeper change is still in progress; try again in a few seconds\n"},
      {"no UPS connected", 409, false, true, 1, "", "error: the agent refused the command (HTTP 409)\n"},
      {"the UPS did not take it", 502, false, true, 1, "", "error: the agent refused the command (HTTP 502)\n"},
      {"no reading yet", 200, false, false, 1, "", "error: the agent is running but has no reading from the UPS yet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> posted{false};
    FakeAgent agent([&](const SeenRequest& r) {
      if (r.method == "POST") {
        posted = true;
        return Answer{c.postStatus, "{}"};
      }
      ups::Snapshot s = Reading();
      if (posted && c.flips) s.Status.Flags.BeeperOn = false;
      return Answer{200, StateJson("1.0.0", "ok", c.reading ? std::optional(s) : std::nullopt)};
    });
    dir.WritePort(agent.Port());
    Env env;
    beeperOptions o{.sim = false, .dir = dir.path()};
    Ran r = Capture([&](auto& out, auto& err) { return beeperWith(env.tools(), o, out, err); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(env.usbOpens, 0) << "the agent owns the link";
    std::vector<SeenRequest> posts;
    for (const auto& s : agent.Seen())
      if (s.method == "POST") posts.push_back(s);
    if (c.reading) {
      // The order on the UPS is a toggle, so a repeat would undo the first. The tool must go on
      // reading the state, or give up, without sending it again.
      ASSERT_EQ(posts.size(), 1u) << "one toggle, never a second";
      EXPECT_EQ(posts[0].path, "/api/beeper");
      // The body names the wanted state, the opposite of the "on" in the reading, and not merely a
      // toggle.
      EXPECT_EQ(posts[0].body, R"({"on":false})");
      EXPECT_EQ(posts[0].contentType, "application/json");
    } else {
      EXPECT_TRUE(posts.empty());
    }
    if (c.postStatus == 200 && c.reading && !c.flips) {
      // The limit of the wait for confirmation: eight pauses on the fake clock, then the tool
      // reports failure.
      EXPECT_EQ(env.clock.Waits().size(), 8u);
    }
  }
}

TEST(Beeper, OnTheUPSItself) {
  struct Case {
    const char* name;
    std::deque<std::string> status;  // the first reading, then one per second
    int code;
    std::string out, err;
    // Pauses between the toggle and the end. In the second case the first check fails, the next
    // still shows "on" and the third shows "off", which makes 3; without confirmation the tool
    // stops after 6. A failed first reading ends it with no pause and no retry.
    size_t waits;
  } cases[] = {
      {"confirmed at once", {kQ1, kQ1BeeperOff}, 0, "beeper   on -> off\n", "", 1},
      {"confirmed after a failed read", {kQ1, "!stalled", kQ1, kQ1BeeperOff}, 0, "beeper   on -> off\n", "", 3},
      {"off to on", {kQ1BeeperOff, kQ1}, 0, "beeper   off -> on\n", "", 1},
      {"never confirmed", {kQ1}, 1, "", "error: the UPS did not confirm the beeper change\n", 6},
      {"no first reading", {"!stalled"}, 1, "", "error: stalled\n", 0},
  };
  TempDir dir("beeper-ups");
  dir.WritePort(1024);  // nobody answers there
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.link->script = {{3, c.status}, {7, {""}}};
    beeperOptions o{.sim = false, .dir = dir.path()};
    Ran r = Capture([&](auto& out, auto& err) { return beeperWith(env.tools(), o, out, err); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(env.clock.Waits().size(), c.waits);
    int toggles = 0;
    // Index 7 with length 102 is the beeper toggle; the comparison adds 1 for each such request.
    for (auto [index, length] : env.link->asked) toggles += index == 7 && length == 102;
    // One toggle whenever the first reading succeeded, confirmed or not. Without that reading the
    // current state is unknown and nothing may be sent.
    EXPECT_EQ(toggles, c.code == 0 || c.waits > 0 ? 1 : 0);
    EXPECT_EQ(env.link->closed, 1);
  }
  // The simulator starts with its beeper on.
  Env env;
  beeperOptions o{.sim = true, .dir = dir.path()};
  Ran r = Capture([&](auto& out, auto& err) { return beeperWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "beeper   on -> off\n");
  EXPECT_EQ(env.usbOpens, 0);
}

TEST(Watch, OneLinePerReading) {
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  TempDir dir("watch");
  dir.WritePort(1024);
  Env env;
  // Four replies for four lines. In the last one the dashed input and temperature become "--", the
  // leading flag 1 means on battery and the final 0 means beeper off. Failed and empty readings
  // take a line each and do not end the watch or change its exit code.
  env.link->script = {{3, {kQ1, "!stalled", kQ1Blank, "(---.- 230.0 229.0 090 50.0 2.25 --.- 10001000\r"}}};
  watchOptions o{.count = 4, .every = 5s, .sim = false, .dir = dir.path()};
  Ran r = Capture([&](auto& out, auto& err) { return watchWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "15:48:07  online      in 230.0 V  out 229.0 V  load 25 %  batt 2.25 V  30.0 C  beeper on\n"
            "15:48:12  error: stalled\n"
            "15:48:17  warming up (empty reading)\n"
            "15:48:22  on_battery  in -- V  out 229.0 V  load 90 %  batt 2.25 V  -- C  beeper off\n");
  // Three pauses for four readings: there is none after the last. The fake clock moves on with
  // each, hence the 5 s steps in the printed times.
  EXPECT_EQ(env.clock.Waits(), std::vector<base::Duration>(3, 5s));
  EXPECT_EQ(env.link->closed, 1);
}

TEST(Watch, RefusesWhileTheAgentOwnsTheUPS) {
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  TempDir dir("watch-agent");
  FakeAgent agent([](const SeenRequest&) { return Answer{200, StateJson("1.0.0", "ok", Reading())}; });
  dir.WritePort(agent.Port());
  Env env;
  watchOptions o{.count = 1, .every = 2s, .sim = false, .dir = dir.path()};
  Ran r = Capture([&](auto& out, auto& err) { return watchWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: the Orvane UPS agent is running and owns the UPS connection.\n"
            "Use `orvane-ups status` or the dashboard, or stop the agent first.\n");
  EXPECT_EQ(env.usbOpens, 0);
  // --sim reads its own simulator and asks nobody.
  size_t asked = agent.Seen().size();
  o.sim = true;
  o.count = 2;
  r = Capture([&](auto& out, auto& err) { return watchWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, base::testing::FullyMatches("(15:48:.. +online +in 220.0 V  out 220.0 V  load 25 %  batt "
                                             "2.25 V  27.0 C  beeper on\n){2}"));
  EXPECT_EQ(agent.Seen().size(), asked);
}

TEST(Probe, TheThreeRawReplies) {
  TempDir dir("probe");
  dir.WritePort(1024);
  Env env;
  // The middle request fails on purpose: probe must print the error on that line, go on to the
  // third and still return 0. The quotes in the last reply check that raw text is escaped.
  env.link->script = {{3, {kQ1}}, {13, {"!transport: the request did not finish in time"}}, {12, {"#\"quoted\"\r"}}};
  probeOptions o{.dir = dir.path()};
  Ran r = Capture([&](auto& out, auto& err) { return probeWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 0) << r.err;
  // The times are measured, so they are matched by pattern. Four backslashes before r in this
  // source are two in the pattern and match one in the output, where the carriage return is
  // printed as backslash and r.
  EXPECT_THAT(r.out, base::testing::FullyMatches(
                         "Q1  +[0-9]+\\.[0-9] ms  \"\\(230.0 230.0 229.0 025 50.0 2.25 30.0 00001001\\\\r\"  "
                         "err=<nil>\n"
                         "F   +[0-9]+\\.[0-9] ms  \"\"  err=transport: the request did not finish in time\n"
                         "I   +[0-9]+\\.[0-9] ms  \"#\\\\\"quoted\\\\\"\\\\r\"  err=<nil>\n"));
  EXPECT_THAT(env.link->asked, ElementsAre(std::pair(3, 102), std::pair(13, 102), std::pair(12, 102)));
  EXPECT_EQ(env.link->closed, 1);

  env.usbError = transport::ErrBusy;
  r = Capture([&](auto& out, auto& err) { return probeWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + transport::ErrBusy.Text() + "\n");

  FakeAgent agent([](const SeenRequest&) { return Answer{200, StateJson("1.0.0", "ok", Reading())}; });
  dir.WritePort(agent.Port());
  // With the link able to open again, an unchanged open count shows that the running agent stopped
  // the probe, not a failing link.
  env.usbError = {};
  int opens = env.usbOpens;
  r = Capture([&](auto& out, auto& err) { return probeWith(env.tools(), o, out, err); });
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("owns the UPS connection"));
  EXPECT_EQ(env.usbOpens, opens);
}

TEST(Events, TheEndOfTheEventLog) {
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  TempDir dir("events");
  eventsOptions o{.dir = dir.path(), .limit = 20};
  Ran r = Capture([&](auto& out, auto& err) { return eventsWith(o, out, err); });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "no events yet\n");
  {
    // The inner block ends the store's life before the tool reads the same folder.
    auto st = store::Store::Open(dir.path() + "/data");
    ASSERT_TRUE(st);
    base::Time t = base::Time::FromUnix(1781254087);  // 15:48:07 in Ho Chi Minh City
    ASSERT_TRUE((*st)->AppendEvent(t, "outage_started", "").ok());
    ASSERT_TRUE((*st)->AppendEvent(t.Add(65s), "mains_restored", "after 65 s").ok());
    ASSERT_TRUE((*st)->AppendEvent(t.Add(24h), "a_kind_longer_than_twenty", "x").ok());
  }
  struct Case {
    // The number of newest events to show, still printed oldest first; 0 shows the whole log.
    int64_t limit;
    // The kind is padded to 20 characters and followed by one space. A longer kind, here 25
    // characters, is not cut and pushes its text to the right.
    std::string out;
  } cases[] = {
      {2,
       "2026-06-12 15:49:12  mains_restored       after 65 s\n"
       "2026-06-13 15:48:07  a_kind_longer_than_twenty x\n"},
      {0,
       "2026-06-12 15:48:07  outage_started       \n"
       "2026-06-12 15:49:12  mains_restored       after 65 s\n"
       "2026-06-13 15:48:07  a_kind_longer_than_twenty x\n"},
  };
  for (const Case& c : cases) {
    o.limit = c.limit;
    r = Capture([&](auto& out, auto& err) { return eventsWith(o, out, err); });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
  }
  // A settings folder that is not there is said so, and not made.
  o.dir = dir.path() + "/typo";
  r = Capture([&](auto& out, auto& err) { return eventsWith(o, out, err); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no such folder: " + o.dir + "\n");
  EXPECT_FALSE(std::filesystem::exists(o.dir));
  // A file where the data folder should be.
  TempDir bad("events-bad");
  (void)base::WriteFileAtomic(bad.path() + "/data", "x");
  // The store cannot open its folder because a plain file has that name. The settings folder
  // itself exists, so the error comes from the store and not from the folder check.
  o.dir = bad.path();
  r = Capture([&](auto& out, auto& err) { return eventsWith(o, out, err); });
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: store: ")) << r.err;
}

}  // namespace
}  // namespace orvane::cmd
