// The protective actions' Windows platform through the system's own calls,
// as far as a test may go: the sessions, a message to them and what is
// reported when that fails. Power-off and hibernation run only under Wine,
// whose shutdown.exe orders nothing; on a real Windows they would end the
// computer under the test.
#include <gtest/gtest.h>

#include "internal/base/wine_test.h"
#include "internal/protect/actions.h"

namespace orvane::protect {
namespace {

TEST(WinActions, SessionsAndTheConsole) {
  auto p = SystemPlatform();
  auto sessions = p->Sessions();
  ASSERT_TRUE(sessions) << sessions.error().Text();
  auto console = p->ConsoleSession();
  ASSERT_TRUE(console) << "this process runs on a console session";
  EXPECT_EQ(console->State, kSessionActive);
  if (base::UnderWine()) {
    // Wine lists no session at all, the console's neither.
    EXPECT_TRUE(sessions->empty());
    return;
  }
  bool listed = false;
  for (const Session& s : *sessions) listed = listed || s.ID == console->ID;
  EXPECT_TRUE(listed) << "console session " << console->ID << " is not among the sessions";
}

TEST(WinActions, AMessageOrTheErrorReported) {
  auto p = SystemPlatform();
  Host host(p);
  auto console = p->ConsoleSession();
  ASSERT_TRUE(console);
  if (base::UnderWine()) {
    // With no session listed the warning reaches nobody and says so; the
    // message service itself is a stub that fails without a reason, which
    // is told apart from an empty "success".
    EXPECT_EQ(host.Warn("on_battery_timeout", 60, Action{kShutdown}).Text(), ErrNobodyLoggedIn.Text());
    EXPECT_EQ(p->Send(*console, "Orvane UPS", "Kiểm tra / test", 1).Text(),
              "WTSSendMessage: failed without a system error (not supported here?)");
    return;
  }
  // A box that closes itself after a second.
  EXPECT_FALSE(p->Send(*console, "Orvane UPS", "test", 1));
}

TEST(WinActions, TheShutdownSaysWhy) {
  // Said to shutdown.exe as the event log keeps it: a power failure
  // ("u:6:12"), with the program's comment.
  EXPECT_EQ(shutdownArgs("Orvane UPS: power failure"),
            (std::vector<std::string>{"/s", "/f", "/t", "0", "/d", "u:6:12", "/c", "Orvane UPS: power failure"}));
}

TEST(WinActions, PowerCallsUnderWine) {
  if (!base::UnderWine()) GTEST_SKIP() << "would end this computer";
  auto p = SystemPlatform();
  // shutdown.exe is found in the system folder, run hidden and waited for;
  // Wine's ends well without ordering anything.
  EXPECT_EQ(p->Shutdown("Orvane UPS: mất điện / power failure").Text(), "<nil>");
  EXPECT_EQ(p->Hibernate().Text(), "<nil>");
  Host host(p);
  EXPECT_EQ(host.Act(Action{kShutdown}).Text(), "<nil>");
  EXPECT_EQ(host.Act(Action{kHibernate}).Text(), "<nil>");
}

}  // namespace
}  // namespace orvane::protect
