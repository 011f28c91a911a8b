// The UPS control routes over loopback, against a real agent over the
// simulator.
#include <gtest/gtest.h>

#include "internal/agent/settings_test.h"
#include "internal/api/endpoints_fixture_test.h"

namespace orvane::api {
namespace {

using testing::Harness;

// One request body with its expected answer. field stays "" for refusals that name no field, and
// Check compares it even then.
struct Case {
  const char* body;
  int status;
  const char* error;  // "" for {"ok":true}
  const char* field = "";
};

// An empty error expects the exact ok body with its newline; otherwise the parsed error and field
// are compared. Path and body go into the messages because callers loop over cases.
void Check(Harness& h, const char* path, const Case& c) {
  auto r = h.Post(path, c.body);
  EXPECT_EQ(r.status, c.status) << path << " " << c.body << " " << r.body;
  if (*c.error == 0) {
    EXPECT_EQ(r.body, "{\"ok\":true}\n") << path << " " << c.body;
  } else {
    EXPECT_EQ(r.error(), c.error) << path << " " << c.body;
    EXPECT_EQ(r.field(), c.field) << path << " " << c.body;
  }
}

TEST(ControlRoutes, BatteryTests) {
  Harness h;
  // Before the first reading: the kind and length are judged first.
  for (const Case& c : {
           // The answers show the order of the checks: an unknown key or a string for minutes
           // fails in readJSON, 100 minutes or the kind weekly is refused as invalid, and a
           // well-formed quick test gets as far as not_connected.
           Case{"", 400, "invalid", "minutes"},
           Case{R"({"kind":"minutes","minutes":100})", 400, "invalid", "minutes"},
           Case{R"({"kind":"weekly"})", 400, "invalid", "minutes"},
           Case{R"({"kind":"minutes","minutes":5})", 409, "unverified"},
           Case{R"({"kind":"quick"})", 409, "not_connected"},
           Case{R"({"kind":"quick","extra":1})", 400, "bad_json"},
           Case{R"({"kind":"quick","minutes":"1"})", 400, "bad_json"},
       }) {
    Check(h, "/api/test", c);
  }
  h.Poll();
  protect::Policy dry = protect::DefaultPolicy();
  dry.DryRun = true;
  agent::testing::Change(h.agent, [&](agent::Settings& set) { set.Policy = dry; });
  Check(h, "/api/test", Case{R"({"kind":"quick"})", 409, "dry_run"});
  // Dry run must be off again, or the start expected to succeed below would be refused as well.
  agent::testing::Change(h.agent, [&](agent::Settings& set) { set.Policy = protect::DefaultPolicy(); });
  // The order of these four matters: nothing to cancel yet, a start, a second start refused while
  // the first runs, then a cancel that finds a test.
  Check(h, "/api/test", Case{R"({"kind":"cancel"})", 409, "not_testing"});
  Check(h, "/api/test", Case{R"({"kind":"quick"})", 200, ""});
  Check(h, "/api/test", Case{R"({"kind":"quick"})", 409, "testing"});
  Check(h, "/api/test", Case{R"({"kind":"cancel"})", 200, ""});
  // None of the refusals above is logged; control writes a line just for ups_error.
  EXPECT_TRUE(h.log.Starting("dashboard: ").empty());
}

TEST(ControlRoutes, PlannedShutdown) {
  Harness h;
  // The cases share one harness, so their order matters: 30 is refused without a connected UPS, 0
  // is accepted without one, and the repeated 0 then meets the plan just made.
  for (const Case& c : {
           Case{"", 400, "invalid", "restoreMinutes"},
           Case{R"({"restoreMinutes":null})", 400, "invalid", "restoreMinutes"},
           Case{R"({"restoreMinutes":-1})", 400, "invalid", "restoreMinutes"},
           Case{R"({"restoreMinutes":10000})", 400, "invalid", "restoreMinutes"},
           Case{R"({"restoreMinutes":1.5})", 400, "bad_json"},
           Case{R"({"restoreMinutes":30})", 409, "not_connected"},
           Case{R"({"restoreMinutes":0})", 200, ""},
           Case{R"({"restoreMinutes":0})", 409, "planned"},
       }) {
    Check(h, "/api/shutdown", c);
  }
  // Postponing drops the plan; then there is nothing left to postpone.
  Check(h, "/api/postpone", Case{"", 200, ""});
  Check(h, "/api/postpone", Case{"{}", 409, "no_countdown"});
  Check(h, "/api/postpone", Case{R"({"now":true})", 400, "bad_json"});
}

TEST(ControlRoutes, Beeper) {
  Harness h;
  auto r = h.Post("/api/beeper", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.field(), "on");
  r = h.Post("/api/beeper", R"({"on":true})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "not_connected");

  h.Poll();  // the simulator starts with its beeper on
  // Asking for the state the beeper already has leaves nothing pending, so the next request is not
  // answered busy.
  r = h.Post("/api/beeper", R"({"on":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"on\":true}\n");
  r = h.Post("/api/beeper", R"({"on":false})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"on\":false}\n");
  // The switch to off is still pending, so this opposite request is turned away, and the reading
  // at the end shows the beeper off.
  r = h.Post("/api/beeper", R"({"on":true})");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "busy");
  h.clock.Advance(std::chrono::seconds(6));
  h.Poll();
  EXPECT_FALSE(h.agent.View().Reading.Snapshot.Status.Flags.BeeperOn);
}

TEST(ControlRoutes, Simulator) {
  {
    Harness none;
    auto r = none.Post("/api/sim", R"({"mains":false})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.error(), "not_found");
  }
  Harness h;
  h.impl().opt_.Sim = &h.sim;  // demonstration mode
  struct SimCase {
    const char* body;
    int status;
    const char* answer;
  };
  // The upper bound is inclusive: 300 passes and 300.5 does not. The last case leaves the mains
  // off with 180 V set, which the checks after the loop rely on.
  for (const SimCase& c : {
           SimCase{"{}", 400, R"({"error":"invalid","field":"mains"})"},
           SimCase{R"({"inputVolts":300.5})", 400, R"({"error":"invalid","field":"inputVolts"})"},
           SimCase{R"({"inputVolts":-1})", 400, R"({"error":"invalid","field":"inputVolts"})"},
           SimCase{R"({"inputVolts":300})", 200, R"({"inputVolts":300})"},
           SimCase{R"({"mains":false,"inputVolts":180})", 200, R"({"inputVolts":180,"mains":false})"},
       }) {
    auto r = h.Post("/api/sim", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, std::string(c.answer) + "\n") << c.body;
  }
  h.Poll();
  EXPECT_EQ(h.agent.View().Reading.Snapshot.State, ups::State::OnBattery);
  // Only the mains are switched here, so the next reading must show the 180 V set while they were
  // off.
  ASSERT_EQ(h.Post("/api/sim", R"({"mains":true})").status, 200);
  h.clock.Advance(std::chrono::seconds(2));
  h.Poll();
  EXPECT_EQ(h.agent.View().Reading.Snapshot.Status.InputVoltage, 180);
}

TEST(ControlRoutes, RawFrames) {
  Harness h;
  auto view = h.Get("/api/raw", "view");
  EXPECT_EQ(view.status, 403);
  EXPECT_EQ(view.error(), "view_only");
  auto empty = h.Get("/api/raw");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"frames\":[]}\n");
  // One poll is enough to put frames in the log.
  h.Poll();
  auto j = h.Get("/api/raw").json();
  ASSERT_FALSE(j["frames"].empty());
  EXPECT_EQ(j["frames"][0]["index"], 3);
}

}  // namespace
}  // namespace orvane::api
