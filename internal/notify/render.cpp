// Every notice kind into its subject, body and late line.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/time_layouts.h"
#include "internal/notify/catalog.h"

namespace orvane::notify {

namespace {

// A reading turned into a whole number, toward zero; out-of-range and
// non-numbers are clamped rather than left undefined.
int64_t Whole(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int64_t Seconds(base::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Outage, restore, report and AVR spans go to the nearest minute from one
// minute on (half a minute up); countdowns stay exact.
int64_t NearestMinute(int64_t s) { return s < 60 ? s : (s + 30) / 60 * 60; }

std::string Date(const base::Time& t, std::string_view layout) { return t.In(base::Local()).Format(layout); }

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

Rendered Render(const Catalog& c, std::string_view lang, std::string_view host, bool demo, const agent::Notice& n) {
  const std::string kind = n.Kind.String();
  const std::string time = clock(n.Time);
  const std::string verb = c.text(lang, "notify.msg.verb." + n.Action);
  const bool real = n.Action == "shutdown" || n.Action == "hibernate";
  std::string subject_key = "notify.subject." + kind;
  auto msg = [&](std::string_view key, const Pairs& pairs = {}) {
    return c.text(lang, "notify.msg." + std::string(key), pairs);
  };
  auto plural = [&](std::string_view key, int64_t count) {
    return c.plural(lang, "notify.msg." + std::string(key), count);
  };
  auto span = [&](int64_t seconds) { return c.span(lang, seconds); };

  std::vector<std::string> lines;
  if (kind == "outage") {
    std::string charge = n.Charge < 0 ? "" : msg("charge", {{"n", std::to_string(n.Charge)}});
    lines.push_back(msg("outage", {{"time", time}, {"charge", charge}}));
    if (!real) {
      lines.push_back(msg("outage.none"));
    } else if (n.Seconds < 1) {
      lines.push_back(msg("outage.low", {{"verb", verb}}));
    } else {
      lines.push_back(msg("outage.timer", {{"verb", verb}, {"span", span(NearestMinute(n.Seconds))}}));
    }
  } else if (kind == "countdown") {
    lines.push_back(msg("countdown." + n.Reason, {{"verb", verb}, {"span", span(n.Seconds)}}));
    if (n.CutDelay > 0) lines.push_back(msg("countdown.cut", {{"n", std::to_string(n.CutDelay)}}));
  } else if (kind == "held") {
    lines.push_back(msg("held." + n.Reason));
  } else if (kind == "restored") {
    lines.push_back(msg("restored", {{"time", time}, {"span", span(NearestMinute(Seconds(n.Outage)))}}));
    if (n.Cancelled) lines.push_back(msg("restored.cancelled"));
  } else if (kind == "link_lost") {
    lines.push_back(msg("link_lost", {{"time", clock(n.Since)}}));
    if (!n.Reason.empty()) lines.push_back(msg("link_lost." + n.Reason));
  } else if (kind == "back") {
    lines.push_back(
        msg(n.Action == "hibernate" ? "back.hibernate" : "back.shutdown", {{"time", time}, {"since", clock(n.Since)}}));
  } else if (kind == "action_failed") {
    lines.push_back(msg("action_failed." + n.Action, {{"time", time}}));
  } else if (kind == "alert") {
    const agent::Alert a = n.Alert.value_or(agent::Alert{});
    subject_key += "." + a.Kind;
    const std::string low = decimal(lang, 0, a.Low), high = decimal(lang, 0, a.High);
    if (a.Kind == "input_low" || a.Kind == "input_high") {
      lines.push_back(
          msg("alert." + a.Kind, {{"time", time}, {"v", decimal(lang, 1, a.Value)}, {"low", low}, {"high", high}}));
    } else if (a.Kind == "frequency") {
      lines.push_back(
          msg("alert.frequency", {{"time", time}, {"hz", decimal(lang, 1, a.Value)}, {"low", low}, {"high", high}}));
    } else if (a.Kind == "overload") {
      lines.push_back(msg("alert.overload", {{"time", time}, {"n", decimal(lang, 0, a.Value)}, {"high", high}}));
    } else if (a.Kind == "temperature") {
      lines.push_back(msg("alert.temperature", {{"time", time}, {"c", decimal(lang, 1, a.Value)}, {"high", high}}));
    } else if (a.Kind == "avr") {
      lines.push_back(fill(plural("alert.avr", Whole(a.Value)),
                           {{"time", time}, {"span", span(NearestMinute(Seconds(a.Longest)))}}));
    }
    if (a.Fixed) lines.push_back(msg("alert.fixed"));
    if (a.Mains()) lines.push_back(msg("alert.mains"));
  } else if (kind == "report") {
    const agent::Report r = n.Report.value_or(agent::Report{});
    if (r.Monthly) {
      lines.push_back(msg("report.monthly", {{"month", Date(r.From, base::layout::MonthYear)}}));
    } else {
      lines.push_back(msg("report.daily", {{"date", Date(r.From, base::layout::DayMonthYear)}}));
    }
    if (r.Outages != 0) {
      lines.push_back(
          fill(plural("report.outages", r.Outages),
               {{"span", span(NearestMinute(Seconds(r.Out)))}, {"longest", span(NearestMinute(Seconds(r.Longest)))}}));
    } else {
      lines.push_back(msg("report.outages.none"));
    }
    if (r.MaxIn > 0) {
      lines.push_back(msg("report.mains", {{"min", std::to_string(Whole(r.MinIn + 0.5))},
                                           {"max", std::to_string(Whole(r.MaxIn + 0.5))}}));
    } else {
      lines.push_back(msg("report.mains.none"));
    }
    if (!r.Alerts.empty()) {
      std::vector<std::string> items;
      for (const auto& a : r.Alerts) {
        items.push_back(fill(plural("report.alert", a.N), {{"name", c.text(lang, "alert.name." + a.Kind)}}));
      }
      lines.push_back(msg("report.alerts", {{"list", Join(items, ", ")}}));
    }
    if (r.Tests > 0) {
      if (r.LowCell > 0) {
        lines.push_back(fill(plural("report.tests", r.Tests), {{"v", decimal(lang, 2, r.LowCell)}}));
      } else {
        lines.push_back(plural("report.tested", r.Tests));
      }
    }
    if (r.Shutdowns > 0) lines.push_back(plural("report.shutdowns", r.Shutdowns));
  } else if (kind == "reminder") {
    const agent::Reminder r = n.Reminder.value_or(agent::Reminder{});
    subject_key += "." + r.Kind;
    const std::string date = Date(r.Day, base::layout::DayMonthYear);
    if (r.Kind == "ups_warranty" || r.Kind == "battery_warranty") {
      lines.push_back(fill(plural("reminder." + r.Kind, r.Days), {{"date", date}}));
    } else if (r.Kind == "battery_replace") {
      lines.push_back(msg("reminder.battery_replace", {{"date", date}, {"months", std::to_string(r.Months)}}));
    }
    std::vector<std::string> who;
    if (!r.Dealer.Name.empty()) who.push_back(r.Dealer.Name);
    if (!r.Dealer.Phone.empty()) who.push_back(msg("reminder.phone", {{"phone", r.Dealer.Phone}}));
    if (!r.Dealer.Zalo.empty()) who.push_back(msg("reminder.zalo", {{"zalo", r.Dealer.Zalo}}));
    if (!who.empty()) lines.push_back(msg("reminder.dealer", {{"who", Join(who, ", ")}}));
  } else {
    lines.push_back(msg(kind, {{"time", time}}));
  }
  if (n.DryRun && real && (kind == "outage" || kind == "countdown")) lines.push_back(msg("dry"));

  std::string prefix = std::string(host) + ": ";
  if (demo) prefix = msg("demo") + " " + prefix;
  Rendered out;
  out.Subject = "[Orvane UPS] " + prefix + c.text(lang, subject_key);
  out.Body = prefix + Join(lines, kind == "report" ? "\n" : " ");
  out.Late = msg("late", {{"time", time}, {"date", Date(n.Time, base::layout::DayMonth)}});
  return out;
}

}  // namespace orvane::notify
