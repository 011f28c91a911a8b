// The history pages' arithmetic: the range table, the chart series, the
// time buckets with minimum, average and maximum, the CSV export of raw
// rows, the battery page and the event list's limit. Pure functions over
// explicit inputs; the handlers only gather the inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/battery/discharge.h"
#include "internal/battery/runtime.h"
#include "internal/battery/settings.h"
#include "internal/catalog/catalog.h"
#include "internal/store/store.h"

namespace orvane::api {

// One row of the range table.
struct Range {
  std::string_view Key;  // "1h", "6h", "24h", "7d", "30d"
  base::Duration Span;
  base::Duration Step;  // the chart step
};

// The range of a query value, matched exactly; none for anything else.
std::optional<Range> LookupRange(std::string_view key);

// A missing value in the buckets and in history rows.
extern const double kMissing;

// A chart value as the history document writes it: null when missing, else
// rounded to two decimals (halves away from zero) in the shortest plain
// decimal form, never with an exponent.
std::string NumText(double v);

// One chart series: its JSON name and the value it takes from a row
// (kMissing when the row gives none).
struct SeriesDef {
  std::string_view Name;
  double (*Value)(const store::Sample&);
};
// inputV, outputV, loadPct, freqHz, batteryV, chargePct, tempC, in order.
extern const std::array<SeriesDef, 7> kSeries;

struct Series {
  std::vector<double> Min, Avg, Max;
};

// The answer of GET /api/history.
struct History {
  base::Time From, To;
  int64_t StepSeconds = 0;
  int64_t Samples = 0;
  std::vector<int64_t> T;  // bucket starts, Unix seconds
  std::vector<int> OnBattery;
  std::array<Series, 7> Sets;  // in kSeries order

  void WriteJson(base::JsonWriter& w) const;
};

// The charted window of a range at now: its end is now cut down to a whole
// step (counted from the zero time) plus one step, its start the end minus
// the span; the step is the range's, or the history interval when that is
// longer.
struct Window {
  base::Time From, To;
  base::Duration Step{0};
};
Window HistoryWindow(const Range& r, int64_t history_seconds, const base::Time& now);

// The bucket builder: rows go in one at a time; nothing but fixed lists per
// bucket is kept.
class Buckets {
 public:
  Buckets(const Window& w);
  // Counts the row and adds its values to its bucket, if it has one.
  void Add(const store::Sample& row);
  // The averages of the buckets that got values; the document is done.
  History Finish() &&;

 private:
  History h_;
  base::Time from_;
  base::Duration step_;
  size_t n_ = 0;
  std::array<std::vector<double>, 7> sum_;
  std::array<std::vector<int64_t>, 7> count_;
};

// The history CSV: the header line, then one line per row; CR LF line ends.
// Times are written in zone.
extern const std::string_view kCSVHeader;
std::string CSVRow(const store::Sample& row, const base::Zone& zone);
// "orvane-ups-history-<range>-<YYYYMMDD-HHMM>.csv", now in its own offset.
std::string CSVFileName(std::string_view range, const base::Time& now);

// The answer of GET /api/battery.
struct BatteryInfo {
  std::optional<int64_t> AgeMonths;
  bool Old = false;
  bool Assumed = false;
  std::vector<battery::Discharge> Discharges;  // newest first, at most 10

  void WriteJson(base::JsonWriter& w) const;
};

// The battery page built from rows handed in one at a time, in time order;
// it keeps no list of them.
class BatteryRows {
 public:
  BatteryRows(const battery::Settings& stored, const battery::Unit& unit, const catalog::Catalog& models);
  void Add(const store::Sample& row);
  BatteryInfo Finish(int64_t replace_months, const base::Time& now) &&;

 private:
  battery::Settings stored_;
  battery::Settings filled_;
  battery::Unit unit_;
  battery::DischargeFinder finder_;
};

// The battery page from the last 30 days of rows, the stored battery
// settings, the unit's figures, the warranty's replacement months (0: 36)
// and now.
BatteryInfo BatteryPage(const std::vector<store::Sample>& rows, const battery::Settings& stored,
                        const battery::Unit& unit, int64_t replace_months, const base::Time& now,
                        const catalog::Catalog& models);

// The runtime function the discharge search is given: the time a full
// battery lasts at a load, for these settings (already completed from the
// catalog) and this unit.
battery::FullFunc DischargeRuntime(const battery::Settings& filled, const battery::Unit& unit);

// The limit query of GET /api/events: a decimal whole number from 1 to
// 1000, anything else 200.
int64_t EventLimit(std::string_view text);

// {"events":[...]}, newest first; null when there are none.
std::string EventsDocument(const std::vector<store::Event>& oldest_first);

// {"models":[...]}: every catalog model with its amp-hours, in order.
std::string ModelsDocument(const catalog::Catalog& models);

}  // namespace orvane::api
