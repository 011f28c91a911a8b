/*
 * Drives a Notifier against fake bot servers, a hand-moved clock and a real outbox file, and
 * checks what is queued, sent, dropped and remembered. Configure sets the channels, Post turns a
 * notice into waiting messages (one for a chat, one for mail as a whole), and step tries those
 * that are due and returns how long to wait until the next try. The tests look at the result from
 * outside: the outbox JSON, the messages the fakes received, the log lines, the events and Status.
 * Order matters: a notice posted before Configure leaves nothing behind, and a Notifier built over
 * a folder that still holds an outbox file starts with its messages, so tests that build several
 * remove the file between them.
 */
#include "internal/notify/notifier.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "internal/notify/notifier_fake_test.h"
#include "tests/peers/process.h"
#include "internal/base/wine_test.h"

namespace orvane::notify {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::At;
using testing::FakeBots;
using testing::kTelegramToken;

// Registered during static initialisation, so it is in place before the tests run; GoogleTest owns
// the object and deletes it. The expected texts below, such as 08:30 or a new day at midnight, are
// local times at +07:00.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new testing::VietnamZone);

class NotifierTest : public testing::NotifierFixture {};

// Ten notices are more than the six routine ones allowed in an hour, so if posts to switched-off
// channels were counted, the first notice after Configure would already be muted or replaced.
TEST_F(NotifierTest, ChannelsOffLeaveNoTrace) {
  Notifier n(Opts());
  for (int i = 0; i < 10; ++i) n.Post(Notice(agent::Kind::Outage));
  // A zero time with an empty action clears the down mark, so this call gives the outbox nothing
  // to hold either.
  n.Down(base::Time(), "");
  EXPECT_FALSE(OutboxExists());
  for (const auto& st : n.Status()) {
    EXPECT_FALSE(st.Ready);
    EXPECT_EQ(st.Pending, 0);
  }
  // Nothing was counted: once a channel is on, six routine notices go out
  // and only the seventh is the flapping notice.
  Configure(n, WithTelegram({"42"}));
  // Even turns post Outage and odd ones Restored. Index 5 is therefore the sixth notice, Restored,
  // still sent as it is; index 6 would be an Outage, but the flapping notice takes its place.
  for (int i = 0; i < 7; ++i) n.Post(Notice(i % 2 ? agent::Kind::Restored : agent::Kind::Outage));
  auto subjects = PendingSubjects();
  ASSERT_EQ(subjects.size(), 7u);
  EXPECT_EQ(subjects[5], "[Orvane UPS] PC: Power restored");
  EXPECT_EQ(subjects[6], "[Orvane UPS] PC: Unstable mains power");
}

TEST_F(NotifierTest, FlapMuting) {
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));
  // Six notices five minutes apart, from 08:00 to 08:25, leave the clock at 08:30. That is the
  // time the flapping text must name, and all six still lie within the hour.
  for (int i = 0; i < 6; ++i) {
    n.Post(Notice(i % 2 ? agent::Kind::Restored : agent::Kind::Outage));
    clock_.Advance(minutes(5));
  }
  n.Post(Notice(agent::Kind::Restored));  // the seventh within the hour
  ASSERT_EQ(PendingSubjects().size(), 7u);
  EXPECT_EQ(PendingSubjects().back(), "[Orvane UPS] PC: Unstable mains power");
  EXPECT_EQ(Outbox()["pending"].back()["body"],
            Texts().text("en", "notify.msg.flapping", {{"time", "08:30"}}).insert(0, "PC: "));

  // Muted for an hour: routine kinds are dropped, the others go out.
  clock_.Advance(minutes(59));
  // It is now 09:29, one minute before the mute ends. These three kinds are the routine ones, so
  // the count stays at 7.
  for (agent::Kind k : {agent::Kind::Outage, agent::Kind::Restored, agent::Kind::LinkBack}) n.Post(Notice(k));
  EXPECT_EQ(PendingSubjects().size(), 7u);
  // These kinds are not held back by the mute: 7 waiting messages become 10.
  for (agent::Kind k : {agent::Kind::Countdown, agent::Kind::Back, agent::Kind::BatteryLow}) n.Post(Notice(k));
  EXPECT_EQ(PendingSubjects().size(), 10u);

  // After the hour the count starts from zero.
  clock_.Advance(minutes(1));
  // Exactly an hour after the flapping notice the mute is over. Six more notices bring the total
  // from 10 to 16 unchanged, and the seventh, of whatever routine kind, sets off the flapping
  // notice again.
  for (int i = 0; i < 6; ++i) n.Post(Notice(agent::Kind::Outage));
  EXPECT_EQ(PendingSubjects().size(), 16u);
  EXPECT_EQ(PendingSubjects().back(), "[Orvane UPS] PC: Power outage");
  n.Post(Notice(agent::Kind::LinkBack));
  EXPECT_EQ(PendingSubjects().back(), "[Orvane UPS] PC: Unstable mains power");
}

// The window excludes its far edge: a notice exactly one hour old no longer counts. Were it
// counted, the last post would be the seventh and come out as the flapping notice.
TEST_F(NotifierTest, OldRoutineNoticesLeaveTheWindow) {
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));
  for (int i = 0; i < 6; ++i) n.Post(Notice(agent::Kind::Outage));
  clock_.Advance(hours(1));  // the six are now an hour old: out of the window
  n.Post(Notice(agent::Kind::Outage));
  EXPECT_EQ(PendingSubjects().back(), "[Orvane UPS] PC: Power outage");
}

TEST_F(NotifierTest, DailyFuseAndOutboxCap) {
  Notifier n(Opts());
  Configure(n, WithTelegram({"1", "2", "3"}));
  // Countdown is not a routine kind, so flap muting does not get in the way. The limit counts
  // messages and not notices: 33 notices to three chats make 99, and the 34th supplies numbers 100
  // to 102.
  for (int i = 0; i < 34; ++i) n.Post(Notice(agent::Kind::Countdown));  // 102 messages counted
  auto pending = Outbox()["pending"];
  ASSERT_EQ(pending.size(), 100u);
  EXPECT_EQ(pending.back()["to"], "1");  // the 100th of the day; the 101st and 102nd are dropped
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "notify: more than 100 messages on telegram today; the rest of the day is dropped");
  // A further notice on the same day is dropped without a second log line, so a long run of
  // notices cannot fill the log.
  n.Post(Notice(agent::Kind::Countdown));
  EXPECT_EQ(logs().size(), 1u);
  EXPECT_EQ(Outbox()["pending"].size(), 100u);

  // A new local day (midnight in Vietnam) opens the fuse again; the cap
  // keeps the newest 100.
  clock_.Set(At("2024-03-06T00:00:00+07:00"));
  n.Post(Notice(agent::Kind::Back));
  pending = Outbox()["pending"];
  ASSERT_EQ(pending.size(), 100u);
  EXPECT_EQ(pending.back()["subject"], "[Orvane UPS] PC: Computer running again");
  // The notice gave three messages, one for each chat, so the three oldest were pushed out and the
  // new ones fill the last three places.
  EXPECT_EQ(pending[pending.size() - 3]["subject"], "[Orvane UPS] PC: Computer running again");
  // Status lists the channels in a fixed order: zalo at 0, telegram at 1, email at 2.
  EXPECT_EQ(n.Status()[1].Pending, 100);
}

// Pins the exact bytes of the file, because a later run has to read what an earlier one wrote. The
// fractions of a second check that times keep their full precision, down to one nanosecond.
TEST_F(NotifierTest, OutboxFileAndRestart) {
  const base::Time down_at = At("2024-03-05T07:59:30.25+07:00");
  {
    Notifier n(Opts());
    Configure(n, WithMail(WithTelegram({"42"})));
    n.Post(Notice(agent::Kind::Fault, At("2024-03-05T07:58:00.000000001+07:00")));
    n.Down(down_at, "hibernate");
  }
#ifndef _WIN32
  // Mode bits are POSIX's; on Windows the settings folder's access list
  // keeps the outbox private.
  struct stat st {};
  ASSERT_EQ(::stat(OutboxPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  const std::string body = "PC: At 07:58 the UPS reported a fault. Check the UPS or call for service.";
  const std::string late = "(Sent late: this happened at 07:58 on 05/03.)";
  // The telegram message names its chat in "to" while the mail has no such member, since its
  // addresses are looked up when it is sent. The late line is stored with the message although it
  // may not be needed, and "next" is the moment of posting, so both are due at once. "tries" is
  // left out while it is zero.
  const std::string want =
      "{\n  \"pending\": [\n    {\n      \"channel\": \"telegram\",\n      \"to\": \"42\",\n"
      "      \"at\": \"2024-03-05T07:58:00.000000001+07:00\",\n"
      "      \"subject\": \"[Orvane UPS] PC: UPS fault\",\n      \"body\": \"" +
      body +
      "\",\n"
      "      \"late\": \"" +
      late +
      "\",\n      \"next\": \"2024-03-05T08:00:00+07:00\"\n    },\n"
      "    {\n      \"channel\": \"email\",\n"
      "      \"at\": \"2024-03-05T07:58:00.000000001+07:00\",\n"
      "      \"subject\": \"[Orvane UPS] PC: UPS fault\",\n      \"body\": \"" +
      body +
      "\",\n"
      "      \"late\": \"" +
      late +
      "\",\n      \"next\": \"2024-03-05T08:00:00+07:00\"\n    }\n"
      "  ],\n  \"down\": {\n    \"at\": \"2024-03-05T07:59:30.25+07:00\",\n"
      "    \"action\": \"hibernate\"\n  }\n}\n";
  EXPECT_EQ(*base::ReadFile(OutboxPath()), want);

  // After the restart: the messages and the mark are back; the first
  // Configure keeps what is still ready; Started turns the mark into "back".
  clock_.Advance(minutes(10));
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));  // mail is off now: its message goes
  EXPECT_EQ(PendingSubjects(), std::vector<std::string>{"[Orvane UPS] PC: UPS fault"});
  // Configure drops messages but leaves the down mark alone; it stays on disk until Started has
  // turned it into a notice.
  EXPECT_EQ(Outbox()["down"]["action"], "hibernate");
  n.Started();
  auto doc = Outbox();
  EXPECT_FALSE(doc.contains("down"));
  ASSERT_EQ(doc["pending"].size(), 2u);
  EXPECT_EQ(doc["pending"][1]["body"], "PC: The computer is running again at 08:10; it hibernated at 07:59.");
  EXPECT_EQ(doc["pending"][1]["at"], "2024-03-05T08:10:00+07:00");
  n.Started();  // no mark any more: nothing
  EXPECT_EQ(Outbox()["pending"].size(), 2u);

  // Everything delivered and no mark: the file goes.
  EXPECT_EQ(n.step(base::Context::Background()), hours(1));
  // The fault and the "back" notice both went out in that one step.
  EXPECT_EQ(bots_.sent().size(), 2u);
  EXPECT_FALSE(OutboxExists());
  // A mark alone writes the file; clearing it deletes it again.
  n.Down(down_at, "shutdown");
  // The list is written even when empty, so a file that holds a mark alone still has a "pending"
  // member of size 0.
  EXPECT_EQ(Outbox()["pending"].size(), 0u);
  EXPECT_EQ(Outbox()["down"]["action"], "shutdown");
  n.Down(base::Time(), "");
  EXPECT_FALSE(OutboxExists());
}

// An outbox that cannot be read must not stop the Notifier from working. One wrong member discards
// the whole file, the good messages in it included, whereas unfamiliar members and names in
// another case are accepted.
TEST_F(NotifierTest, BrokenOrOddOutboxFiles) {
  struct Case {
    std::string name, file;
    size_t kept;  // messages taken at start
    bool down;
  };
  // Builds 120 messages with subjects s0 to s119, twenty over the cap of 100, addressed to the
  // chat configured below so that Configure keeps them.
  std::string many = R"({"pending":[)";
  for (int i = 0; i < 120; ++i) {
    if (i) many += ",";
    many += R"({"channel":"telegram","to":"42","at":"2024-03-05T07:59:00Z","subject":"s)" + std::to_string(i) +
            R"(","body":"b","late":"l","next":"2024-03-05T00:00:00Z"})";
  }
  many += "]}";
  const Case cases[] = {
      {"not json", "{\"pending\": [", 0, false},
      {"not an object", "[1,2]", 0, false},
      {"a wrong type", R"({"pending":[{"channel":"telegram","tries":"x"}]})", 0, false},
      {"a bad time", R"({"pending":[{"channel":"telegram","to":"42","at":"yesterday"}]})", 0, false},
      {"null list and a mark", R"({"pending":null,"down":{"at":"2024-03-05T07:00:00Z","action":"shutdown"}})", 0, true},
      {"unfamiliar members and other case",
       R"({"Pending":[{"CHANNEL":"telegram","to":"42","extra":1,)"
       R"("at":"2024-03-05T07:59:00Z","next":"2024-03-05T07:59:00Z"}],"x":[]})",
       1, false},
      {"more than the cap", many, 120, false},
  };
  for (const auto& c : cases) {
    // The call returns an error that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(base::WriteFileAtomic(OutboxPath(), c.file)) << c.name;
    Notifier n(Opts());
    Configure(n, WithTelegram({"42"}));
    auto st = n.Status();
    EXPECT_EQ(st[1].Pending, static_cast<int64_t>(c.kept)) << c.name;
    if (c.kept == 0 && !c.down) {
      EXPECT_FALSE(OutboxExists()) << c.name << ": the first save replaces a bad file";
    }
    // The null list here counts as no list. If it were taken for a wrong type, loading would stop
    // before it reached the mark.
    if (c.down) {
      EXPECT_TRUE(Outbox().contains("down")) << c.name;
    }
    if (c.kept == 120) {
      // Loading does not trim; the cap is applied when a message is added. 120 and the new one
      // make 121, so the oldest 21, s0 to s20, go and s21 comes first.
      n.Post(Notice(agent::Kind::Countdown));
      auto pending = Outbox()["pending"];
      ASSERT_EQ(pending.size(), 100u);
      EXPECT_EQ(pending[0]["subject"], "s21");
    }
    std::filesystem::remove(OutboxPath());
  }
}

// Messages read from disk are of no use until the settings are known. A step before the first
// Configure drops them quietly: no send, no log line and no error in the status. Code that starts
// a Notifier must therefore configure it before it lets step run.
TEST_F(NotifierTest, LoadedMessagesWaitForTheFirstConfigure) {
  {
    Notifier n(Opts());
    Configure(n, WithTelegram({"42"}));
    n.Post(Notice(agent::Kind::Fault));
  }
  Notifier n(Opts());
  // An hour is what step returns when nothing is left waiting.
  EXPECT_EQ(n.step(base::Context::Background()), hours(1));  // dropped as not ready
  EXPECT_TRUE(bots_.sent().empty());
  EXPECT_FALSE(OutboxExists());
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(n.Status()[1], ChannelStatus{});
}

TEST_F(NotifierTest, LateLineAndExpiry) {
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));
  const base::Time now = clock_.Now();
  // Pins both limits on the exact value: at two minutes old a message goes out without the late
  // line, at three minutes with it.
  n.Post(Notice(agent::Kind::Fault, now.Add(-minutes(2))));
  n.Post(Notice(agent::Kind::Fault, now.Add(-minutes(3))));
  // One second over 24 hours is expired, while exactly 24 hours, posted next, is still sent. Four
  // notices thus give three messages and one recorded failure.
  n.Post(Notice(agent::Kind::Fault, now.Add(-hours(24) - seconds(1))));
  n.Post(Notice(agent::Kind::Fault, now.Add(-hours(24))));
  n.step(base::Context::Background());
  auto sent = bots_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].text, "PC: At 07:58 the UPS reported a fault. Check the UPS or call for service.");
  EXPECT_EQ(sent[1].text,
            "(Sent late: this happened at 07:57 on 05/03.)\nPC: At 07:57 the UPS reported a fault. Check the UPS or "
            "call for service.");
  EXPECT_TRUE(sent[2].text.starts_with("(Sent late: this happened at 08:00 on 04/03.)\n")) << sent[2].text;
  EXPECT_EQ(logs(), std::vector<std::string>{"notify: telegram: expired"});
  EXPECT_EQ(events(), std::vector<std::string>{"notify_failed telegram: expired"});
  // The expired message came before the last one in the queue, so its error was on record until
  // that later delivery.
  auto st = n.Status()[1];
  EXPECT_EQ(st.LastError, "");  // the later success cleared it
  EXPECT_EQ(st.LastOK, now);
  EXPECT_EQ(st.Pending, 0);
}

// A temporary failure keeps the message and waits longer after each try, from 5 s up to a ceiling
// of 600 s. A wait asked for by the service replaces this: 20 s is taken as it is, 7200 s is cut
// to one hour.
TEST_F(NotifierTest, BackoffAndServiceWaits) {
  struct Case {
    std::string name;
    peers::HttpPeerReply reply;
    std::vector<base::Duration> waits;
  };
  const Case cases[] = {
      {"busy",
       FakeBots::Refuse(502),
       {seconds(5), seconds(15), seconds(45), seconds(120), seconds(300), seconds(600), seconds(600)}},
      {"flood asking for 2 h", FakeBots::Refuse(429, R"(,"parameters":{"retry_after":7200})"), {hours(1), hours(1)}},
      {"flood asking for 20 s", FakeBots::Refuse(429, R"(,"parameters":{"retry_after":20})"), {seconds(20)}},
  };
  for (const auto& c : cases) {
    bots_.OnSend([&](const testing::Sent&) { return c.reply; });
    Notifier n(Opts());
    Configure(n, WithTelegram({"42"}));
    n.Post(Notice(agent::Kind::Fault));
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_EQ(n.step(base::Context::Background()), c.waits[i]) << c.name << " try " << i + 1;
      // The count of tries is saved after each failure, so a restart goes on from the same point
      // of the backoff.
      EXPECT_EQ(Outbox()["pending"][0]["tries"], i + 1) << c.name;
      // Not due yet: nothing is tried, the rest of the wait is told.
      clock_.Advance(c.waits[i] - seconds(1));
      // One second before the message is due, step must send nothing and return what is left. The
      // count of sends after the loop proves it: one for each wait, none for these early calls.
      EXPECT_EQ(n.step(base::Context::Background()), seconds(1)) << c.name;
      clock_.Advance(seconds(1));
    }
    EXPECT_EQ(bots_.sent().size(), c.waits.size()) << c.name;
    EXPECT_EQ(n.Status()[1].LastError, Code(AsError(Error(c.name == "busy" ? CodeBusy : CodeFlood, true).AsBase())));
    // A failure that will be tried again shows in the status but raises no event.
    EXPECT_TRUE(events().empty()) << c.name;
    bots_.clear();
    // The refused message is still waiting on disk. Left there, the next case's Notifier would
    // load it and pending[0] would be the wrong message.
    std::filesystem::remove(OutboxPath());
  }

  // Zalo's quota waits an hour.
  bots_.OnSend([](const testing::Sent&) { return FakeBots::Refuse(429); });
  Notifier n(Opts());
  Settings s = Default();
  s.Zalo.Enabled = true;
  s.Zalo.Recipients = {{"z1", ""}};
  Configure(n, s);
  n.Post(Notice(agent::Kind::Fault));
  // The wait is an hour from the first refusal, without the 5 s start of the usual backoff.
  EXPECT_EQ(n.step(base::Context::Background()), hours(1));
  EXPECT_EQ(n.Status()[0].LastError, "quota");
  auto lines = logs();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("notify: zalo: quota: 429")) << lines.back();
}

// The wall clock set forward or back, a little or a lot (across midnight
// too): the wait of a retry, the mute of flapping power and the daily limit
// go by elapsed time, and a message read back from the outbox neither
// expires nor waits for the clock to come back.
TEST_F(NotifierTest, ClockStepsMoveNoWaitMuteOrLimit) {
  const base::Context ctx = base::Context::Background();
  // Ninety days is far past the 24-hour expiry in both directions, sixteen hours forward crosses
  // midnight, and the small steps are close to the retry wait, where a mistake of seconds would
  // show.
  const base::Duration steps[] = {hours(24 * 90), hours(16), minutes(2), -seconds(40), -hours(9), -hours(24 * 90)};
  for (const base::Duration step : steps) {
    SCOPED_TRACE(base::FormatDuration(step));
    const std::string flapping = "[Orvane UPS] PC: Unstable mains power";
    int refusals = 0;
    // Refuses as many sends as refusals holds and accepts the rest. The counter goes below zero
    // after that, which is harmless because fresh sets it back to 0.
    bots_.OnSend([&](const testing::Sent&) { return refusals-- > 0 ? FakeBots::Refuse(502) : FakeBots::Ok(); });
    // Each part below needs an empty outbox and an empty list of sends; otherwise its Notifier
    // would load the messages of the part before.
    auto fresh = [&] {
      std::filesystem::remove(OutboxPath());
      bots_.clear();
      refusals = 0;
    };
    // A message whose first send fails: tried again in 5 s.
    auto failOnce = [&](Notifier& n) {
      Configure(n, WithTelegram({"42"}));
      refusals = 1;
      n.Post(Notice(agent::Kind::Fault));
      EXPECT_EQ(n.step(ctx), seconds(5));
    };

    // A retry in 5 s stays 5 s off.
    fresh();
    {
      Notifier n(Opts());
      failOnce(n);
      // Moves the wall clock without any time passing. A wait worked out from wall times would now
      // be 45 s after a step of -40 s, and already over after one of +2 minutes.
      clock_.StepWall(step);
      EXPECT_EQ(n.step(ctx), seconds(5));
      EXPECT_EQ(bots_.sent().size(), 1u);
      clock_.Advance(seconds(5));
      n.step(ctx);
      EXPECT_EQ(bots_.sent().size(), 2u);
      EXPECT_FALSE(OutboxExists());
    }
    // Takes the step back, so that the steps of the parts do not add up.
    clock_.StepWall(-step);

    // An hour's mute lasts an hour.
    fresh();
    {
      Notifier n(Opts());
      Configure(n, WithTelegram({"42"}));
      for (int i = 0; i < 7; ++i) n.Post(Notice(agent::Kind::Outage));
      ASSERT_EQ(PendingSubjects().size(), 7u);
      EXPECT_EQ(PendingSubjects().back(), flapping);
      clock_.StepWall(step);
      // 59 minutes of elapsed time are still inside the mute whatever the wall clock shows; the
      // one minute added below ends it.
      clock_.Advance(minutes(59));
      n.Post(Notice(agent::Kind::Restored));
      EXPECT_EQ(PendingSubjects().size(), 7u);
      clock_.Advance(minutes(1));
      n.Post(Notice(agent::Kind::Restored));
      EXPECT_EQ(PendingSubjects().size(), 8u);
    }
    clock_.StepWall(-step);

    // The day's 100 messages stay 100 until a day has passed.
    fresh();
    {
      Notifier n(Opts());
      Configure(n, WithTelegram({"1", "2", "3"}));
      for (int i = 0; i < 34; ++i) n.Post(Notice(agent::Kind::Countdown));  // 102 counted
      clock_.StepWall(step);
      // Where the step crosses midnight, the wall clock already shows another day, yet the limit
      // must not open: the notice is dropped and the last message is still an old one.
      n.Post(Notice(agent::Kind::Back));
      EXPECT_EQ(PendingSubjects().size(), 100u);
      EXPECT_NE(PendingSubjects().back(), "[Orvane UPS] PC: Computer running again");
      clock_.Advance(hours(24));
      n.Post(Notice(agent::Kind::Back));
      EXPECT_EQ(PendingSubjects().back(), "[Orvane UPS] PC: Computer running again");
    }
    clock_.StepWall(-step);

    // A message waiting in the outbox over a restart.
    fresh();
    {
      Notifier n(Opts());
      failOnce(n);
    }
    {
      Notifier n(Opts());
      Configure(n, WithTelegram({"42"}));
      // The step comes after loading, so the wait read from the file must already be tied to
      // elapsed time by then. The full 5 s are still left.
      clock_.StepWall(step);
      EXPECT_EQ(n.step(ctx), seconds(5));
      clock_.Advance(seconds(5));
      n.step(ctx);
      ASSERT_EQ(bots_.sent().size(), 2u);
      // A step of 90 days forward would make the message look long expired, and one of a few
      // minutes could add the late line. Its age must not come from the stepped wall clock.
      EXPECT_FALSE(bots_.sent()[1].text.starts_with("(Sent late")) << bots_.sent()[1].text;
      EXPECT_FALSE(OutboxExists());
    }
    clock_.StepWall(-step);
  }
  EXPECT_TRUE(events().empty());
}

// Messages to one chat keep their order: while the first waits for its retry, the later ones to
// that chat wait as well. Other chats are not held up.
TEST_F(NotifierTest, OrderPerDestination) {
  int failures = 1;
  bots_.OnSend([&](const testing::Sent& s) {
    if (s.to == "1" && failures > 0) {
      --failures;
      return FakeBots::Refuse(502);
    }
    return FakeBots::Ok();
  });
  Notifier n(Opts());
  Configure(n, WithTelegram({"1"}));
  n.Post(Notice(agent::Kind::Fault));
  n.Post(Notice(agent::Kind::BatteryLow));
  // Chat 1 stays among the recipients, so its two waiting messages survive this change.
  Configure(n, WithTelegram({"1", "2"}));
  n.Post(Notice(agent::Kind::LinkBack, clock_.Now()));  // to 1 and 2
  EXPECT_EQ(n.step(base::Context::Background()), seconds(5));
  auto sent = bots_.sent();
  // One refused send to chat 1 and one delivery to chat 2. The two other messages for chat 1 were
  // not tried in this step.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to, "1");
  EXPECT_TRUE(sent[0].text.find("fault") != std::string::npos);
  EXPECT_EQ(sent[1].to, "2");  // the other chat went on meanwhile
  clock_.Advance(seconds(5));
  EXPECT_EQ(n.step(base::Context::Background()), hours(1));
  sent = bots_.sent();
  // The retry and the two messages behind it all go out in this single step, in the order they
  // were posted.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_TRUE(sent[2].text.find("fault") != std::string::npos);
  EXPECT_TRUE(sent[3].text.find("almost empty") != std::string::npos);
  EXPECT_TRUE(sent[4].text.find("answered again") != std::string::npos);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(sent[i].to, "1");
}

TEST_F(NotifierTest, ConfigureDropsWhatLostItsDestination) {
  Notifier n(Opts());
  Configure(n, WithMail(WithTelegram({"1", "2"})));
  n.Post(Notice(agent::Kind::Fault));
  // One notice gives a message for each of the two chats but a single one for mail, however many
  // addresses it has.
  EXPECT_EQ(n.Status()[1].Pending, 2);
  EXPECT_EQ(n.Status()[2].Pending, 1);
  Settings s = WithMail(WithTelegram({"2"}));
  // Changing the mail address drops nothing, because a waiting mail stores no address; a telegram
  // message whose chat left the list has nowhere to go.
  s.Email.To = {"other@example.com"};
  Configure(n, s);
  auto pending = Outbox()["pending"];
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["to"], "2");
  EXPECT_EQ(pending[1]["channel"], "email");
  s.Telegram.Enabled = false;
  Configure(n, s);
  EXPECT_EQ(Outbox()["pending"].size(), 1u);
  auto st = n.Status();
  EXPECT_FALSE(st[1].Ready);
  EXPECT_TRUE(st[2].Ready);
  // A user name without a password: mail is not configured, its message goes.
  s.Email.User = "ups@example.com";
  Configure(n, s);
  EXPECT_FALSE(OutboxExists());
}

TEST_F(NotifierTest, PermanentFailuresAreReportedOncePerCode) {
  std::set<std::string> blocked = {"1", "2"};
  // Guards blocked, which the bot's handler reads while the test body changes it.
  std::mutex mu;
  bots_.OnSend([&](const testing::Sent& s) {
    std::lock_guard lock(mu);
    return blocked.contains(s.to) ? FakeBots::Refuse(403) : FakeBots::Ok();
  });
  Notifier n(Opts());
  Configure(n, WithTelegram({"1", "2"}));
  n.Post(Notice(agent::Kind::Fault));
  n.step(base::Context::Background());
  // Two chats failed with the same code in this step, and that makes one event, not two.
  EXPECT_EQ(events(), std::vector<std::string>{"notify_failed telegram: forbidden"});
  EXPECT_EQ(n.Status()[1].LastError, "forbidden");
  EXPECT_EQ(n.Status()[1].ErrorAt, clock_.Now());
  n.Post(Notice(agent::Kind::Fault));
  n.step(base::Context::Background());
  EXPECT_EQ(events().size(), 1u);  // still on record for both chats

  // A delivery to the chat clears its record; a failure there is new again.
  {
    std::lock_guard lock(mu);
    blocked = {};
  }
  Configure(n, WithTelegram({"1"}));
  n.Post(Notice(agent::Kind::Fault));
  n.step(base::Context::Background());
  EXPECT_EQ(n.Status()[1].LastError, "");
  {
    std::lock_guard lock(mu);
    blocked = {"1"};
  }
  n.Post(Notice(agent::Kind::Fault));
  n.step(base::Context::Background());
  EXPECT_EQ(events().size(), 2u);

  // Saving the settings clears every record.
  n.Post(Notice(agent::Kind::Fault));
  n.step(base::Context::Background());
  // The failure is the same one already on record for this chat, so the number stays at 2 until
  // the settings are saved again.
  EXPECT_EQ(events().size(), 2u);
  Configure(n, WithTelegram({"1"}));
  EXPECT_EQ(n.Status()[1].LastError, "");
  n.Post(Notice(agent::Kind::Fault));
  n.step(base::Context::Background());
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(logs().back(), "notify: telegram: forbidden: 403 no");
}

// A send cut short by the end of the run does not count as a failure. The message stays as it was,
// with no try added and no error in the status, so the next run can send it.
TEST_F(NotifierTest, EndOfRunDuringASendLeavesTheMessage) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The handler cancels the run while step is waiting for its answer, then returns a refusal that
  // would otherwise start the backoff.
  bots_.OnSend([&, cancel = cancel](const testing::Sent&) {
    cancel();
    return FakeBots::Refuse(502);
  });
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));
  n.Post(Notice(agent::Kind::Fault));
  EXPECT_EQ(n.step(ctx), seconds(1));
  auto pending = Outbox()["pending"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].contains("tries"));
  EXPECT_EQ(n.Status()[1].LastError, "");
}

// Mail goes to the addresses in force when it is sent, through a real SMTP
// server on this computer.
TEST_F(NotifierTest, MailToTheAddressesInForce) {
  if (base::UnderWine()) GTEST_SKIP() << "the Wine prefix has no Python for the SMTP peer";
  std::string python = peers::PythonProgram();
  peers::Process server(
      {python, ORVANE_SOURCE_DIR "/tests/peers/smtp_server.py", "--mode", "plain", "--lifetime", "60"});
  // The peer's first line is "READY " and the port it listens on; the six characters are skipped
  // to get the number.
  auto ready = server.ReadLine();
  ASSERT_TRUE(ready && ready->starts_with("READY ")) << "the SMTP server did not start";
  const int port = std::stoi(ready->substr(6));

  Options o = Opts();
  o.MailPlain = true;
  Notifier n(o);
  Settings s = WithMail(Default());
  // The default language is Vietnamese, and the texts checked below are English.
  s.Language = "en";
  s.Email.Host = "127.0.0.1";
  s.Email.Port = port;
  s.Email.To = {"first@example.com"};
  Configure(n, s);
  n.Post(Notice(agent::Kind::Fault));
  s.Email.To = {"second@example.com", "third@example.vn"};
  Configure(n, s);
  // Still one message, although it now has two addresses: both receive the same mail.
  EXPECT_EQ(n.Status()[2].Pending, 1);
  EXPECT_EQ(n.step(base::Context::Background()), hours(1));
  // GoogleTest evaluates the text after << only when the check fails, so front is not called on an
  // empty list.
  EXPECT_TRUE(logs().empty()) << logs().front();

  std::optional<nlohmann::json> msg;
  // Skips whatever else the peer prints. The loop also ends when its output does, and the check
  // after it then fails instead of reading on.
  while (auto line = server.ReadLine()) {
    if (line->starts_with("MESSAGE ")) {
      msg = nlohmann::json::parse(line->substr(8));
      break;
    }
  }
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ((*msg)["rcpt_tos"], nlohmann::json({"second@example.com", "third@example.vn"}));
  EXPECT_EQ((*msg)["subject"], "[Orvane UPS] PC: UPS fault");
  EXPECT_EQ((*msg)["from_name"], "Orvane UPS");
  std::string body = (*msg)["body"];
  EXPECT_TRUE(body.starts_with("PC: At 08:00 the UPS reported a fault.")) << body;
  EXPECT_EQ(n.Status()[2].LastOK, clock_.Now());
}

// ---- The dashboard's direct operations.

TEST_F(NotifierTest, TestMessages) {
  Notifier n(Opts());
  // An unknown channel gives the same answer as a known one that is not configured.
  EXPECT_EQ(n.Test(base::Context::Background(), "sms").Code, "not_ready");
  EXPECT_EQ(n.Test(base::Context::Background(), "telegram").Code, "not_ready");

  bots_.OnSend([](const testing::Sent& s) { return s.to == "2" ? FakeBots::Refuse(403) : FakeBots::Ok(); });
  Settings s = WithTelegram({"1", "2", "3"});
  s.Telegram.Enabled = false;  // a configured channel that is off still sends a test
  Configure(n, s);
  // The refusal by chat 2 is returned, but it does not stop the test: chat 3 still gets its
  // message.
  Error err = n.Test(base::Context::Background(), "telegram");
  EXPECT_EQ(err.Code, "forbidden");
  auto sent = bots_.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].to, "3");
  EXPECT_EQ(sent[0].text, "PC: This is a test message from Orvane UPS. Notifications are working.");
  EXPECT_EQ(n.Status()[1].LastError, "forbidden");
  // A failed test sets the status and writes a log line, but raises no event and puts nothing in
  // the outbox, since the caller gets the error directly.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(logs().back(), "notify: test on telegram: forbidden: 403 no");
  EXPECT_FALSE(OutboxExists());

  // Without a handler the fake accepts messages again, and a test that succeeds clears the error
  // of the one before.
  bots_.OnSend(nullptr);
  EXPECT_TRUE(n.Test(base::Context::Background(), "telegram").ok());
  EXPECT_EQ(n.Status()[1].LastError, "");
  EXPECT_EQ(n.Status()[1].LastOK, clock_.Now());

  // Mail with a user name and no password is not configured.
  s = WithMail(Default());
  s.Email.User = "me";
  Configure(n, s);
  EXPECT_EQ(n.Test(base::Context::Background(), "email").Code, "not_ready");
}

TEST_F(NotifierTest, BotNamePairAndGreet) {
  Notifier n(Opts());
  for (const char* ch : {"telegram", "zalo", "email", "sms"}) {
    EXPECT_EQ(n.BotName(base::Context::Background(), ch).error().Code, "not_ready") << ch;
    EXPECT_EQ(n.Pair(base::Context::Background(), ch, "123456").error().Code, "not_ready") << ch;
    EXPECT_EQ(n.Greet(base::Context::Background(), ch, {"1", ""}).Code, "not_ready") << ch;
  }
  // Answers the calls that are not sends. The two services name the bot in different members:
  // username for telegram, display_name for zalo.
  bots_.OnOther([](const std::string& channel, const std::string& method) {
    if (method == "getMe") {
      return FakeBots::Ok(channel == "telegram" ? R"({"username":"orvane_ups_bot"})"
                                                : R"({"account_name":"acc","display_name":"Orvane Bot"})");
    }
    if (method == "getUpdates" && channel == "telegram") {
      return FakeBots::Ok(R"([{"update_id":7,"message":{"text":"/start 123456","from":{"first_name":"Lan"},)"
                          R"("chat":{"id":99,"type":"private"}}}])");
    }
    return FakeBots::Ok("[]");
  });
  // A token and no recipients at all is enough.
  Configure(n, Default());
  EXPECT_EQ(n.BotName(base::Context::Background(), "telegram").value(), "orvane_ups_bot");
  EXPECT_EQ(n.BotName(base::Context::Background(), "zalo").value(), "Orvane Bot");
  EXPECT_EQ(n.BotName(base::Context::Background(), "email").error().Code, "not_ready");
  auto got = n.Pair(base::Context::Background(), "telegram", "123456");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // Pairing finds the chat that sent the code 123456 and returns its number as text, along with
  // the sender's first name.
  EXPECT_EQ(*got, (Recipient{"99", "Lan"}));
  // The zalo fake has no messages to offer, so Pair goes on looking until this context ends after
  // 200 ms.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(200));
  EXPECT_EQ(n.Pair(ctx, "zalo", "123456").error().Code, "timeout");

  EXPECT_TRUE(n.Greet(base::Context::Background(), "telegram", {"99", "Lan"}).ok());
  auto sent = bots_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, "99");
  // The settings' language: Vietnamese by default.
  EXPECT_EQ(sent[0].text, "PC: " + Texts().text("vi", "notify.msg.paired", {{"time", "08:00"}}));
  // Names, pairing and greeting leave no trace in the status: even the delivered greeting sets no
  // LastOK, unlike a test message.
  for (const auto& st : n.Status()) EXPECT_EQ(st, ChannelStatus{});
}

TEST_F(NotifierTest, StatusDocument) {
  ChannelStatus st;
  base::JsonWriter w;
  st.WriteJson(w);
  // A channel with no history writes just these two members; empty times and texts are left out,
  // not written as null.
  EXPECT_EQ(w.Text(), R"({"ready":false,"pending":0})");
  st = {true, 3, At("2024-03-05T08:00:00+07:00"), "busy", At("2024-03-05T08:01:00.5+07:00"), "", ""};
  base::JsonWriter w2;
  st.WriteJson(w2);
  EXPECT_EQ(w2.Text(), R"({"ready":true,"pending":3,"lastOk":"2024-03-05T08:00:00+07:00","lastError":"busy",)"
                       R"("lastErrorAt":"2024-03-05T08:01:00.5+07:00"})");
  st.ErrorStep = "sender";
  st.ErrorReply = "553 5.7.1 \"x\" <y>";
  base::JsonWriter w3;
  st.WriteJson(w3);
  EXPECT_EQ(w3.Text(), R"({"ready":true,"pending":3,"lastOk":"2024-03-05T08:00:00+07:00","lastError":"busy",)"
                       R"("lastErrorAt":"2024-03-05T08:01:00.5+07:00","lastErrorStep":"sender",)"
                       R"("lastErrorReply":"553 5.7.1 \"x\" \u003cy\u003e"})");
}

}  // namespace
}  // namespace orvane::notify
