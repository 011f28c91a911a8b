// The run command's assembly in this process, always over the simulator or
// with --no-act: the start-up errors, the start-up lines, the settings the
// run works with, and the dashboard it serves.
#include "cmd/orvane-ups/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cmd/orvane-ups/fakes_test.h"
#include "internal/base/eventually_test.h"
#include "internal/base/encoding.h"
#include "internal/base/http_client.h"
#include "internal/base/u8path.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Answer;
using testing::FakeAgent;
using testing::FreePort;
using testing::SeenRequest;
using testing::TempDir;

// The lines a run logs, kept for the test.
struct Lines {
  // Guards lines: a run may log from its own thread while the test reads.
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned function keeps a pointer to this object, so a Lines must outlive the run that
  // logs into it.
  base::LogFunc Log() {
    return [this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    };
  }
  // Returns a copy made under the lock, which later log calls cannot change.
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// The 400 ms let runAgent end by itself; most tests here pass the background context, which nobody
// cancels. A test that needs another length or unit changes the returned options.
runOptions Sim(const std::string& dir) {
  runOptions o;
  o.dir = dir;
  o.sim = true;
  o.simModel = "KO1000S";
  o.duration = 400ms;
  return o;
}

// Each case must fail with its own message and never reach the "stopped" line with which a started
// run ends.
TEST(RunAgent, StartUpErrorsStartNothing) {
  TempDir dir("run-errors");
  FakeAgent agent([](const SeenRequest&) { return Answer{200, R"({"link":"ok","agent":{"version":"1.0.0"}})"}; });
  TempDir busy("run-errors-busy");
  // This folder's settings name the fake agent's port, so a run on the USB link finds an agent
  // answering there.
  busy.WritePort(agent.Port());
  // With a file under the name "data", the folder of that name cannot be made and opening the
  // store fails.
  TempDir blocked("run-errors-store");
  (void)base::WriteFileAtomic(blocked.path() + "/data", "a file where the data folder belongs");

  // Takes the options by value and returns the changed copy, so that each table row is a single
  // expression and no row affects another.
  auto with = [](runOptions o, auto change) {
    change(o);
    return o;
  };
  // One text for three causes: too short, too long and undecodable. Each of those rows also sets
  // an update address, because a simulated run without one builds no checker and would not look at
  // the key.
  const std::string badKey = "--update-key: not an Ed25519 public key in base64";
  struct Case {
    const char* name;
    runOptions o;
    std::string err;  // exactly, or the beginning when it ends in "*"
  } cases[] = {
      {"an unknown unit", with(Sim(dir.path()), [](runOptions& o) { o.simModel = "X\t1"; }),
       R"(--sim-model "X\t1": the simulator answers as KO1000S or KL650)"},
      {"a second agent on the UPS",
       with(Sim(busy.path()), [](runOptions& o) { o.sim = false, o.noAct = true; }),
       "an Orvane UPS agent is already running on this computer"},
      {"no data folder", Sim(blocked.path()), "store: *"},
      {"a key of 31 bytes",
       with(Sim(dir.path()), [](runOptions& o) { o.updateURL = "http://127.0.0.1:1"; o.updateKey = base::EncodeBase64(std::string(31, 'k')); }),
       badKey},
      {"a key of 33 bytes",
       with(Sim(dir.path()), [](runOptions& o) { o.updateURL = "http://127.0.0.1:1"; o.updateKey = base::EncodeBase64(std::string(33, 'k')); }),
       badKey},
      {"a key that is not base64",
       with(Sim(dir.path()), [](runOptions& o) { o.updateURL = "http://127.0.0.1:1"; o.updateKey = "not base64!"; }),
       badKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines log;
    base::Error err = runAgent(base::Context::Background(), log.Log(), c.o);
    // The star is cut off before comparing: "store: *" asks for a text beginning with "store: ",
    // and what follows may differ between systems.
    if (c.err.ends_with("*")) {
      EXPECT_TRUE(err.Text().starts_with(c.err.substr(0, c.err.size() - 1))) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.err);
    }
    EXPECT_THAT(log.Get(), ::testing::Not(::testing::Contains("stopped")));
  }
}

// An agent of another folder at the configured port owns the UPS: a run on
// the USB link is refused (above), a simulated one beside it is not.
TEST(RunAgent, ASimulatedRunStartsBesideAnAgentAtTheConfiguredPort) {
  FakeAgent other([](const SeenRequest&) { return Answer{200, R"({"link":"ok","agent":{"version":"1.0.0"}})"}; });
  TempDir dir("run-beside");
  dir.WritePort(other.Port());
  runOptions o = Sim(dir.path());
  // The configured port is taken by the fake agent, so the run gets a free one of its own;
  // otherwise it would fail on the port and show nothing about the check for another agent.
  o.listen = base::Format("127.0.0.1:%d", FreePort());
  Lines log;
  base::Error err = runAgent(base::Context::Background(), log.Log(), o);
  EXPECT_TRUE(err.ok()) << err.Text();
  auto lines = log.Get();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "orvane-ups 1.0.0: data in " + dir.path() + ", source simulator");
  EXPECT_EQ(lines.back(), "stopped");
}

// Checks how stored settings and flags combine. The simulator forces a dry run unless --no-act is
// given; a dry run asked for by flag or settings holds even then. Overrides replace the stored
// seconds, zero included, and are cut to their bounds: 999999 becomes 172800, and 601 becomes 600.
TEST(RunAgent, StartUpLines) {
  struct Case {
    const char* name;
    // Begins with a comma when not empty, because it continues the object after the port member.
    std::string config;  // members of config.json besides the port
    std::function<void(runOptions&)> flags;
    std::vector<std::string> first;  // the first lines, after the data line
  } cases[] = {
      {"the simulator forces a dry run", "", [](runOptions&) {},
       {"protection: enabled=true action=shutdown after 300s on battery, or on low battery=true, 60s warning, "
        "dry-run=true"}},
      {"--no-act acts for real on logging actions", "", [](runOptions& o) { o.noAct = true; },
       {"protection: enabled=true action=shutdown after 300s on battery, or on low battery=true, 60s warning, "
        "dry-run=false",
        "--no-act: this computer will not be shut down or hibernated by this run"}},
      {"the stored policy", R"(, "protect": {"enabled": false, "action": "hibernate", "onBatterySeconds": 120, "graceSeconds": 30, "onLowBattery": false})",
       [](runOptions& o) { o.noAct = true; o.dryRun = true; },
       {"protection: enabled=false action=hibernate after 120s on battery, or on low battery=false, 30s warning, "
        "dry-run=true",
        "--no-act: this computer will not be shut down or hibernated by this run"}},
      {"overrides of zero", R"(, "protect": {"onBatterySeconds": 120, "graceSeconds": 30})",
       [](runOptions& o) { o.onBattery = 0; o.grace = 0; },
       {"protection: enabled=true action=shutdown after 0s on battery, or on low battery=true, 0s warning, "
        "dry-run=true"}},
      {"overrides past their bounds", "", [](runOptions& o) { o.onBattery = 999999; o.grace = 601; },
       {"protection: enabled=true action=shutdown after 172800s on battery, or on low battery=true, 600s warning, "
        "dry-run=true"}},
      {"a stored dry run stays", R"(, "protect": {"dryRun": true})", [](runOptions& o) { o.noAct = true; },
       {"protection: enabled=true action=shutdown after 300s on battery, or on low battery=true, 60s warning, "
        "dry-run=true",
        "--no-act: this computer will not be shut down or hibernated by this run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("run-lines");
    // A free port for each case keeps the runs from meeting each other or an agent already on this
    // computer.
    dir.WritePort(FreePort(), c.config);
    runOptions o = Sim(dir.path());
    c.flags(o);
    Lines log;
    ASSERT_TRUE(runAgent(base::Context::Background(), log.Log(), o).ok());
    auto lines = log.Get();
    // The two besides the expected ones are the data line at the front and "stopped" at the end.
    // ASSERT, because the indexing below would otherwise read past the end.
    ASSERT_GE(lines.size(), 2 + c.first.size());
    EXPECT_EQ(lines[0], "orvane-ups 1.0.0: data in " + dir.path() + ", source simulator");
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(lines[1 + i], c.first[i]);
    EXPECT_EQ(lines.back(), "stopped");
    // Counted as well, since a second "stopped" earlier in the log would pass the check of the
    // last line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stopped"), 1);
  }
}

// What the start says of a settings file it could not use as written: the
// line before the version line, or none.
TEST(RunAgent, SettingsRefusedAreSaidBeforeTheStart) {
  struct Case {
    const char* name;
    // A final line break marks the files that are complete JSON; the comparison below relies on
    // it.
    std::string file;
    std::string line;  // "{path}" stands for the file's path
  } cases[] = {
      {"not JSON: the defaults", "{\"port\": ", "config: {path}: "},
      {"a privileged port", "{\"port\": 80}\n", "config: port 80 is outside 1024..65535: using 8765"},
      {"a port past the last", "{\"port\": 65536}\n", "config: port 65536 is outside 1024..65535: using 8765"},
      {"the lowest port is kept", "{\"port\": 1024}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("run-config-lines");
    (void)base::WriteFileAtomic(dir.path() + "/config.json", c.file);
    runOptions o = Sim(dir.path());
    o.listen = base::Format("127.0.0.1:%d", FreePort());  // not the default port of another agent here
    Lines log;
    ASSERT_TRUE(runAgent(base::Context::Background(), log.Log(), o).ok());
    auto lines = log.Get();
    // Even the case without a complaint logs two lines, version and "stopped", so lines[0] and
    // lines[1] both exist.
    ASSERT_GE(lines.size(), 2u);
    const std::string version = "orvane-ups 1.0.0: data in " + dir.path() + ", source simulator";
    if (c.line.empty()) {
      EXPECT_EQ(lines[0], version);
    } else {
      std::string want = c.line;
      // The folder is new in each case, so its path can be filled in only here; 6 is the length of
      // "{path}".
      if (size_t at = want.find("{path}"); at != std::string::npos)
        want.replace(at, 6, base::JoinPath(dir.path(), "config.json"));
      EXPECT_THAT(lines[0], ::testing::StartsWith(want));
      // For complete JSON the whole line is known. For the broken file the parser's own words
      // stand in the middle, so only the beginning and the end are compared.
      if (c.file.ends_with("\n")) {
        EXPECT_EQ(lines[0], want);
      } else {
        EXPECT_THAT(lines[0], ::testing::EndsWith(" (using defaults)"));
      }
      EXPECT_EQ(lines[1], version);
    }
    EXPECT_EQ(lines.back(), "stopped");
  }
}

// GET of the running dashboard's state document.
nlohmann::json State(int port) {
  base::HttpRequest req;
  req.URL = base::Format("http://127.0.0.1:%d/api/state", port);
  req.Timeout = 2s;
  auto r = base::DefaultHttpClient()->Do(base::Context::Background(), req);
  if (!r || r->Status != 200) return nullptr;
  return nlohmann::json::parse(r->Body, nullptr, false);
}

// The run works on a second thread while this one polls its dashboard over HTTP. The order
// matters: poll, cancel, join, and only then judge what was seen.
TEST(RunAgent, ServesTheStateOfTheRunUntilCancelled) {
  struct Case {
    const char* name;
    std::function<void(runOptions&)> flags;
    double batteryVolts;
    int64_t onBattery;
    bool dryRunForced;
  } cases[] = {
      {"the default unit", [](runOptions&) {}, 36, 300, true},
      {"the small unit in lower case, with an override", [](runOptions& o) { o.simModel = "kl650"; o.onBattery = 7; },
       12, 7, true},
      {"--no-act", [](runOptions& o) { o.noAct = true; }, 36, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("run-state");
    int port = FreePort();
    dir.WritePort(port);
    runOptions o = Sim(dir.path());
    // Zero sets no end, so the run lasts until cancel(); with the 400 ms of Sim it could be over
    // before the first reading.
    o.duration = 0s;
    c.flags(o);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    Lines log;
    // Starts as an error, so that the check below passes only if runAgent really returned and
    // stored its result.
    base::Error result = base::Error::New("not ended");
    // Writes result and uses ctx, log and o by reference. They are declared earlier and so outlive
    // the thread, and result is not read before the join.
    std::jthread run([&] { result = runAgent(ctx, log.Log(), o); });
    nlohmann::json s;
    (void)base::testing::Eventually([&] {  // the first reading
      s = State(port);
      // is_object() has to come first: indexing a discarded value by name throws, while a missing
      // "ups" in an object simply reads as null and polling goes on.
      return s.is_object() && s["ups"].is_object();
    });
    // Ended before the first ASSERT: a failed one leaves the function, and the thread's destructor
    // would then wait for a run nobody has cancelled.
    cancel();
    run.join();
    EXPECT_TRUE(result.ok()) << result.Text();
    // Eventually's verdict was dropped, so a reading that never came is caught here, with the last
    // document shown.
    ASSERT_TRUE(s.is_object() && s["ups"].is_object()) << s.dump();
    EXPECT_EQ(s["agent"]["version"], "1.0.0");
    EXPECT_EQ(s["agent"]["demo"], true);
    EXPECT_EQ(s["agent"]["dryRunForced"], c.dryRunForced);
    EXPECT_EQ(s["ups"]["rating"]["batteryVoltage"], c.batteryVolts);
    EXPECT_EQ(s["protect"]["policy"]["onBatterySeconds"], c.onBattery);
    EXPECT_EQ(s["protect"]["policy"]["dryRun"], c.dryRunForced) << "--no-act acts, on logging actions";
    EXPECT_EQ(log.Get().back(), "stopped");
    // Null means no 200 answer came, which after the join shows that the run closed its listener
    // before returning.
    EXPECT_TRUE(State(port).is_null()) << "the dashboard is gone";
  }
}

}  // namespace
}  // namespace orvane::cmd
