#include "internal/firewall/firewall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>

#include "internal/base/eventually_test.h"

namespace orvane::firewall {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;

// Records every argument list and fails those that match a given prefix.
struct Recorder {
  std::mutex mu;
  std::vector<Args> calls;
  std::function<base::Error(const Args&)> answer;
  Runner before;
  Recorder() {
    before = SetRunner([this](const Args& a) {
      std::function<base::Error(const Args&)> f;
      {
        std::lock_guard lock(mu);
        calls.push_back(a);
        f = answer;
      }
      return f ? f(a) : base::Error{};
    });
  }
  ~Recorder() { SetRunner(before); }
};

const Args kDeleteDashboard = {"advfirewall", "firewall", "delete", "rule", "name=Orvane UPS dashboard"};
const Args kDeleteName = {"advfirewall", "firewall", "delete", "rule", "name=Orvane UPS name"};
const Args kAddDashboard = {"advfirewall",
                            "firewall",
                            "add",
                            "rule",
                            "name=Orvane UPS dashboard",
                            "description=Lets phones on the local network view the Orvane UPS dashboard (PIN "
                            "required, view only).",
                            "dir=in",
                            "action=allow",
                            "enable=yes",
                            "profile=private,domain",
                            "program=C:\\Program Files\\Orvane UPS\\orvane-ups.exe",
                            "protocol=TCP",
                            "localport=8765,80"};
const Args kAddName = {"advfirewall",
                       "firewall",
                       "add",
                       "rule",
                       "name=Orvane UPS name",
                       "description=Lets phones find the Orvane UPS dashboard by the name durararav.local "
                       "(multicast DNS).",
                       "dir=in",
                       "action=allow",
                       "enable=yes",
                       "profile=private,domain",
                       "program=C:\\Program Files\\Orvane UPS\\orvane-ups.exe",
                       "protocol=UDP",
                       "localport=5353"};
const char* kProgram = "C:\\Program Files\\Orvane UPS\\orvane-ups.exe";

bool isAdd(const Args& a, const char* rule) { return a.size() > 4 && a[2] == "add" && a[4] == std::string("name=") + rule; }

TEST(Allow, RemovesBothRulesThenAddsThemDashboardFirst) {
  Recorder r;
  EXPECT_FALSE(Allow(kProgram, 8765));
  EXPECT_EQ(r.calls, (std::vector<Args>{kDeleteDashboard, kDeleteName, kAddDashboard, kAddName}));
}

TEST(Allow, EveryAdditionIsTriedAndTheFirstErrorReturned) {
  struct Case {
    const char* name;
    bool failDashboard, failName;
    const char* want;  // empty: success
  };
  const Case cases[] = {
      {"both fail", true, true, "firewall: exit status 1: dashboard refused"},
      {"dashboard fails", true, false, "firewall: exit status 1: dashboard refused"},
      {"name fails", false, true, "firewall: exit status 1: name refused"},
      {"none fails", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    r.answer = [&](const Args& a) -> base::Error {
      // Deleting a rule that is not there fails too, and must not count.
      if (a[2] == "delete") return base::Error::New("firewall: exit status 1: No rules match");
      if (c.failDashboard && isAdd(a, kDashboardRule)) return base::Error::New("firewall: exit status 1: dashboard refused");
      if (c.failName && isAdd(a, kNameRule)) return base::Error::New("firewall: exit status 1: name refused");
      return {};
    };
    base::Error err = Allow(kProgram, 8765);
    EXPECT_EQ(err ? err.Text() : "", c.want);
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[3], kAddName);
  }
}

TEST(Remove, DeletesBothByNameAndNeverFails) {
  Recorder r;
  r.answer = [](const Args&) { return base::Error::New("firewall: exit status 1: No rules match"); };
  EXPECT_FALSE(Remove());
  EXPECT_EQ(r.calls, (std::vector<Args>{kDeleteDashboard, kDeleteName}));
}

TEST(Rules, PortsAreDecimalAndJoinedByCommas) {
  auto [dashboard, name] = rules("p.exe", 1024);
  EXPECT_EQ(dashboard.size(), 13u);
  EXPECT_EQ(dashboard.back(), "localport=1024,80");
  EXPECT_EQ(name.back(), "localport=5353");
  EXPECT_EQ(add("n", "d", "p", "TCP", {65535, 1, 22}).back(), "localport=65535,1,22");
}

TEST(Exposed, SummarisesTheCategories) {
  struct Case {
    const char* name;
    std::vector<Network> list;
    bool known;
    Category want;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"not known", {{"Home", "private"}}, false, "unknown", {}},
      {"no network", {}, true, "unknown", {}},
      {"public and private", {{"Cafe", "public"}, {"Home", "private"}, {"Lobby", "public"}}, true, "public",
       {"Cafe", "Lobby"}},
      {"public among unknown", {{"", "unknown"}, {"Cafe", "public"}}, true, "public", {"Cafe"}},
      {"private and domain", {{"Home", "private"}, {"Office", "domain"}}, true, "private", {}},
      {"private and unknown", {{"Home", "private"}, {"", "unknown"}}, true, "unknown", {}},
      {"nameless public", {{"", "public"}}, true, "public", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cat, names] = Exposed(c.list, c.known);
    EXPECT_EQ(cat, c.want);
    EXPECT_EQ(names, c.names);
  }
}

// A reader that blocks until released and counts its readings.
struct SlowReader {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int readings = 0;
  base::Result<std::vector<Network>> answer = std::vector<Network>{{"Home", "private"}};
  Networks::Reader reader() {
    return [this]() -> base::Result<std::vector<Network>> {
      std::unique_lock lock(mu);
      ++readings;
      cv.wait(lock, [&] { return open; });
      return answer;
    };
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lock(mu);
    return readings;
  }
};

TEST(Networks, CallersDuringASlowReadingShareItAndGiveUpAfterTheWait) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  SlowReader slow;
  Networks n(slow.reader(), clock, 60s, 2s);
  std::pair<std::vector<Network>, bool> a, b;
  std::jthread first([&] { a = n.Connected(); });
  std::jthread second([&] { b = n.Connected(); });
  ASSERT_TRUE(clock.WaitForSleepers(2));
  clock.Advance(2s);
  first.join();
  second.join();
  EXPECT_EQ(a, (std::pair<std::vector<Network>, bool>{{}, false}));
  EXPECT_EQ(b, a);
  EXPECT_EQ(slow.count(), 1);

  // The late reading still fills the cache, which then answers at once.
  slow.release();
  ASSERT_TRUE(Eventually([&] { return n.Connected().second; }));
  auto [list, known] = n.Connected();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "Home");
  EXPECT_EQ(slow.count(), 1);
}

TEST(Networks, AReadingStaysFreshForTheTTL) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  SlowReader slow;
  slow.release();
  Networks n(slow.reader(), clock, 60s, 2s);
  EXPECT_TRUE(n.Connected().second);
  clock.Advance(59s);
  EXPECT_TRUE(n.Connected().second);
  EXPECT_EQ(slow.count(), 1);
  clock.Advance(1s);
  EXPECT_TRUE(n.Connected().second);
  EXPECT_EQ(slow.count(), 2);
}

TEST(Networks, AFailedReadingIsKeptAndAnEmptyOneIsKnown) {
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000));
  SlowReader slow;
  slow.release();
  slow.answer = base::Fail(ErrNoNetworkList);
  Networks n(slow.reader(), clock, 60s, 2s);
  EXPECT_EQ(n.Connected(), (std::pair<std::vector<Network>, bool>{{}, false}));
  clock.Advance(30s);
  EXPECT_EQ(n.Connected(), (std::pair<std::vector<Network>, bool>{{}, false}));
  EXPECT_EQ(slow.count(), 1);  // not tried again within the minute

  {
    std::lock_guard lock(slow.mu);
    slow.answer = std::vector<Network>{};
  }
  clock.Advance(30s);
  EXPECT_EQ(n.Connected(), (std::pair<std::vector<Network>, bool>{{}, true}));
  EXPECT_EQ(slow.count(), 2);
}

TEST(ReadNetworks, ThisSystemHasNoNetworkList) {
  auto got = readNetworks();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoNetworkList));
  EXPECT_FALSE(NewNetworks()->Connected().second);
}

// A firewall in memory: which rules are open, and whether two netsh runs
// ever overlap.
struct FakeFirewall {
  std::mutex mu;
  std::set<std::string> open;
  int inside = 0, most = 0;
  std::function<void(const Args&)> during;  // runs outside the lock, mid-call
  Runner before;
  FakeFirewall() {
    before = SetRunner([this](const Args& a) {
      {
        std::lock_guard lock(mu);
        most = std::max(most, ++inside);
      }
      if (during) during(a);
      std::lock_guard lock(mu);
      --inside;
      if (a[2] == "add") open.insert(a[4]);
      if (a[2] == "delete") open.erase(a[4]);
      return base::Error{};
    });
  }
  ~FakeFirewall() { SetRunner(before); }
  bool closed() {
    std::lock_guard lock(mu);
    return open.empty();
  }
};

TEST(Switch, QuickChangesEndWithTheRulesAsStored) {
  FakeFirewall fw;
  std::atomic<bool> stored{true};
  Switch sw([&] { return Switch::Stored{stored.load(), 8765}; }, [] { return base::Result<std::string>(kProgram); },
            nullptr);

  // The "on" call is held inside its first rule addition while the owner
  // switches access off again; the "off" call's task may even run first.
  std::mutex gate;
  std::condition_variable cv;
  bool held = false, go = false;
  fw.during = [&](const Args& a) {
    if (!isAdd(a, kDashboardRule)) return;
    std::unique_lock lock(gate);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  };
  std::jthread on([&] { sw(true, 8765); });
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held; }));
  }
  stored = false;
  std::jthread off([&] { sw(false, 8765); });
  {
    std::lock_guard lock(gate);
    go = true;
    cv.notify_all();
  }
  on.join();
  off.join();
  EXPECT_TRUE(fw.closed());
  EXPECT_EQ(fw.most, 1);

  // A stale "on" that runs after access went off applies the stored "off".
  fw.during = nullptr;
  sw(true, 8765);
  EXPECT_TRUE(fw.closed());
  stored = true;
  sw(false, 8765);  // and a stale "off" the stored "on"
  EXPECT_FALSE(fw.closed());
}

TEST(Switch, ErrorsAreLoggedAndAMissingProgramPathDoesNothing) {
  Recorder r;
  r.answer = [](const Args& a) {
    return a[2] == "add" ? base::Error::New("firewall: exit status 1: The requested operation requires elevation.")
                         : base::Error{};
  };
  std::vector<std::string> lines;
  bool found = true;
  Switch sw([] { return Switch::Stored{true, 9000}; },
            [&]() -> base::Result<std::string> {
              if (found) return kProgram;
              return base::Fail(base::Error::New("no path"));
            },
            [&](const std::string& l) { lines.push_back(l); });
  sw(true, 9000);
  EXPECT_EQ(lines, (std::vector<std::string>{"dashboard: the firewall could not be updated, phones may be blocked: "
                                             "firewall: exit status 1: The requested operation requires elevation."}));
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_EQ(r.calls[2].back(), "localport=9000,80");

  found = false;
  sw(true, 9000);
  EXPECT_EQ(r.calls.size(), 4u);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace orvane::firewall
