// The read-only pages of the past: history chart, event log, battery page,
// model list and the history CSV.
#include <string>

#include "internal/api/endpoints.h"
#include "internal/api/reply.h"
#include "internal/api/series.h"
#include "internal/api/server.h"
#include "internal/base/format.h"

namespace orvane::api {

void Endpoints::handleHistory(ResponseWriter& w, Request& r) {
  auto range = LookupRange(r.Query("range"));
  if (!range) {
    fail(w, 400, "bad_range");
    return;
  }
  int64_t every = config().HistorySeconds;
  Window win = HistoryWindow(*range, every, c_.Now->Now());
  Buckets b(win);
  if (c_.Store != nullptr) {
    auto err = c_.Store->EachSample(win.From, win.To, [&](const store::Sample& s) { b.Add(s); });
    if (err) {
      log(base::Format("dashboard: history: %v", err));
      fail(w, 500, "storage");
      return;
    }
  }
  History h = std::move(b).Finish();
  base::JsonWriter doc;
  h.WriteJson(doc);
  writeJSON(w, 200, doc);
}

void Endpoints::handleEvents(ResponseWriter& w, Request& r) {
  int64_t limit = EventLimit(r.Query("limit"));
  std::vector<store::Event> events;
  if (c_.Store != nullptr) {
    store::EventList list = c_.Store->Events(limit);
    if (list.Err) {
      log(base::Format("dashboard: events: %v", list.Err));
      fail(w, 500, "storage");
      return;
    }
    events = std::move(list.Events);
  }
  writeJSON(w, 200, EventsDocument(events));
}

void Endpoints::handleBattery(ResponseWriter& w, Request&) {
  base::Time now = c_.Now->Now();
  config::Config cfg = config();
  std::vector<store::Sample> rows;
  if (c_.Store != nullptr) {
    auto got = c_.Store->Samples(now.Add(-std::chrono::hours(24 * 30)), now.Add(std::chrono::minutes(1)));
    if (!got) {
      log(base::Format("dashboard: battery: %v", got.error()));
      fail(w, 500, "storage");
      return;
    }
    rows = std::move(*got);
  }
  const ups::Snapshot snap = c_.Agent->View().Reading.Snapshot;
  battery::Unit unit;
  unit.RatedVolts = snap.Rating.Voltage;
  unit.RatedAmps = snap.Rating.Current;
  unit.Cells = snap.Battery.Cells;
  unit.LoadPercent = snap.Status.LoadPercent;
  unit.ChargePercent = snap.Battery.ChargePercent;
  BatteryInfo info = BatteryPage(rows, cfg.Battery, unit, cfg.Warranty.ReplaceMonths, now, models());
  base::JsonWriter doc;
  info.WriteJson(doc);
  writeJSON(w, 200, doc);
}

void Endpoints::handleModels(ResponseWriter& w, Request&) { writeJSON(w, 200, ModelsDocument(models())); }

void Endpoints::handleExportHistory(ResponseWriter& w, Request& r) {
  std::string key = r.Query("range");
  auto range = LookupRange(key);
  if (!range) {
    fail(w, 400, "bad_range");
    return;
  }
  base::Time now = c_.Now->Now();
  std::vector<store::Sample> rows;
  if (c_.Store != nullptr) {
    auto got = c_.Store->Samples(now.Add(-range->Span), now.Add(std::chrono::minutes(1)));
    if (!got) {
      log(base::Format("dashboard: export: %v", got.error()));
      fail(w, 500, "storage");
      return;
    }
    rows = std::move(*got);
  }
  w.Header().Set("Content-Type", "text/csv; charset=utf-8");
  w.Header().Set("Content-Disposition", "attachment; filename=\"" + CSVFileName(key, now) + "\"");
  w.WriteHeader(200);
  // Written in pieces, so that a month of rows is never held twice; a
  // failed write only cuts the download short.
  constexpr size_t kChunk = 64 * 1024;
  std::string buf(kCSVHeader);
  buf.reserve(kChunk + 256);
  const base::Zone& zone = base::Local();
  for (const auto& row : rows) {
    buf += CSVRow(row, zone);
    if (buf.size() >= kChunk) {
      if (w.Write(buf) || w.Flush()) return;
      buf.clear();
    }
  }
  if (!buf.empty()) (void)w.Write(buf);
}

}  // namespace orvane::api
