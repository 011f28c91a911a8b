#include "internal/store/store.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/aside.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/u8path.h"
#include "internal/store/files.h"
#include "internal/store/history.h"

namespace orvane::store {

const base::Error ErrBadMarks = base::Error::New("not a JSON object of strings");

namespace {

constexpr size_t kMaxKeptDays = 35;
constexpr size_t kMaxKeptRows = 100800;
constexpr int64_t kRotateAbove = 2 * 1024 * 1024;
constexpr size_t kMaxEventLine = 65535;  // bytes before the line feed
constexpr size_t kRowTail = 4096;        // a history row is far shorter
constexpr size_t kShortestRow = 29;      // "2006-01-02T15:04:05Z" and nine commas
// Room for the kept rows (100800 of them take some 11 MB) with a few
// blocks to spare.
constexpr size_t kArenaBlocks = 8;

// Time::Before, inlined for the loops over every row of a range.
bool Earlier(const base::Time& a, const base::Time& b) {
  return a.Unix() < b.Unix() || (a.Unix() == b.Unix() && a.Nanosecond() < b.Nanosecond());
}

}  // namespace

// Whether every row of the day lies in [from, to).
bool Store::Whole(const DayRows& day, const base::Time& from, const base::Time& to) {
  return !Earlier(day.earliest, from) && Earlier(day.latest, to);
}

namespace {

std::string Join(const std::string& dir, std::string_view name) {
  return base::JoinPath(dir, name);
}

using base::Member;

std::optional<Event> DecodeEvent(std::string_view line) {
  auto parsed = base::ParseValue(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& v = *parsed;
  Event e;
  if (const auto* t = Member(v, "time")) {
    if (!t->is_string()) return std::nullopt;
    auto parsed = base::ParseRFC3339(t->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    e.Time = *parsed;
  }
  if (const auto* k = Member(v, "kind")) {
    if (!k->is_string()) return std::nullopt;
    e.Kind = k->get<std::string>();
  }
  if (const auto* d = Member(v, "detail")) {
    if (!d->is_string()) return std::nullopt;
    e.Detail = d->get<std::string>();
  }
  return e;
}

}  // namespace

void Sample::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("time", Time.RFC3339())
      .Field("state", State)
      .Field("inputV", InputV)
      .Field("outputV", OutputV)
      .Field("loadPct", LoadPct)
      .Field("freqHz", FreqHz)
      .Field("batteryV", BatteryV)
      .Field("cellV", CellV)
      .Field("chargePct", ChargePct)
      .Field("tempC", TempC)
      .End();
}

void Event::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("time", Time.RFC3339()).Field("kind", Kind);
  if (!Detail.empty()) w.Field("detail", Detail);
  w.End();
}

Store::Store(std::string dir, Options opts)
    : dir_(std::move(dir)),
      clock_(opts.Clock ? *opts.Clock : base::SystemClock()),
      zone_(opts.Zone ? *opts.Zone : base::Local()),
      log_(opts.Log),
      opts_(std::move(opts)),
      arena_(std::make_shared<RowArena>(kArenaBlocks)) {}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir, Options opts) {
  if (base::Error err = base::MakeDirs(Join(dir, "history"))) return base::Fail(base::Errorf("store: %v", err));
  return std::unique_ptr<Store>(new Store(dir, opts));
}

std::string Store::DayName(const base::Time& t) const { return t.In(zone_).Format("2006-01-02"); }

std::string Store::DayPath(std::string_view name) const {
  return Join(Join(dir_, "history"), std::string(name) + ".csv");
}

std::string Store::EventsFile() const { return Join(dir_, "events.jsonl"); }
std::string Store::MarksFile() const { return Join(dir_, "marks.json"); }

base::Error Store::AppendSample(const ups::Snapshot& snap) {
  base::MutexLock lock(mu_);
  std::string path = DayPath(DayName(snap.Time));
  auto file = Appender::Open(path);
  if (!file) return base::Errorf("store: %v", file.error());
  std::string out;
  if (file->Size() > 0) {
    // A crash during an earlier append may have cut the last line off; end
    // it first, so this row is not glued onto it and lost as well.
    auto tail = file->Tail(kRowTail);
    if (tail && !tail->empty() && tail->back() != '\n') {
      size_t nl = tail->rfind('\n');
      if (nl == std::string::npos && file->Size() > static_cast<int64_t>(tail->size())) {
        out += EndCutRow("");  // a line that long is no row
      } else {
        out += EndCutRow(nl == std::string::npos ? std::string_view(*tail) : std::string_view(*tail).substr(nl + 1));
      }
    }
  } else {
    out += kHistoryHeader;
  }
  out += HistoryRow(snap);
  if (opts_.Appending) opts_.Appending(path);
  return file->Write(out);
}

std::vector<std::string> Store::DayNames(const base::Time& from, const base::Time& to) const {
  std::vector<std::string> out;
  const base::Time limit = to.Add(std::chrono::hours(24));
  // Calendar days at local noon: days of 23 or 25 hours stay on noon.
  base::Time local = from.In(zone_);
  int year = local.Year(), month = local.Month(), day = local.Day();
  for (base::Time noon = zone_.Date(year, month, day, 12, 0, 0); !noon.After(limit);
       noon = zone_.Date(year, month, ++day, 12, 0, 0)) {
    out.push_back(DayName(noon));
  }
  return out;
}

Store::Rows Store::Day(const std::string& name, const std::string& today) {
  std::optional<Reader> file;
  {
    // Only the cache and the opening of the file take the lock: appends
    // wait on it, and the agent appends before it acts on a reading.
    base::MutexLock lock(mu_);
    auto info = StatFile(DayPath(name));
    if (!info) {
      Forget(name);
      return nullptr;
    }
    ++uses_;
    if (auto it = kept_.find(name); it != kept_.end()) {
      if (it->second.size == info->size && it->second.mod == info->mod_ns) {
        it->second.used = uses_;
        return it->second.samples;
      }
    }
    Forget(name);  // a changed file is read anew
    auto opened = Reader::Open(DayPath(name));
    if (!opened) return nullptr;
    file.emplace(std::move(*opened));
  }
  // Opened under the lock, the file is read up to the size it had then:
  // whole rows only, though appends go on meanwhile.
  if (opts_.DayRead) opts_.DayRead(name);
  const FileInfo info = file->Info();
  ReadResult read = file->Read();
  file.reset();
  // Sized to the lines: a day's rows are kept, and room reserved beyond
  // them spreads the cache over more pages. No row is shorter than a time
  // and nine commas, so a file of empty lines reserves no more than rows.
  const size_t lines = static_cast<size_t>(std::count(read.data.begin(), read.data.end(), '\n')) + 1;
  const size_t reserve = std::min(lines, read.data.size() / kShortestRow + 1);
  auto day = std::make_shared<DayRows>();
  // Only the rows of a day that will be kept go in the arena: today's are
  // read afresh each time, and their room would be lost to it.
  const bool kept = name < today && reserve <= kMaxKeptRows;
  day->samples = SampleRows(kept ? ArenaAllocator<Sample>(arena_) : ArenaAllocator<Sample>());
  day->samples.reserve(reserve);
  ReadHistoryInto(read.data, day->samples);
  read = {};
  if (!day->samples.empty()) {
    day->earliest = day->latest = day->samples.front().Time;
    for (const Sample& s : day->samples) {
      if (Earlier(s.Time, day->earliest)) day->earliest = s.Time;
      if (Earlier(day->latest, s.Time)) day->latest = s.Time;
    }
  }
  Rows rows = std::move(day);
  const size_t count = rows->samples.size();
  if (name < today && count <= kMaxKeptRows) {
    base::MutexLock lock(mu_);
    Forget(name);  // another reader may have kept it meanwhile
    kept_[name] = KeptDay{info.size, info.mod_ns, rows, ++uses_};
    rows_ += count;
    while (kept_.size() > kMaxKeptDays || rows_ > kMaxKeptRows) {
      auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                     [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      rows_ -= oldest->second.samples->samples.size();
      kept_.erase(oldest);
    }
  }
  return rows;
}

void Store::Prefetch(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  {
    base::MutexLock lock(mu_);
    for (const auto& name : names) {
      if (!kept_.contains(name)) missing.push_back(name);
    }
  }
  // One day alone gains nothing from reading ahead.
  if (missing.size() < 2) return;
  for (const auto& name : missing) store::Prefetch(DayPath(name));
}

void Store::Forget(const std::string& name) {
  auto it = kept_.find(name);
  if (it == kept_.end()) return;
  rows_ -= it->second.samples->samples.size();
  kept_.erase(it);
}

const Sample& SampleList::operator[](size_t i) const {
  const size_t piece = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
  return pieces_[piece].first.get()[i - starts_[piece]];
}

void SampleList::Append(std::shared_ptr<const void> owner, const Sample* first, size_t n) {
  if (n == 0) return;
  pieces_.push_back({std::shared_ptr<const Sample>(std::move(owner), first), n});
  starts_.push_back(size_);
  size_ += n;
}

SampleList Store::Samples(const base::Time& from, const base::Time& to) {
  const std::string today = DayName(clock_.Now());
  const auto inside = [&](const Sample& s) { return !Earlier(s.Time, from) && Earlier(s.Time, to); };
  SampleList out;
  const std::vector<std::string> names = DayNames(from, to);
  Prefetch(names);
  for (const std::string& name : names) {
    Rows rows = Day(name, today);
    if (!rows || rows->samples.empty()) continue;
    const SampleRows& samples = rows->samples;
    if (Whole(*rows, from, to)) {
      out.Append(rows, samples.data(), samples.size());
      continue;
    }
    // A day the range cuts: its rows may be out of time order, so those
    // inside are copied out rather than taken as one stretch.
    auto cut = std::make_shared<std::vector<Sample>>();
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(*cut), inside);
    const Sample* first = cut->data();
    const size_t count = cut->size();
    out.Append(std::move(cut), first, count);
  }
  return out;
}

void Store::EachSample(const base::Time& from, const base::Time& to, const std::function<bool(const Sample&)>& fn) {
  const std::string today = DayName(clock_.Now());
  // One day at a time, so that a long range holds no more than one day's
  // rows beyond what the cache keeps anyway.
  const std::vector<std::string> names = DayNames(from, to);
  Prefetch(names);
  for (const std::string& name : names) {
    Rows rows = Day(name, today);
    if (!rows) continue;
    const bool whole = Whole(*rows, from, to);
    for (const Sample& s : rows->samples) {
      if ((whole || (!Earlier(s.Time, from) && Earlier(s.Time, to))) && !fn(s)) return;
    }
  }
}

base::Error Store::AppendEvent(const base::Time& t, std::string_view kind, std::string_view detail) {
  base::MutexLock lock(mu_);
  const std::string path = EventsFile();
  if (auto info = StatFile(path); info && info->size > kRotateAbove) {
    (void)Rename(path, Join(dir_, "events.1.jsonl"));  // on failure the log just grows
  }
  if (t.Year() < 0 || t.Year() > 9999) return base::Errorf("store: event time year %d is outside 0..9999", t.Year());
  base::JsonWriter w;
  Event{t, std::string(kind), std::string(detail)}.WriteJson(w);
  std::string line = w.Finish();
  auto file = Appender::Open(path);
  if (!file) return base::Errorf("store: %v", file.error());
  if (file->Size() > 0) {
    // End a line cut off by a crash, so this event is not glued onto it.
    auto tail = file->Tail(1);
    if (tail && *tail != "\n") line.insert(line.begin(), '\n');
  }
  if (opts_.Appending) opts_.Appending(path);
  return file->Write(line);
}

EventList Store::Events(int64_t n) {
  EventList out;
  std::optional<Reader> file;
  {
    // Opened under the lock, so no rotation or append is half done; read
    // without it.
    base::MutexLock lock(mu_);
    auto opened = Reader::Open(EventsFile());
    if (!opened) {
      if (!base::Is(opened.error(), base::ErrNotExist)) out.Err = base::Errorf("store: %v", opened.error());
      return out;
    }
    file.emplace(std::move(*opened));
  }
  ReadResult read = file->Read();
  file.reset();
  std::string_view data = read.data;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    if (line.size() > kMaxEventLine) {
      out.Err = base::Errorf("store: an event line is longer than %d bytes", kMaxEventLine);
      break;
    }
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = DecodeEvent(line)) out.Events.push_back(std::move(*e));
  }
  if (!out.Err && read.read_error) out.Err = read.read_error;
  if (n > 0 && static_cast<uint64_t>(n) < out.Events.size()) {
    out.Events.erase(out.Events.begin(), out.Events.end() - n);
  }
  return out;
}

base::Result<std::map<std::string, std::string>> Store::Marks() const {
  const std::string path = MarksFile();
  ReadResult read = ReadWhole(path);
  if (read.open_error) {
    if (base::Is(read.open_error, base::ErrNotExist)) return std::map<std::string, std::string>();
    return base::Fail(base::Errorf("store: %v", read.open_error));
  }
  if (read.read_error) return base::Fail(base::Errorf("store: %v", read.read_error));
  auto parsed = base::ParseValue(read.data);
  if (!parsed || !parsed->is_object()) return base::Fail(base::Errorf("store: %s: %w", path, ErrBadMarks));
  const nlohmann::json& v = *parsed;
  std::map<std::string, std::string> marks;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_string()) return base::Fail(base::Errorf("store: %s: %w", path, ErrBadMarks));
    marks[it.key()] = it->get<std::string>();
  }
  return marks;
}

std::string Store::Mark(std::string_view name) {
  base::MutexLock lock(mu_);
  auto marks = Marks();
  if (!marks) return "";
  auto it = marks->find(std::string(name));
  return it == marks->end() ? "" : it->second;
}

// A damaged marks file is kept aside for whoever wants to read it by hand.
base::Error Store::KeepMarksAside() {
  const std::string path = MarksFile();
  auto kept = base::KeepAside(path);
  if (!kept) return base::Errorf("store: %v", kept.error());
  base::Logf(log_, "store: %s was damaged; kept as %s, the marks start anew", path, *kept);
  return {};
}

base::Error Store::SetMark(std::string_view name, std::string_view value) {
  base::MutexLock lock(mu_);
  auto marks = Marks();
  if (!marks && base::Is(marks.error(), ErrBadMarks)) {
    if (base::Error err = KeepMarksAside()) return err;
    marks = std::map<std::string, std::string>();
  }
  if (!marks) return marks.error();  // unreadable for now: never overwrite marks that could not be read
  (*marks)[std::string(name)] = std::string(value);
  base::JsonWriter w;
  w.Object();
  for (const auto& [k, v] : *marks) w.Field(k, v);
  w.End();
  if (base::Error err = base::WriteFileAtomic(MarksFile(), w.Text())) return base::Errorf("store: %v", err);
  return {};
}

base::Error Store::Prune(const base::Time& now, int64_t days) {
  base::MutexLock lock(mu_);
  const std::string folder = Join(dir_, "history");
  auto names = ListDir(folder);
  if (!names) return base::Errorf("store: %v", names.error());
  const base::Time day = pruneWall_.At(now);
  int64_t today = base::DaysFromCivil(day.Year(), day.Month(), day.Day());
  const std::string cutoff = base::FormatDate(base::CivilFromDays(today - days));
  for (const std::string& name : *names) {
    std::string_view stem = name;
    if (stem.size() > 3 && stem.ends_with(".csv")) stem.remove_suffix(4);
    if (base::ParseDate(stem) && stem < cutoff) (void)Remove(Join(folder, name));
  }
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->first < cutoff) {
      rows_ -= it->second.samples->samples.size();
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
  return {};
}

size_t Store::CachedDays() const {
  base::MutexLock lock(mu_);
  return kept_.size();
}

size_t Store::CachedRows() const {
  base::MutexLock lock(mu_);
  return rows_;
}

}  // namespace orvane::store
