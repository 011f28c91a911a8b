// Every notice kind into its subject, body and late line.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/time_layouts.h"
#include "internal/notify/catalog.h"

namespace orvane::notify {

namespace {

// A reading turned into a whole number, toward zero; out-of-range and
// non-numbers are clamped rather than left undefined.
int64_t Whole(double v) {
  // NaN is the one value unequal to itself, and casting it to an integer would be undefined.
  if (!(v == v)) return 0;
  // Both bounds sit a little inside the int64_t range (about 9.223e18), so the cast below never
  // meets a value that does not fit; infinities are caught here too.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Drops the fraction toward zero, so 89.999 s counts as 89 s and NearestMinute rounds from whole
// seconds.
int64_t Seconds(base::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Outage, restore, report and AVR spans go to the nearest minute from one
// minute on (half a minute up); countdowns stay exact.
int64_t NearestMinute(int64_t s) { return s < 60 ? s : (s + 30) / 60 * 60; }

// Converts to local time before formatting, so a moment near midnight gets the day of the local
// calendar.
std::string Date(const base::Time& t, std::string_view layout) { return t.In(base::Local()).Format(layout); }

// The separator goes between parts alone; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// What every kind's lines are written with: the notice, its language and
// the texts every kind takes from the catalog.
class Lines {
 public:
  // The catalog, language and notice are borrowed, so they must outlive this object. The time and
  // verb are worked out once here; an action with no verb text, such as "none", leaves the catalog
  // key itself in verb_.
  Lines(const Catalog& c, std::string_view lang, const agent::Notice& n)
      : c_(c), lang_(lang), n_(n), time_(clock(n.Time)), verb_(c.text(lang, "notify.msg.verb." + n.Action)) {}

  // Whether the notice's action takes this computer down.
  bool Real() const { return n_.Action == "shutdown" || n_.Action == "hibernate"; }

  void Outage() {
    // A negative charge means no reading. The placeholder is still filled, with an empty text, so
    // that no "{charge}" stays in the sentence.
    const std::string charge = n_.Charge < 0 ? "" : msg("charge", {{"n", std::to_string(n_.Charge)}});
    add(msg("outage", {{"time", time_}, {"charge", charge}}));
    if (!Real()) {
      add(msg("outage.none"));
    } else if (n_.Seconds < 1) {
      // Below one second there is no timer to quote, so this text ties the action to a low battery
      // instead.
      add(msg("outage.low", {{"verb", verb_}}));
    } else {
      add(msg("outage.timer", {{"verb", verb_}, {"span", span(NearestMinute(n_.Seconds))}}));
    }
  }
  void Countdown() {
    // The reason is part of the key, so a new reason needs its own catalog text. The span is not
    // rounded: 90 s reads as 1 minute 30 seconds.
    add(msg("countdown." + n_.Reason, {{"verb", verb_}, {"span", span(n_.Seconds)}}));
    if (n_.CutDelay > 0) add(msg("countdown.cut", {{"n", std::to_string(n_.CutDelay)}}));
  }
  void Held() { add(msg("held." + n_.Reason)); }
  void Restored() {
    add(msg("restored", {{"time", time_}, {"span", span(NearestMinute(Seconds(n_.Outage)))}}));
    if (n_.Cancelled) add(msg("restored.cancelled"));
  }
  void LinkLost() {
    // Shows when the link went down, not the notice's own time, which may be minutes later.
    add(msg("link_lost", {{"time", clock(n_.Since)}}));
    if (!n_.Reason.empty()) add(msg("link_lost." + n_.Reason));
  }
  void Back() {
    // An action other than "hibernate" falls to the shutdown text.
    add(msg(n_.Action == "hibernate" ? "back.hibernate" : "back.shutdown",
            {{"time", time_}, {"since", clock(n_.Since)}}));
  }
  void ActionFailed() { add(msg("action_failed." + n_.Action, {{"time", time_}})); }
  // The alert's lines; its kind names its subject.
  void Alert(const agent::Alert& a) {
    const std::string low = decimal(lang_, 0, a.Low), high = decimal(lang_, 0, a.High);
    if (a.Kind == "input_low" || a.Kind == "input_high") {
      add(msg("alert." + a.Kind, {{"time", time_}, {"v", decimal(lang_, 1, a.Value)}, {"low", low}, {"high", high}}));
    } else if (a.Kind == "frequency") {
      add(msg("alert.frequency", {{"time", time_}, {"hz", decimal(lang_, 1, a.Value)}, {"low", low}, {"high", high}}));
    } else if (a.Kind == "overload") {
      add(msg("alert.overload", {{"time", time_}, {"n", decimal(lang_, 0, a.Value)}, {"high", high}}));
    } else if (a.Kind == "temperature") {
      add(msg("alert.temperature", {{"time", time_}, {"c", decimal(lang_, 1, a.Value)}, {"high", high}}));
    } else if (a.Kind == "avr") {
      // Value holds a count here: 3.7 is cut to 3, which picks the plural form. The time and span
      // are filled in afterwards, since plural is handed the count alone.
      add(fill(plural("alert.avr", Whole(a.Value)),
               {{"time", time_}, {"span", span(NearestMinute(Seconds(a.Longest)))}}));
    }
    // These two lines do not depend on the branches above, so a kind that matched none of them can
    // still get them.
    if (a.Fixed) add(msg("alert.fixed"));
    if (a.Mains()) add(msg("alert.mains"));
  }
  void Report(const agent::Report& r) {
    if (r.Monthly) {
      add(msg("report.monthly", {{"month", Date(r.From, base::layout::MonthYear)}}));
    } else {
      add(msg("report.daily", {{"date", Date(r.From, base::layout::DayMonthYear)}}));
    }
    if (r.Outages != 0) {
      add(fill(plural("report.outages", r.Outages),
               {{"span", span(NearestMinute(Seconds(r.Out)))}, {"longest", span(NearestMinute(Seconds(r.Longest)))}}));
    } else {
      add(msg("report.outages.none"));
    }
    if (r.MaxIn > 0) {
      // Adding 0.5 before the cut rounds to the nearest volt: 198.4 becomes 198.9 and gives 198,
      // 241.6 becomes 242.1 and gives 242.
      add(msg("report.mains",
              {{"min", std::to_string(Whole(r.MinIn + 0.5))}, {"max", std::to_string(Whole(r.MaxIn + 0.5))}}));
    } else {
      add(msg("report.mains.none"));
    }
    if (!r.Alerts.empty()) {
      std::vector<std::string> items;
      for (const auto& a : r.Alerts) {
        // Alert names live outside "notify.msg.", so they are asked of the catalog directly and
        // not through msg.
        items.push_back(fill(plural("report.alert", a.N), {{"name", c_.text(lang_, "alert.name." + a.Kind)}}));
      }
      add(msg("report.alerts", {{"list", Join(items, ", ")}}));
    }
    if (r.Tests > 0) {
      // Without a cell voltage above zero the tests are counted with a text that quotes no
      // voltage.
      if (r.LowCell > 0) {
        add(fill(plural("report.tests", r.Tests), {{"v", decimal(lang_, 2, r.LowCell)}}));
      } else {
        add(plural("report.tested", r.Tests));
      }
    }
    if (r.Shutdowns > 0) add(plural("report.shutdowns", r.Shutdowns));
  }
  // The reminder's lines; its kind names its subject.
  void Reminder(const agent::Reminder& r) {
    const std::string date = Date(r.Day, base::layout::DayMonthYear);
    if (r.Kind == "ups_warranty" || r.Kind == "battery_warranty") {
      add(fill(plural("reminder." + r.Kind, r.Days), {{"date", date}}));
    } else if (r.Kind == "battery_replace") {
      add(msg("reminder.battery_replace", {{"date", date}, {"months", std::to_string(r.Months)}}));
    }
    // Empty contact fields are skipped before joining, so no stray comma appears, and the line is
    // dropped when all three are empty.
    std::vector<std::string> who;
    if (!r.Dealer.Name.empty()) who.push_back(r.Dealer.Name);
    if (!r.Dealer.Phone.empty()) who.push_back(msg("reminder.phone", {{"phone", r.Dealer.Phone}}));
    if (!r.Dealer.Zalo.empty()) who.push_back(msg("reminder.zalo", {{"zalo", r.Dealer.Zalo}}));
    if (!who.empty()) add(msg("reminder.dealer", {{"who", Join(who, ", ")}}));
  }
  // A kind of one line with the time only.
  void Plain(const std::string& kind) { add(msg(kind, {{"time", time_}})); }
  void DryRun() { add(msg("dry")); }

  std::string msg(std::string_view key, const Pairs& pairs = {}) const {
    return c_.text(lang_, "notify.msg." + std::string(key), pairs);
  }
  const std::string& Time() const { return time_; }
  std::string Joined(std::string_view sep) const { return Join(lines_, sep); }

 private:
  std::string plural(std::string_view key, int64_t count) const {
    return c_.plural(lang_, "notify.msg." + std::string(key), count);
  }
  std::string span(int64_t seconds) const { return c_.span(lang_, seconds); }
  void add(std::string line) { lines_.push_back(std::move(line)); }

  const Catalog& c_;
  const std::string_view lang_;
  const agent::Notice& n_;
  const std::string time_;
  const std::string verb_;
  std::vector<std::string> lines_;
};

}  // namespace

// Builds a key for the subject and has Lines collect the body's sentences for the notice's kind,
// then puts the same prefix before both. The late line is made for each notice, whether or not it
// is sent late.
Rendered Render(const Catalog& c, std::string_view lang, std::string_view host, bool demo, const agent::Notice& n) {
  const std::string kind(agent::KindText(n.Kind));
  std::string subject_key = "notify.subject." + kind;
  Lines lines(c, lang, n);
  switch (n.Kind) {
    case agent::Kind::Outage:
      lines.Outage();
      break;
    case agent::Kind::Countdown:
      lines.Countdown();
      break;
    case agent::Kind::Held:
      lines.Held();
      break;
    case agent::Kind::Restored:
      lines.Restored();
      break;
    case agent::Kind::LinkLost:
      lines.LinkLost();
      break;
    case agent::Kind::Back:
      lines.Back();
      break;
    case agent::Kind::ActionFailed:
      lines.ActionFailed();
      break;
    case agent::Kind::Alert: {
      // A notice without its payload gets an empty alert: the key then ends in a dot and no
      // sentence is added, but nothing fails.
      const agent::Alert a = n.Alert.value_or(agent::Alert{});
      subject_key += "." + a.Kind;
      lines.Alert(a);
      break;
    }
    case agent::Kind::Report:
      lines.Report(n.Report.value_or(agent::Report{}));
      break;
    case agent::Kind::Reminder: {
      const agent::Reminder r = n.Reminder.value_or(agent::Reminder{});
      subject_key += "." + r.Kind;
      lines.Reminder(r);
      break;
    }
    // For these kinds the kind's text is also the message key, so a new kind of one line needs
    // catalog texts and no code here.
    default:
      lines.Plain(kind);
      break;
  }
  const bool warns = n.Kind == agent::Kind::Outage || n.Kind == agent::Kind::Countdown;
  // Comes after the switch so that it closes the body, and is left out when the action would not
  // take the computer down anyway.
  if (n.DryRun && lines.Real() && warns) lines.DryRun();

  std::string prefix = std::string(host) + ": ";
  // The marker goes before the host, as in "[Demo] may-1: ".
  if (demo) prefix = lines.msg("demo") + " " + prefix;
  Rendered out;
  // The subject text is fetched without pairs, so it must hold no placeholders.
  out.Subject = "[Orvane UPS] " + prefix + c.text(lang, subject_key);
  out.Body = prefix + lines.Joined(n.Kind == agent::Kind::Report ? "\n" : " ");
  // The layout gives day then month, 05/03 for 5 March. The late line has no host prefix.
  out.Late = lines.msg("late", {{"time", lines.Time()}, {"date", Date(n.Time, "02/01")}});
  return out;
}

}  // namespace orvane::notify
