#include "internal/store/store.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/aside.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/time_layouts.h"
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
// A day file is read in pieces of this size: a day at the shortest history
// interval (8,640 rows) fits in one, read and sized at once; a larger file
// is no agent's, and only its rows take memory.
constexpr size_t kDayPiece = 1 << 20;
// The event log is read in pieces of this size.
constexpr size_t kEventPiece = 64 * 1024;
// The marks file: a few dozen short names and dates.
constexpr int64_t kMaxMarksBytes = 256 * 1024;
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
      .Field("state", ups::StateText(State))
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

std::string Store::DayName(const base::Time& t) const { return t.In(zone_).Format(base::layout::Date); }

std::string Store::DayPath(std::string_view name) const {
  return Join(Join(dir_, "history"), std::string(name) + ".csv");
}

std::string Store::EventsFile() const { return Join(dir_, "events.jsonl"); }
std::string Store::MarksFile() const { return Join(dir_, "marks.json"); }

base::Result<base::FileAppender> Store::OpenAppend(const std::string& path) {
  // A folder that went is made again, an entry that is no regular file kept
  // aside, and the file begun anew.
  for (int attempt = 0;; ++attempt) {
    auto file = base::FileAppender::Open(path);
    if (file) return file;
    base::Error mended;
    if (attempt < 2 && base::Is(file.error(), base::ErrNotExist)) {
      mended = MakeAgain();
    } else if (attempt < 2 && base::Is(file.error(), base::ErrNotRegular)) {
      mended = KeepDamagedAside(path);
    } else {
      return base::Fail(base::Errorf("store: %v", file.error()));
    }
    if (mended) return base::Fail(mended);
  }
}

base::Error Store::MakeAgain() {
  std::error_code ec;
  const bool data_there = std::filesystem::is_directory(base::U8Path(dir_), ec);
  const std::string history = Join(dir_, "history");
  if (base::Error err = base::MakeDirs(history)) return base::Errorf("store: %v", err);
  base::Logf(log_, "store: %s was missing; made it again", data_there ? history : dir_);
  return {};
}

base::Error Store::KeepDamagedAside(const std::string& path) {
  // Looked at again under the lock: an entry made regular meanwhile stays.
  if (!base::Is(base::CheckRegular(path), base::ErrNotRegular)) return {};
  auto kept = base::KeepAside(path);
  if (!kept) return base::Errorf("store: %v", kept.error());
  base::Logf(log_, "store: %s is not a regular file; kept as %s", path, *kept);
  return {};
}

base::Error Store::AppendSample(const ups::Snapshot& snap) {
  base::MutexLock lock(mu_);
  std::string path = DayPath(DayName(snap.Time));
  auto file = OpenAppend(path);
  if (!file) return file.error();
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
  const std::string path = DayPath(name);
  // Opened without the lock (the open never waits: a FIFO or a link is
  // refused); only its size is taken under it, where appends end, so that
  // the file is read up to whole rows only, though appends go on meanwhile.
  auto opened = base::FileReader::Open(path);
  std::optional<base::FileReader> file;
  if (opened) file.emplace(std::move(*opened));
  base::FileInfo info;
  {
    base::MutexLock lock(mu_);
    if (!file) {
      Forget(name);
      if (base::Damaged(opened.error())) (void)KeepDamagedAside(path);
      return nullptr;
    }
    auto now = file->Info();
    if (!now) {
      Forget(name);
      return nullptr;
    }
    info = *now;
    ++uses_;
    if (auto it = kept_.find(name); it != kept_.end()) {
      if (it->second.size == info.size && it->second.mod == info.mod_ns) {
        it->second.used = uses_;
        return it->second.samples;
      }
    }
    Forget(name);  // a changed file is read anew
  }
  if (opts_.DayRead) opts_.DayRead(name);
  auto day = std::make_shared<DayRows>();
  const size_t size = static_cast<size_t>(std::max<int64_t>(info.size, 0));
  if (size <= kDayPiece) {
    // Read straight into the string, without first filling it with zeros.
    std::string data;
    data.resize_and_overwrite(size, [&](char* buf, size_t) noexcept {
      WillFill(buf, size);
      auto got = file->ReadAt(0, buf, size);
      return got ? *got : 0;
    });
    file.reset();
    // Sized to the lines: a day's rows are kept, and room reserved beyond
    // them spreads the cache over more pages. No row is shorter than a time
    // and nine commas, so a file of empty lines reserves no more than rows.
    const size_t lines = static_cast<size_t>(std::count(data.begin(), data.end(), '\n')) + 1;
    const size_t reserve = std::min(lines, data.size() / kShortestRow + 1);
    // Only the rows of a day that will be kept go in the arena: today's are
    // read afresh each time, and their room would be lost to it.
    const bool kept = name < today && reserve <= kMaxKeptRows;
    day->samples = SampleRows(kept ? ArenaAllocator<Sample>(arena_) : ArenaAllocator<Sample>());
    day->samples.reserve(reserve);
    ReadHistoryInto(data, day->samples);
  } else {
    int64_t at = 0;
    ReadHistoryPieces(
        [&](char* buf, size_t n) -> size_t {
          n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), info.size - at));
          auto got = file->ReadAt(at, buf, n);
          if (!got) return 0;
          at += static_cast<int64_t>(*got);
          return *got;
        },
        kDayPiece, day->samples);
    file.reset();
  }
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
  for (const auto& name : missing) {
    if (auto file = base::FileReader::Open(DayPath(name))) file->WillRead();
  }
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
  std::optional<base::FileAppender> file;
  base::Error failed;
  auto open = [&]() REQUIRES(mu_) {
    file.reset();
    auto opened = OpenAppend(path);
    if (opened) file.emplace(std::move(*opened));
    failed = opened ? base::Error() : opened.error();
  };
  open();
  if (file && file->Size() > kRotateAbove) {
    file.reset();
    (void)Rename(path, Join(dir_, "events.1.jsonl"));  // on failure the log just grows
    open();
  }
  if (t.Year() < 0 || t.Year() > 9999) return base::Errorf("store: event time year %d is outside 0..9999", t.Year());
  base::JsonWriter w;
  Event{t, std::string(kind), std::string(detail)}.WriteJson(w);
  std::string line = w.Finish();
  if (!file) return failed;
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
  const std::string path = EventsFile();
  // Opened and read without the lock, as a day file is.
  auto file = base::FileReader::Open(path);
  if (!file) {
    if (base::Damaged(file.error())) {
      base::MutexLock lock(mu_);
      out.Err = KeepDamagedAside(path);
    } else if (!base::Is(file.error(), base::ErrNotExist)) {
      out.Err = base::Errorf("store: %v", file.error());
    }
    return out;
  }
  int64_t size = 0;
  {
    base::MutexLock lock(mu_);
    auto info = file->Info();
    if (!info) {
      out.Err = base::Errorf("store: %v", info.error());
      return out;
    }
    size = info->size;
  }
  auto take = [&](std::string_view line) {
    if (line.size() > kMaxEventLine) {
      out.Err = base::Errorf("store: an event line is longer than %d bytes", kMaxEventLine);
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = DecodeEvent(line)) out.Events.push_back(std::move(*e));
    // Only the last n are kept: the older half goes now and then.
    if (n > 0 && out.Events.size() >= 2 * static_cast<uint64_t>(n)) {
      out.Events.erase(out.Events.begin(), out.Events.end() - n);
    }
    return true;
  };
  // In pieces: the lines of each, the cut last one carried to the next.
  std::string buf;
  bool going = true;
  for (int64_t at = 0; going && at < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kEventPiece, size - at));
    const size_t had = buf.size();
    buf.resize(had + want);
    auto got = file->ReadAt(at, buf.data() + had, want);
    buf.resize(had + (got ? *got : 0));
    if (!got) {
      out.Err = got.error();
      break;
    }
    at += static_cast<int64_t>(*got);
    size_t start = 0;
    for (size_t nl; going && (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
      going = take(std::string_view(buf).substr(start, nl - start));
    }
    buf.erase(0, start);
    if (going && buf.size() > kMaxEventLine) going = take(buf);
    if (*got < want) break;  // cut short since
  }
  if (going && !out.Err && !buf.empty()) take(buf);
  if (n > 0 && static_cast<uint64_t>(n) < out.Events.size()) {
    out.Events.erase(out.Events.begin(), out.Events.end() - n);
  }
  return out;
}

base::Result<std::map<std::string, std::string>> Store::Marks() const {
  const std::string path = MarksFile();
  auto read = base::ReadFile(path, kMaxMarksBytes);
  if (!read) {
    if (base::Is(read.error(), base::ErrNotExist)) return std::map<std::string, std::string>();
    // No file of marks at all (a link, a FIFO, far too large): damaged.
    if (base::Damaged(read.error())) return base::Fail(base::Error::Wrap("store: " + read.error().Text(), {ErrBadMarks}));
    return base::Fail(base::Errorf("store: %v", read.error()));
  }
  auto parsed = base::ParseValue(*read);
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
  base::Error err = base::WriteFileAtomic(MarksFile(), w.Text());
  if (base::Is(err, base::ErrNotExist)) {
    if (base::Error again = MakeAgain()) return again;
    err = base::WriteFileAtomic(MarksFile(), w.Text());
  }
  if (err) return base::Errorf("store: %v", err);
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
