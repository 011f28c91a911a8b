#include "internal/agent/reports.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "internal/alert/alert.h"
#include "internal/base/format.h"
#include "internal/base/time_layouts.h"

namespace orvane::agent {

namespace {

// The figure after "lowest " in a battery_test_ended detail; 0 when there
// is none or it is no number ("unknown").
double lowestCell(std::string_view detail) {
  const size_t at = detail.find("lowest ");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = detail.substr(at + 7);
  rest = rest.substr(0, rest.find(' '));
  double v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(v)) return 0;
  return v;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Counts what happened in [r.From, r.To) from the event log and the history.
// The history is read row by row: a month of rows is large, and this runs
// under the agent's mutex.
base::Error summarize(store::Store& st, Report& r) {
  store::EventList log = st.Events(0);
  if (log.Err) return log.Err;

  std::optional<base::Time> open;  // the start of the outage open now
  bool lost = false;               // a ups_disconnected and no ups_connected since
  base::Time prev;                 // the event before the current one
  auto close = [&](base::Time t) {
    if (open && t.After(r.From)) {
      const base::Time start = open->Before(r.From) ? r.From : *open;
      const base::Duration d = t.Sub(start);
      if (d > base::Duration::zero()) {
        r.Out += d;
        r.Longest = std::max(r.Longest, d);
      }
    }
    open.reset();
  };

  std::map<std::string, int64_t, std::less<>> alerts;
  for (const store::Event& e : log.Events) {
    if (!e.Time.Before(r.To)) break;
    const bool in = !e.Time.Before(r.From);
    if (e.Kind == "alert_started") {
      if (in) ++alerts[e.Detail.substr(0, e.Detail.find(':'))];
    } else if (e.Kind == "ups_connected") {
      // The agent started again: the outage it saw last ended, as far as
      // anyone knows, with the last event before the start.
      if (!lost) close(prev);
      lost = false;
    } else if (e.Kind == "ups_disconnected") {
      lost = true;
    } else if (e.Kind == "mains_restored") {
      close(e.Time);
    } else if (e.Kind == "outage_started") {
      open = e.Time;  // also before the period, for the part inside it
      if (in) ++r.Outages;
    } else if (e.Kind == "action_shutdown" || e.Kind == "action_hibernate") {
      if (!endsWith(e.Detail, "(dry-run)")) {
        if (in) ++r.Shutdowns;
        close(e.Time);
      }
    } else if (e.Kind == "battery_test_ended") {
      if (in) {
        ++r.Tests;
        const double v = lowestCell(e.Detail);
        if (v > 0 && (r.LowCell == 0 || r.LowCell > v)) r.LowCell = v;
      }
    }
    prev = e.Time;
  }
  close(r.To);

  for (std::string_view kind : alert::kKinds) {
    auto it = alerts.find(kind);
    if (it != alerts.end() && it->second > 0) r.Alerts.push_back(AlertCount{std::string(kind), it->second});
  }

  st.EachSample(r.From, r.To, [&r](const store::Sample& s) {
    ++r.Readings;
    const double v = s.InputV;  // an empty cell is NaN and never counts
    if (!(v >= 1)) return true;
    if (r.MaxIn == 0 || v < r.MinIn) r.MinIn = v;
    r.MaxIn = std::max(r.MaxIn, v);
    return true;
  });
  return {};
}

}  // namespace

void Reporting::Set(const ReportSettings& reports, const agent::Reminders& reminders) {
  reports_ = reports;
  reportLook_ = base::Time();
  reminders_ = reminders;
  remindLook_ = base::Time();
}

void Reporting::RunReports(const base::Time& local, const base::Zone& zone, store::Store& st, const base::LogFunc& log,
                           const std::function<void(Notice)>& send) {
  if (!ReportsOn()) return;
  if (local.Hour() < reports_.Hour) return;
  const base::Time minute = local.Truncate(std::chrono::minutes(1));
  if (minute == reportLook_) return;
  reportLook_ = minute;

  const int y = local.Year(), m = local.Month(), d = local.Day();
  const base::Time midnight = zone.Date(y, m, d, 0, 0, 0);
  if (reports_.Daily) {
    Report r;
    r.From = zone.Date(y, m, d - 1, 0, 0, 0);
    r.To = midnight;
    report("report.daily", r.From.Format(base::layout::Date), std::move(r), st, log, send);
  }
  if (reports_.Monthly && d <= 7) {
    Report r;
    r.Monthly = true;
    r.From = zone.Date(y, m - 1, 1, 0, 0, 0);
    r.To = zone.Date(y, m, 1, 0, 0, 0);
    report("report.monthly", r.From.Format(base::layout::Month), std::move(r), st, log, send);
  }
}

// The mark is stored before the summary, so a period whose summary fails is
// not tried again either. A mark of a later period (the clock was set back
// since) also counts as handled.
void Reporting::report(std::string_view mark, const std::string& value, Report r, store::Store& st,
                       const base::LogFunc& log, const std::function<void(Notice)>& send) {
  // Periods of one form ("2006-01-02", "2006-01") compare as text.
  const std::string done = st.Mark(mark);
  if (done.size() == value.size() && value <= done) return;
  if (base::Error err = st.SetMark(mark, value)) {
    base::Logf(log, "store: %v", err);
    return;
  }
  if (base::Error err = summarize(st, r)) {
    base::Logf(log, "report: %v", err);
    return;
  }
  if (r.Empty()) return;
  Notice n;
  n.Kind = Kind::Report;
  n.Report = std::move(r);
  send(std::move(n));
}

void Reporting::RunReminders(const base::Time& local, const base::Zone& zone, store::Store& st,
                             const base::LogFunc& log,
                             const std::function<void(const std::string& detail, Notice)>& remind) {
  if (local.Hour() < reports_.Hour) return;
  const base::Time minute = local.Truncate(std::chrono::minutes(1));
  if (minute == remindLook_) return;
  remindLook_ = minute;

  const warranty::Settings& w = reminders_.Warranty;
  for (const warranty::Reminder& due : w.Due(reminders_.Installed, local, zone)) {
    const std::string date = due.Day.Format(base::layout::Date);
    const std::string mark = "remind." + due.Kind;
    if (st.Mark(mark) == date) continue;
    if (base::Error err = st.SetMark(mark, date)) {
      base::Logf(log, "store: %v", err);
      continue;
    }
    Notice n;
    n.Kind = Kind::Reminder;
    n.Reminder = Reminder{
        .Kind = due.Kind,
        .Day = due.Day,
        .Days = warranty::DaysLeft(due.Day, local),
        .Months = w.Replace(),
        .Dealer = reminders_.Dealer,
    };
    remind(due.Kind + ": " + date, std::move(n));
  }
}

}  // namespace orvane::agent
