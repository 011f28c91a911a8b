/*
 * Exercises Control, Configure and the text helpers against a service manager held in memory, so
 * nothing on the computer is installed or started. A Fixture ties a FakeWorld, a stepping clock
 * and a Control together. The fake manager and services hold a reference to that one world: tests
 * prepare it, call Control, then read back what changed. Fake operations first pass through
 * FakeWorld::Fail, which logs them and may return a prepared error. The last tests check the
 * handler's accepted controls, the recovery sentence and the administrator hint.
 */
#include "internal/svc/svc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "internal/base/format.h"
#include "internal/svc/handler.h"

namespace orvane::svc {
namespace {

using namespace std::chrono_literals;
using base::Error;

// A clock whose Sleep moves time on at once, so polling loops run through
// their whole deadline without real waiting.
class SteppingClock final : public base::Clock {
 public:
  base::Time Now() const override { return now_; }
  bool Sleep(const base::Context&, base::Duration d) const override {
    // Time moves by exactly the requested amount, which makes the length of a polling loop
    // predictable to the millisecond.
    now_ = now_.Add(d);
    return true;
  }
  // Mutable because the clock interface declares Sleep const, yet sleeping has to advance the
  // time.
  mutable base::Time now_;
};

// Imitates a platform error that wraps a sentinel. The prefix is fixed, so expected texts say
// "OpenServiceW" even where the failing operation is a create, a delete or a start.
Error Sys(const Error& kind) { return base::Errorf("OpenServiceW: %w", kind); }

// The manager in memory, with one failure slot per operation.
struct FakeWorld {
  // Empty means that the service is not installed.
  std::optional<Config> entry;
  int64_t state = kStopped;
  // Set by Delete while entry stays present, like a real entry whose removal is still pending.
  // Changing, creating, starting or deleting then fails with ErrMarkedForDelete.
  bool marked_for_delete = false;
  // Counts down with the state queries made while a stop is pending.
  int64_t stops_after_queries = -1;  // -1: never stops by itself
  std::vector<RecoveryAction> actions;
  int64_t reset = 0;
  bool non_crash = false;
  uint32_t preshutdown_ms = 0;  // 0: never set
  // The keys are the names passed to Fail, such as "connect", "open" or "query-state". A misspelt
  // key would inject nothing.
  std::map<std::string, Error> fail;  // operation name → error it returns
  std::vector<std::string> calls;
  // Live fake managers and services together. Zero after a Control call shows that it released
  // both.
  int open_handles = 0;
  std::vector<std::string> rights;  // "full" or "query" per connect and open

  Error Fail(const std::string& op) {
    // Logged before the lookup, so calls also holds the attempts that fail. The fakes ask here
    // before changing the world, so an injected error leaves the entry and the state as they were.
    calls.push_back(op);
    auto it = fail.find(op);
    return it == fail.end() ? Error{} : it->second;
  }
};

class FakeService final : public Service {
 public:
  // Construction and destruction stand for opening and closing a handle, which is what
  // open_handles counts.
  explicit FakeService(FakeWorld& w) : w_(w) { ++w_.open_handles; }
  ~FakeService() override { --w_.open_handles; }
  base::Result<Config> QueryConfig() override {
    if (auto e = w_.Fail("query-config")) return base::Fail(e);
    // The entry is present here, because Open refuses a missing one and Create fills it before
    // returning a service.
    return *w_.entry;
  }
  Error ChangeConfig(const Config& c) override {
    if (auto e = w_.Fail("change-config")) return e;
    // Refused before the assignment, so a test can check that the old entry survived.
    if (w_.marked_for_delete) return Sys(ErrMarkedForDelete);
    w_.entry = c;
    return {};
  }
  Error SetRecoveryActions(const std::vector<RecoveryAction>& a, int64_t reset) override {
    if (auto e = w_.Fail("recovery")) return e;
    w_.actions = a;
    w_.reset = reset;
    return {};
  }
  Error SetRecoveryActionsOnNonCrashFailures(bool on) override {
    if (auto e = w_.Fail("non-crash")) return e;
    w_.non_crash = on;
    return {};
  }
  Error SetPreshutdownTimeout(uint32_t ms) override {
    if (auto e = w_.Fail("preshutdown")) return e;
    w_.preshutdown_ms = ms;
    return {};
  }
  Error Start() override {
    if (auto e = w_.Fail("start")) return e;
    if (w_.marked_for_delete) return Sys(ErrMarkedForDelete);
    // Whatever is not stopped counts as running, including the pending states. A successful start
    // goes straight to kRunning with no start-pending step.
    if (w_.state != kStopped) return Sys(ErrAlreadyRunning);
    w_.state = kRunning;
    return {};
  }
  Error SendStop() override {
    if (auto e = w_.Fail("stop")) return e;
    // Only a running service reacts. One that is still starting stays in that state, which lets a
    // test drive Stop into its deadline.
    if (w_.state == kRunning) w_.state = kStopPending;
    return {};
  }
  base::Result<int64_t> QueryState() override {
    if (auto e = w_.Fail("query-state")) return base::Fail(e);
    // The counter is compared before it is decremented. Starting from 5, the first five queries
    // see 5, 4, 3, 2 and 1 and still report stop pending; the sixth sees 0 and reports stopped.
    // With -1 the middle check fails first, so the counter is not touched.
    if (w_.state == kStopPending && w_.stops_after_queries >= 0 && w_.stops_after_queries-- == 0) {
      w_.state = kStopped;
    }
    return w_.state;
  }
  Error Delete() override {
    if (auto e = w_.Fail("delete")) return e;
    if (w_.marked_for_delete) return Sys(ErrMarkedForDelete);
    // The entry is kept, so a second Delete can still open it and meet the mark.
    w_.marked_for_delete = true;
    return {};
  }

 private:
  FakeWorld& w_;
};

class FakeManager final : public Manager {
 public:
  explicit FakeManager(FakeWorld& w) : w_(w) { ++w_.open_handles; }
  ~FakeManager() override { --w_.open_handles; }
  base::Result<std::unique_ptr<Service>> Open(const std::string& name, bool query_only) override {
    // Noted before the injected failure is looked up, so a refused open still shows which right
    // was asked for.
    w_.rights.push_back(query_only ? "query" : "full");
    if (auto e = w_.Fail("open")) return base::Fail(e);
    // An unexpected service name is answered like a missing entry, so Control has to use
    // kServiceName to find anything.
    if (name != kServiceName || !w_.entry) return base::Fail(Sys(ErrNoSuchService));
    return std::make_unique<FakeService>(w_);
  }
  base::Result<std::unique_ptr<Service>> Create(const std::string&, const Config& c) override {
    if (auto e = w_.Fail("create")) return base::Fail(e);
    if (w_.marked_for_delete) return base::Fail(Sys(ErrMarkedForDelete));
    w_.entry = c;
    return std::make_unique<FakeService>(w_);
  }

 private:
  FakeWorld& w_;
};

// The order of the members matters: the Control keeps a pointer to clock, and its connector
// reaches w through this. Both must be built before it and destroyed after it, and a Fixture must
// not be copied or moved.
struct Fixture {
  FakeWorld w;
  SteppingClock clock;
  Control c{[this](bool full) -> base::Result<std::unique_ptr<Manager>> {
              // The connect is noted before the open, so rights lists the two in the order they
              // were requested.
              w.rights.push_back(full ? "full" : "query");
              if (auto e = w.Fail("connect")) return base::Fail(e);
              return std::make_unique<FakeManager>(w);
            },
            clock};
};

const std::string kHint = "administrator rights are required (use an elevated prompt): ";

TEST(Install, CreatesOrRewritesTheEntryThenSetsRecoveryAndStarts) {
  // Both the create path and the rewrite path have to end in the same installed entry.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    Fixture f;
    if (existing) {
      // Every field differs from what Install writes, automatic start included, so a field that
      // was not rewritten would show up below.
      f.w.entry = Config{"C:\\old\\orvane-ups.exe run", false, "old", "old"};
      f.w.state = kRunning;  // a running service is not restarted
    }
    // An Error tests true when it holds a failure, so EXPECT_FALSE means success here and in the
    // tests below.
    EXPECT_FALSE(f.c.Install("C:\\Program Files\\Orvane UPS\\orvane-ups.exe", {"run"}));
    ASSERT_TRUE(f.w.entry);
    EXPECT_EQ(f.w.entry->command_line, "\"C:\\Program Files\\Orvane UPS\\orvane-ups.exe\" run");
    EXPECT_TRUE(f.w.entry->auto_start);
    EXPECT_EQ(f.w.entry->display_name, "Orvane UPS");
    EXPECT_EQ(f.w.entry->description, kDescription);
    EXPECT_EQ(f.w.actions.size(), 3u);
    EXPECT_EQ(f.w.reset, 86400);
    EXPECT_TRUE(f.w.non_crash);
    // A stop at a system shutdown gets the whole time the handler reports
    // its progress for, and the wait its last report promises.
    EXPECT_GE(std::chrono::milliseconds(f.w.preshutdown_ms),
              kStopProgressFor + std::chrono::milliseconds(kStopWaitHintMillis));
    // A new entry gets here through the fake's Start. The existing one was running already, and
    // Configure drops the ErrAlreadyRunning it gets back.
    EXPECT_EQ(f.w.state, kRunning);
    EXPECT_EQ(f.w.open_handles, 0);
  }
}

TEST(Install, OnlyAMissingEntryIsCreated) {
  // Access denied or any other failure on the first look is an error, never
  // taken for "not installed" (which would try to create over the entry).
  const Error other = Error::New("the RPC server is unavailable");
  struct Case {
    Error open_err;
    std::string text;
  } cases[] = {
      {Sys(ErrAccessDenied), kHint + "OpenServiceW: access is denied"},
      {other, "the RPC server is unavailable"},
  };
  for (const auto& k : cases) {
    Fixture f;
    f.w.entry = Config{"x", true, "x", "x"};
    // The entry exists, but opening it fails, so the outcome depends on how Install reads the
    // error.
    f.w.fail["open"] = k.open_err;
    Error err = f.c.Install("C:\\a.exe", {"run"});
    EXPECT_EQ(err.Text(), k.text);
    // The log includes failed attempts, so zero means that Create was not even tried.
    EXPECT_EQ(std::count(f.w.calls.begin(), f.w.calls.end(), "create"), 0);
    EXPECT_EQ(f.w.entry->command_line, "x");
  }
}

TEST(Install, AnEntryMarkedForDeletionIsAnError) {
  Fixture f;
  f.w.entry = Config{"x", true, "x", "x"};
  // A marked entry can still be opened and queried, so Install takes the rewrite path and is
  // refused at ChangeConfig.
  f.w.marked_for_delete = true;
  Error err = f.c.Install("C:\\a.exe", {"run"});
  EXPECT_TRUE(base::Is(err, ErrMarkedForDelete));
  EXPECT_EQ(f.w.entry->command_line, "x");
}

TEST(Install, RecoveryFailuresAreJoinedAndTheServiceStillStarts) {
  Fixture f;
  const Error a = Error::New("no"), b = Error::New("nope"), c = Error::New("nay");
  f.w.fail["recovery"] = a;
  f.w.fail["non-crash"] = b;
  f.w.fail["preshutdown"] = c;
  Error err = f.c.Install("C:\\a.exe", {"run"});
  // The parts are joined by line breaks in the order in which Configure makes its calls.
  EXPECT_EQ(err.Text(),
            "service installed, but recovery options failed: no\n"
            "service installed, but recovery after an error exit failed: nope\n"
            "service installed, but its preshutdown time failed: nay");
  // Each part can be told by its own mark, with the system's error.
  for (const auto& [mark, cause] :
       {std::pair{ErrRecoveryActions, a}, std::pair{ErrRecoveryFlag, b}, std::pair{ErrPreshutdown, c}}) {
    EXPECT_TRUE(base::Is(err, mark));
    EXPECT_TRUE(base::Is(err, cause));
  }
  // The start itself worked, so its mark must be absent although three other parts failed.
  EXPECT_FALSE(base::Is(err, ErrNotStarted));
  EXPECT_EQ(f.w.state, kRunning);
  EXPECT_TRUE(f.w.entry);

  // A second world in which the start alone fails. Its error text comes through without the
  // "service installed, but" prefix.
  Fixture g;
  const Error d = Error::New("StartServiceW: the service did not respond");
  g.w.fail["start"] = d;
  Error started = g.c.Install("C:\\a.exe", {"run"});
  EXPECT_EQ(started.Text(), d.Text());
  EXPECT_TRUE(base::Is(started, ErrNotStarted));
  EXPECT_TRUE(base::Is(started, d));
}

TEST(Control, AccessDeniedAnywhereGetsTheHint) {
  // Each row pairs the operation that is refused with the Control call that should run into it.
  struct Case {
    std::string op;
    std::function<Error(Control&)> call;
  } cases[] = {
      {"connect", [](Control& c) { return c.Install("C:\\a.exe", {"run"}); }},
      {"create", [](Control& c) { return c.Install("C:\\a.exe", {"run"}); }},
      {"connect", [](Control& c) { return c.Start(); }},
      {"open", [](Control& c) { return c.Start(); }},
      {"open", [](Control& c) { return c.Stop(); }},
      {"open", [](Control& c) { return c.Uninstall(); }},
      {"delete", [](Control& c) { return c.Uninstall(); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.op);
    Fixture f;
    // Install reaches "create" only when no entry is found, so that row starts without one.
    if (k.op != "create") f.w.entry = Config{"x", true, "x", "x"};
    f.w.state = kStopped;
    f.w.fail[k.op] = Sys(ErrAccessDenied);
    Error err = k.call(f.c);
    EXPECT_EQ(err.Text(), kHint + "OpenServiceW: access is denied");
    EXPECT_TRUE(base::Is(err, ErrAccessDenied));
    // A refusal must not be mistaken for a missing service, which matters most for Uninstall,
    // where both are errors.
    EXPECT_FALSE(base::Is(err, ErrNotInstalled));
  }
  // Start while stopped with access denied on the start itself.
  Fixture f;
  // The state is stopped by default and opening works, so the refusal comes from the start call
  // itself.
  f.w.entry = Config{"x", true, "x", "x"};
  f.w.fail["start"] = Sys(ErrAccessDenied);
  EXPECT_EQ(f.c.Start().Text(), kHint + "OpenServiceW: access is denied");
}

TEST(Control, AMissingServiceIsNotAnErrorForStartAndStopButIsForUninstall) {
  Fixture f;
  // The world is empty: connecting works and the open answers ErrNoSuchService.
  EXPECT_FALSE(f.c.Start());
  EXPECT_FALSE(f.c.Stop());
  Error err = f.c.Uninstall();
  EXPECT_TRUE(base::Is(err, ErrNotInstalled));
  EXPECT_EQ(err.Text(), "the service is not installed");
  auto st = f.c.State();
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, "not-installed");
}

TEST(Control, OnlyAMissingServiceCountsAsNotInstalled) {
  // A manager that cannot be asked (or refuses) says nothing about whether
  // the service exists: Start and Stop must not report success, Uninstall
  // not "not installed", State not "not-installed".
  const Error other = Error::New("the RPC server is unavailable");
  struct Case {
    const char* name;
    std::function<Error(Control&)> call;
  } cases[] = {
      {"start", [](Control& c) { return c.Start(); }},
      {"stop", [](Control& c) { return c.Stop(); }},
      {"uninstall", [](Control& c) { return c.Uninstall(); }},
      {"state",
       [](Control& c) {
         auto s = c.State();
         // State returns a Result, so it is reduced to its error to fit the same table as the
         // other calls.
         return s ? Error{} : s.error();
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.w.entry = Config{"x", true, "x", "x"};
    f.w.state = kRunning;
    f.w.fail["open"] = other;
    Error err = k.call(f.c);
    EXPECT_TRUE(base::Is(err, other));
    EXPECT_FALSE(base::Is(err, ErrNotInstalled));
    // Together with the unchanged state below, this shows that the failed open ended the call
    // before a stop or delete was sent.
    EXPECT_FALSE(f.w.marked_for_delete);
    EXPECT_EQ(f.w.state, kRunning);
  }
}

TEST(Stop, WaitsForTheStoppedStateOrGivesUpAfterTwentySeconds) {
  // The limit allows 68 queries, one at the start and one after each of 67 sleeps, so a countdown
  // of 1000 cannot finish in time. The service that is still starting ignores the stop and runs
  // into the same limit.
  struct Case {
    int64_t state;
    int64_t stops_after;
    bool ok;
  } cases[] = {
      {kStopped, -1, true},     // already stopped: the first query answers
      {kRunning, 5, true},      // stops after a few polls
      {kRunning, 1000, false},  // still stopping after the deadline
      {kStartPending, -1, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stops_after);
    Fixture f;
    f.w.entry = Config{"x", true, "x", "x"};
    f.w.state = k.state;
    f.w.stops_after_queries = k.stops_after;
    // The stepping clock does not start at a chosen time, so the wait is measured as a difference.
    const base::Time start = f.clock.Now();
    Error err = f.c.Stop();
    if (k.ok) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(f.w.state, kStopped);
    } else {
      EXPECT_EQ(err.Text(), "service DuraraRAV did not stop in time");
      // Sleeps of 300 ms first pass the deadline at 20.1 s. The upper bound catches a loop that
      // polls on after it.
      EXPECT_GE(f.clock.Now().Sub(start), 20s);
      EXPECT_LT(f.clock.Now().Sub(start), 21s);
    }
    EXPECT_EQ(f.w.open_handles, 0);
  }
  Fixture f;
  f.w.entry = Config{"x", true, "x", "x"};
  // A failed query ends the wait at once, and its error comes back unwrapped instead of the
  // timeout text.
  f.w.fail["query-state"] = Error::New("gone");
  EXPECT_EQ(f.c.Stop().Text(), "gone");
}

TEST(Uninstall, SendsStopWithoutWaitingAndDeletes) {
  Fixture f;
  f.w.entry = Config{"x", true, "x", "x"};
  // The fake goes to stop pending and never finishes by itself, so a wait for the stop would move
  // the clock.
  f.w.state = kRunning;
  const base::Time start = f.clock.Now();
  EXPECT_FALSE(f.c.Uninstall());
  EXPECT_TRUE(f.w.marked_for_delete);
  // Time moves only through Sleep, so an equal time proves that Uninstall did not poll.
  EXPECT_EQ(f.clock.Now(), start);
  // A second removal while the first is pending is the manager's error.
  EXPECT_TRUE(base::Is(f.c.Uninstall(), ErrMarkedForDelete));
}

TEST(State, MapsTheCurrentStateToOneWord) {
  // The numbers 5 and 7 are real Windows states, continue pending and paused, which the enum
  // leaves unnamed.
  const std::pair<int64_t, std::string> cases[] = {{kStopped, "stopped"},
                                                   {kStartPending, "starting"},
                                                   {kStopPending, "stopping"},
                                                   {kRunning, "running"},
                                                   {7, "unknown"},
                                                   {5, "unknown"}};
  for (const auto& [state, word] : cases) {
    Fixture f;
    f.w.entry = Config{"x", true, "x", "x"};
    f.w.state = state;
    auto got = f.c.State();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, word);
    // No administrator rights needed: connect and query only.
    EXPECT_EQ(f.w.rights, (std::vector<std::string>{"query", "query"}));
  }
  Fixture f;
  // A refused open has to come back as an error and not as one of the state words.
  f.w.fail["open"] = Sys(ErrAccessDenied);
  EXPECT_FALSE(f.c.State());
}

// The service manager hears "not implemented" for a control the handler
// does not take (a pause, a parameter change, a control of 128 to 255
// another program sends), and only the ones it takes reach its loop.
TEST(Handler, TakesOnlyStopShutdownPreshutdownAndInterrogate) {
  // The rows 128 and 255 are the two ends of the range that Windows leaves for a service's own
  // controls.
  const std::pair<uint32_t, bool> cases[] = {
      {kControlStop, true}, {kControlShutdown, true}, {kControlPreshutdown, true}, {kControlInterrogate, true},
      {2, false},  // pause
      {3, false},  // continue
      {6, false},  // parameter change
      {11, false},  // device event
      {128, false}, {255, false},
  };
  for (const auto& [control, taken] : cases) EXPECT_EQ(Handles(control), taken) << control;
}

TEST(RestartPolicy, ReadsTheRecoveryTable) {
  // The last table entry, 60 s, is worded as "1 min" because Delay turns whole minutes into
  // minutes.
  EXPECT_EQ(RestartPolicy(),
            "restarted after 5 s, 30 s, then every 1 min whenever it stops on its own, crashed or not");
}

TEST(AdminHint, OnlyAccessDeniedGetsIt) {
  // An empty error must stay empty, because callers pass successful results through AdminHint too.
  EXPECT_FALSE(AdminHint(Error{}));
  const Error other = Error::New("other");
  // Other errors come back as they are, without another layer around them.
  EXPECT_TRUE(AdminHint(other).SameAs(other));
  EXPECT_EQ(AdminHint(Sys(ErrAccessDenied)).Text(), kHint + "OpenServiceW: access is denied");
}

}  // namespace
}  // namespace orvane::svc
