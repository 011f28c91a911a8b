// The real program's run command, started as a process over the simulator:
// its console lines, its stop at --for and at the termination signals, the
// refusal of a second agent, the console tools against it, and the
// command-line overrides that never reach the settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cmd/orvane-ups/fakes_test.h"
#include "internal/base/http_client.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::FreePort;
using testing::Process;
using testing::TempDir;

// Both limits are upper bounds: a wait ends as soon as its output or exit arrives, so only a
// failing run uses the whole 20 s.
constexpr auto kStartLimit = 20s;  // generous: sanitizer builds start slowly
constexpr auto kStopLimit = 20s;

// The lines of a console log without their time of day; every line must
// carry one.
std::vector<std::string> Unstamped(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // The stamp is nine characters, eight of time and one space, which is why nine are cut below:
  // "12:34:56 stopped" becomes "stopped". A line without a stamp fails the test but is still kept,
  // so the later checks can show it.
  static const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ");
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    lines.push_back(line.size() >= 9 ? line.substr(9) : line);
  }
  return lines;
}

base::Result<base::HttpResponse> Call(const std::string& method, int port, const std::string& path,
                                      const std::string& body = "") {
  base::HttpRequest req;
  req.Method = method;
  req.URL = base::Format("http://127.0.0.1:%d%s", port, path);
  req.Timeout = 5s;
  if (!body.empty()) {
    req.Body = body;
    req.Headers = {{"Content-Type", "application/json"}};
  }
  return base::DefaultHttpClient()->Do(base::Context::Background(), req);
}

nlohmann::json Json(const base::Result<base::HttpResponse>& r) {
  // A failed call or another status gives null, and a body that does not parse gives a discarded
  // value instead of an exception. Neither is an object, so is_object() screens out all three.
  if (!r || r->Status != 200) return nullptr;
  return nlohmann::json::parse(r->Body, nullptr, false);
}

// A run of the program that has started serving; stopped by the test.
struct Agent {
  // Members are destroyed in reverse order, so the process object goes before the folder it runs
  // in. Keep p declared after dir.
  TempDir dir;
  int port = FreePort();
  std::unique_ptr<Process> p;
  explicit Agent(const std::string& name, const std::string& config = "", std::vector<std::string> flags = {})
      : dir(name) {
    // The port must be in the settings before the process starts, because Ready() waits for that
    // same number in the output. A test that passes --listen has to set port itself.
    dir.WritePort(port, config);
    std::vector<std::string> args{"run", "--sim", "--dir", dir.path()};
    args.insert(args.end(), flags.begin(), flags.end());
    p = std::make_unique<Process>(ORVANE_BINARY, args);
  }
  // Waits for the dashboard and a whole reading (the rating and the
  // information come with a later poll than the first status).
  bool Ready() {
    if (!p->WaitForOutput(base::Format("dashboard: listening on 127.0.0.1:%d", port), kStartLimit)) return false;
    // The pauses alone allow about 10 s (100 tries of 100 ms), and the time of the calls comes on
    // top.
    for (int i = 0; i < 100; ++i) {
      nlohmann::json s = Json(Call("GET", port, "/api/state"));
      // The object checks come first because indexing another kind of JSON value by name would
      // throw. Below them a missing member reads as null, which equals neither expected value, so
      // an incomplete reading just means another try.
      if (s.is_object() && s["ups"].is_object() && s["ups"]["info"]["model"] == "SIMULATOR" &&
          s["ups"]["rating"]["voltage"] == 220) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  int Stop() {
    p->Signal(SIGTERM);
    return p->Wait(kStopLimit);
  }
};

TEST(RunBinary, StopsAtForAndAtEveryTerminationSignal) {
  struct Case {
    const char* name;
    int signal;  // 0: the run ends at --for
  } cases[] = {{"--for", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags;
    if (c.signal == 0) flags = {"--for", "3s"};
    // Each case gets a new folder, port and process, since the one before has already exited.
    Agent a("run-stop", "", flags);
    ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
    nlohmann::json s = Json(Call("GET", a.port, "/api/state"));
    EXPECT_EQ(s["agent"]["version"], "1.0.0");
    EXPECT_EQ(s["agent"]["demo"], true);
    // The agent is started with --sim and without --no-act, so forcedDryRun() gives false || (true
    // && true), which is true. The dry-run=true in the protection line below agrees with it.
    EXPECT_EQ(s["agent"]["dryRunForced"], true);
    EXPECT_EQ(s["link"], "ok");
    int code;
    if (c.signal == 0) {
      code = a.p->Wait(kStopLimit);
    } else {
      a.p->Signal(c.signal);
      code = a.p->Wait(kStopLimit);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a.p->Err(), "");
    auto lines = Unstamped(a.p->Out());
    // An assertion, not an expectation, because lines[0], lines[1] and back() are read next and
    // must exist.
    ASSERT_GE(lines.size(), 3u) << a.p->Out();
    EXPECT_EQ(lines[0], "orvane-ups 1.0.0: data in " + a.dir.path() + ", source simulator");
    EXPECT_EQ(lines[1],
              "protection: enabled=true action=shutdown after 300s on battery, or on low battery=true, 60s warning, "
              "dry-run=true");
    EXPECT_EQ(lines.back(), "stopped");
    EXPECT_THAT(lines, ::testing::Contains(base::Format("dashboard: listening on 127.0.0.1:%d", a.port)));
    EXPECT_TRUE(Json(Call("GET", a.port, "/api/state")).is_null()) << "nothing serves after the stop";
  }
}

TEST(RunBinary, ASecondAgentOnTheSameSettingsIsRefused) {
  Agent first("run-second");
  ASSERT_TRUE(first.Ready()) << first.p->Out() << first.p->Err();
  for (const char* mode : {"--sim", "--no-act"}) {
    SCOPED_TRACE(mode);
    // --for bounds a run that is wrongly accepted: it would end by itself after 5 s, inside
    // kStopLimit, and show up as a wrong exit code instead of a hang.
    Process second(ORVANE_BINARY, {"run", mode, "--for", "5s", "--dir", first.dir.path()});
    EXPECT_EQ(second.Wait(kStopLimit), 1);
    EXPECT_EQ(second.Err(), "error: an Orvane UPS agent is already running on this computer\n");
    EXPECT_EQ(second.Out(), "");
  }
  // The first agent has to be gone before the next run, so that its refusal can only be about the
  // unit name. "X" is not in kSimModels.
  EXPECT_EQ(first.Stop(), 0);
  // Another unit for the simulator is refused before anything starts.
  Process bad(ORVANE_BINARY, {"run", "--sim", "--sim-model", "X", "--dir", first.dir.path()});
  EXPECT_EQ(bad.Wait(kStopLimit), 1);
  EXPECT_EQ(bad.Err(), "error: --sim-model \"X\": the simulator answers as KO1000S or KL650\n");
}

struct Tool {
  int code;
  std::string out, err;
};

Tool RunTool(std::vector<std::string> args) {
  Process p(ORVANE_BINARY, args);
  // The output is read only after the wait, so it holds all that the tool wrote before it ended.
  int code = p.Wait(30s);
  return {code, p.Out(), p.Err()};
}

TEST(RunBinary, ConsoleToolsGoThroughTheRunningAgent) {
  Agent a("run-tools");
  ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
  const std::string& dir = a.dir.path();
  const std::string owns =
      "error: the Orvane UPS agent is running and owns the UPS connection.\n"
      "Use `orvane-ups status` or the dashboard, or stop the agent first.\n";
  // With the agent running, status and beeper succeed, while watch, probe and bench are refused
  // unless --sim gives them a simulator of their own. The refused bench still prints its request
  // line first, so that case expects output as well as exit code 1. Only the beginning of the
  // output is compared, because readings and times follow it.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string outStart;  // the beginning of standard output
    std::string err;
  } cases[] = {
      {{"status", "--dir", dir}, 0, "ups      SIMULATOR, firmware V0.1, rated 220 V / 5 A / 36 V battery\n", ""},
      {{"status", "--json", "--dir", dir}, 0, "{\n  \"time\": ", ""},
      {{"status", "--sim", "--dir", dir}, 0, "ups      SIMULATOR", ""},
      {{"watch", "--count", "1", "--dir", dir}, 1, "", owns},
      {{"probe", "--dir", dir}, 1, "", owns},
      {{"bench", "test10s", "--confirm", "RUN-TEST", "--dir", dir}, 1, "request  T = index 0x04, wLength 102\n", owns},
      {{"bench", "test10s", "--sim", "--watch", "0s", "--dir", dir}, 0, "request  T = index 0x04, wLength 102\n", ""},
      {{"watch", "--sim", "--count", "1", "--dir", dir}, 0, "", ""},
      {{"beeper", "--dir", dir}, 0, "beeper   on -> off\n", ""},
  };
  for (const Case& c : cases) {
    // Every case needs at least two arguments, as both are read here.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Tool t = RunTool(c.args);
    EXPECT_EQ(t.code, c.code) << t.err;
    EXPECT_TRUE(t.out.starts_with(c.outStart)) << t.out;
    EXPECT_EQ(t.err, c.err);
  }
  EXPECT_EQ(a.Stop(), 0);
  // This runs after the stop, so the events must come from what the agent left in the folder.
  Tool events = RunTool({"events", "--dir", dir});
  EXPECT_EQ(events.code, 0);
  EXPECT_THAT(events.out, HasSubstr("  ups_connected "));
}

TEST(RunBinary, OverridesNeverReachTheSettingsFile) {
  // The extra settings begin with a comma because they continue the JSON object that already holds
  // the port. They store 120 s on battery and no grace, while the flags ask for 7 and 3.
  Agent a("run-overrides", R"(, "retentionDays": 90, "protect": {"onBatterySeconds": 120})",
          {"--on-battery", "7", "--grace", "3"});
  ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
  nlohmann::json s = Json(Call("GET", a.port, "/api/state"));
  EXPECT_EQ(s["protect"]["policy"]["onBatterySeconds"], 7) << "in force for this run";
  EXPECT_EQ(s["protect"]["policy"]["graceSeconds"], 3);
  // The dashboard saves its settings copy.
  auto put = Call("PUT", a.port, "/api/settings", R"({"retentionDays": 30})");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->Status, 200) << put->Body;
  // The agent is stopped first, so the file read below also includes anything written during the
  // stop.
  EXPECT_EQ(a.Stop(), 0);
  auto file = base::ReadFile(a.dir.path() + "/config.json");
  ASSERT_TRUE(file);
  nlohmann::json saved = nlohmann::json::parse(*file, nullptr, false);
  EXPECT_EQ(saved["retentionDays"], 30) << "the change was saved";
  EXPECT_EQ(saved["protect"]["onBatterySeconds"], 120) << *file;
  // The grace was never stored, so 60 is the default, the same as the 60s warning of a plain run.
  // A 3 here would mean that the flag had leaked into the file.
  EXPECT_EQ(saved["protect"]["graceSeconds"], 60) << *file;
}

}  // namespace
}  // namespace orvane::cmd
