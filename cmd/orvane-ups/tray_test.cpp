// The tray's words, tip, icon choice and polling over a notification area in
// memory.
#include "cmd/orvane-ups/tray.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/fakes_test.h"
#include "cmd/orvane-ups/install.h"
#include "internal/base/eventually_test.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using testing::TempDir;

const trayWordMap kWords = {
    {"tray.online", "Mains power on."},   {"tray.onBattery", "On battery."},
    {"tray.low", "Battery almost empty!"}, {"tray.lost", "The UPS is not answering."},
    {"tray.countdown", "About to shut down."}, {"tray.stopped", "The service is not running."},
    {"tray.charge", "Battery {n}% ({n})."},   {"tray.protectionOff", "Protection is off."},
    {"tray.noPort", "Running, but port {port} is taken."},
    {"tray.countdownAt.shutdown", "Shuts down at {time}."},
    {"tray.countdownAt.hibernate", "Hibernates at {time}."},
};

agentState State(std::string link, bool snapshot, std::string phase = "idle", bool fail = false, bool low = false,
                 int64_t charge = 40, bool unknown = false, bool armed = true) {
  agentState s;
  s.version = "1.0.0";
  s.link = std::move(link);
  s.phase = std::move(phase);
  s.armed = armed;
  if (snapshot) {
    ups::Snapshot snap;
    snap.Status.Flags.UtilityFail = fail;
    snap.Status.Flags.BatteryLow = low;
    snap.Battery.ChargePercent = charge;
    snap.Battery.ChargeUnknown = unknown;
    s.ups = snap;
  }
  return s;
}

TEST(TrayTip, SaysHowTheUPSIsDoing) {
  struct Case {
    const char* name;
    bool answered;
    agentState state;
    std::string want;
  };
  const Case cases[] = {
      {"online", true, State("ok", true), "Orvane UPS: Mains power on. Battery 40% (40)."},
      {"on battery", true, State("ok", true, "on_battery", true), "Orvane UPS: On battery. Battery 40% (40)."},
      {"on battery, charge unknown", true, State("ok", true, "on_battery", true, false, 0, true),
       "Orvane UPS: On battery."},
      {"low battery wins over on battery", true, State("ok", true, "on_battery", true, true),
       "Orvane UPS: Battery almost empty!"},
      {"countdown alone", true, State("ok", true, "grace", true, true, 40), "Orvane UPS: About to shut down."},
      {"connecting", true, State("connecting", true), "Orvane UPS: The UPS is not answering."},
      {"no snapshot", true, State("ok", false), "Orvane UPS: The UPS is not answering."},
      {"agent stopped", false, agentState{}, "Orvane UPS: The service is not running."},
      {"protection off", true, State("ok", true, "idle", false, false, 40, false, false),
       "Orvane UPS: Mains power on. Battery 40% (40). Protection is off."},
      {"protection off on battery", true, State("ok", true, "on_battery", true, false, 40, false, false),
       "Orvane UPS: On battery. Battery 40% (40). Protection is off."},
      {"a planned countdown with protection off", true, State("ok", true, "grace", false, false, 40, false, false),
       "Orvane UPS: About to shut down."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayTip(kWords, c.answered, c.state), c.want);
  }
}

// A countdown names the local time of its action, which stays the same from
// poll to poll.
TEST(TrayTip, ACountdownNamesTheTimeOfItsAction) {
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  auto counting = [](std::string action, bool deadline) {
    agentState s = State("ok", true, "grace", true, false, 40);
    s.action = std::move(action);
    if (deadline) s.deadline = base::Time::FromUnix(1781254087);  // 15:48:07 in Ho Chi Minh City
    return s;
  };
  struct Case {
    const char* name;
    agentState state;
    std::string want;
  };
  const Case cases[] = {
      {"shutdown at", counting("shutdown", true), "Orvane UPS: Shuts down at 15:48."},
      {"hibernate at", counting("hibernate", true), "Orvane UPS: Hibernates at 15:48."},
      {"a countdown without its deadline", counting("shutdown", false), "Orvane UPS: About to shut down."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayTip(kWords, true, c.state), c.want);
  }
}

// The service that runs with its dashboard kept off its port is told from a
// stopped one.
TEST(TrayTip, AServiceWithoutItsDashboardIsToldFromAStoppedOne) {
  struct Case {
    const char* name;
    bool answered;
    agentState state;
    bool serviceRuns;
    std::string want;
    trayLook look;
  };
  const Case cases[] = {
      {"the service runs, no dashboard", false, agentState{}, true, "Orvane UPS: Running, but port 8770 is taken.",
       trayLook::off},
      {"no service either", false, agentState{}, false, "Orvane UPS: The service is not running.", trayLook::off},
      {"an agent that answers is asked nothing more", true, State("ok", true), true,
       "Orvane UPS: Mains power on. Battery 40% (40).", trayLook::well},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayTip(kWords, c.answered, c.state, c.serviceRuns, 8770), c.want);
    EXPECT_EQ(trayLookName(trayChoose(c.answered, c.state, c.serviceRuns).look), trayLookName(c.look));
  }
}

// The icon's look from what the agent answered: well only while it answers,
// sees the UPS on mains and protection is armed.
TEST(TrayChoose, TheLookFollowsWhatTheAgentAnswered) {
  struct Case {
    const char* name;
    bool answered;
    agentState state;
    trayLook look;
  };
  const Case cases[] = {
      {"on mains", true, State("ok", true), trayLook::well},
      {"on mains, charge unknown", true, State("ok", true, "idle", false, false, 0, true), trayLook::well},
      {"on battery", true, State("ok", true, "on_battery", true), trayLook::battery},
      {"battery low on mains", true, State("ok", true, "idle", false, true), trayLook::battery},
      {"counting down", true, State("ok", true, "grace", true), trayLook::battery},
      {"the action ordered, mains back", true, State("ok", true, "done"), trayLook::well},
      {"protection off", true, State("ok", true, "idle", false, false, 40, false, false), trayLook::off},
      {"protection off on battery", true, State("ok", true, "on_battery", true, false, 40, false, false),
       trayLook::off},
      {"a planned countdown with protection off", true, State("ok", true, "grace", false, false, 40, false, false),
       trayLook::battery},
      {"the UPS lost", true, State("lost", true), trayLook::off},
      {"no reading yet", true, State("connecting", false), trayLook::off},
      {"no agent", false, agentState{}, trayLook::off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayLookName(trayChoose(c.answered, c.state).look), trayLookName(c.look));
  }
}

// Each look has its own image for every small size, all of the same emblem:
// round, with clear corners.
TEST(TrayChoose, EachLookHasAnImageOfItsOwn) {
  for (int64_t side : {16, 32, 48}) {
    SCOPED_TRACE(side);
    std::vector<std::string> images;
    for (trayLook look : {trayLook::well, trayLook::battery, trayLook::off}) {
      auto image = pickIcon(trayIconFile(look), side);
      ASSERT_TRUE(image) << trayLookName(look);
      ASSERT_EQ(static_cast<unsigned char>((*image)[4]), side) << trayLookName(look);
      images.emplace_back(*image);
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);
    EXPECT_NE(images[0], images[2]);
  }
}

TEST(TrayTip, MissingWordsAreTheirKeysAndLongTipsAreCut) {
  EXPECT_EQ(trayTip({}, true, State("ok", true, "idle", false, false, 7)), "Orvane UPS: tray.online tray.charge");
  // 200 two-byte letters: the tip keeps 120 code points, never half a letter.
  std::string word;
  for (int i = 0; i < 200; ++i) word += "\xC4\x90";  // Đ
  const std::string tip = trayTip({{"tray.lost", word}}, true, State("lost", false));
  EXPECT_EQ(tip, "Orvane UPS: " + word.substr(0, 2 * (120 - 12)));
  EXPECT_EQ(trayWord({{"tray.open", ""}}, "tray.open"), "tray.open");
}

// An icon file of the given widths (0 is 256), each image its width's byte
// repeated four times.
std::string IconFile(const std::vector<int>& widths, uint16_t type = 1) {
  std::string dir, images;
  auto put16 = [](std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
  };
  const uint32_t first = 6 + 16 * static_cast<uint32_t>(widths.size());
  for (int w : widths) {
    dir += static_cast<char>(w);
    dir += static_cast<char>(w);
    dir += std::string(2, '\0');
    put16(dir, 1);
    put16(dir, 32);
    put32(dir, 4);
    put32(dir, first + static_cast<uint32_t>(images.size()));
    images += std::string(4, static_cast<char>(w == 0 ? 0xEE : w));
  }
  std::string f;
  put16(f, 0);
  put16(f, type);
  put16(f, static_cast<uint32_t>(widths.size()));
  return f + dir + images;
}

TEST(PickIcon, TakesTheSmallestWideEnoughElseTheWidest) {
  const std::string file = IconFile({16, 32, 48, 0});
  struct Case {
    int64_t want;
    char image;
  };
  const Case cases[] = {{16, 16}, {20, 32}, {24, 32}, {32, 32}, {40, 48}, {64, static_cast<char>(0xEE)}, {1, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = pickIcon(file, c.want);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::string(4, c.image));
  }
  EXPECT_EQ(*pickIcon(IconFile({48, 16, 32}), 20), std::string(4, 32));
  EXPECT_EQ(*pickIcon(IconFile({16, 24}), 64), std::string(4, 24));
}

TEST(PickIcon, BrokenFilesGiveNothingAndBrokenEntriesAreSkipped) {
  EXPECT_FALSE(pickIcon("", 16));
  EXPECT_FALSE(pickIcon(std::string("\0\0\1\0", 4), 16));
  EXPECT_FALSE(pickIcon(IconFile({16}, 2), 16));  // a cursor file
  EXPECT_FALSE(pickIcon(IconFile({}), 16));

  // The 16-pixel image runs past the end of the file: the 32 one is used.
  std::string cut = IconFile({32, 16});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(*pickIcon(cut, 16), std::string(4, 32));
  // An entry of size 0 is skipped.
  std::string empty = IconFile({16, 32});
  empty[6 + 8] = 0;
  EXPECT_EQ(*pickIcon(empty, 16), std::string(4, 32));
  // A count larger than the directory: entries stop where the file does.
  std::string many = IconFile({16});
  many[4] = 100;
  EXPECT_EQ(*pickIcon(many, 16), std::string(4, 16));
}

TEST(TrayWords, EnglishOnlyForExactlyEn) {
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    std::string want;
  };
  const Case cases[] = {
      {"en", R"({"notify":{"language":"en"}})", "Mains power on."},
      {"EN", R"({"notify":{"language":"EN"}})", "\xC4\x90\x61ng c\xC3\xB3 \xC4\x91i\xE1\xBB\x87n l\xC6\xB0\xE1\xBB\x9Bi."},
      {"vi", R"({"notify":{"language":"vi"}})", "\xC4\x90\x61ng c\xC3\xB3 \xC4\x91i\xE1\xBB\x87n l\xC6\xB0\xE1\xBB\x9Bi."},
      {"unreadable", "{", "\xC4\x90\x61ng c\xC3\xB3 \xC4\x91i\xE1\xBB\x87n l\xC6\xB0\xE1\xBB\x9Bi."},
      {"none", "", "\xC4\x90\x61ng c\xC3\xB3 \xC4\x91i\xE1\xBB\x87n l\xC6\xB0\xE1\xBB\x9Bi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(std::string("tray-words-") + c.name);
    if (!c.config.empty()) {
      ASSERT_FALSE(base::WriteFileAtomic(dir.path() + "/config.json", c.config));
    }
    const trayWordMap words = trayWords(dir.path());
    EXPECT_EQ(trayWord(words, "tray.online"), c.want);
    for (const char* key : {"tray.onBattery", "tray.low", "tray.lost", "tray.countdown", "tray.stopped", "tray.charge",
                            "tray.open", "tray.exit"}) {
      EXPECT_NE(trayWord(words, key), key) << key;
    }
  }
}

// The notification area in memory: Run marks the tray ready and then waits
// until the test removes the icon.
class FakeTrayPlatform final : public trayPlatform {
 public:
  bool locked = true;
  base::Error fail;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> shown;  // the tip at each change
  bool removed = false;
  tray* t = nullptr;

  bool LockSession() override { return locked; }
  base::Error Run(tray& tr) override {
    if (fail) return fail;
    t = &tr;
    tr.ready();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return removed; });
    return {};
  }
  void TipChanged() override {
    std::lock_guard lock(mu);
    shown.push_back(t->tip());
  }
  size_t changes() {
    std::lock_guard lock(mu);
    return shown.size();
  }
  void remove() {
    std::lock_guard lock(mu);
    removed = true;
    cv.notify_all();
  }
};

// The tray command running over the fake platform. A test that ends early
// removes the icon, so that the command ends and the test fails instead of
// waiting for it.
struct RunningTray {
  FakeTrayPlatform p;
  std::ostringstream err;
  int code = -1;
  std::jthread running;
  explicit RunningTray(tray& t) : running([this, &t] { code = runTray(p, t, err); }) {}
  ~RunningTray() { p.remove(); }
  // Removes the icon and waits for the command: its exit code.
  int end() {
    p.remove();
    running.join();
    return code;
  }
};

struct Answers {
  std::mutex mu;
  bool answered = false;
  agentState state;
  int asked = 0;
  std::vector<int64_t> ports;
  bool serviceRuns = false;
  int serviceAsked = 0;
  tray::Ask ask() {
    return [this](int64_t port, agentState* s) {
      std::lock_guard lock(mu);
      ++asked;
      ports.push_back(port);
      *s = state;
      return answered;
    };
  }
  tray::ServiceRuns service() {
    return [this] {
      std::lock_guard lock(mu);
      ++serviceAsked;
      return serviceRuns;
    };
  }
  int count() {
    std::lock_guard lock(mu);
    return asked;
  }
};

TEST(RunTray, PollsAtOnceThenEveryFiveSecondsAndShowsOnlyChanges) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  Answers agent;
  tray t([] { return tray::settings{kWords, 8765, ""}; }, agent.ask(), clock);
  EXPECT_EQ(t.tip(), "Orvane UPS");
  RunningTray run(t);
  FakeTrayPlatform& p = run.p;

  ASSERT_TRUE(Eventually([&] { return p.changes() == 1; }));
  EXPECT_EQ(t.tip(), "Orvane UPS: The service is not running.");
  ASSERT_TRUE(Eventually([&] { return clock.Sleepers() >= 1; }));

  // The same answer five seconds later changes nothing.
  clock.Advance(5s);
  ASSERT_TRUE(Eventually([&] { return agent.count() == 2; }));
  ASSERT_TRUE(Eventually([&] { return clock.Sleepers() >= 1; }));
  EXPECT_EQ(p.changes(), 1u);

  {
    std::lock_guard lock(agent.mu);
    agent.answered = true;
    agent.state = State("ok", true, "idle", false, false, 95);
  }
  clock.Advance(5s);
  ASSERT_TRUE(Eventually([&] { return p.changes() == 2; }));
  EXPECT_EQ(p.shown[1], "Orvane UPS: Mains power on. Battery 95% (95).");

  // Removing the icon ends the loop, then the polling task, then the command.
  EXPECT_EQ(run.end(), 0);
  EXPECT_EQ(run.err.str(), "");
}

// The settings are read at every poll: the words follow their language and
// the agent is asked on their port, which the dashboard's address follows
// too, at "localhost" as the shortcuts have it.
TEST(RunTray, TheWordsAndThePortFollowTheSettingsAtEachPoll) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  TempDir dir("tray-follows");
  ASSERT_FALSE(base::WriteFileAtomic(dir.path() + "/config.json", R"({"port":40111})"));
  Answers agent;
  agent.answered = true;
  agent.state = State("ok", true, "idle", false, false, 80);
  const std::string folder = dir.path();
  tray t([folder] { return traySettings(folder); }, agent.ask(), clock);
  EXPECT_EQ(t.dashboard(), "http://localhost:40111/");
  RunningTray run(t);
  FakeTrayPlatform& p = run.p;
  ASSERT_TRUE(Eventually([&] { return p.changes() == 1; }));
  EXPECT_EQ(t.tip(), "Orvane UPS: Đang có điện lưới. Ắc quy 80%.");
  EXPECT_EQ(trayWord(t.words(), "tray.open"), trayWord(trayWords(folder), "tray.open"));
  ASSERT_TRUE(Eventually([&] { return clock.Sleepers() >= 1; }));

  ASSERT_FALSE(base::WriteFileAtomic(dir.path() + "/config.json", R"({"port":40112,"notify":{"language":"en"}})"));
  clock.Advance(5s);
  ASSERT_TRUE(Eventually([&] { return p.changes() == 2; }));
  EXPECT_EQ(p.shown[1], "Orvane UPS: Mains power on. Battery 80%.");
  EXPECT_EQ(trayWord(t.words(), "tray.open"), "Open the dashboard");
  EXPECT_EQ(t.dashboard(), "http://localhost:40112/");
  {
    std::lock_guard lock(agent.mu);
    EXPECT_EQ(agent.ports, (std::vector<int64_t>{40111, 40112}));
  }
  EXPECT_EQ(run.end(), 0);
}

// No agent answers, but the service manager has the service running: the
// tip says its dashboard could not take the port, and a click gives the
// installer's advice for that folder instead of the address, which shows the
// other program. Once the agent answers the click opens the dashboard again.
TEST(RunTray, AServiceWithoutItsDashboardGetsTheInstallersAdvice) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  Answers agent;
  agent.serviceRuns = true;
  tray t([] { return tray::settings{kWords, 8770, "C:\\ProgramData\\DuraraRAV"}; }, agent.ask(), clock,
         agent.service());
  EXPECT_TRUE(t.pollOnce());
  EXPECT_EQ(t.tip(), "Orvane UPS: Running, but port 8770 is taken.");
  EXPECT_EQ(t.advice(), noDashboardTexts(8770, "C:\\ProgramData\\DuraraRAV").first);
  EXPECT_NE(t.advice().find("C:\\ProgramData\\DuraraRAV\\config.json"), std::string::npos) << t.advice();

  {
    std::lock_guard lock(agent.mu);
    agent.answered = true;
    agent.state = State("ok", true);
    agent.serviceAsked = 0;
  }
  EXPECT_TRUE(t.pollOnce());
  EXPECT_EQ(t.advice(), "");
  EXPECT_EQ(agent.serviceAsked, 0) << "an agent that answers needs no service manager";

  // A tray given no way to ask the service manager says the service stops.
  tray bare([] { return tray::settings{kWords, 8770, ""}; }, [](int64_t, agentState*) { return false; }, clock);
  EXPECT_TRUE(bare.pollOnce());
  EXPECT_EQ(bare.tip(), "Orvane UPS: The service is not running.");
  EXPECT_EQ(bare.advice(), "");
}

TEST(RunTray, AnotherTrayOrNoWindowEndsWithoutPolling) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  struct Case {
    const char* name;
    bool locked;
    base::Error fail;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"another tray of this session", false, {}, 0, ""},
      {"no window", true,
       base::Errorf("the icon's window could not be made: %w", base::Error::New("CreateWindowExW: Access is denied.")),
       1, "error: the icon's window could not be made: CreateWindowExW: Access is denied.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers agent;
    tray t([] { return tray::settings{kWords, 8765, ""}; }, agent.ask(), clock);
    FakeTrayPlatform p;
    p.locked = c.locked;
    p.fail = c.fail;
    std::ostringstream err;
    EXPECT_EQ(runTray(p, t, err), c.code);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(agent.count(), 0);
  }
}

}  // namespace
}  // namespace orvane::cmd
