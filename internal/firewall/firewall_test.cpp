/*
 * Checks the argument lists that add and delete the dashboard's firewall rules, and the summary of
 * network categories, without touching a real firewall. The Allow and Remove tests put a Recorder
 * in place of the runner those functions share, make the call, then compare the recorded lists,
 * order included, with lists written out in full. A test can give the Recorder an answer that
 * fails chosen calls. The tests of rules, add and Exposed need no runner, as these return their
 * result directly.
 */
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
  // The lambda keeps this Recorder's address, so the object has to stay in place until its
  // destructor has put the earlier runner back.
  Recorder() {
    before = SetRunner([this](const Args& a) {
      std::function<base::Error(const Args&)> f;
      {
        std::lock_guard lock(mu);
        calls.push_back(a);
        // The answer is copied under the lock but called after its release, so an answer may
        // itself take mu without a deadlock.
        f = answer;
      }
      return f ? f(a) : base::Error{};
    });
  }
  ~Recorder() { SetRunner(before); }
};

// Spelled out instead of built from kDashboardRule, so a changed rule name fails here: deletion
// goes by name, and a rename would leave rules already added under the old one behind.
const Args kDeleteDashboard = {"advfirewall", "firewall", "delete", "rule", "name=Orvane UPS dashboard"};
const Args kDeleteName = {"advfirewall", "firewall", "delete", "rule", "name=Orvane UPS name"};
// The port given to Allow comes first and kHTTPPort follows it: 8765 gives "8765,80".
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

bool isAdd(const Args& a, std::string_view rule) {
  // The size test keeps a[2] and a[4] in range; "name=" is 5 characters, so substr(5) leaves the
  // bare rule name.
  return a.size() > 4 && a[2] == "add" && a[4].starts_with("name=") && std::string_view(a[4]).substr(5) == rule;
}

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
    // A new Recorder for each case starts with no calls, which the count of 4 below depends on.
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
    // Stops the test before calls[3] could be read out of range. That entry is the name rule's
    // addition, expected even where the dashboard's was refused.
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[3], kAddName);
  }
}

TEST(Remove, DeletesBothByNameAndNeverFails) {
  Recorder r;
  r.answer = [](const Args&) { return base::Error::New("firewall: exit status 1: No rules match"); };
  Remove();
  EXPECT_EQ(r.calls, (std::vector<Args>{kDeleteDashboard, kDeleteName}));
}

TEST(Rules, PortsAreDecimalAndJoinedByCommas) {
  auto [dashboard, name] = rules("p.exe", 1024);
  // Four command words and nine key=value fields.
  EXPECT_EQ(dashboard.size(), 13u);
  // The port has no digit grouping: "1,024" would read as two ports.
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
  // An unknown reading outweighs the list, and an empty list is "unknown", not "private". One
  // public network decides the result whatever else is there, while one unknown network is enough
  // to prevent "private".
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

}  // namespace
}  // namespace orvane::firewall
