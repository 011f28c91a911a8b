// The store keeps what the agent writes to disk about the past: the history
// of readings as one CSV file per local day, the event log as JSON lines,
// and a small file of named marks. One Store per open data folder.
//
// Locks: the store's one mutex guards its day cache and is held for every
// append, rotation, prune and marks read or write, so no file is seen half
// done; a day file or the event log is opened and read without it (opening
// never waits: a FIFO or a link is refused), only its size is taken under it.
// An entry of the folder that is no regular file is kept aside under it.
// The agent calls the store with its own mutex held, so the store never
// calls out under its mutex (the log function aside); dropping a kept day
// under it gives the day's room back to the row arena, whose lock comes
// after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"
#include "internal/store/memory.h"
#include "internal/ups/snapshot.h"

namespace orvane::store {

// One history row as read back; an empty cell reads as NaN.
struct Sample {
  base::Time Time{};
  ups::State State = ups::State::None;
  double InputV = 0;
  double OutputV = 0;
  double LoadPct = 0;
  double FreqHz = 0;
  double BatteryV = 0;
  double CellV = 0;
  double ChargePct = 0;
  double TempC = 0;

  // {"time":..,"state":..,"inputV":..,"outputV":..,"loadPct":..,"freqHz":..,
  //  "batteryV":..,"cellV":..,"chargePct":..,"tempC":..}; NaN as null.
  void WriteJson(base::JsonWriter& w) const;
};

// Rows read back from a day file, in room the store's arena may hold.
using SampleRows = std::vector<Sample, ArenaAllocator<Sample>>;

// The rows Samples hands out, read like a vector. A day the range holds
// whole is shared with the day cache, not copied: a day's rows never change
// once read, and a month of them is some 10 MB. Only the rows of the days
// the range cuts are copied.
class SampleList {
  struct Piece {
    std::shared_ptr<const Sample> first;  // keeps its day alive
    size_t n = 0;
  };

 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Sample;
    using difference_type = std::ptrdiff_t;
    using pointer = const Sample*;
    using reference = const Sample&;

    Iterator() = default;
    reference operator*() const { return (*pieces_)[piece_].first.get()[at_]; }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      if (++at_ == (*pieces_)[piece_].n) {
        ++piece_;
        at_ = 0;
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.piece_ == b.piece_ && a.at_ == b.at_; }

   private:
    friend class SampleList;
    Iterator(const std::vector<Piece>* pieces, size_t piece) : pieces_(pieces), piece_(piece) {}
    const std::vector<Piece>* pieces_ = nullptr;
    size_t piece_ = 0, at_ = 0;
  };
  using value_type = Sample;
  using const_iterator = Iterator;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return {&pieces_, 0}; }
  Iterator end() const { return {&pieces_, pieces_.size()}; }
  // The i-th row; i < size().
  const Sample& operator[](size_t i) const;

  // Adds n rows starting at first, kept alive by owner; n of 0 adds nothing.
  void Append(std::shared_ptr<const void> owner, const Sample* first, size_t n);

 private:
  std::vector<Piece> pieces_;
  std::vector<size_t> starts_;  // the index of each piece's first row
  size_t size_ = 0;
};

// One line of the event log.
struct Event {
  base::Time Time{};
  std::string Kind{};
  std::string Detail{};

  // {"time":..,"kind":..,"detail":..}, detail left out when empty; the time
  // as RFC 3339 with up to nine fraction digits.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Event&, const Event&) = default;
};

// What Events read: the events in file order, and the error that stopped the
// reading early (events then holds those before it).
struct EventList {
  std::vector<Event> Events;
  base::Error Err;
};

// The marks file exists but cannot be read as a JSON object of strings.
extern const base::Error ErrBadMarks;

struct Options {
  const base::Clock* Clock = nullptr;  // for today's date; the wall clock when absent
  const base::Zone* Zone = nullptr;    // the local zone of the day files; Local() when absent
  base::LogFunc Log = nullptr;         // absent: nothing is logged
  // Called with a day's name each time a reader is about to read that day
  // file from disk, without the store's lock (tests park readers here).
  std::function<void(std::string_view day)> DayRead{};
  // Called with a file's path just before each append to it, with the
  // store's lock held, as a slow disk would hold it (tests park writers
  // here).
  std::function<void(std::string_view path)> Appending{};
};

class Store {
 public:
  // Creates the data folder's history folder (and missing parents); reads
  // nothing. Errors: "store: " and the system's text.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& dir, Options opts = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Dir() const { return dir_; }

  // Appends the snapshot's row to the file of its local day; the header goes
  // first into a new (or empty) file.
  base::Error AppendSample(const ups::Snapshot& snap) EXCLUDES(mu_);
  // Every stored row with from <= time < to, days in date order and rows in
  // file order; a day file that cannot be read has none.
  SampleList Samples(const base::Time& from, const base::Time& to) EXCLUDES(mu_);
  // The same rows handed one by one to fn until it returns false. Day files
  // are read one at a time and never under the lock that appends take, and
  // fn runs without it too.
  void EachSample(const base::Time& from, const base::Time& to, const std::function<bool(const Sample&)>& fn)
      EXCLUDES(mu_);

  // Appends one event line; a log over 2 MiB is moved to events.1.jsonl first.
  base::Error AppendEvent(const base::Time& t, std::string_view kind, std::string_view detail) EXCLUDES(mu_);
  // The readable events of the log, oldest first; the last n when 0 < n and
  // there are more. A missing log gives none and no error.
  EventList Events(int64_t n) EXCLUDES(mu_);

  // The value of a mark, empty when there is none (or the file is damaged).
  std::string Mark(std::string_view name) EXCLUDES(mu_);
  // Stores a mark, keeping every other. A marks file whose content is not a
  // JSON object of strings (an empty one too) is kept under the first free
  // name among marks.json.bad, .bad.1 ... .bad.99, with one log line, and a
  // new object holding only this mark is written; when it cannot be kept
  // aside, nothing is written and the error returned. A file that exists but
  // cannot be opened or read is left alone and the error returned: the next
  // call tries again.
  base::Error SetMark(std::string_view name, std::string_view value) EXCLUDES(mu_);

  // Removes the day files dated more than days calendar days before now.
  // A clock's reading counts by SteadyWall: the date moves on no faster than
  // elapsed time since the first prune, so a clock set forward, however far
  // and for however long, deletes nothing that the true date keeps (a clock
  // set right later only delays deletion); a wall time alone is the date.
  base::Error Prune(const base::Time& now, int64_t days) EXCLUDES(mu_);

  // Days held by the day cache, and their rows together (for tests).
  size_t CachedDays() const EXCLUDES(mu_);
  size_t CachedRows() const EXCLUDES(mu_);

 private:
  Store(std::string dir, Options opts);

  // A day's rows in file order, with the earliest and the latest time among
  // them: a window holding both holds every row.
  struct DayRows {
    SampleRows samples;
    base::Time earliest{}, latest{};
  };
  using Rows = std::shared_ptr<const DayRows>;
  struct KeptDay {
    int64_t size = 0;
    int64_t mod = 0;
    Rows samples;
    uint64_t used = 0;
  };

  std::string DayName(const base::Time& t) const;
  std::string DayPath(std::string_view name) const;
  std::string EventsFile() const;
  std::string MarksFile() const;
  // The names of the days a range touches, in date order.
  std::vector<std::string> DayNames(const base::Time& from, const base::Time& to) const;
  // A day's rows, from the cache or the file; takes mu_ itself, and reads
  // and parses the file without it.
  Rows Day(const std::string& name, const std::string& today) EXCLUDES(mu_);
  static bool Whole(const DayRows& day, const base::Time& from, const base::Time& to);
  // Starts the reading of the days the cache does not hold.
  void Prefetch(const std::vector<std::string>& names) EXCLUDES(mu_);
  void Forget(const std::string& name) REQUIRES(mu_);
  // Opens a file of the folder to append to it, with the folder made again
  // when it went and an entry that is no regular file kept aside first.
  base::Result<base::FileAppender> OpenAppend(const std::string& path) REQUIRES(mu_);
  // Makes the data folder and its history folder again, saying which went
  // in one log line.
  base::Error MakeAgain() REQUIRES(mu_);
  // Keeps the entry at path aside when it is (still) no regular file, with
  // one log line.
  base::Error KeepDamagedAside(const std::string& path) REQUIRES(mu_);
  // The marks file is read and written only under mu_.
  base::Result<std::map<std::string, std::string>> Marks() const REQUIRES(mu_);
  base::Error KeepMarksAside() REQUIRES(mu_);

  const std::string dir_;
  const base::Clock& clock_;
  const base::Zone& zone_;
  const base::LogFunc log_;
  const Options opts_;

  const std::shared_ptr<RowArena> arena_;  // for the rows of days kept
  mutable base::Mutex mu_;
  std::map<std::string, KeptDay, std::less<>> kept_ GUARDED_BY(mu_);
  size_t rows_ GUARDED_BY(mu_) = 0;
  uint64_t uses_ GUARDED_BY(mu_) = 0;
  base::SteadyWall pruneWall_ GUARDED_BY(mu_);
};

}  // namespace orvane::store
