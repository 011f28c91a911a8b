// The read-only pages of the past: history chart, event log, battery page,
// model list and the history CSV.
#include <string>

#include "internal/api/endpoints.h"
#include "internal/api/reply.h"
#include "internal/api/series.h"
#include "internal/api/server.h"
#include "internal/base/format.h"

namespace orvane::api {

namespace {

// History answers in flight at once: each reads days of files and may wait
// on a slow client, so a few of them must never take every handler thread.
constexpr int64_t kHeavyAnswers = 8;
// The history CSV goes out in pieces of about this size.
constexpr size_t kCSVPiece = 64 * 1024;

}  // namespace

Endpoints::HeavySlot::HeavySlot(std::atomic<int64_t>& n) : n_(n), ok_(n.fetch_add(1) < kHeavyAnswers) {}
Endpoints::HeavySlot::~HeavySlot() { n_.fetch_sub(1); }

void Endpoints::handleHistory(ResponseWriter& w, Request& r) {
  auto range = LookupRange(r.Query("range"));
  if (!range) {
    fail(w, 400, "bad_range");
    return;
  }
  HeavySlot slot(heavy_);
  if (!slot) {
    fail(w, 503, "busy");
    return;
  }
  int64_t every = config().HistorySeconds;
  Window win = HistoryWindow(*range, every, c_.Now->Now());
  Buckets b(win);
  if (c_.Store != nullptr) {
    c_.Store->EachSample(win.From, win.To, [&](const store::Sample& s) {
      b.Add(s);
      return true;
    });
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
  HeavySlot slot(heavy_);
  if (!slot) {
    fail(w, 503, "busy");
    return;
  }
  base::Time now = c_.Now->Now();
  config::Config cfg = config();
  const ups::Snapshot snap = c_.Agent->View().Reading.Snapshot;
  battery::Unit unit;
  unit.RatedVolts = snap.Rating.Voltage;
  unit.RatedAmps = snap.Rating.Current;
  unit.Cells = snap.Battery.Cells;
  unit.LoadPercent = snap.Status.LoadPercent;
  unit.ChargePercent = snap.Battery.ChargePercent;
  BatteryRows page(cfg.Battery, unit, models());
  if (c_.Store != nullptr) {
    c_.Store->EachSample(now.Add(-std::chrono::hours(24 * 30)), now.Add(std::chrono::minutes(1)),
                         [&](const store::Sample& s) {
                           page.Add(s);
                           return true;
                         });
  }
  BatteryInfo info = std::move(page).Finish(cfg.Warranty.ReplaceMonths, now);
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
  HeavySlot slot(heavy_);
  if (!slot) {
    fail(w, 503, "busy");
    return;
  }
  base::Time now = c_.Now->Now();
  w.Header().Set("Content-Type", "text/csv; charset=utf-8");
  w.Header().Set("Content-Disposition", "attachment; filename=\"" + CSVFileName(key, now) + "\"");
  w.WriteHeader(200);
  // Rows go from the day files to the client a piece at a time, so a slow
  // client holds one piece, never the range; a failed write ends the walk
  // and only cuts the download short.
  std::string buf(kCSVHeader);
  buf.reserve(kCSVPiece + 256);
  const base::Zone& zone = base::Local();
  bool broken = false;
  if (c_.Store != nullptr) {
    c_.Store->EachSample(now.Add(-range->Span), now.Add(std::chrono::minutes(1)), [&](const store::Sample& row) {
      buf += CSVRow(row, zone);
      if (buf.size() < kCSVPiece) return true;
      broken = w.Write(buf) || w.Flush();
      buf.clear();
      return !broken;
    });
  }
  if (!broken && !buf.empty()) (void)w.Write(buf);
}

}  // namespace orvane::api
