/*
 * Turns stored samples, events and models into the documents the API sends. For a chart,
 * LookupRange and HistoryWindow fix the time window, Buckets takes the rows one by one through
 * Add, and Finish computes the averages; BatteryRows works the same way for the battery page. Both
 * Finish methods move the result out, so they are called once, last, and the object is not used
 * again. A missing value is NaN in memory, null in JSON and an empty cell in CSV.
 */
#include "internal/api/series.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/time_layouts.h"
#include "internal/battery/voltage.h"

namespace orvane::api {

namespace {

// Key, span and smallest step. Span divided by step gives 60, 180, 288, 336 and 360 buckets.
constexpr std::array<Range, 5> kRanges = {{
    {"1h", std::chrono::hours(1), std::chrono::seconds(60)},
    {"6h", std::chrono::hours(6), std::chrono::seconds(120)},
    {"24h", std::chrono::hours(24), std::chrono::seconds(300)},
    {"7d", std::chrono::hours(24 * 7), std::chrono::seconds(1800)},
    {"30d", std::chrono::hours(24 * 30), std::chrono::seconds(7200)},
}};

// A low battery is a stage of running on battery, so both states count.
bool onBattery(ups::State state) { return state == ups::State::OnBattery || state == ups::State::LowBattery; }

// An input under 20 V is an outage, not a reading: it leaves a gap.
double inputV(const store::Sample& s) { return s.InputV < 20 ? kMissing : s.InputV; }
double outputV(const store::Sample& s) { return s.OutputV; }
double loadPct(const store::Sample& s) { return s.LoadPct; }
double freqHz(const store::Sample& s) { return s.FreqHz; }
double batteryV(const store::Sample& s) { return s.BatteryV; }
double chargePct(const store::Sample& s) { return s.ChargePct; }
double tempC(const store::Sample& s) { return s.TempC; }

// Raw, because NumText has already made JSON text, with null for a missing value.
void writeNums(base::JsonWriter& w, const std::vector<double>& v) {
  w.Array();
  for (double x : v) w.Raw(NumText(x));
  w.End();
}

// A value with a fixed number of decimals, or nothing when missing.
std::string fixed(double v, int places) {
  if (!std::isfinite(v)) return "";
  // Room for the longest double in fixed notation: 309 digits before the point, a sign, the point
  // and the few decimals asked for here.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
  return std::string(buf, res.ptr);
}

}  // namespace

// NaN is unequal even to itself, so tests for a missing value use isnan or isfinite, never ==.
const double kMissing = std::numeric_limits<double>::quiet_NaN();

// The position in this table is also the index into Sets, sum_ and count_, so one i means the same
// series everywhere.
const std::array<SeriesDef, 7> kSeries = {{
    {"inputV", inputV},
    {"outputV", outputV},
    {"loadPct", loadPct},
    {"freqHz", freqHz},
    {"batteryV", batteryV},
    {"chargePct", chargePct},
    {"tempC", tempC},
}};

std::optional<Range> LookupRange(std::string_view key) {
  for (const auto& r : kRanges) {
    if (r.Key == key) return r;
  }
  return std::nullopt;
}

// Rounds to two decimals and writes the shortest text for the result: 13.456 becomes 13.46 and
// 230.0 becomes 230.
std::string NumText(double v) {
  if (!std::isfinite(v)) return "null";
  double r = std::round(v * 100) / 100;
  if (r == 0) r = 0;  // no "-0"
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// The arrays run in parallel: position b means the same bucket in t, in onBattery and in every
// min, avg and max list.
void History::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("from", From.RFC3339());
  w.Field("to", To.RFC3339());
  w.Field("stepSeconds", StepSeconds);
  w.Field("samples", Samples);
  w.Key("t").Array();
  for (int64_t t : T) w.Int(t);
  w.End();
  w.Key("onBattery").Array();
  for (int b : OnBattery) w.Int(b);
  w.End();
  w.Key("series").Object();
  for (size_t i = 0; i < kSeries.size(); ++i) {
    w.Key(kSeries[i].Name).Object();
    w.Key("min");
    writeNums(w, Sets[i].Min);
    w.Key("avg");
    writeNums(w, Sets[i].Avg);
    w.Key("max");
    writeNums(w, Sets[i].Max);
    w.End();
  }
  w.End();
  w.End();
}

// The window ends at the next step boundary after now, so the bucket in progress is included. With
// range 1h, samples every 10 s and now 12:34:20, the step stays 60 s and the window runs from
// 11:35:00 to 12:35:00.
Window HistoryWindow(const Range& r, int64_t history_seconds, const base::Time& now) {
  base::Duration step = r.Step;
  base::Duration hist = std::chrono::seconds(history_seconds);
  // Samples further apart than the step would leave empty buckets between them. At 420 s the hour
  // holds 8 whole buckets, and its last 240 s have none.
  if (hist > step) step = hist;
  Window w;
  w.Step = step;
  w.To = now.Truncate(step).Add(step);
  w.From = w.To.Add(-r.Span);
  // The window keeps the whole span even when the step does not divide it:
  // rows past the last whole bucket are only counted.
  return w;
}

// T holds the start of each bucket in Unix seconds. Min, avg and max begin as missing, so a bucket
// that gets no value is written as null, not 0.
Buckets::Buckets(const Window& w) : from_(w.From), step_(w.Step) {
  h_.From = w.From;
  h_.To = w.To;
  h_.StepSeconds = std::chrono::duration_cast<std::chrono::seconds>(w.Step).count();
  base::Duration span = w.To.Sub(w.From);
  n_ = w.Step.count() > 0 ? static_cast<size_t>(span / w.Step) : 0;
  h_.T.reserve(n_);
  for (size_t i = 0; i < n_; ++i) h_.T.push_back(w.From.Add(w.Step * static_cast<int64_t>(i)).Unix());
  h_.OnBattery.assign(n_, 0);
  for (size_t i = 0; i < kSeries.size(); ++i) {
    h_.Sets[i].Min.assign(n_, kMissing);
    h_.Sets[i].Avg.assign(n_, kMissing);
    h_.Sets[i].Max.assign(n_, kMissing);
    sum_[i].assign(n_, 0);
    count_[i].assign(n_, 0);
  }
}

// Rows may come in any order. With From 11:35:00 and a 60 s step, a row at 11:37:30 gives 150 / 60
// = 2, the third bucket. Rows outside the window still count in Samples.
void Buckets::Add(const store::Sample& row) {
  h_.Samples++;
  // Needed before the division, which cuts toward zero: a row 30 s before From would give -30 / 60
  // = 0 and land in the first bucket.
  if (row.Time.Before(from_)) return;
  auto idx = row.Time.Sub(from_) / step_;
  if (idx < 0 || static_cast<uint64_t>(idx) >= n_) return;
  size_t b = static_cast<size_t>(idx);
  // One row on battery marks the whole bucket.
  if (onBattery(row.State)) h_.OnBattery[b] = 1;
  for (size_t i = 0; i < kSeries.size(); ++i) {
    double v = kSeries[i].Value(row);
    // Skips this series only; the row's other values still count.
    if (std::isnan(v)) continue;
    sum_[i][b] += v;
    auto& s = h_.Sets[i];
    // The first value sets both ends. Comparing it with the NaN stored there would be false both
    // ways and leave them missing.
    if (++count_[i][b] == 1) {
      s.Min[b] = v;
      s.Max[b] = v;
    } else {
      if (v < s.Min[b]) s.Min[b] = v;
      if (v > s.Max[b]) s.Max[b] = v;
    }
  }
}

History Buckets::Finish() && {
  for (size_t i = 0; i < kSeries.size(); ++i) {
    for (size_t b = 0; b < n_; ++b) {
      if (count_[i][b] > 0) h_.Sets[i].Avg[b] = sum_[i][b] / static_cast<double>(count_[i][b]);
    }
  }
  return std::move(h_);
}

// The columns stand in the order in which CSVRow writes its cells; change both together.
const std::string_view kCSVHeader =
    "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n";

// A missing value leaves its cell empty but keeps the comma, so later columns do not shift. Input
// voltages under 20 V are written as stored here, while the chart shows a gap.
std::string CSVRow(const store::Sample& row, const base::Zone& zone) {
  std::string out = row.Time.In(zone).Format(base::layout::DateClock);
  auto cell = [&](std::string_view s) {
    out.push_back(',');
    out += s;
  };
  // One of the state texts: none holds a comma, a quote or a line break.
  cell(ups::StateText(row.State));
  cell(fixed(row.InputV, 1));
  cell(fixed(row.OutputV, 1));
  cell(fixed(row.LoadPct, 0));
  cell(fixed(row.FreqHz, 1));
  cell(fixed(row.BatteryV, 2));
  cell(fixed(row.CellV, 2));
  cell(fixed(row.ChargePct, 0));
  cell(fixed(row.TempC, 1));
  out += "\r\n";
  return out;
}

std::string CSVFileName(std::string_view range, const base::Time& now) {
  return base::Format("orvane-ups-history-%s-%s.csv", range, now.Format(base::layout::FileStampMinutes));
}

void BatteryInfo::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Key("ageMonths");
  if (AgeMonths) {
    w.Int(*AgeMonths);
  } else {
    w.Null();
  }
  w.Field("old", Old);
  w.Field("assumed", Assumed);
  w.Key("discharges").Array();
  for (const auto& d : Discharges) d.WriteJson(w);
  w.End();
  w.End();
}

// Settings and unit are captured by value, so the function stays usable after the arguments are
// gone.
battery::FullFunc DischargeRuntime(const battery::Settings& filled, const battery::Unit& unit) {
  return [filled, unit](int64_t load) {
    battery::FullRun run = battery::Full(filled, unit, load);
    run.Assumed = false;  // the search needs the time alone
    return run;
  };
}

// finder_ is built from filled_ and unit_, so the class must declare those two before it: members
// are initialised in order of declaration.
BatteryRows::BatteryRows(const battery::Settings& stored, const battery::Unit& unit, const catalog::Catalog& models)
    : stored_(stored), filled_(models.Fill(stored)), unit_(unit), finder_(DischargeRuntime(filled_, unit_), 10) {}

// A row lacking cell voltage, load or charge is dropped whole, as a point needs all three.
void BatteryRows::Add(const store::Sample& r) {
  if (std::isnan(r.CellV) || std::isnan(r.LoadPct) || std::isnan(r.ChargePct)) return;
  battery::Point p;
  p.Time = r.Time;
  p.OnBattery = onBattery(r.State);
  p.Low = r.State == ups::State::LowBattery;
  p.CellVolts = r.CellV;
  p.LoadPercent = battery::TruncInt(r.LoadPct);
  p.ChargePercent = battery::TruncInt(r.ChargePct);
  finder_.Add(p);
}

// The age comes from the settings as stored, the Assumed mark from those filled in by the catalog.
// Discharges are given in the reverse of the finder's order.
BatteryInfo BatteryRows::Finish(int64_t replace_months, const base::Time& now) && {
  BatteryInfo info;
  info.Assumed = battery::Full(filled_, unit_, 100).Assumed;
  auto found = std::move(finder_).Finish();
  std::reverse(found.begin(), found.end());
  info.Discharges = std::move(found);
  battery::Age age = battery::AgeMonths(stored_.Installed, now);
  if (age.Ok) {
    info.AgeMonths = age.Months;
    // Zero or less means 36 months. The limit itself counts as old: 36 is, 35 is not.
    int64_t limit = replace_months > 0 ? replace_months : 36;
    info.Old = age.Months >= limit;
  }
  return info;
}

BatteryInfo BatteryPage(const std::vector<store::Sample>& rows, const battery::Settings& stored,
                        const battery::Unit& unit, int64_t replace_months, const base::Time& now,
                        const catalog::Catalog& models) {
  BatteryRows page(stored, unit, models);
  for (const auto& r : rows) page.Add(r);
  return std::move(page).Finish(replace_months, now);
}

// Never fails: anything but a whole number from 1 to 1000 gives 200. "+50" gives 50, while "0",
// "-5", "1001" and "12a" give 200.
int64_t EventLimit(std::string_view text) {
  constexpr int64_t kDefault = 200;
  std::string_view digits = text;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // 18 digits stay below the int64_t maximum of about 9.2e18, so the sum cannot overflow.
  if (digits.empty() || digits.size() > 18) return kDefault;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    n = n * 10 + (c - '0');
  }
  if (neg) n = -n;
  return n >= 1 && n <= 1000 ? n : kDefault;
}

// Writes the newest event first by walking the list backwards. An empty list becomes null, not [].
std::string EventsDocument(const std::vector<store::Event>& oldest_first) {
  base::JsonWriter w;
  w.Object().Key("events");
  if (oldest_first.empty()) {
    w.Null();
  } else {
    w.Array();
    for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it) it->WriteJson(w);
    w.End();
  }
  w.End();
  return w.Text();
}

// Unlike the events, an empty catalog gives an empty array.
std::string ModelsDocument(const catalog::Catalog& models) {
  base::JsonWriter w;
  w.Object().Key("models").Array();
  for (const auto& m : models.List()) m.WriteJson(w, true);
  w.End().End();
  return w.Text();
}

}  // namespace orvane::api
