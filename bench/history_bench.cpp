// Reading history back from the day files: cold (a fresh Store, so its day
// cache is empty, over files dropped from the page cache after an fsync, so
// the bytes come from the disk), fresh (a fresh Store over files still in the
// page cache: the parsing alone) and warm (the same Store again: its day
// cache), for 1 day and for 30 days of rows every 30 s. A warm read shares
// the cached days rather than copying them, so the warm walk (the read and
// one look at every row) is printed beside it. The page faults of
// a read are counted too: on a virtual machine each costs tens of
// microseconds, so they can outweigh all the parsing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/cache.h"
#include "internal/base/clock.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/time.h"
#include "internal/store/history.h"
#include "internal/store/store.h"

namespace orvane {
namespace {

constexpr int kDays = 30;
constexpr int kStepSeconds = 30;  // the default history interval
constexpr int kRowsPerDay = 24 * 3600 / kStepSeconds;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

struct Fixture {
  std::string dir;
  std::vector<std::string> files;
  base::Time first;  // midnight of the first day, UTC
};

ups::Snapshot Row(base::Time t, int i) {
  ups::Snapshot s;
  s.Time = t;
  s.State = ups::State::Online;
  s.Status.InputVoltage = 228.0 + (i % 40) * 0.1;
  s.Status.OutputVoltage = 220.0 + (i % 7) * 0.1;
  s.Status.LoadPercent = 20 + i % 15;
  s.Status.Frequency = 49.9 + (i % 3) * 0.1;
  s.Status.BatteryVoltage = 13.6;
  s.Status.Temperature = 25.0 + (i % 9) * 0.1;
  s.Battery.BankVoltage = 27.2 + (i % 5) * 0.01;
  s.Battery.CellVoltage = 2.26 + (i % 3) * 0.01;
  s.Battery.ChargePercent = 100 - i % 4;
  return s;
}

// Writes the day files as the store lays them out, each flushed to disk.
base::Error Write(Fixture& f) {
  std::string history = (std::filesystem::path(f.dir) / "history").string();
  if (auto err = base::MakeDirs(history)) return err;
  for (int d = 0; d < kDays; ++d) {
    base::Time day = f.first.Add(std::chrono::hours(24 * d));
    std::string data(store::kHistoryHeader);
    data.reserve(kRowsPerDay * 80);
    for (int i = 0; i < kRowsPerDay; ++i)
      data += store::HistoryRow(Row(day.Add(std::chrono::seconds(i * kStepSeconds)), i));
    std::string path = (std::filesystem::path(history) / (day.Format("2006-01-02") + ".csv")).string();
    if (auto err = base::WriteFileAtomic(path, data)) return err;
    f.files.push_back(path);
  }
  return {};
}

base::Error Drop(const Fixture& f) {
  for (const auto& p : f.files) {
    if (auto err = bench::DropFromCache(p)) return err;
  }
  return {};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Faults() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

struct Runs {
  std::vector<double> secs, faults;
};

// Reads [from, to) with s, adding its seconds and page faults to runs;
// rows gets the count.
void Read(store::Store& s, base::Time from, base::Time to, size_t& rows, Runs& runs) {
  double faults = Faults();
  auto start = Clock::now();
  auto got = s.Samples(from, to);
  runs.secs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  runs.faults.push_back(Faults() - faults);
  rows = got.size();
}

// Where the walk's sum goes, so that the compiler keeps the walk.
volatile double walk_sink;

// The warm read again, with one figure of every row summed, as a caller
// reading each row pays for it.
double Walk(store::Store& s, base::Time from, base::Time to) {
  auto start = Clock::now();
  auto got = s.Samples(from, to);
  double sum = 0;
  for (const store::Sample& row : got) sum += row.InputV;
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  walk_sink = sum;
  return secs;
}

struct Figures {
  double cold = 0, fresh = 0, warm = 0, walk = 0;             // median seconds
  double cold_faults = 0, fresh_faults = 0, warm_faults = 0;  // median
  size_t rows = 0;
};

base::Result<Figures> Measure(const Fixture& f, const base::FakeClock& clock, int days) {
  base::Time from = f.first;
  base::Time to = f.first.Add(std::chrono::hours(24 * days));
  store::Options opts{.Clock = &clock, .Zone = &base::UTCZone()};
  Runs cold, fresh, warm, walk;
  Figures out;
  for (int r = 0; r < kRounds; ++r) {
    if (auto err = Drop(f)) return base::Fail(err);
    auto s = store::Store::Open(f.dir, opts);
    if (!s) return base::Fail(s.error());
    Read(**s, from, to, out.rows, cold);
    for (int w = 0; w < 4; ++w) Read(**s, from, to, out.rows, warm);
    for (int w = 0; w < 4; ++w) walk.secs.push_back(Walk(**s, from, to));
    auto again = store::Store::Open(f.dir, opts);
    if (!again) return base::Fail(again.error());
    Read(**again, from, to, out.rows, fresh);
  }
  out.cold = Median(cold.secs);
  out.fresh = Median(fresh.secs);
  out.warm = Median(warm.secs);
  out.walk = Median(walk.secs);
  out.cold_faults = Median(cold.faults);
  out.fresh_faults = Median(fresh.faults);
  out.warm_faults = Median(warm.faults);
  return out;
}

void Print(const char* name, double v) { std::printf("%s %s\n", name, base::Format("%.6g", v).c_str()); }

int Main() {
  Fixture f;
  f.dir = bench::MakeTempFolder("orvane-history-bench-");
  if (f.dir.empty()) {
    std::fprintf(stderr, "history bench: no temporary folder\n");
    return 1;
  }
  f.first = base::Time::FromUnix(1767225600);  // 2026-01-01T00:00:00Z
  // Today lies after the data, so every day is a past day the cache keeps.
  base::FakeClock clock(f.first.Add(std::chrono::hours(24 * (kDays + 1))));
  int rc = 0;
  if (auto err = Write(f)) {
    std::fprintf(stderr, "history bench: %s\n", err.Text().c_str());
    rc = 1;
  } else {
    auto one = Measure(f, clock, 1);
    auto month = Measure(f, clock, kDays);
    if (!one || !month) {
      std::fprintf(stderr, "history bench: %s\n", (one ? month.error() : one.error()).Text().c_str());
      rc = 1;
    } else {
      Print("history.rows1d", static_cast<double>(one->rows));
      Print("history.rows30d", static_cast<double>(month->rows));
      Print("history.cold1d.ms", one->cold * 1e3);
      Print("history.cold1d.rows_per_s", one->rows / one->cold);
      Print("history.cold30d.ms", month->cold * 1e3);
      Print("history.fresh30d.rows_per_s", month->rows / month->fresh);
      Print("history.warm1d.ms", one->warm * 1e3);
      Print("history.warm30d.ms", month->warm * 1e3);
      Print("history.warm30d.rows_per_s", month->rows / month->warm);
      Print("history.warm30d.walk_ms", month->walk * 1e3);
      Print("history.cold.rows_per_s", month->rows / month->cold);
      Print("history.warm30d.speedup", month->cold / month->warm);
      Print("history.cold1d.page_faults", one->cold_faults);
      Print("history.cold30d.page_faults", month->cold_faults);
      Print("history.fresh30d.page_faults", month->fresh_faults);
      Print("history.warm30d.page_faults", month->warm_faults);
    }
  }
  bench::RemoveAll(f.dir);
  return rc;
}

}  // namespace
}  // namespace orvane

int main() { return orvane::Main(); }
