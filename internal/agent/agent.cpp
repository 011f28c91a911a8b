#include "internal/agent/agent.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "internal/agent/inner.h"
#include "internal/base/format.h"
#include "internal/base/mutex.h"

namespace orvane::agent {

namespace {

using inner::linkOK;

// An alert value as the event log writes it: one decimal, none for counts
// and load percent.
std::string alertValue(const alert::Change& c) {
  if (c.Kind == alert::KindAVR || c.Kind == alert::KindOverload) return base::Format("%.0f", c.Value);
  return base::Format("%.1f", c.Value);
}

}  // namespace

Agent::Agent(Options o)
    : monitor_(o.Monitor),
      host_(o.Actions),
      tell_(o.Announcer),
      store_(o.Store),
      clock_(o.Clock ? *o.Clock : base::SystemClock()),
      log_(std::move(o.Log)),
      before_(std::move(o.BeforeShutdown)),
      engine_(std::move(o.Policy)),
      dry_([this](const std::string& line) { base::Logf(log_, "%s", line); }) {}

std::vector<monitor::Frame> Agent::Frames() const {
  return monitor_ ? monitor_->Frames() : std::vector<monitor::Frame>();
}

monitor::Reading Agent::current() const { return monitor_ ? monitor_->Current() : reading_; }

protect::Observation Agent::observation(const monitor::Reading& r, base::Time now) const {
  const bool up = linkOK(r);
  const auto& f = r.Snapshot.Status.Flags;
  return protect::Observation{
      .Now = now,
      .LinkUp = up,
      .Stale = r.Stale,
      .OnBattery = up && f.UtilityFail,
      .LowBattery = up && f.BatteryLow,
  };
}

// ---- The loop.

struct Agent::Alarm {
  base::Mutex mu;
  std::optional<base::Time> at GUARDED_BY(mu);
  base::CancelFunc interrupt GUARDED_BY(mu);  // ends the ticker's sleep

  // A new time wakes the ticker, which then sleeps to it.
  void Set(std::optional<base::Time> t) {
    base::CancelFunc wake;
    {
      base::MutexLock l(mu);
      if (at == t) return;
      at = t;
      wake = interrupt;
    }
    wake();
  }
  // The time to sleep to; interrupt ends that sleep when the time changes.
  std::optional<base::Time> Arm(base::CancelFunc interrupt_sleep) {
    base::MutexLock l(mu);
    interrupt = std::move(interrupt_sleep);
    return at;
  }
};

// Whatever can wake the loop: a reading, a tick, a protective step due,
// the end of the run.
struct Agent::Wake {
  base::Mutex mu;
  std::condition_variable cv;
  bool tick GUARDED_BY(mu) = false;
  bool due GUARDED_BY(mu) = false;
  void Ring(bool is_tick, bool is_due) {
    {
      base::MutexLock l(mu);
      tick = tick || is_tick;
      due = due || is_due;
    }
    cv.notify_all();
  }
};

// The loop's ticker, on a thread of its own until it is stopped: it ticks
// at start + k × poll by the clock, at most one waiting, the others
// dropped; and rings once when the alarm's time comes, so that a countdown
// ends on time and not at the next reading.
class Agent::Ticker {
 public:
  Ticker(const base::Context& ctx, const base::Clock& clock, base::Duration poll, std::shared_ptr<Wake> wake,
         std::shared_ptr<Alarm> alarm) {
    auto [tick_ctx, stop] = base::WithCancel(ctx);
    stop_ = std::move(stop);
    thread_ = std::jthread([tick_ctx, &clock, poll, wake = std::move(wake), alarm = std::move(alarm)] {
      run(tick_ctx, clock, poll, *wake, *alarm);
    });
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() { Stop(); }

  // Ends the ticks and waits for the thread.
  void Stop() {
    stop_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static void run(const base::Context& ctx, const base::Clock& c, base::Duration poll, Wake& wake, Alarm& alarm) {
    base::Time next = c.Now().Add(poll);
    std::optional<base::Time> rung;  // an alarm time rung already stays quiet
    while (!ctx.Done()) {
      auto [sleep_ctx, interrupt] = base::WithCancel(ctx);
      std::optional<base::Time> at = alarm.Arm(interrupt);
      if (at && at == rung) at.reset();
      base::Time until = next;
      if (at && at->Before(until)) until = *at;
      if (c.Now().Before(until)) (void)c.SleepUntil(sleep_ctx, until);
      if (ctx.Done()) break;
      const base::Time now = c.Now();
      bool is_tick = false;
      if (!now.Before(next)) {
        next = next.Add(poll * (now.Sub(next) / poll + 1));
        is_tick = true;
      }
      bool is_due = at && !now.Before(*at);
      if (is_due) rung = at;
      if (is_tick || is_due) wake.Ring(is_tick, is_due);
    }
  }

  base::CancelFunc stop_;
  std::jthread thread_;
};

void Agent::Run(const base::Context& ctx, base::Duration poll) {
  if (poll <= base::Duration::zero()) poll = std::chrono::seconds(1);
  auto wake = std::make_shared<Wake>();
  auto alarm = std::make_shared<Alarm>();

  monitor::Subscription sub;
  if (monitor_) {
    sub = monitor_->Subscribe();
    sub.Mailbox().SetNotify([wake] { wake->Ring(false, false); });
  }
  std::jthread polls;
  if (monitor_) polls = std::jthread([this, &ctx, poll] { monitor_->Run(ctx, poll); });

  {
    base::MutexLock l(mu_);
    link_.Heard(clock().Now());
    alerts_.Gap = LinkWatch::Limit(poll);
    poll_ = poll;
    alarm_ = alarm;
    rearm();
    // From here on the dashboard reads a published view, even while the
    // first reading is still being handled.
    publish();
  }

  Ticker ticker(ctx, clock(), poll, wake, alarm);
  auto done = ctx.OnDone([wake] { wake->Ring(false, false); });

  for (;;) {
    std::optional<monitor::Reading> r;
    bool tick = false, due = false;
    {
      base::MutexLock l(wake->mu);
      l.Wait(wake->cv, [&]() REQUIRES(wake->mu) {
        return wake->tick || wake->due || (sub && sub.Mailbox().Ready()) || ctx.Done();
      });
      if (ctx.Done()) break;
      if (sub) r = sub.Mailbox().TryTake();
      tick = std::exchange(wake->tick, false);
      due = std::exchange(wake->due, false);
    }
    // A reading judges the timers too.
    if (r) {
      Handle(*r);
      continue;
    }
    if (tick) CheckSilence(poll);
    if (due) Judge();
  }

  if (polls.joinable()) polls.join();
  ticker.Stop();
  {
    base::MutexLock l(mu_);
    alarm_.reset();
  }
  if (sub) sub.Mailbox().SetNotify({});
}

void Agent::Handle(const monitor::Reading& r) {
  base::MutexLock l(mu_);
  link_.Real();
  handle(r);
  link_.Heard(clock().Now());
  notify();
}

void Agent::CheckSilence(base::Duration poll) {
  base::MutexLock l(mu_);
  const base::Time now = clock().Now();
  if (expireUpdate(now)) notify();
  if (std::optional<monitor::Reading> r = link_.Silence(now, poll, reading_)) {
    handle(*r);
    notify();
  }
}

void Agent::Judge() {
  base::MutexLock l(mu_);
  const base::Time now = clock().Now();
  std::vector<protect::Effect> effects = engine_.Tick(now);
  if (effects.empty() && !plan_.Due(now)) {
    rearm();
    return;
  }
  takeSteps(now, effects);
  notify();
}

// ---- The per-reading pipeline.

// The reading goes to each part in turn, at one time: the update hold, the
// history's prune and the link watch; when it is fresh with the link up,
// the flag watch, the alerts, the battery test and the history's sample;
// then the protection engine, whose effects are carried out (and a planned
// shutdown that is due), and with the time after those, the schedule, the
// reports and the reminders.
void Agent::handle(const monitor::Reading& r) {
  reading_ = r;
  seen_ = true;
  base::Time now = clock().Now();

  expireUpdate(now);

  if (history_.PruneDue(now) && store_) {
    // The store's own date for what it deletes believes no step forward.
    if (base::Error err = store_->Prune(now, history_.Retention())) base::Logf(log_, "store: %v", err);
  }

  if (std::optional<LinkWatch::Change> c = link_.Changed(r)) event(now, c->kind, c->detail);
  if (!linkOK(r)) alerts_.Lost();
  if (std::optional<Notice> n = link_.Observe(now, r)) tell(now, std::move(*n));

  if (!r.Stale && linkOK(r)) {
    const megatec::Flags& f = r.Snapshot.Status.Flags;
    FlagWatch::Steps flagged = flags_.Observe(f, engine_.Policy());
    for (std::string_view kind : flagged.events) event(now, kind, "");
    for (Notice& n : flagged.notices) tell(now, std::move(n));
    watchAlerts(now, r.Snapshot.Status);
    if (std::optional<std::string> ended = test_.Follow(now, r.Snapshot.CellNow(), f, poll_))
      event(now, "battery_test_ended", *ended);

    if (history_.SampleDue(now, f.UtilityFail) && store_) {
      if (base::Error err = store_->AppendSample(r.Snapshot)) base::Logf(log_, "store: %v", err);
    }
  }

  now = takeSteps(now, engine_.Observe(observation(r, now)));

  runSchedule(now);
  runReports(now);
  runReminders(now);
}

base::Time Agent::takeSteps(base::Time now, const std::vector<protect::Effect>& effects) {
  now = carryOut(now, effects);
  if (std::optional<Plan> due = plan_.Take(now)) now = runPlan(now, *due);
  return now;
}

std::optional<base::Time> Agent::nextStep() const { return plan_.Sooner(engine_.NextAt()); }

void Agent::rearm() {
  if (alarm_) alarm_->Set(nextStep());
}

void Agent::watchAlerts(base::Time now, const megatec::Status& status) {
  for (const alert::Change& c : alerts_.Observe(now, status)) {
    const std::string value = alertValue(c);
    if (!c.Started) {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(c.Lasted).count();
      event(now, "alert_ended", base::Format("%s: %s, %d s", c.Kind, value, secs));
      continue;
    }
    std::string detail = base::Format("%s: %s", c.Kind, value);
    if (c.Fixed) detail += ", fixed since connected";
    event(now, "alert_started", detail);

    Alert a;
    a.Kind = c.Kind;
    a.Value = c.Value;
    a.Longest = c.Longest;
    a.Fixed = c.Fixed;
    const alert::Limits limits = alerts_.Limits(c.Kind);
    a.Low = limits.Low;
    a.High = limits.High;
    Notice n;
    n.Kind = Kind::Alert;
    n.Alert = a;
    tell(now, std::move(n));
  }
}

// Sends the daily and monthly reports that are due; without a notifier or a
// store, or with both reports off, the calendar is not even looked at.
void Agent::runReports(base::Time now) {
  if (!tell_ || !store_ || !reports_.ReportsOn()) return;
  const base::Zone& zone = base::Local();
  reports_.RunReports(history_.Date(now).In(zone), zone, *store_, log_,
                      [&](Notice n) REQUIRES(mu_) { tell(now, std::move(n)); });
}

// Notes and sends the reminders that are due; without a notifier their
// dates are still marked.
void Agent::runReminders(base::Time now) {
  if (!store_) return;
  const base::Zone& zone = base::Local();
  reports_.RunReminders(history_.Date(now).In(zone), zone, *store_, log_,
                        [&](const std::string& detail, Notice n) REQUIRES(mu_) {
                          event(now, "reminder", detail);
                          tell(now, std::move(n));
                        });
}

// ---- Shared steps.

void Agent::event(base::Time t, std::string_view kind, std::string_view detail) {
  if (store_) {
    if (base::Error err = store_->AppendEvent(t, kind, detail)) base::Logf(log_, "store: %v", err);
  }
  base::Logf(log_, "event: %s %s", kind, detail);
}

void Agent::tell(base::Time t, Notice n) {
  if (!tell_) return;
  n.Time = t;
  n.DryRun = dryRun();
  const auto& b = reading_.Snapshot.Battery;
  n.Charge = (linkOK(reading_) && !b.ChargeUnknown) ? b.ChargePercent : -1;
  tell_->Post(std::move(n));
}

void Agent::notify() {
  rearm();
  ++changes_;
  // Published before the signal, so that whoever it wakes sees the change.
  publish();
  subs_.Put(Signal{});
}

// ---- The view, the signal and the setters.

AgentView Agent::makeView() const {
  AgentView v;
  if (seen_) {
    v.Reading = reading_;
  } else {
    v.Reading = monitor::Reading{};
    v.Reading.Link = monitor::Link::Connecting;
  }
  v.Protection = protect::Protection::Of(engine_);
  plan_.Show(v.Protection);
  outage_.Show(v.Protection);
  v.Alerts = alerts_.Open();
  v.Changes = changes_;
  return v;
}

void Agent::publish() {
  auto v = std::make_shared<const AgentView>(makeView());
  base::MutexLock l(viewMu_);
  view_ = std::move(v);
}

void Agent::publishHold() {
  base::MutexLock l(viewMu_);
  holdUntil_ = hold_.Until();
}

AgentView Agent::View() const {
  std::shared_ptr<const AgentView> v;
  {
    base::MutexLock l(viewMu_);
    v = view_;
  }
  if (v) return *v;
  // Nothing published yet: the agent has not started, and whoever set it up
  // may still be changing it (its engine, say) without a change signal.
  base::MutexLock l(mu_);
  return makeView();
}

Subscription Agent::Subscribe() { return subs_.Subscribe(); }

uint64_t Agent::Changes() const {
  base::MutexLock l(viewMu_);
  // Every change is published, so no view yet means no change yet.
  return view_ ? view_->Changes : 0;
}

bool Agent::Updating() const {
  base::Time until;
  {
    base::MutexLock l(viewMu_);
    until = holdUntil_;
  }
  return !until.IsZero() && clock().Now().Before(until);
}

void Agent::Note(std::string_view kind, std::string_view detail) {
  base::MutexLock l(mu_);
  event(clock().Now(), kind, detail);
}

void Agent::Refresh() {
  base::MutexLock l(mu_);
  notify();
}

void Agent::Apply(const Settings& s) {
  base::MutexLock l(mu_);
  engine_.SetPolicy(s.Policy);
  history_.Set(s.HistoryEvery, s.Retention);
  alerts_.SetBand(s.Alerts.Sanitized());
  declaredBank_ = s.DeclaredBank;
  if (monitor_) monitor_->SetDeclaredBank(s.DeclaredBank);
  schedule_.Set(s.Schedule);
  reports_.Set(s.Reports, s.Reminders);
  notify();
}

Settings Agent::Applied() const {
  base::MutexLock l(mu_);
  return Settings{.Policy = engine_.Policy(),
                  .HistoryEvery = history_.Every(),
                  .Retention = history_.Retention(),
                  .Alerts = alerts_.Band(),
                  .DeclaredBank = declaredBank_,
                  .Schedule = schedule_.Schedule(),
                  .Reports = reports_.Reports(),
                  .Reminders = reports_.Reminders()};
}

}  // namespace orvane::agent
