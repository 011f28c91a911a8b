/*
 * Tests the state document from building to serving, with a simulated UPS, a settable clock and
 * fakes for the relay and updater. Most tests build a Fixture, move the clock, the agent or the
 * settings, then read the document two ways: Get has it built for the moment, Route sends a
 * request through the server and may receive the cached text. Wherever the two are compared they
 * must match byte for byte, which is how a stale or mixed-up cache entry shows. Other tests call
 * helpers such as upcomingOf, runtimeOf, clockText, withoutClocks and pingEvent directly. Expected
 * dates rest on the pinned +07:00 zone and a start on Monday 2024-05-06 at 10:00.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <fstream>
#include <sstream>

#include "internal/agent/settings_test.h"
#include "internal/api/export_import.h"
#include "internal/api/fixture_test.h"
#include "internal/api/reply.h"
#include "internal/base/file.h"
#include "tests/peers/os.h"

// Cases name only the members they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvane::api {
namespace {

// Dates and schedules are local: the tests run in Vietnam's zone (+07:00,
// no summer time).
class VietnamTime : public ::testing::Environment {
 public:
  // Runs after static initialization and before the first test, so a static initializer in this
  // program must not depend on the pinned zone.
  void SetUp() override {
    peers::os::PinZone();
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// to make the registration run during static initialization, ahead of RUN_ALL_TESTS.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new VietnamTime);

// The baseline that many expected values are computed from, so a change here moves the golden
// files too. Days is indexed from Sunday as 0: switch-off is Monday 22:00 and power-on Tuesday
// 06:00. On 2024-05-06 the 24 months from 2023-03-01 are still running, while twelve months from
// March 2023 are over.
config::Config Configured() {
  config::Config c = config::Default();
  c.Battery.Model = "KO1000S";
  c.Battery.Installed = "2023-03-20";
  c.Warranty.UPSBought = "2023-03-01";
  c.Warranty.UPSMonths = 24;
  c.Warranty.BatteryMonths = 12;
  c.Protect.GraceSeconds = 45;
  c.Protect.CutDelayMinutes = 2;
  c.Schedule.Week.Enabled = true;
  c.Schedule.Week.Days[1] = {.Off = "22:00", .On = ""};
  c.Schedule.Week.Days[2] = {.Off = "", .On = "06:00"};
  return c;
}

// The entry is compared by value with the one a cached document was built from. Since and
// LastError are therefore fixed: only Set can make two calls differ, and a Since taken from a
// running clock would force a rebuild on each request.
struct FakeRelay : RemoteClient {
  RemoteStatus Status() const override {
    std::lock_guard lock(mu);
    return {.State = state, .Since = Fixture::Start(), .LastError = "network"};
  }
  void Set(std::string s) {
    std::lock_guard lock(mu);
    state = std::move(s);
  }
  // Mutable because Status is const yet has to lock; it guards state alone.
  mutable std::mutex mu;
  std::string state = "waiting";
};

// Clearing offer makes Available return nothing, which turns the document's update member to null.
// Clearing installable keeps the offer and only withdraws the install flag. Neither touches the
// agent's change counter or the settings' version, so the cache can notice them only by comparing
// the update entry itself.
struct FakeUpdater : Updater {
  std::optional<Release> Available() const override {
    if (!offer) return std::nullopt;
    return Release{.Version = "1.3.0",
                   .Notes = {{"vi", "https://example.com/vi"}, {"en", "https://example.com/en"}},
                   .File = "orvane-ups-setup.exe"};
  }
  bool Installable() const override { return installable; }
  base::Error Install(const base::Context&, const std::function<base::Error(const Release&)>&) override { return {}; }
  std::string Code(const base::Error&) const override { return "failed"; }
  bool offer = true;
  bool installable = true;
};

// An unreadable file is reported by name and yields an empty string, so the caller's comparison
// fails as well instead of the test stopping here.
std::string Golden(const std::string& name) {
  auto text = base::ReadFile(std::string(ORVANE_TESTDATA) + "/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// The reference the served text is held against: it takes the state straight from the server
// object, not from the route. Finish ends the text with a line feed, as the route's answer does,
// so the two can be compared without trimming.
std::string Get(Fixture& f, int level) {
  base::JsonWriter w;
  f.server->state(level).WriteJson(w);
  return w.Finish();
}

TEST(State, GoldenDocumentsPerLevel) {
  // Checked first because missing zone data would otherwise surface as puzzling differences in the
  // golden text.
  ASSERT_EQ(base::Local().OffsetAt(Fixture::Start().Unix()), 7 * 3600) << "no time-zone data";
  FakeRelay relay;
  FakeUpdater updates;
  Fixture f(Configured(), [&](Options& o) {
    o.Remote = &relay;
    o.Updates = &updates;
  });
  // The document's protect member is taken from the agent's view, while the upcoming step is
  // computed from the settings' Protect. The policy is set on the agent explicitly so that both
  // parts speak of the same one.
  agent::testing::Change(f.agent, [&](agent::Settings& set) { set.Policy = Configured().Protect; });
  f.Poll();
  f.clock.Advance(std::chrono::seconds(2));
  f.Poll();
  std::string full = Get(f, kFull), view = Get(f, kView);
  // With the variable set, even to an empty value, the files are rewritten before the comparison
  // below reads them. Such a run compares the output with itself, so the difference in the files
  // has to be read by a person.
  if (std::getenv("ORVANE_WRITE_GOLDEN")) {
    std::ofstream(std::string(ORVANE_TESTDATA) + "/state_full.json") << full;
    std::ofstream(std::string(ORVANE_TESTDATA) + "/state_view.json") << view;
  }
  EXPECT_EQ(full, Golden("state_full.json"));
  EXPECT_EQ(view, Golden("state_view.json"));
}

nlohmann::json Doc(Fixture& f, int level) { return nlohmann::json::parse(Get(f, level)); }

// The install member is written only when true, so its absence is what says no. It takes both full
// access and an installable release; the version is shown in all four combinations.
TEST(State, UpdateNamesInstallOnlyWhenItMayBeInstalledHere) {
  struct Case {
    int level;
    bool installable;
    bool install;  // the member is there, and true
  } cases[] = {{kFull, true, true}, {kFull, false, false}, {kView, true, false}, {kView, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level == kFull ? "full" : "view");
    SCOPED_TRACE(c.installable ? "installable" : "not installable");
    FakeUpdater updates;
    updates.installable = c.installable;
    Fixture f(Configured(), [&](Options& o) { o.Updates = &updates; });
    // auto copies the member out of the temporary document; a reference would dangle once this
    // statement ends.
    auto u = Doc(f, c.level)["update"];
    EXPECT_EQ(u["version"], "1.3.0");
    EXPECT_EQ(u.contains("install"), c.install) << u.dump();
    if (c.install) {
      EXPECT_EQ(u["install"], true);
    }
  }
}

// Without a Poll the snapshot's time is zero, so Build leaves out the UPS, the runtime and the
// suggestions. The model still appears, because it comes from the settings. The two kinds of
// nothing are part of the format: ups, runtime and update are null, while error, code and remote
// are absent.
TEST(State, BeforeTheFirstReading) {
  Fixture f(Configured());
  auto d = Doc(f, kFull);
  EXPECT_EQ(d["link"], "connecting");
  EXPECT_TRUE(d["ups"].is_null());
  EXPECT_TRUE(d["runtime"].is_null());
  EXPECT_EQ(d["suggested"], nlohmann::json::array());
  EXPECT_EQ(d["alerts"], nlohmann::json::array());
  EXPECT_FALSE(d.contains("error"));
  EXPECT_FALSE(d.contains("code"));
  EXPECT_FALSE(d.contains("remote"));
  EXPECT_TRUE(d["update"].is_null());
  EXPECT_EQ(d["model"]["code"], "KO1000S");
}

// The snapshot and the model suggestions depend only on a snapshot having been taken, whereas the
// runtime also needs the link to be OK. A lost link therefore drops the estimate and keeps the
// last known state.
TEST(State, LostLinkKeepsTheStaleSnapshot) {
  Fixture f(Configured());
  f.Poll();
  monitor::Reading lost = f.mon.Current();
  lost.Link = monitor::Link::Lost;
  lost.Error = "transport: no supported UPS is connected";
  lost.Code = "not_found";
  lost.Stale = true;
  // Handed directly to the agent, because another Poll would read the simulated UPS again and find
  // the link working.
  f.agent.Handle(lost);
  auto d = Doc(f, kFull);
  EXPECT_EQ(d["link"], "lost");
  EXPECT_EQ(d["error"], "transport: no supported UPS is connected");
  EXPECT_EQ(d["code"], "not_found");
  EXPECT_FALSE(d["ups"].is_null());
  EXPECT_EQ(d["ups"]["state"], "online");
  EXPECT_TRUE(d["runtime"].is_null());
  EXPECT_EQ(d["suggested"].size(), 3u);
}

// An unknown model code and an installation date in the future give null members, not an error.
// The replacement date needs only the installation date, so it is still worked out: 2030-01-01
// plus 36 months is 2033-01-01.
TEST(State, SettingsThatGiveNothing) {
  config::Config c = config::Default();
  c.Battery.Model = "ZZ999";
  c.Battery.Installed = "2030-01-01";  // in the future
  Fixture f(c);
  auto d = Doc(f, kView);
  EXPECT_TRUE(d["model"].is_null());
  EXPECT_TRUE(d["batteryMonths"].is_null());
  EXPECT_TRUE(d["upcoming"].is_null());
  const auto& w = d["warranty"];
  for (const char* k : {"upsEnds", "upsDaysLeft", "batteryEnds", "batteryDaysLeft"}) {
    // Must come before the lookup: w is const, and operator[] on a const JSON object requires the
    // key to exist.
    ASSERT_TRUE(w.contains(k)) << k;
    EXPECT_TRUE(w[k].is_null()) << k;
  }
  EXPECT_EQ(w["replaceOn"], "2033-01-01");
  EXPECT_EQ(w["replaceMonths"], 36);
}

// The expected power-on times fit a cut that comes after the grace and the delay, followed by
// whole minutes. Overnight, 22:00 plus 45 s plus 2 min is 22:02:45, and 477 minutes later it is
// 05:59:45, the last such moment before 06:00. In the last case the cut falls at 22:00:45, only 15
// s before the wanted 22:01, and the expected time is one full minute after it, 22:01:45.
TEST(State, NextStepAndPowerBack) {
  base::Time now = Fixture::Start();  // Monday 10:00
  struct Case {
    std::string name;
    std::string mondayOff, mondayOn, tuesdayOn;
    int64_t grace, delay;
    std::string at, on;  // empty: none
  };
  const Case cases[] = {
      {"overnight", "22:00", "", "06:00", 45, 2, "2024-05-06T22:00:00+07:00", "2024-05-07T05:59:45+07:00"},
      {"no power-on time", "22:00", "", "", 45, 2, "2024-05-06T22:00:00+07:00", ""},
      {"power-on right after the cut", "22:00", "22:01", "", 45, 0, "2024-05-06T22:00:00+07:00",
       "2024-05-06T22:01:45+07:00"},
  };
  for (const auto& c : cases) {
    schedule::Schedule s;
    s.Week.Enabled = true;
    s.Week.Days[1] = {.Off = c.mondayOff, .On = c.mondayOn};
    s.Week.Days[2] = {.Off = "", .On = c.tuesdayOn};
    protect::Policy p;
    p.GraceSeconds = c.grace;
    p.CutDelayMinutes = c.delay;
    auto up = upcomingOf(s, p, now);
    ASSERT_TRUE(up.has_value()) << c.name;
    EXPECT_EQ(up->At.RFC3339(), c.at) << c.name;
    EXPECT_EQ(up->Action, "off") << c.name;
    EXPECT_EQ(up->On ? up->On->RFC3339() : "", c.on) << c.name;
  }
  // A default schedule has no step to announce, and the result is empty rather than a zero time.
  EXPECT_FALSE(upcomingOf(schedule::Schedule{}, protect::Policy{}, now).has_value());
}

// The unmodified snapshot must give a runtime first. Each later copy then differs from it in one
// field, so the empty result can be blamed on that field.
TEST(State, RuntimeNeedsChargeAndLoad) {
  Fixture f(Configured());
  f.Poll();
  ups::Snapshot snap = f.mon.Current().Snapshot;
  battery::Settings b = Configured().Battery;
  EXPECT_TRUE(runtimeOf(b, snap).has_value());
  ups::Snapshot unknown = snap;
  unknown.Battery.ChargeUnknown = true;
  EXPECT_FALSE(runtimeOf(b, unknown).has_value());
  ups::Snapshot noLoad = snap;
  noLoad.Status.Unreported = megatec::FieldLoadPercent;
  EXPECT_FALSE(runtimeOf(b, noLoad).has_value());
}

// The route reuses the text of its last answer while only the clock moves;
// each answer is still the document of its own moment, the members that
// follow the time (days left, months, the next step) and a changed view or
// settings included, and one level's text never answers another.
TEST(State, RouteAnswerIsTheDocumentOfEachMoment) {
  FakeRelay relay;
  FakeUpdater updates;
  Fixture f(Configured(), [&](Options& o) {
    o.Remote = &relay;
    o.Updates = &updates;
  });
  agent::testing::Change(f.agent, [&](agent::Settings& set) { set.Policy = Configured().Protect; });
  f.Poll();
  auto route = [&] {
    Request r;
    EXPECT_TRUE(r.SetTarget("/api/state"));
    r.Method = "GET";
    r.Host = "localhost:8765";
    r.RemoteAddr = "127.0.0.1:50000";
    Recorder w;
    f.server->ServeHTTP(w, r);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json; charset=utf-8");
    return w.Body();
  };
  std::string last;
  auto check = [&](const std::string& step, bool changes) {
    // The reference is built first, then the route is asked twice: the first request may have to
    // build the document, the second finds it cached for the same moment. The view level is asked
    // before full is read once more, so a cache that mixed up the levels would fail here.
    std::string want = Get(f, kFull);  // with its line feed
    EXPECT_EQ(route(), want) << step;
    EXPECT_EQ(route(), want) << step << ", asked again";
    EXPECT_EQ(ServerTest::StateJSON(*f.server, kView), Get(f, kView)) << step;
    EXPECT_EQ(ServerTest::StateJSON(*f.server, kFull), want) << step;
    auto doc = nlohmann::json::parse(want);
    doc.erase("now");
    std::string rest = doc.dump();
    // Also checks the step itself: if a step meant to change the document left it alone, the
    // equalities above would prove nothing about stale text.
    if (changes) {
      EXPECT_NE(rest, last) << step << ": the step changes nothing but the clock";
    } else {
      EXPECT_EQ(rest, last) << step;
    }
    last = rest;
  };
  check("first", true);
  f.clock.Advance(std::chrono::milliseconds(1500));
  check("the clock alone", false);
  // Monday 21:59:59.9, then past the 22:00 switch-off: the next step moves.
  f.clock.Set(base::Time::FromUnix(1714964400 + 11 * 3600 + 59 * 60 + 59, 900000000, 7 * 3600));
  // Still inside the cached stretch, which ends at 22:00 because the scheduled step comes before
  // midnight.
  check("before the step", false);
  f.clock.Set(base::Time::FromUnix(1714964400 + 12 * 3600, 1, 7 * 3600));
  // One nanosecond past 22:00 the cached document has expired, and the rebuilt one names a later
  // step.
  check("after the step", true);
  // Past local midnight the warranty's days left count down.
  f.clock.Set(base::Time::FromUnix(1714964400 + 14 * 3600, 0, 7 * 3600));
  check("the next day", true);
  // A month after the battery's installation day its age grows.
  f.clock.Set(base::Time::FromUnix(1714964400 + 14 * 24 * 3600, 0, 7 * 3600));
  // Counted from 2023-03-20, 7 May 2024 lies 13 full months on and 20 May 2024 lies 14.
  check("two weeks on", true);
  f.Poll();
  check("a new reading", true);
  config::Config c = Configured();
  c.Battery.Model = "";
  ServerTest::SetConfig(*f.server, c);
  check("settings without a model", true);
  updates.offer = false;
  // No counter moves here; the cached entry is dropped because its update entry no longer equals
  // the current one.
  check("no update", true);
}

// The state route's answer at a level, through the guard: a local browser
// gets full access; a local-network browser with a session gets view.
std::string Route(Fixture& f, int level, const std::string& method = "GET", const std::string& target = "/api/state",
                  const std::string& body = "") {
  Request r;
  EXPECT_TRUE(r.SetTarget(target));
  r.Method = method;
  if (level == kFull) {
    r.Host = "localhost:8765";
    r.RemoteAddr = "127.0.0.1:50000";
  } else {
    r.Host = "192.168.1.20:8765";
    r.RemoteAddr = "192.168.1.30:50000";
    // Made anew for each call from the current PIN hash and the fixture's clock, so the session
    // has not expired however far a test has moved that clock.
    r.Header.Set("Cookie", std::string(kSessionCookie) + "=" +
                               NewSession(ServerTest::Key(*f.server), f.server->config().PINHash,
                                          f.clock.Now().Add(std::chrono::hours(24))));
  }
  if (method != "GET") r.Header.Set("Content-Type", "application/json");
  r.Body = body;
  Recorder w;
  f.server->ServeHTTP(w, r);
  // A refused request fails at this point, which keeps a rejected change from looking like a cache
  // that missed it. It also means the view level must not be asked while local-network access is
  // off.
  EXPECT_EQ(w.Status(), 200) << target << ": " << w.Body();
  return w.Body();
}

// The view level is reached from another address with a session cookie, which takes local-network
// access and a PIN hash. Only the hash is borrowed from WithPIN; the rest stays as Configured has
// it.
config::Config ConfiguredLAN() {
  config::Config c = Configured();
  config::Config pin = WithPIN(true);
  c.PINHash = pin.PINHash;
  c.LAN = true;
  return c;
}

// Every kind of change that feeds the document reaches the next answer at
// once, with the clock standing still: the agent's view, the settings, the
// relay link and a waiting update. Neither level ever answers with the
// other's text.
TEST(State, EveryChangeReachesTheNextAnswer) {
  FakeRelay relay;
  FakeUpdater updates;
  Fixture f(ConfiguredLAN(), [&](Options& o) {
    o.Remote = &relay;
    o.Updates = &updates;
  });
  agent::testing::Change(f.agent, [&](agent::Settings& set) { set.Policy = Configured().Protect; });
  f.Poll();
  // Starts from the settings in use, not from Configured, so the changes of earlier cases stay in
  // force.
  auto settings = [&](const std::function<void(config::Config&)>& change) {
    config::Config c = f.server->config();
    change(c);
    ServerTest::SetConfig(*f.server, c);
  };
  // How the view level's document goes with the change.
  enum View { kSame, kChanged, kClosed };
  struct Case {
    std::string name;
    std::function<void()> change;
    View view;
  };
  // The cases run in order on one fixture and build on each other, so moving one can change what a
  // later one shows. The relay link and the installable flag leave the view level alone because
  // RelayEntry returns nothing there and UpdateEntry leaves Install false. Access off has to be
  // followed by access on, which compares against the view text from before the closing.
  const Case cases[] = {
      {"a new reading",
       [&] {
         f.sim.SetMains(false);
         f.Poll();
       },
       kChanged},
      {"the link lost",
       [&] {
         monitor::Reading lost = f.mon.Current();
         lost.Link = monitor::Link::Lost;
         lost.Error = "transport: no supported UPS is connected";
         lost.Code = "not_found";
         lost.Stale = true;
         f.agent.Handle(lost);
       },
       kChanged},
      {"the protection policy",
       [&] {
         // This grace goes to the agent and shows in the protect member. The later case on the
         // grace in the settings reaches the document another way, through the upcoming step.
         protect::Policy p = Configured().Protect;
         p.GraceSeconds = 90;
         agent::testing::Change(f.agent, [&](agent::Settings& set) { set.Policy = p; });
       },
       kChanged},
      {"a committed warranty",
       [&] { Route(f, kFull, "PUT", "/api/settings", R"({"warranty":{"upsBought":"2023-06-01"}})"); }, kChanged},
      {"the battery model", [&] { settings([](config::Config& c) { c.Battery.Model = "KL1200"; }); }, kChanged},
      {"the battery's installation", [&] { settings([](config::Config& c) { c.Battery.Installed = "2022-01-05"; }); },
       kChanged},
      {"the schedule", [&] { settings([](config::Config& c) { c.Schedule.Week.Days[1].Off = "21:00"; }); }, kChanged},
      {"the grace in the settings", [&] { settings([](config::Config& c) { c.Protect.GraceSeconds = 30; }); },
       kChanged},
      {"the relay link", [&] { relay.Set("connected"); }, kSame},
      {"not installable", [&] { updates.installable = false; }, kSame},
      {"no update", [&] { updates.offer = false; }, kChanged},
      {"local-network access off", [&] { settings([](config::Config& c) { c.LAN = false; }); }, kClosed},
      // Back as it was: the view level's text of before is right again.
      {"local-network access on", [&] { settings([](config::Config& c) { c.LAN = true; }); }, kSame},
  };
  std::string full = Route(f, kFull), view = Route(f, kView);
  bool viewOpen = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both levels answered from what they built last.
    ASSERT_EQ(Route(f, kFull), full);
    if (viewOpen) {
      ASSERT_EQ(Route(f, kView), view);
    }
    c.change();
    std::string nextFull = Route(f, kFull);
    EXPECT_EQ(nextFull, Get(f, kFull));
    // Whole texts can be compared, clock included, because no case moves the clock.
    EXPECT_NE(nextFull, full) << "the change shows";
    EXPECT_EQ(nlohmann::json::parse(nextFull)["agent"]["access"], "full");
    full = nextFull;
    viewOpen = c.view != kClosed;
    // Leaves view holding the last text from while access was open, which is what the reopening
    // case must reproduce.
    if (!viewOpen) continue;
    std::string nextView = Route(f, kView);
    EXPECT_EQ(nextView, Get(f, kView));
    if (c.view == kChanged) {
      EXPECT_NE(nextView, view);
    } else {
      EXPECT_EQ(nextView, view);
    }
    auto doc = nlohmann::json::parse(nextView);
    EXPECT_EQ(doc["agent"]["access"], "view");
    EXPECT_FALSE(doc.contains("remote"));
    view = nextView;
  }
}

// Start-up fell back on the defaults because the settings file could not be
// read: the full document names the kept file, so that the owner sees that
// the settings in use are not theirs, until a commit of the settings (the
// form's save, an import, a reset) replaces them. A refused change keeps it.
TEST(State, UnreadableSettingsFileNamedUntilTheSettingsAreCommitted) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::function<std::string(Fixture&)> body;
  };
  const Case commits[] = {
      {"a save", "PUT", "/api/settings", [](Fixture&) { return std::string(R"({"retentionDays":30})"); }},
      {"an import", "POST", "/api/settings/import",
       [](Fixture& f) { return ExportFile(ConfiguredLAN(), "1.2.3", f.clock.Now()); }},
      {"a reset", "POST", "/api/settings/reset", [](Fixture&) { return std::string("{}"); }},
  };
  for (const Case& c : commits) {
    SCOPED_TRACE(c.name);
    // Each commit needs its own fixture, because the first one clears the mark that the next would
    // have to clear.
    Fixture f(ConfiguredLAN(), [](Options& o) { o.SettingsBad = "config.json.bad.1"; });
    f.Poll();
    auto agentOf = [&](int level) { return nlohmann::json::parse(Route(f, level))["agent"]; };
    EXPECT_EQ(agentOf(kFull)["settingsBad"], "config.json.bad.1");
    EXPECT_FALSE(agentOf(kView).contains("settingsBad")) << "a phone never learns the settings folder's files";

    // Built by hand because Route insists on status 200, while this two-digit PIN has to be
    // refused with 400.
    Request refused;
    ASSERT_TRUE(refused.SetTarget("/api/settings"));
    refused.Method = "PUT";
    refused.Host = "localhost:8765";
    refused.RemoteAddr = "127.0.0.1:50000";
    refused.Header.Set("Content-Type", "application/json");
    refused.Body = R"({"pin":"12"})";
    Recorder w;
    f.server->ServeHTTP(w, refused);
    ASSERT_EQ(w.Status(), 400) << w.Body();
    EXPECT_EQ(agentOf(kFull)["settingsBad"], "config.json.bad.1");

    Route(f, kFull, c.method, c.target, c.body(f));
    // The mark is read together with the settings and their version. The route answered with the
    // mark just before, so a commit that cleared it without moving the version would leave the
    // cached text naming the file.
    EXPECT_FALSE(agentOf(kFull).contains("settingsBad"));
    EXPECT_FALSE(nlohmann::json::parse(Get(f, kFull))["agent"].contains("settingsBad"));
  }
}

// Without a relay client or an updater the levels' documents differ only
// in the access they name: still neither answers with the other's text.
TEST(State, LevelsNeverShareAnAnswer) {
  // With no relay and no updater those entries are empty at both levels, so the cache's level key
  // is all that keeps the two documents apart.
  Fixture f(ConfiguredLAN());
  f.Poll();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Covers a switch of level in both directions as well as the same level twice in a row.
    for (int level : {kFull, kView, kView, kFull}) {
      std::string got = Route(f, level);
      EXPECT_EQ(got, Get(f, level));
      EXPECT_EQ(nlohmann::json::parse(got)["agent"]["access"], level == kFull ? "full" : "view");
    }
    f.clock.Advance(std::chrono::seconds(1));
  }
}

// The members that follow the clock, with nothing else changing: the
// calendar day of the clock's own offset (days left, the battery's age)
// and of the local zone (the next scheduled step), the step itself, and a
// clock set back.
TEST(State, AnswersFollowTheClockAlone) {
  Fixture f(Configured());
  agent::testing::Change(f.agent, [&](agent::Settings& set) { set.Policy = Configured().Protect; });
  f.Poll();
  const int64_t monday = 1714964400;  // 10:00 +07:00
  struct Step {
    std::string name;
    base::Time at;
    bool moves;  // a member besides the clock changes from the step before
  };
  // The cached stretch excludes its end: one nanosecond before 22:00 the old document serves, at
  // 22:00 exactly it does not. In UTC, start plus 21 h is Tuesday 00:00, 07:00 local, where the
  // days left change. Start plus 38 h is Tuesday 17:00 UTC, midnight local: the cache expires
  // there too, but the rebuilt document reads the same, hence false.
  const Step steps[] = {
      {"as started", base::Time::FromUnix(monday, 0, 7 * 3600), true},
      {"later that morning", base::Time::FromUnix(monday + 3600, 250000000, 7 * 3600), false},
      {"a moment before the switch-off", base::Time::FromUnix(monday + 12 * 3600 - 1, 999999999, 7 * 3600), false},
      {"the switch-off itself", base::Time::FromUnix(monday + 12 * 3600, 0, 7 * 3600), true},
      {"a moment before local midnight", base::Time::FromUnix(monday + 14 * 3600 - 1, 500000000, 7 * 3600), false},
      {"local midnight", base::Time::FromUnix(monday + 14 * 3600, 0, 7 * 3600), true},
      {"the clock set back a day", base::Time::FromUnix(monday - 24 * 3600, 0, 7 * 3600), true},
      // A clock in UTC: its own day ends at 07:00 local time, the local
      // day at 17:00 UTC.
      {"UTC, before its midnight", base::Time::FromUnix(monday + 21 * 3600 - 1, 0, 0), true},
      {"UTC, its midnight", base::Time::FromUnix(monday + 21 * 3600, 0, 0), true},
      {"UTC, a moment before the local midnight", base::Time::FromUnix(monday + 38 * 3600 - 1, 0, 0), false},
      {"UTC, the local midnight", base::Time::FromUnix(monday + 38 * 3600, 0, 0), false},
      {"a month on", base::Time::FromUnix(monday + 31 * 24 * 3600, 0, 7 * 3600), true},
  };
  auto rest = [](const std::string& text) {
    auto doc = nlohmann::json::parse(text);
    doc.erase("now");
    return doc.dump();
  };
  std::string last;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    f.clock.Set(s.at);
    std::string want = Get(f, kFull);
    EXPECT_EQ(Route(f, kFull), want);
    EXPECT_EQ(Route(f, kFull), want) << "asked again";
    // Compares two truths, so a step fails both when an expected change is missing and when an
    // unexpected one appears. The first step counts as a change because last starts empty.
    EXPECT_EQ(rest(want) != last, s.moves);
    last = rest(want);
  }
}

// A countdown runs and the wall clock is set, forward or back: every answer,
// from the cache or built anew, shows the countdown's end as far from its
// own clock as the time left.
TEST(State, ACountdownsEndStaysPutWhenTheClockIsSet) {
  using namespace std::chrono_literals;
  Fixture f(Configured());
  agent::testing::Change(f.agent, [&](agent::Settings& set) {
    set.Policy = Configured().Protect;
    // Mains is found lost at the first Poll below; the next, 10 s later, reaches this limit and
    // starts the countdown with the 45 s grace.
    set.Policy.OnBatterySeconds = 10;
  });
  f.Poll();
  f.sim.SetMains(false);
  f.clock.Advance(2s);
  f.Poll();
  f.clock.Advance(10s);
  f.Poll();
  // Both moments are parsed from the text, so this measures what a client would compute, free of
  // the elapsed-time reading that the server's own times carry.
  auto left = [](const std::string& text) {
    const auto doc = nlohmann::json::parse(text);
    const base::Time now = base::ParseRFC3339(doc["now"].get<std::string>()).value();
    const base::Time end = base::ParseRFC3339(doc["protect"]["deadline"].get<std::string>()).value();
    return end.Sub(now);
  };
  ASSERT_EQ(left(Route(f, kFull)), 45s);
  base::Duration want = 45s;
  for (const base::Duration step : {base::Duration(-2h), base::Duration(2h), base::Duration(-40s),
                                    base::Duration(24h * 90)}) {
    SCOPED_TRACE(base::FormatDuration(step));
    // StepWall sets the wall clock without any time passing, and only the following Advance uses
    // up the countdown, so the four rounds expect 44, 43, 42 and 41 s. Were the deadline not moved
    // along with the clock, the first round, set back two hours, would show 2 h 44 s left. No Poll
    // runs in between, so the correction has to come from building the document.
    f.clock.StepWall(step);
    f.clock.Advance(1s);
    want -= 1s;
    const std::string got = Route(f, kFull);
    EXPECT_EQ(got, Get(f, kFull));
    EXPECT_EQ(left(got), want);
  }
}

TEST(State, ClockTextIsTheStandardText) {
  const int32_t offsets[] = {0, 7 * 3600, -(3 * 3600 + 30 * 60), 14 * 3600};
  const int32_t nanos[] = {0, 1, 10, 120000000, 500000000, 999999999, 123456789};
  const int64_t seconds[] = {1714964400, 0, -1, 253402300799 /* 9999-12-31 23:59:59 */, 253402300800, -62135596800};
  // The fraction varies fastest, so successive calls share a second and must not repeat the
  // previous fraction; then the offset changes within the same second, which must not reuse the
  // text of the old zone. The seconds include moments before 1970 and both ends of the four-digit
  // years, which an offset can push across.
  for (int64_t sec : seconds) {
    for (int32_t off : offsets) {
      for (int32_t ns : nanos) {
        base::Time t = base::Time::FromUnix(sec, ns, off);
        ASSERT_EQ(clockText(t), t.RFC3339()) << sec << " " << off << " " << ns;
        // And again, from the kept text of its second.
        ASSERT_EQ(clockText(t), t.RFC3339()) << sec << " " << off << " " << ns;
      }
    }
  }
}

TEST(State, ComparisonFormIgnoresOnlyTheClocks) {
  Fixture f(Configured());
  // Needed so that the UPS member is filled; its time is changed below through the optional.
  f.Poll();
  State a = f.server->state(kFull);
  State b = a;
  // These are the two times the comparison form leaves out. The full JSON must still differ, or
  // the equality would hold for the wrong reason.
  b.Now = b.Now.Add(std::chrono::seconds(7));
  b.UPS->Time = b.UPS->Time.Add(std::chrono::seconds(7));
  EXPECT_EQ(withoutClocks(a), withoutClocks(b));
  EXPECT_NE(a.Json(), b.Json());
  State c = a;
  c.UPS->Status.InputVoltage += 1;
  EXPECT_NE(withoutClocks(a), withoutClocks(c));
  State d = a;
  // A deadline is a time as well, but its appearance is a real change and must count as one.
  d.Protect.Deadline = a.Now;
  EXPECT_NE(withoutClocks(a), withoutClocks(d));
}

// A zero read time leaves out the read member instead of printing an empty date. Trailing zeros of
// the fraction are dropped, so 120 ms reads .12, and the blank line at the end is what closes an
// event for the client.
TEST(State, PingEvents) {
  base::Time now = base::Time::FromUnix(1714964400, 120000000, 7 * 3600);
  EXPECT_EQ(pingEvent(now, base::Time()), "event: ping\ndata: {\"now\":\"2024-05-06T10:00:00.12+07:00\"}\n\n");
  EXPECT_EQ(
      pingEvent(now, now.Add(-std::chrono::seconds(2))),
      "event: ping\ndata: {\"now\":\"2024-05-06T10:00:00.12+07:00\",\"read\":\"2024-05-06T09:59:58.12+07:00\"}\n\n");
}

}  // namespace
}  // namespace orvane::api
