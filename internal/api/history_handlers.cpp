// The read-only pages of the past: history chart, event log, battery page,
// model list and the history CSV.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/reply.h"
#include "internal/api/series.h"
#include "internal/api/server_impl.h"
#include "internal/base/format.h"

namespace orvane::api {

namespace {

// History answers in flight at once: each reads days of files and may wait
// on a slow client, so a few of them must never take every handler thread.
constexpr int64_t kHeavyAnswers = 8;
// The history CSV goes out in pieces of about this size.
constexpr size_t kCSVPiece = 64 * 1024;
// The most newest events an events page may pass over: more than a full log
// (2 MiB of lines) holds.
constexpr int64_t kMaxEventSkip = 1000000;

// The query member skip of the events route: how many of the newest events to
// pass over before the page, so that older pages can be read one by one.
// Empty or absent is 0; anything but a whole number from 0 to kMaxEventSkip
// is no value.
std::optional<int64_t> EventSkip(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > 7) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxEventSkip) return std::nullopt;
  return n;
}

}  // namespace

Server::Impl::HeavySlot::HeavySlot(std::atomic<int64_t>& n) : n_(n), ok_(n.fetch_add(1) < kHeavyAnswers) {}
Server::Impl::HeavySlot::~HeavySlot() { n_.fetch_sub(1); }

void Server::Impl::handleHistory(ResponseWriter& w, Request& r) {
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
  Window win = HistoryWindow(*range, every, now_->Now());
  Buckets b(win);
  if (store_ != nullptr) {
    store_->EachSample(win.From, win.To, [&](const store::Sample& s) {
      b.Add(s);
      return true;
    });
  }
  History h = std::move(b).Finish();
  base::JsonWriter doc;
  h.WriteJson(doc);
  writeJSON(w, 200, doc);
}

void Server::Impl::handleEvents(ResponseWriter& w, Request& r) {
  int64_t limit = EventLimit(r.Query("limit"));
  std::optional<int64_t> skip = EventSkip(r.Query("skip"));
  if (!skip) {
    failField(w, "skip");
    return;
  }
  std::vector<store::Event> events;
  if (store_ != nullptr) {
    store::EventList list = store_->Events(limit + *skip);
    if (list.Err) {
      log(base::Format("dashboard: events: %v", list.Err));
      fail(w, 500, "storage");
      return;
    }
    events = std::move(list.Events);
    // Oldest first: the newest passed over are at the end.
    const size_t passed = std::min(events.size(), static_cast<size_t>(*skip));
    events.erase(events.end() - static_cast<std::ptrdiff_t>(passed), events.end());
  }
  writeJSON(w, 200, EventsDocument(events));
}

void Server::Impl::handleBattery(ResponseWriter& w, Request&) {
  HeavySlot slot(heavy_);
  if (!slot) {
    fail(w, 503, "busy");
    return;
  }
  base::Time now = now_->Now();
  config::Config cfg = config();
  const ups::Snapshot snap = agent_->View().Reading.Snapshot;
  battery::Unit unit;
  unit.RatedVolts = snap.Rating.Voltage;
  unit.RatedAmps = snap.Rating.Current;
  unit.Cells = snap.Battery.Cells;
  unit.LoadPercent = snap.Status.LoadPercent;
  unit.ChargePercent = snap.Battery.ChargePercent;
  BatteryRows page(cfg.Battery, unit, catalog::Models());
  if (store_ != nullptr) {
    store_->EachSample(now.Add(-std::chrono::hours(24 * 30)), now.Add(std::chrono::minutes(1)),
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

void Server::Impl::handleModels(ResponseWriter& w, Request&) { writeJSON(w, 200, ModelsDocument(catalog::Models())); }

void Server::Impl::handleExportHistory(ResponseWriter& w, Request& r) {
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
  base::Time now = now_->Now();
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
  if (store_ != nullptr) {
    store_->EachSample(now.Add(-range->Span), now.Add(std::chrono::minutes(1)), [&](const store::Sample& row) {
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
