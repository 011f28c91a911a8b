/*
 * Drives Host through a recording Platform and compares the exact texts, time-outs, chosen
 * sessions and power orders with what is expected, then does the same for the lines DryRun gives
 * its log. A test plants sessions and errors in the FakePlatform, calls Host, and reads the result
 * back from the sent and power lists. Table tests build a new Fixture for each row, so those lists
 * start empty and sent[0] belongs to that row. An Error tests true when it holds a failure, so
 * ASSERT_FALSE around a call means that the call succeeded.
 */
#include "internal/protect/actions.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane::protect {
namespace {

// Records what Host asks of the operating system; nothing reaches it.
class FakePlatform final : public Platform {
 public:
  // By default one active session exists, so a test about wording gets exactly one entry in sent
  // without setting up sessions. Assign base::Fail(...) to make the listing itself fail, which
  // Host treats differently from an empty list.
  base::Result<std::vector<Session>> sessions = std::vector<Session>{{1, kSessionActive, "pts/0"}};
  // Empty unless a test sets it, so a failed session list has no console to fall back on by
  // default.
  std::optional<Session> console;
  // A session number that is absent from the map can be reached; only the numbers entered here are
  // refused.
  std::map<uint32_t, base::Error> send_fails;  // by session number
  // A default-constructed Error means success, so both power calls work until a test assigns a
  // failure.
  base::Error hibernate_fails;
  base::Error shutdown_fails;

  struct Sent {
    uint32_t session;
    std::string title;
    std::string text;
    int64_t timeout;
  };
  // Holds delivered messages only, in the order of delivery: a refused Send returns before it is
  // added.
  std::vector<Sent> sent;
  std::vector<std::string> power;  // "hibernate", "shutdown: <comment>"
  int console_asked = 0;

  base::Result<std::vector<Session>> Sessions() override { return sessions; }
  std::optional<Session> ConsoleSession() override {
    ++console_asked;
    return console;
  }
  base::Error Send(const Session& s, const std::string& title, const std::string& text,
                   int64_t timeout_seconds) override {
    // The lookup comes before the recording, so a session in send_fails leaves no trace in sent
    // and a test can read sent as the list of people who were really reached.
    auto it = send_fails.find(s.ID);
    if (it != send_fails.end()) return it->second;
    sent.push_back({s.ID, title, text, timeout_seconds});
    return {};
  }
  base::Error Shutdown(const std::string& comment) override {
    // Recorded before the planted error is returned, so a failed attempt is visible too. The
    // fallback from hibernation to shutdown can only be checked because of this.
    power.push_back("shutdown: " + comment);
    return shutdown_fails;
  }
  base::Error Hibernate() override {
    power.push_back("hibernate");
    return hibernate_fails;
  }
};

struct Fixture {
  // Shared with host, so what a test changes here after construction is what Host sees. It must
  // stay declared above host: members are initialised in declaration order, and host is built from
  // this pointer.
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  Host host{platform};
};

// ---- The texts on the desktops.

TEST(HostTextTest, OutageMessages) {
  struct Case {
    int64_t seconds;
    Action action;
    const char* text;
  };
  // A positive time is rounded to minutes: 330 s is 5.5 minutes and reads as 6. Zero and negative
  // times mean that no moment is known, so the text speaks of the battery running low instead.
  // With kNone the time is ignored, which is why 300 and 0 expect the same text.
  const Case cases[] = {
      {330, kShutdown,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Nếu điện chưa có lại, máy tính sẽ tự TẮT sau khoảng 6 phút. Hãy lưu công việc.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "Unless power returns, this computer will SHUT DOWN in about 6 minutes. Save your work."},
      {330, kHibernate,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Nếu điện chưa có lại, máy tính sẽ tự NGỦ ĐÔNG sau khoảng 6 phút. Hãy lưu công việc.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "Unless power returns, this computer will HIBERNATE in about 6 minutes. Save your work."},
      {0, kShutdown,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Máy tính sẽ tự TẮT khi ắc quy của UPS sắp cạn. Hãy lưu công việc.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "This computer will SHUT DOWN when the UPS battery runs low. Save your work."},
      {-5, kHibernate,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Máy tính sẽ tự NGỦ ĐÔNG khi ắc quy của UPS sắp cạn. Hãy lưu công việc.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "This computer will HIBERNATE when the UPS battery runs low. Save your work."},
      {300, kNone,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Máy tính sẽ KHÔNG tự tắt: chế độ tự tắt máy đang tắt.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "This computer will NOT shut down by itself: automatic shutdown is off."},
      {0, kNone,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Máy tính sẽ KHÔNG tự tắt: chế độ tự tắt máy đang tắt.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "This computer will NOT shut down by itself: automatic shutdown is off."},
      {120, "reboot",  // any other action is named as a shutdown
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Nếu điện chưa có lại, máy tính sẽ tự TẮT sau khoảng 2 phút. Hãy lưu công việc.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "Unless power returns, this computer will SHUT DOWN in about 2 minutes. Save your work."},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The row's values are streamed into the message because all rows share this line. An ASSERT
    // leaves the whole test at the first failure, so later rows are then not tried.
    ASSERT_FALSE(f.host.Notice(c.seconds, c.action)) << c.seconds << " " << c.action;
    ASSERT_EQ(f.platform->sent.size(), 1u);
    EXPECT_EQ(f.platform->sent[0].text, c.text) << c.seconds << " " << c.action;
    EXPECT_EQ(f.platform->sent[0].title, "Orvane UPS");
    // The box of a notice stays for a fixed 60 seconds, whatever time the row passes, even 0 or
    // -5.
    EXPECT_EQ(f.platform->sent[0].timeout, 60);
  }
}

// Pins down the rounding of the approximate time. Below 60 the seconds are shown as they are; from
// 60 on, minutes are rounded to the nearest with halves going up, so 89 gives 1, 90 gives 2, 149
// gives 2 and 150 gives 3. There is no larger unit: 3600 reads as 60 minutes. Only "1 minute" has
// a singular form in English; one second is still "1 seconds".
TEST(HostTextTest, SpansOfTime) {
  struct Case {
    int64_t seconds;
    const char* vi;
    const char* en;
  };
  const Case cases[] = {
      {1, "1 giây", "1 seconds"},   {59, "59 giây", "59 seconds"},   {60, "1 phút", "1 minute"},
      {89, "1 phút", "1 minute"},   {90, "2 phút", "2 minutes"},     {149, "2 phút", "2 minutes"},
      {150, "3 phút", "3 minutes"}, {3600, "60 phút", "60 minutes"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_FALSE(f.host.Notice(c.seconds, kShutdown));
    ASSERT_EQ(f.platform->sent.size(), 1u);
    const std::string& text = f.platform->sent[0].text;
    // The words before the span and the full stop after it anchor the match. Without them "1
    // minute" would also be found inside "1 minutes", and "2 phút" inside "12 phút".
    EXPECT_NE(text.find(std::string("sau khoảng ") + c.vi + ". "), std::string::npos) << c.seconds << "\n" << text;
    EXPECT_NE(text.find(std::string("in about ") + c.en + ". "), std::string::npos) << c.seconds << "\n" << text;
  }
}

// Unlike a notice, a countdown warning gives the exact seconds: 90 stays "90 seconds" and is not
// rounded to 2 minutes. The exception is ups_output_cut, which names the time until the power is
// cut in rounded minutes.
TEST(HostTextTest, Warnings) {
  struct Case {
    const char* reason;
    int64_t seconds;
    Action action;
    const char* text;
  };
  // The reason selects the wording, and one that is not known, such as "something_new", gets the
  // mains outage text. The manual and schedule texts do not promise that returning power stops the
  // countdown; they point to the dashboard for postponing. For ups_output_cut the action plays no
  // part, so the kHibernate row still tells the user to shut down by hand.
  const Case cases[] = {
      {"on_battery_timeout", 60, kShutdown,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Máy tính sẽ tự TẮT sau 60 giây nếu điện chưa có lại. Hãy lưu công việc ngay.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "This computer will SHUT DOWN in 60 seconds unless power returns. Save your work now."},
      {"link_lost", 90, kHibernate,
       "UPS không trả lời giữa lúc mất điện: không theo dõi được ắc quy nữa.\n"
       "Máy tính sẽ tự NGỦ ĐÔNG sau 90 giây nếu điện chưa có lại. Hãy lưu công việc ngay.\n"
       "\n"
       "The UPS stopped answering during a power outage: its battery can no longer be watched.\n"
       "This computer will HIBERNATE in 90 seconds unless power returns. Save your work now."},
      {"battery_low", 10, kShutdown,
       "Ắc quy của UPS sắp cạn.\n"
       "Máy tính sẽ tự TẮT sau 10 giây nếu điện chưa có lại. Hãy lưu công việc ngay.\n"
       "\n"
       "The UPS battery is almost empty.\n"
       "This computer will SHUT DOWN in 10 seconds unless power returns. Save your work now."},
      {"something_new", 1, kShutdown,
       "Mất điện lưới, UPS đang chạy bằng ắc quy.\n"
       "Máy tính sẽ tự TẮT sau 1 giây nếu điện chưa có lại. Hãy lưu công việc ngay.\n"
       "\n"
       "Mains power is out. The UPS is running on battery.\n"
       "This computer will SHUT DOWN in 1 seconds unless power returns. Save your work now."},
      {"manual", 60, kShutdown,
       "Máy tính sẽ tự TẮT sau 60 giây, theo lệnh từ bảng theo dõi Orvane UPS. Hãy lưu công việc ngay.\n"
       "Muốn hoãn, mở bảng theo dõi Orvane UPS.\n"
       "\n"
       "This computer will SHUT DOWN in 60 seconds, as ordered from the Orvane UPS dashboard. Save your work now.\n"
       "To postpone, open the Orvane UPS dashboard."},
      {"schedule", 300, kHibernate,
       "Máy tính sẽ tự NGỦ ĐÔNG sau 300 giây, theo lịch đã đặt. Hãy lưu công việc ngay.\n"
       "Muốn hoãn, mở bảng theo dõi Orvane UPS.\n"
       "\n"
       "This computer will HIBERNATE in 300 seconds, as scheduled. Save your work now.\n"
       "To postpone, open the Orvane UPS dashboard."},
      {"ups_output_cut", 120, kShutdown,
       "Không tự tắt được máy tính, và UPS sẽ CẮT ĐIỆN sau khoảng 2 phút.\n"
       "Hãy lưu công việc rồi tắt máy ngay.\n"
       "\n"
       "This computer could not be shut down automatically, and the UPS will CUT POWER in about 2 minutes.\n"
       "Save your work and shut down now."},
      {"ups_output_cut", 60, kHibernate,
       "Không tự tắt được máy tính, và UPS sẽ CẮT ĐIỆN sau khoảng 1 phút.\n"
       "Hãy lưu công việc rồi tắt máy ngay.\n"
       "\n"
       "This computer could not be shut down automatically, and the UPS will CUT POWER in about 1 minute.\n"
       "Save your work and shut down now."},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_FALSE(f.host.Warn(c.reason, c.seconds, c.action)) << c.reason;
    ASSERT_EQ(f.platform->sent.size(), 1u);
    EXPECT_EQ(f.platform->sent[0].text, c.text) << c.reason;
    // The box closes itself when the countdown ends.
    EXPECT_EQ(f.platform->sent[0].timeout, c.seconds) << c.reason;
  }
}

TEST(HostTextTest, CancelAndTimeouts) {
  Fixture f;
  ASSERT_FALSE(f.host.Cancel());
  ASSERT_FALSE(f.host.Warn("battery_low", 0, kShutdown));  // acting at once: no time-out
  // Both calls share one Fixture, so the order of the calls decides the index: sent[0] is the
  // cancellation and sent[1] the warning.
  ASSERT_EQ(f.platform->sent.size(), 2u);
  EXPECT_EQ(f.platform->sent[0].text,
            "Điện đã có lại. Đã huỷ lệnh tắt máy.\n\nPower is back. The shutdown was cancelled.");
  // The cancellation has its own fixed time-out, shorter than the 60 seconds of a notice.
  EXPECT_EQ(f.platform->sent[0].timeout, 20);
  EXPECT_EQ(f.platform->sent[0].title, "Orvane UPS");
  EXPECT_EQ(f.platform->sent[1].timeout, 0);
}

// ---- Which sessions get the message.

TEST(HostSessionTest, ActiveUserSessionsOnlyWithConsoleFallback) {
  struct Case {
    const char* name;
    // A Result, because a failed listing and a successful but empty one must lead to different
    // outcomes.
    base::Result<std::vector<Session>> sessions;
    std::optional<Session> console;
    std::vector<uint32_t> reached;  // empty: nobody is logged in
  };
  const base::Error unavailable = base::Error::New("session list unavailable");
  // Host keeps a session if its state is active and its number is not 0. In the second row 0 is
  // active but dropped, 2 and 4 have other states, and only 5 remains. The console is a substitute
  // for a list that could not be had, not for one that leaves nobody over: session 9 is never
  // reached, while session 7 is.
  const Case cases[] = {
      {"active users in list order",
       std::vector<Session>{{3, kSessionActive, "pts/3"}, {1, kSessionActive, "pts/1"}},
       std::nullopt,
       {3, 1}},
      {"services and disconnected sessions are skipped",
       std::vector<Session>{
           {0, kSessionActive, "console"}, {2, 1, "pts/2"}, {4, 4, "pts/4"}, {5, kSessionActive, "tty5"}},
       std::nullopt,
       {5}},
      {"only services and disconnected",
       std::vector<Session>{{0, kSessionActive, ""}, {2, 1, "pts/2"}},
       Session{9, kSessionActive, "tty9"},
       {}},
      {"an empty list does not fall back", std::vector<Session>{}, Session{9, kSessionActive, "tty9"}, {}},
      {"no list: the console", base::Fail(unavailable), Session{7, kSessionActive, "tty7"}, {7}},
      {"no list and no console", base::Fail(unavailable), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.platform->sessions = c.sessions;
    f.platform->console = c.console;
    base::Error err = f.host.Notice(60, kShutdown);
    std::vector<uint32_t> reached;
    // Keeps the order of delivery, so the comparison also fails if Host reaches the right sessions
    // in another order than the list gives.
    for (const auto& s : f.platform->sent) reached.push_back(s.session);
    EXPECT_EQ(reached, c.reached) << c.name;
    // An empty reached list doubles as the expectation of ErrNobodyLoggedIn, so a row needs no
    // separate field for the error.
    if (c.reached.empty()) {
      EXPECT_TRUE(base::Is(err, ErrNobodyLoggedIn)) << c.name << ": " << err.Text();
      // base::Is also accepts an error that merely contains the wanted one, as the joined errors
      // further down show, so the exact text is checked as well.
      EXPECT_EQ(err.Text(), "protect: nobody is logged in to warn");
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    }
  }
}

TEST(HostSessionTest, EveryMessageNeedsSomebody) {
  Fixture f;
  f.platform->sessions = std::vector<Session>{};
  EXPECT_TRUE(base::Is(f.host.Notice(60, kShutdown), ErrNobodyLoggedIn));
  EXPECT_TRUE(base::Is(f.host.Warn("battery_low", 10, kShutdown), ErrNobodyLoggedIn));
  EXPECT_TRUE(base::Is(f.host.Cancel(), ErrNobodyLoggedIn));
  // The action itself does not depend on anybody being signed in.
  EXPECT_FALSE(f.host.Act(kShutdown));
  // The "shutdown: " in front is added by FakePlatform; the rest is the comment Host hands to
  // Shutdown.
  EXPECT_EQ(f.platform->power, std::vector<std::string>{"shutdown: Orvane UPS: power failure"});
}

// A refusal must not stop the loop over the sessions, nor show in the result once somebody has
// been told: session 1 refuses, session 2 still gets the message and Warn reports success.
TEST(HostSessionTest, OneReachedSessionIsEnough) {
  Fixture f;
  f.platform->sessions = std::vector<Session>{{1, kSessionActive, "pts/1"}, {2, kSessionActive, "pts/2"}};
  f.platform->send_fails[1] = base::Error::New("refused");
  EXPECT_FALSE(f.host.Warn("on_battery_timeout", 60, kShutdown));
  ASSERT_EQ(f.platform->sent.size(), 1u);
  EXPECT_EQ(f.platform->sent[0].session, 2u);
}

// When no session could be reached, the failures are joined, one per line and each with its
// session number. The original errors must stay recognisable through base::Is, so that a caller
// can still tell the causes apart.
TEST(HostSessionTest, AllFailedJoinsTheErrors) {
  Fixture f;
  f.platform->sessions = std::vector<Session>{{1, kSessionActive, "pts/1"}, {3, kSessionActive, "pts/3"}};
  const base::Error refused = base::Error::New("refused");
  const base::Error gone = base::Error::New("gone");
  f.platform->send_fails[1] = refused;
  f.platform->send_fails[3] = gone;
  base::Error err = f.host.Cancel();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "session 1: refused\nsession 3: gone");
  EXPECT_TRUE(base::Is(err, refused));
  EXPECT_TRUE(base::Is(err, gone));
  // Somebody was signed in here, only the delivery failed; the two situations must not be
  // confused.
  EXPECT_FALSE(base::Is(err, ErrNobodyLoggedIn));
}

// ---- The action.

TEST(HostActTest, HibernateFallsBackToShutdown) {
  // Named once and used both as the planted failure and as the wanted result, so SameAs compares
  // the same error.
  const base::Error no_hibernation = base::Error::New("hibernation is switched off");
  const base::Error no_shutdown = base::Error::New("access denied");
  struct Case {
    const char* name;
    Action action;
    base::Error hibernate_fails;
    base::Error shutdown_fails;
    std::vector<std::string> power;
    base::Error want;
  };
  const std::string shutdown = "shutdown: Orvane UPS: power failure";
  // A refused hibernation leads to a second order, the shutdown, and success there hides the first
  // error. If both fail, only the shutdown's error is returned. An unknown action such as "reboot"
  // does nothing at all, although the message texts would describe it as a shutdown.
  const Case cases[] = {
      {"shutdown", kShutdown, {}, {}, {shutdown}, {}},
      {"shutdown fails", kShutdown, {}, no_shutdown, {shutdown}, no_shutdown},
      {"hibernate", kHibernate, {}, {}, {"hibernate"}, {}},
      {"hibernate refused, shutdown instead", kHibernate, no_hibernation, {}, {"hibernate", shutdown}, {}},
      {"both fail: only the shutdown's error",
       kHibernate,
       no_hibernation,
       no_shutdown,
       {"hibernate", shutdown},
       no_shutdown},
      {"none does nothing", kNone, {}, {}, {}, {}},
      {"empty does nothing", "", {}, {}, {}, {}},
      {"unknown does nothing", "reboot", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.platform->hibernate_fails = c.hibernate_fails;
    f.platform->shutdown_fails = c.shutdown_fails;
    base::Error err = f.host.Act(c.action);
    // Compares the whole sequence, so a repeated order or a shutdown issued before the hibernation
    // attempt fails too.
    EXPECT_EQ(f.platform->power, c.power) << c.name;
    EXPECT_TRUE(err.SameAs(c.want)) << c.name << ": " << err.Text();
    // Act orders power and tells nobody; warning the user is left to the separate Notice and Warn
    // calls.
    EXPECT_TRUE(f.platform->sent.empty()) << c.name;
  }
}

// ---- The dry run.

TEST(DryRunTest, LogsWhatItWouldDo) {
  // Declared before dry because the callback holds it by reference and must not outlive it.
  std::vector<std::string> lines;
  DryRun dry([&](const std::string& line) { lines.push_back(line); });
  Actions& actions = dry;
  EXPECT_FALSE(actions.Notice(330, kShutdown));
  EXPECT_FALSE(actions.Notice(0, kNone));
  EXPECT_FALSE(actions.Warn("battery_low", 10, kHibernate));
  EXPECT_FALSE(actions.Warn("manual", 60, kShutdown));
  EXPECT_FALSE(actions.Cancel());
  EXPECT_FALSE(actions.Act(kShutdown));
  EXPECT_FALSE(actions.Act(kHibernate));
  EXPECT_FALSE(actions.Act(kNone));
  // The dry run prints its arguments unprocessed: 330 s is not turned into minutes, and kNone
  // appears as a word, giving "would now none this computer". Changing the name of an action
  // therefore changes these lines.
  const std::vector<std::string> want = {
      "dry-run: would tell the user the outage began (shutdown in 330 s)",
      "dry-run: would tell the user the outage began (none in 0 s)",
      "dry-run: would warn the user: hibernate in 10 s (battery_low)",
      "dry-run: would warn the user: shutdown in 60 s (manual)",
      "dry-run: would tell the user the countdown was cancelled",
      "dry-run: would now shutdown this computer",
      "dry-run: would now hibernate this computer",
      "dry-run: would now none this computer",
  };
  // One comparison covers the order and the number of lines, so each call must log exactly once.
  EXPECT_EQ(lines, want);
}

// With no callback the lines are dropped and the calls still report success, so DryRun must check
// for the missing callback before it logs.
TEST(DryRunTest, WithoutALogStillSucceeds) {
  DryRun dry(nullptr);
  EXPECT_FALSE(dry.Act(kShutdown));
  EXPECT_FALSE(dry.Cancel());
}

}  // namespace
}  // namespace orvane::protect
