// The real program's run command, started as a process over the simulator:
// its console lines, its stop at --for and at the termination signals, the
// refusal of a second agent, the console tools against it, and the
// command-line overrides that never reach the settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cmd/orvane-ups/fakes_test.h"
#include "internal/base/eventually_test.h"
#include "internal/base/http_client.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::FreePort;
using testing::Process;
using testing::TempDir;

constexpr auto kStartLimit = 60s;  // generous: sanitizer builds start slowly
constexpr auto kStopLimit = 60s;

// The lines of a console log without their time of day; every line must
// carry one.
std::vector<std::string> Unstamped(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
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
  // A PIN's key derivation in a sanitizer build on a loaded machine takes
  // seconds: the bound is for a hung agent, not a slow one.
  req.Timeout = 60s;
  if (!body.empty()) {
    req.Body = body;
    req.Headers = {{"Content-Type", "application/json"}};
  }
  return base::DefaultHttpClient()->Do(base::Context::Background(), req);
}

nlohmann::json Json(const base::Result<base::HttpResponse>& r) {
  if (!r || r->Status != 200) return nullptr;
  return nlohmann::json::parse(r->Body, nullptr, false);
}

// A run of the program that has started serving; stopped by the test.
struct Agent {
  TempDir dir;
  int port = FreePort();
  std::unique_ptr<Process> p;
  explicit Agent(const std::string& name, const std::string& config = "", std::vector<std::string> flags = {})
      : dir(name) {
    dir.WritePort(port, config);
    std::vector<std::string> args{"run", "--sim", "--dir", dir.path()};
    args.insert(args.end(), flags.begin(), flags.end());
    p = std::make_unique<Process>(ORVANE_BINARY, args);
  }
  // Waits for the dashboard and a whole reading (the rating and the
  // information come with a later poll than the first status).
  bool Ready() {
    if (!p->WaitForOutput(base::Format("dashboard: listening on 127.0.0.1:%d", port), kStartLimit)) return false;
    return base::testing::Eventually([&] {
      nlohmann::json s = Json(Call("GET", port, "/api/state"));
      return s.is_object() && s["ups"].is_object() && s["ups"]["info"]["model"] == "SIMULATOR" &&
             s["ups"]["rating"]["voltage"] == 220;
    });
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
    Agent a("run-stop", "", flags);
    int code;
    if (c.signal == 0) {
      // A loaded machine may use up the 3 s before a whole reading is in,
      // so this case asks only that the run ends by itself; the state is
      // checked in the signal cases.
      code = a.p->Wait(kStopLimit);
    } else {
      ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
      nlohmann::json s = Json(Call("GET", a.port, "/api/state"));
      EXPECT_EQ(s["agent"]["version"], "1.0.0");
      EXPECT_EQ(s["agent"]["demo"], true);
      EXPECT_EQ(s["agent"]["dryRunForced"], true);
      EXPECT_EQ(s["link"], "ok");
      a.p->Signal(c.signal);
      code = a.p->Wait(kStopLimit);
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a.p->Err(), "");
    auto lines = Unstamped(a.p->Out());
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

// The notices' texts are read while the rest starts; a web folder without
// them is still reported once, in the place of that step: after the
// protection line and before the dashboard listens.
TEST(RunBinary, AWebFolderWithoutTheNoticeTextsIsReportedInOrder) {
  TempDir web("run-web");
  Agent a("run-web-texts", "", {"--web", web.path()});
  ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
  EXPECT_EQ(a.Stop(), 0);
  auto lines = Unstamped(a.p->Out());
  ASSERT_GE(lines.size(), 4u) << a.p->Out();
  EXPECT_THAT(lines[1], ::testing::StartsWith("protection: "));
  EXPECT_THAT(lines[2], ::testing::StartsWith("notify: open i18n/vi.json: "));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" (using the built-in texts)"));
  auto listening = std::find(lines.begin(), lines.end(), base::Format("dashboard: listening on 127.0.0.1:%d", a.port));
  EXPECT_GT(listening - lines.begin(), 2) << a.p->Out();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("built-in texts") != std::string::npos; }),
            1);
}

TEST(RunBinary, ASecondAgentOnTheSameSettingsIsRefused) {
  Agent first("run-second");
  ASSERT_TRUE(first.Ready()) << first.p->Out() << first.p->Err();
  for (const char* mode : {"--sim", "--no-act"}) {
    SCOPED_TRACE(mode);
    Process second(ORVANE_BINARY, {"run", mode, "--for", "5s", "--dir", first.dir.path()});
    EXPECT_EQ(second.Wait(kStopLimit), 1);
    EXPECT_EQ(second.Err(), "error: an Orvane UPS agent is already running on this computer\n");
    EXPECT_EQ(second.Out(), "");
  }
  EXPECT_EQ(first.Stop(), 0);
  // Another unit for the simulator is refused before anything starts.
  Process bad(ORVANE_BINARY, {"run", "--sim", "--sim-model", "X", "--dir", first.dir.path()});
  EXPECT_EQ(bad.Wait(kStopLimit), 1);
  EXPECT_EQ(bad.Err(), "error: --sim-model \"X\": the simulator answers as KO1000S or KL650\n");
}

// The settings folder is the agent's own whatever address its dashboard
// serves: an agent on another --listen, or none, is refused while the first
// runs, and may start once it has stopped.
TEST(RunBinary, OneAgentPerSettingsFolderWhateverItListensOn) {
  const std::string listen = base::Format("127.0.0.1:%d", FreePort());
  Agent first("run-folder", "", {"--listen", listen});
  ASSERT_TRUE(first.p->WaitForOutput("dashboard: listening on " + listen, kStartLimit))
      << first.p->Out() << first.p->Err();
  struct Case {
    const char* name;
    std::vector<std::string> flags;
  } cases[] = {
      {"the configured port", {"--sim"}},
      {"another --listen", {"--sim", "--listen", base::Format("127.0.0.1:%d", FreePort())}},
      {"without the simulator", {"--no-act", "--listen", base::Format("127.0.0.1:%d", FreePort())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"run", "--for", "30s", "--dir", first.dir.path()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Process second(ORVANE_BINARY, args);
    EXPECT_EQ(second.Wait(kStopLimit), 1);
    EXPECT_EQ(second.Err(), "error: an Orvane UPS agent is already running on this computer\n");
    EXPECT_EQ(second.Out(), "");
  }
  EXPECT_EQ(first.Stop(), 0);
  Process next(ORVANE_BINARY, {"run", "--sim", "--for", "1s", "--dir", first.dir.path()});
  EXPECT_EQ(next.Wait(kStopLimit), 0) << next.Err();
  EXPECT_EQ(next.Err(), "");
}

// An agent of another folder that answers at the configured port holds the
// UPS: a second run on the USB link is refused, a simulated one beside it
// (on a dashboard address of its own) starts and serves.
TEST(RunBinary, AnAgentOfAnotherFolderRefusesOnlyARunOnTheUPS) {
  Agent first("run-other");
  ASSERT_TRUE(first.Ready()) << first.p->Out() << first.p->Err();
  TempDir dir("run-other-second");
  dir.WritePort(first.port);

  const int port = FreePort();
  Process sim(ORVANE_BINARY,
              {"run", "--sim", "--for", "60s", "--listen", base::Format("127.0.0.1:%d", port), "--dir", dir.path()});
  ASSERT_TRUE(sim.WaitForOutput(base::Format("dashboard: listening on 127.0.0.1:%d", port), kStartLimit))
      << sim.Out() << sim.Err();
  EXPECT_EQ(Json(Call("GET", port, "/api/state"))["agent"]["version"], "1.0.0");
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(kStopLimit), 0);
  EXPECT_EQ(sim.Err(), "");

  Process usb(ORVANE_BINARY, {"run", "--no-act", "--for", "30s", "--listen", base::Format("127.0.0.1:%d", FreePort()),
                              "--dir", dir.path()});
  EXPECT_EQ(usb.Wait(kStopLimit), 1);
  EXPECT_EQ(usb.Err(), "error: an Orvane UPS agent is already running on this computer\n");
  EXPECT_EQ(usb.Out(), "");
  EXPECT_EQ(first.Stop(), 0);
}

// Two agents started at the same moment on one fresh folder: exactly one
// runs, the other is refused.
TEST(RunBinary, TwoAgentsStartedAtOnceOnOneFolder) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir dir("run-race");
    dir.WritePort(FreePort());
    auto start = [&] {
      return std::make_unique<Process>(
          ORVANE_BINARY,
          std::vector<std::string>{"run", "--sim", "--listen", base::Format("127.0.0.1:%d", FreePort()), "--dir",
                                   dir.path()});
    };
    std::unique_ptr<Process> runs[2] = {start(), start()};
    // Whichever listens first is the agent; the other must end refused.
    int winner = -1;
    for (auto end = std::chrono::steady_clock::now() + kStartLimit;
         winner < 0 && std::chrono::steady_clock::now() < end;) {
      for (int k = 0; k < 2 && winner < 0; ++k) {
        if (runs[k]->WaitForOutput("dashboard: listening on ", 100ms)) winner = k;
      }
    }
    ASSERT_GE(winner, 0) << runs[0]->Err() << runs[1]->Err();
    Process& loser = *runs[1 - winner];
    EXPECT_EQ(loser.Wait(kStopLimit), 1) << loser.Out();
    EXPECT_EQ(loser.Err(), "error: an Orvane UPS agent is already running on this computer\n");
    runs[winner]->Signal(SIGTERM);
    EXPECT_EQ(runs[winner]->Wait(kStopLimit), 0);
  }
}

struct Tool {
  int code;
  std::string out, err;
};

Tool RunTool(std::vector<std::string> args) {
  Process p(ORVANE_BINARY, args);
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
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Tool t = RunTool(c.args);
    EXPECT_EQ(t.code, c.code) << t.err;
    EXPECT_TRUE(t.out.starts_with(c.outStart)) << t.out;
    EXPECT_EQ(t.err, c.err);
  }
  EXPECT_EQ(a.Stop(), 0);
  Tool events = RunTool({"events", "--dir", dir});
  EXPECT_EQ(events.code, 0);
  EXPECT_THAT(events.out, HasSubstr("  ups_connected "));
}

// The run's --on-battery and --grace hold through every kind of commit, while
// the settings file and the settings document keep what is stored.
TEST(RunBinary, OverridesHoldThroughEveryCommitAndNeverReachTheSettingsFile) {
  Agent a("run-overrides", R"(, "retentionDays": 90, "protect": {"onBatterySeconds": 120})",
          {"--on-battery", "7", "--grace", "3"});
  ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
  auto exported = Json(Call("GET", a.port, "/api/settings/export"));
  ASSERT_TRUE(exported.is_object());
  exported["protect"]["onBatterySeconds"] = 200;
  exported["protect"]["action"] = "hibernate";
  struct Case {
    const char* name;
    std::string method, path, body;
    int64_t storedOnBattery, storedGrace, retention;
    const char* action;  // the stored action, which the policy in force follows
  } cases[] = {
      {"before any commit", "", "", "", 120, 60, 90, "shutdown"},
      {"an unrelated change", "PUT", "/api/settings", R"({"retentionDays": 30})", 120, 60, 30, "shutdown"},
      {"an import", "POST", "/api/settings/import", exported.dump(), 200, 60, 90, "hibernate"},
      {"a reset", "POST", "/api/settings/reset", "{}", 300, 60, 90, "shutdown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.method.empty()) {
      auto r = Call(c.method, a.port, c.path, c.body);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->Status, 200) << r->Body;
    }
    nlohmann::json policy = Json(Call("GET", a.port, "/api/state"))["protect"]["policy"];
    EXPECT_EQ(policy["onBatterySeconds"], 7) << "in force for this run";
    EXPECT_EQ(policy["graceSeconds"], 3);
    EXPECT_EQ(policy["action"], c.action);
    EXPECT_EQ(policy["dryRun"], true);
    nlohmann::json doc = Json(Call("GET", a.port, "/api/settings"));
    EXPECT_EQ(doc["protect"]["onBatterySeconds"], c.storedOnBattery) << "the document shows what is stored";
    EXPECT_EQ(doc["protect"]["graceSeconds"], c.storedGrace);
    if (c.method.empty()) continue;
    auto file = base::ReadFile(a.dir.path() + "/config.json");
    ASSERT_TRUE(file);
    nlohmann::json saved = nlohmann::json::parse(*file, nullptr, false);
    EXPECT_EQ(saved["retentionDays"], c.retention) << *file;
    EXPECT_EQ(saved["protect"]["onBatterySeconds"], c.storedOnBattery) << *file;
    EXPECT_EQ(saved["protect"]["graceSeconds"], c.storedGrace) << *file;
    EXPECT_EQ(saved["protect"]["action"], c.action) << *file;
  }
  EXPECT_EQ(a.Stop(), 0);
}

TEST(RunBinary, TheSettingsCarryTheNetworkListWhichIsUnknownHere) {
  // The network list comes from the Windows Network List Manager; here it
  // can never be read, so with local-network access on the settings must
  // say "unknown" rather than leave the section out or call the networks
  // private. The fixed loopback address keeps the dashboard (and its
  // multicast-DNS name) off the real network.
  int port = FreePort();
  Agent a("run-networks", "", {"--listen", base::Format("127.0.0.1:%d", port)});
  a.port = port;
  ASSERT_TRUE(a.Ready()) << a.p->Out() << a.p->Err();
  nlohmann::json before = Json(Call("GET", a.port, "/api/settings"));
  ASSERT_TRUE(before.is_object());
  EXPECT_FALSE(before.contains("network")) << "only with local-network access";
  auto r = Call("PUT", a.port, "/api/settings", R"({"lan":true,"pin":"123456"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Status, 200) << r->Body;
  nlohmann::json doc = nlohmann::json::parse(r->Body, nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc.contains("network")) << r->Body;
  EXPECT_EQ(doc["network"]["category"], "unknown");
  EXPECT_FALSE(doc["network"].contains("public")) << r->Body;
  EXPECT_EQ(a.Stop(), 0);
}

}  // namespace
}  // namespace orvane::cmd
