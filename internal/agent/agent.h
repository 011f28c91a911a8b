// The agent: it takes every reading the monitor publishes, runs a fixed
// pipeline on it under its one mutex (link events and notices, status-flag
// events, low-battery and fault notices, alerts, battery-test tracking,
// history samples, the protection engine and the carrying-out of its
// effects, planned and scheduled shutdowns, reports and reminders), keeps the
// event log through the store, hands notices to the notifier and offers the
// dashboard a consistent view of its state with a change signal.
//
// Parts: each small state machine of the pipeline is a type of its own,
// which holds its state and words what it finds; the agent feeds each the
// reading and carries out what it gives (events, notices, orders):
//   link_watch.h    the link's events, the link-lost notice, the silence watch
//   flag_watch.h    events of flags newly set, the low-battery and fault runs
//   outage.h        the outage as reported, its output cut, a program running
//   test_run.h      the battery test the agent started
//   plan.h          a planned shutdown's countdown
//   schedule_run.h  the schedule's steps due between readings, each once
//   update_hold.h   the update hold
//   history.h       the sample spacing, the daily prune and the calendar
//   reports.h       reports and reminders with their looks
//
// Locks: the agent's one mutex (mu_) guards all its state and the protection
// engine. Under it the agent calls the store, the notifier (Post, Down) and
// the monitor, so the order is always the agent first, then the notifier,
// the store or the monitor; none of those may call into the agent while
// holding its own lock (the notifier's delivery task calls Note without its
// mutex). Since a store append, an outbox write or an order to the UPS may
// take long, the dashboard never waits for the mutex: View, Changes and
// Updating read what the agent last published (at every change signal and
// update-hold change) under a small lock of their own, taken after the
// mutex and held only to swap or copy a pointer. The parts have no lock of
// their own: they are fields guarded by the mutex. The agent lets go of its
// mutex only while the pre-shutdown program runs and while a battery test,
// a test cancel or a beeper change ordered from the dashboard goes to the
// UPS; the output cut and scheduled tests go out with it held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/agent/flag_watch.h"
#include "internal/agent/history.h"
#include "internal/agent/link_watch.h"
#include "internal/agent/notice.h"
#include "internal/agent/outage.h"
#include "internal/agent/plan.h"
#include "internal/agent/refusal.h"
#include "internal/agent/reports.h"
#include "internal/agent/schedule_run.h"
#include "internal/agent/test_run.h"
#include "internal/agent/update_hold.h"
#include "internal/alert/alert.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/base/slot.h"
#include "internal/base/time.h"
#include "internal/megatec/megatec.h"
#include "internal/monitor/monitor.h"
#include "internal/protect/actions.h"
#include "internal/protect/engine.h"
#include "internal/protect/policy.h"
#include "internal/protect/protection.h"
#include "internal/schedule/schedule.h"
#include "internal/store/store.h"

namespace orvane::agent {

// "agent: the previous beeper change has not shown up yet"
extern const base::Error ErrBeeperPending;

// What the agent needs of the notifier. Both are called with the agent's
// mutex held, so an implementation must not call back into the agent.
class Announcer {
 public:
  virtual ~Announcer() = default;
  // This computer goes down now for action; a zero time clears the mark.
  virtual void Down(base::Time t, const std::string& action) = 0;
  // Delivers one notice.
  virtual void Post(Notice n) = 0;
};

// Everything the agent takes from the settings, handed over in one call so
// that a reading sees either the old settings or the new ones, never some of
// each.
struct Settings {
  protect::Policy Policy = protect::DefaultPolicy();  // the policy in force
  base::Duration HistoryEvery = std::chrono::seconds(30);
  int64_t Retention = 90;   // days of history kept
  alert::Settings Alerts;   // the input-voltage band, sanitized on the way in
  double DeclaredBank = 0;  // the configured model's nominal bank voltage; 0: none
  schedule::Schedule Schedule;
  ReportSettings Reports;
  agent::Reminders Reminders;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// What View returns.
struct AgentView {
  monitor::Reading Reading;  // the last handled; link "connecting" before the first
  protect::Protection Protection;
  std::vector<alert::Open> Alerts;  // in the alert kinds' fixed order
  uint64_t Changes = 0;             // the change counter this view belongs to
};

// An empty value: something changed.
struct Signal {};

// A change subscriber's mailbox (room for one signal), taken out of the
// agent when the subscription ends; it may outlive the agent. Signals are
// put with the agent's mutex held: a notify function set on the mailbox must
// not call the agent.
using Subscription = base::Subscription<Signal>;

// What the agent works with; nothing here is owned, and everything must
// outlive the agent's use of it.
struct Options {
  monitor::Monitor* Monitor = nullptr;    // source of readings; orders go through its Do
  protect::Actions* Actions = nullptr;    // the protective actions; absent: log lines only
  agent::Announcer* Announcer = nullptr;  // absent: notices are dropped
  store::Store* Store = nullptr;          // history, event log and marks
  const base::Clock* Clock = nullptr;     // absent: the system clock
  base::LogFunc Log{};
  // Runs the pre-shutdown program with a time limit (0 = none) and returns
  // its outcome text ("ok, 3 s", "refused"), empty when there is none.
  // Absent: no program.
  std::function<std::string(base::Duration)> BeforeShutdown{};
  // The policy the protection engine starts with, until the first Apply.
  protect::Policy Policy = protect::DefaultPolicy();
};

class Agent {
 public:
  explicit Agent(Options o = {});
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // ---- The loop.
  // Runs until ctx ends, then waits for the monitor's poll task.
  void Run(const base::Context& ctx, base::Duration poll) EXCLUDES(mu_);
  // The loop's steps, public for tests: a reading, a poll interval's tick,
  // and the time of a protective step come between readings (the engine's
  // timers and a planned shutdown judged at the clock's time).
  void Handle(const monitor::Reading& r) EXCLUDES(mu_);
  void CheckSilence(base::Duration poll) EXCLUDES(mu_);
  void Judge() EXCLUDES(mu_);

  // ---- For the dashboard, the notifier and the update checker.
  // The view as of the last change signal, without waiting for the mutex.
  AgentView View() const EXCLUDES(mu_, viewMu_);
  Subscription Subscribe();
  // The monitor's recent frames with the UPS; none without a monitor.
  std::vector<monitor::Frame> Frames() const;
  // The change counter of that view.
  uint64_t Changes() const EXCLUDES(mu_, viewMu_);
  // Whether an update hold is in force now, without waiting for the mutex
  // (UpdateRefused would answer ErrUpdating).
  bool Updating() const EXCLUDES(viewMu_);
  // Records an event stamped with the clock; no change signal.
  void Note(std::string_view kind, std::string_view detail) EXCLUDES(mu_);
  // Only the change signal: something outside the agent changed.
  void Refresh() EXCLUDES(mu_);
  // Takes every setting at once, under the mutex: the policy goes to the
  // engine, the sanitized band to the alert watcher, the bank voltage to the
  // monitor; the schedule keeps the time of its last run; the next reading
  // prunes the history and looks at reports and reminders again. Signals a
  // change.
  void Apply(const Settings& s) EXCLUDES(mu_);
  // The settings as the last Apply gave them (before any, the defaults the
  // agent starts with).
  Settings Applied() const EXCLUDES(mu_);

  // Holds a running countdown and drops a pending planned shutdown; true
  // when either was there. Always signals a change.
  bool Postpone() EXCLUDES(mu_);
  // Switches the UPS beeper: monitor::ErrNotConnected without a link,
  // ErrBeeperPending within 5 s of the last order, the order's own error.
  base::Error SetBeeper(bool on) EXCLUDES(mu_);

  // ---- Controls (controls.cpp). Refusals are the errors of refusal.h;
  // anything else is the UPS order's own error.
  // Starts a battery test ("quick", or "minutes" within
  // megatec::bounds::kTestMinutes); nil when the UPS took the order. The
  // order goes out without the agent's mutex.
  base::Error StartTest(std::string_view kind, int64_t minutes) EXCLUDES(mu_);
  // Cancels the running battery test; nil when the UPS took the order.
  base::Error CancelTest() EXCLUDES(mu_);
  // Starts the countdown of a planned shutdown; restore (0, or within
  // megatec::bounds::kRestoreMinutes) is the minutes after which the UPS
  // gives power back, 0 for no output cut. Always signals a change.
  base::Error PlanShutdown(std::string_view reason, int64_t restore) EXCLUDES(mu_);
  // Nil when an update may start now.
  base::Error UpdateRefused() EXCLUDES(mu_);
  // The same check; on nil the update hold of 180 s begins.
  base::Error UpdateStarts(std::string_view version) EXCLUDES(mu_);
  // Ends the update hold without an event.
  void UpdateLaunchFailed() EXCLUDES(mu_);

 private:
  const base::Clock& clock() const { return clock_; }
  // The actions for an effect now: log lines in a dry run, else the host's.
  protect::Actions& actions() REQUIRES(mu_);
  bool dryRun() const REQUIRES(mu_) { return engine_.Policy().DryRun; }
  // The monitor's current reading, or the last handled without a monitor.
  monitor::Reading current() const REQUIRES(mu_);
  protect::Observation observation(const monitor::Reading& r, base::Time now) const;

  // When the loop must judge the engine next; its ticker sleeps to the
  // earlier of this and the next tick.
  struct Alarm;
  // Whatever can wake the loop, and the loop's ticker (agent.cpp).
  struct Wake;
  class Ticker;

  // ---- Steps run with mu_ held.
  void handle(const monitor::Reading& r) REQUIRES(mu_);
  // Carries out the engine's effects, then a planned shutdown that is due.
  base::Time takeSteps(base::Time now, const std::vector<protect::Effect>& effects) REQUIRES(mu_);
  // The engine's next deadline or a planned shutdown's, whichever is first.
  std::optional<base::Time> nextStep() const REQUIRES(mu_);
  // Hands nextStep to the running loop's ticker.
  void rearm() REQUIRES(mu_);
  void event(base::Time t, std::string_view kind, std::string_view detail) REQUIRES(mu_);
  void tell(base::Time t, Notice n) REQUIRES(mu_);
  void notify() REQUIRES(mu_);
  // The view of the state now, and its hand-over to View's readers.
  AgentView makeView() const REQUIRES(mu_);
  void publish() REQUIRES(mu_) EXCLUDES(viewMu_);
  // Hands the update hold's end to Updating.
  void publishHold() REQUIRES(mu_) EXCLUDES(viewMu_);
  void watchAlerts(base::Time now, const megatec::Status& status) REQUIRES(mu_);

  // Effects of the engine, the pre-shutdown program and the output cut.
  base::Time carryOut(base::Time now, const std::vector<protect::Effect>& effects) REQUIRES(mu_);
  void apply(base::Time t, const protect::Effect& e) REQUIRES(mu_);
  void act(base::Time t, const protect::Effect& e) REQUIRES(mu_);
  // Runs the pre-shutdown program with mu_ released; (time after, true) when
  // it ran, else (now, false).
  std::pair<base::Time, bool> before(base::Time now, const std::string& reason) REQUIRES(mu_);
  void actFailed(base::Time t, const base::Error& err, const protect::Effect& e) REQUIRES(mu_);
  void cutOutput(base::Time t, const protect::Effect& cut) REQUIRES(mu_);

  // Controls (controls.cpp): the update hold's expiry, the planned shutdown
  // and the schedule run.
  bool expireUpdate(base::Time now) REQUIRES(mu_);
  base::Time runPlan(base::Time now, const Plan& p) REQUIRES(mu_);
  void runSchedule(base::Time now) REQUIRES(mu_);
  bool linkUp() const REQUIRES(mu_);
  base::Error testRefused(base::Time now) REQUIRES(mu_);
  base::Error scheduledTest(base::Time now, std::string_view kind, int64_t minutes) REQUIRES(mu_);
  base::Error planShutdown(base::Time now, std::string_view reason, int64_t restore) REQUIRES(mu_);
  base::Error updateRefused(base::Time now) REQUIRES(mu_);
  // Reports and reminders, by the calendar of the history.
  void runReports(base::Time now) REQUIRES(mu_);
  void runReminders(base::Time now) REQUIRES(mu_);

  // What the agent works with, fixed at construction.
  monitor::Monitor* const monitor_;
  protect::Actions* const host_;
  Announcer* const tell_;
  store::Store* const store_;
  const base::Clock& clock_;
  const base::LogFunc log_;
  const std::function<std::string(base::Duration)> before_;

  mutable base::Mutex mu_;
  protect::Engine engine_ GUARDED_BY(mu_);
  protect::DryRun dry_ GUARDED_BY(mu_);       // writes to the log
  monitor::Reading reading_ GUARDED_BY(mu_);  // the last handled
  bool seen_ GUARDED_BY(mu_) = false;
  base::Duration poll_ GUARDED_BY(mu_){0};        // the loop's poll interval; 0 outside Run
  std::shared_ptr<Alarm> alarm_ GUARDED_BY(mu_);  // the running loop's; null outside Run
  base::Subscribers<Signal> subs_;                // put to with the mutex held; has its own lock
  uint64_t changes_ GUARDED_BY(mu_) = 0;
  base::Time beeperAt_ GUARDED_BY(mu_);
  alert::Watcher alerts_ GUARDED_BY(mu_);
  double declaredBank_ GUARDED_BY(mu_) = 0;  // as handed to the monitor

  // The parts, in the order a reading meets them.
  UpdateHold hold_ GUARDED_BY(mu_);
  History history_ GUARDED_BY(mu_);
  LinkWatch link_ GUARDED_BY(mu_);
  FlagWatch flags_ GUARDED_BY(mu_);
  TestRun test_ GUARDED_BY(mu_);
  Outage outage_ GUARDED_BY(mu_);
  PlannedShutdown plan_ GUARDED_BY(mu_);
  ScheduleRun schedule_ GUARDED_BY(mu_);
  Reporting reports_ GUARDED_BY(mu_);

  // What the dashboard reads; written with mu_ held, read without it.
  mutable base::Mutex viewMu_ ACQUIRED_AFTER(mu_);
  std::shared_ptr<const AgentView> view_ GUARDED_BY(viewMu_);  // null until the first publish
  base::Time holdUntil_ GUARDED_BY(viewMu_);                   // the hold's end as last handed over
};

}  // namespace orvane::agent
