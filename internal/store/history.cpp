#include "internal/store/history.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/time_layouts.h"
#include "internal/store/memory.h"

namespace orvane::store {

const std::string_view kHistoryHeader =
    "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\n";

namespace {

constexpr size_t kCells = 10;

void Fixed(std::string& out, double v, int decimals) {
  char buf[400];  // the largest double has 309 digits before the point
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) out.append(buf, r.ptr);
}

void Whole(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

double Number(std::string_view cell) {
  if (cell.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::string_view digits = cell;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return 0;
  return v;
}

// A row's cells after the time, each number read by number.
template <class Reader>
void FillSample(Sample& s, const base::Time& t, std::span<const std::string_view> cells, Reader number) {
  s.Time = t;
  // A state this program does not know (an old or damaged file) keeps the
  // row: only its state reads as none.
  s.State = ups::StateFromText(cells[1]).value_or(ups::State::None);
  s.InputV = number(cells[2]);
  s.OutputV = number(cells[3]);
  s.LoadPct = number(cells[4]);
  s.FreqHz = number(cells[5]);
  s.BatteryV = number(cells[6]);
  s.CellV = number(cells[7]);
  s.ChargePct = number(cells[8]);
  s.TempC = number(cells[9]);
}

template <class Reader>
Sample MakeSample(const base::Time& t, std::span<const std::string_view> cells, Reader number) {
  Sample s;
  FillSample(s, t, cells, number);
  return s;
}

// A CSV reader with the usual rules: comma separator, records end at a line
// feed (a carriage return before it is dropped), empty lines are skipped,
// quoted fields may hold commas, doubled quotes and line breaks, and a quote
// anywhere else makes the record malformed.
//
// With more, the data is only what came so far: a record that reaches the
// end of it may go on, and is kShort instead (to be read again, from the
// Pos it began at, once more data came).
class CsvReader {
 public:
  explicit CsvReader(std::string_view data, bool more = false) : data_(data), more_(more) {}

  enum class Step { kRecord, kEnd, kMalformed, kShort };

  // Where the next record starts.
  size_t Pos() const { return pos_; }

  // On kRecord, cells views the record's fields until the next call.
  Step Next(std::vector<std::string_view>& cells) {
    const Step step = Read(cells);
    return more_ && unended_ && step != Step::kEnd ? Step::kShort : step;
  }

 private:
  Step Read(std::vector<std::string_view>& cells) {
    unended_ = false;
    std::string_view line;
    for (;;) {
      if (!ReadLine(line)) return Step::kEnd;
      if (line != "\n" && !line.empty()) break;
    }
    buffer_.clear();
    ends_.clear();
    for (;;) {  // one field per turn
      if (line.empty() || line[0] != '"') {
        size_t comma = line.find(',');
        std::string_view field =
            comma == std::string_view::npos ? line.substr(0, line.size() - NL(line)) : line.substr(0, comma);
        if (field.find('"') != std::string_view::npos) return Step::kMalformed;
        buffer_.append(field);
        ends_.push_back(buffer_.size());
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
        continue;
      }
      line.remove_prefix(1);  // opening quote
      bool next_field = false;
      for (;;) {
        size_t q = line.find('"');
        if (q != std::string_view::npos) {
          buffer_.append(line.substr(0, q));
          line.remove_prefix(q + 1);
          if (!line.empty() && line[0] == '"') {
            buffer_.push_back('"');
            line.remove_prefix(1);
          } else if (!line.empty() && line[0] == ',') {
            line.remove_prefix(1);
            next_field = true;
            break;
          } else if (line.size() == NL(line)) {
            break;
          } else {
            return Step::kMalformed;
          }
        } else if (!line.empty()) {
          buffer_.append(line);
          if (!ReadLine(line)) {  // the data ends inside quotes
            unended_ = true;
            return Step::kMalformed;
          }
        } else {
          return Step::kMalformed;
        }
      }
      ends_.push_back(buffer_.size());
      if (!next_field) break;
    }
    cells.clear();
    size_t start = 0;
    for (size_t end : ends_) {
      cells.emplace_back(buffer_.data() + start, end - start);
      start = end;
    }
    return Step::kRecord;
  }

  static size_t NL(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

  // The next line with its line feed ("\r\n" read as "\n"; a carriage return
  // just before the end of the data is dropped). False at the end.
  bool ReadLine(std::string_view& line) {
    if (pos_ >= data_.size()) return false;
    size_t nl = data_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      unended_ = true;
      line = data_.substr(pos_);
      pos_ = data_.size();
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    line = data_.substr(pos_, nl + 1 - pos_);
    pos_ = nl + 1;
    if (line.size() >= 2 && line[line.size() - 2] == '\r') {
      crlf_.assign(line.substr(0, line.size() - 2));
      crlf_.push_back('\n');
      line = crlf_;
    }
    return true;
  }

  std::string_view data_;
  const bool more_;
  bool unended_ = false;  // the record read last reached the end of the data
  size_t pos_ = 0;
  std::string crlf_;
  std::string buffer_;
  std::vector<size_t> ends_;
};

bool OneDecimal(std::string_view cell) {
  if (!cell.empty() && cell[0] == '-') cell.remove_prefix(1);
  size_t dot = cell.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 2 != cell.size()) return false;
  for (size_t i = 0; i < cell.size(); ++i) {
    if (i != dot && (cell[i] < '0' || cell[i] > '9')) return false;
  }
  return true;
}

// The store's own rows, read without copies or the general parsers: a
// line without quotes is cut at its commas in place, its time read in the
// one layout the store writes, its numbers as the plain decimals it writes.
// Whatever does not have that form goes to the general code, so the results
// are the same either way.

bool TwoDigits(const char* p, int& v) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  v = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

// The date of the row before and its day number: a day file's rows mostly
// share their date.
struct LastDate {
  int year = 0, month = 0, day = 0;
  int64_t days = 0;
};

// "2006-01-02T15:04:05Z" or "2006-01-02T15:04:05+07:00"; none for any other
// text, which the general parser then judges.
std::optional<base::Time> StoreTime(std::string_view s, LastDate& last) {
  if (s.size() != 20 && s.size() != 25) return std::nullopt;
  const char* p = s.data();
  int c, y2, mo, d, h, mi, se;
  if (!TwoDigits(p, c) || !TwoDigits(p + 2, y2) || p[4] != '-' || !TwoDigits(p + 5, mo) || p[7] != '-' ||
      !TwoDigits(p + 8, d) || p[10] != 'T' || !TwoDigits(p + 11, h) || p[13] != ':' || !TwoDigits(p + 14, mi) ||
      p[16] != ':' || !TwoDigits(p + 17, se))
    return std::nullopt;
  int y = c * 100 + y2;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  if (d > 28 && d > base::DaysInMonth(y, mo)) return std::nullopt;
  int32_t offset = 0;
  if (s.size() == 20) {
    if (p[19] != 'Z') return std::nullopt;
  } else {
    int oh, om;
    if ((p[19] != '+' && p[19] != '-') || !TwoDigits(p + 20, oh) || p[22] != ':' || !TwoDigits(p + 23, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (p[19] == '-' ? -1 : 1);
  }
  if (last.day != d || last.month != mo || last.year != y) {
    last = LastDate{y, mo, d, base::DaysFromCivil(y, mo, d)};
  }
  int64_t local = last.days * 86400 + h * 3600 + mi * 60 + se;
  return base::Time::FromUnix(local - offset, 0, offset);
}

// Powers of ten that are exact doubles.
constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A plain decimal ("-4.25", "230", "27.00") of at most 15 digits: the whole
// digits over an exact power of ten, which rounds once, to the same double
// the general conversion gives. Anything else goes to Number.
double FastNumber(std::string_view cell) {
  const char* p = cell.data();
  const char* end = p + cell.size();
  bool neg = p != end && *p == '-';
  if (neg) ++p;
  if (p == end || *p < '0' || *p > '9') return Number(cell);
  uint64_t m = 0;
  int digits = 0, decimals = 0;
  bool dot = false;
  for (; p != end; ++p) {
    if (*p >= '0' && *p <= '9') {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
      if (dot) ++decimals;
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      return Number(cell);
    }
  }
  if (digits > 15 || (dot && decimals == 0)) return Number(cell);
  double v = static_cast<double>(m) / kTens[decimals];
  return neg ? -v : v;
}

// One line of the data, without its line feed and without the one carriage
// return before it, as the CSV reader takes lines.
std::string_view Unended(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Cuts a line at its commas into exactly ten cells; false for any other
// count. Cells are short, so the commas are found eight bytes at a time
// rather than by a search call each.
bool CutCells(std::string_view line, std::string_view (&cells)[kCells]) {
  size_t n = 0;
  const char* const begin = line.data();
  const char* start = begin;
  auto comma = [&](const char* p) {
    if (n == kCells - 1) return false;  // an eleventh cell
    cells[n++] = std::string_view(start, static_cast<size_t>(p - start));
    start = p + 1;
    return true;
  };
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kCommas = 0x2C2C2C2C2C2C2C2CULL, kLow = 0x7F7F7F7F7F7F7F7FULL;
    for (; i + 8 <= line.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, begin + i, 8);
      const uint64_t x = w ^ kCommas;  // a comma's byte becomes zero
      // The top bit of each zero byte, and of no other (exact, unlike the
      // shorter test that can also flag the byte after a zero).
      uint64_t zeros = ~(((x & kLow) + kLow) | x | kLow);
      while (zeros != 0) {
        if (!comma(begin + i + static_cast<size_t>(std::countr_zero(zeros)) / 8)) return false;
        zeros &= zeros - 1;
      }
    }
  }
  for (; i < line.size(); ++i) {
    if (begin[i] == ',' && !comma(begin + i)) return false;
  }
  cells[n++] = std::string_view(start, static_cast<size_t>(begin + line.size() - start));
  return n == kCells;
}

// The sample of a line without quotes, as ParseSample would give it from
// the CSV reader's cells, appended to out in place (the rows are many);
// nothing when the line is no sample.
template <class Out>
void FastSample(std::string_view line, Out& out, LastDate& last) {
  std::string_view cells[kCells];
  if (!CutCells(line, cells)) return;
  std::optional<base::Time> t = StoreTime(cells[0], last);
  if (!t) {
    if (auto s = ParseSample(cells)) out.push_back(std::move(*s));
    return;
  }
  FillSample(out.emplace_back(), *t, cells, FastNumber);
}

template <class Out>
void ReadGeneral(std::string_view data, Out& out) {
  CsvReader reader(data);
  std::vector<std::string_view> cells;
  while (reader.Next(cells) == CsvReader::Step::kRecord) {
    if (auto s = ParseSample(cells)) out.push_back(std::move(*s));
  }
}

}  // namespace

std::string HistoryRow(const ups::Snapshot& snap) {
  const megatec::Status& s = snap.Status;
  std::string out;
  out.reserve(96);
  out += snap.Time.Format(base::layout::RFC3339Seconds);
  out += ',';
  out += ups::StateText(snap.State);
  out += ',';
  if (s.Reported(megatec::FieldInputVoltage)) Fixed(out, s.InputVoltage, 1);
  out += ',';
  if (s.Reported(megatec::FieldOutputVoltage)) Fixed(out, s.OutputVoltage, 1);
  out += ',';
  if (s.Reported(megatec::FieldLoadPercent)) Whole(out, s.LoadPercent);
  out += ',';
  if (s.Reported(megatec::FieldFrequency)) Fixed(out, s.Frequency, 1);
  out += ',';
  bool battery = s.Reported(megatec::FieldBatteryVoltage);
  if (battery && snap.Battery.BankVoltage > 0) Fixed(out, snap.Battery.BankVoltage, 2);
  out += ',';
  if (battery && snap.Battery.CellVoltage > 0) Fixed(out, snap.Battery.CellVoltage, 2);
  out += ',';
  if (!snap.Battery.ChargeUnknown) Whole(out, snap.Battery.ChargePercent);
  out += ',';
  if (s.Reported(megatec::FieldTemperature)) Fixed(out, s.Temperature, 1);
  out += '\n';
  return out;
}

std::optional<Sample> ParseSample(std::span<const std::string_view> cells) {
  if (cells.size() != kCells) return std::nullopt;
  auto t = base::ParseRFC3339(cells[0]);
  if (!t) return std::nullopt;
  return MakeSample(*t, cells, Number);
}

namespace {

template <class Out>
void ReadInto(std::string_view data, Out& out) {
  // The rows are written once from end to end into fresh memory.
  WillFill(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(Sample));
  size_t pos = 0;
  // The first quote at or after pos: the store writes none, so one search
  // mostly covers the whole day.
  size_t quote = data.find('"');
  LastDate last;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t next = nl == std::string_view::npos ? data.size() : nl + 1;
    std::string_view line = Unended(data.substr(pos, next - pos - (nl == std::string_view::npos ? 0 : 1)));
    // A quote may open a cell that runs over lines: from here on the CSV
    // reader takes the rest, as it would have from the start.
    if (quote < pos + line.size()) {
      ReadGeneral(data.substr(pos), out);
      break;
    }
    if (!line.empty()) {
      FastSample(line, out, last);
    }
    pos = next;
  }
}

// The rows of a day file that comes in pieces, as ReadInto reads the whole:
// whole lines go the quick way until one holds a quote, and from there
// whole records through the CSV reader; what may go on waits for the next
// piece.
class Pieces {
 public:
  explicit Pieces(SampleRows& out) : out_(out) {}

  // False once the reading stopped.
  bool Take(std::string_view piece, bool final) {
    if (stopped_) return false;
    std::string_view data = piece;
    if (!pending_.empty()) {
      pending_.append(piece);
      data = pending_;
    }
    const size_t used = Parse(data, final);
    if (data.data() == pending_.data()) {
      pending_.erase(0, used);
    } else {
      pending_.assign(data.substr(used));
    }
    // No record is that long: the rest of the file is not read.
    if (pending_.size() > kMaxRecordBytes) stopped_ = true;
    if (stopped_) pending_.clear();
    return !stopped_;
  }

 private:
  // Reads the records of data that are whole; the bytes they take.
  size_t Parse(std::string_view data, bool final) {
    size_t pos = 0;
    if (!general_) {
      const size_t last = data.rfind('\n');
      const size_t end = final ? data.size() : (last == std::string_view::npos ? 0 : last + 1);
      const size_t quote = data.find('"');
      while (pos < end) {
        size_t nl = data.find('\n', pos);
        size_t next = nl == std::string_view::npos ? data.size() : nl + 1;
        std::string_view line = Unended(data.substr(pos, next - pos - (nl == std::string_view::npos ? 0 : 1)));
        if (quote < pos + line.size()) {
          general_ = true;
          break;
        }
        if (!line.empty()) FastSample(line, out_, last_);
        pos = next;
      }
      if (!general_) return pos;
    }
    CsvReader reader(data.substr(pos), !final);
    std::vector<std::string_view> cells;
    for (;;) {
      const size_t at = reader.Pos();
      switch (reader.Next(cells)) {
        case CsvReader::Step::kRecord:
          if (auto s = ParseSample(cells)) out_.push_back(std::move(*s));
          break;
        case CsvReader::Step::kShort:
          return pos + at;
        case CsvReader::Step::kEnd:
          return data.size();
        case CsvReader::Step::kMalformed:
          stopped_ = true;
          return data.size();
      }
    }
  }

  SampleRows& out_;
  std::string pending_;   // what came but may go on
  bool general_ = false;  // a quote was seen: the CSV reader takes the rest
  bool stopped_ = false;
  LastDate last_;
};

}  // namespace

void ReadHistoryPieces(const std::function<size_t(char* buf, size_t n)>& read, size_t piece, SampleRows& out) {
  Pieces pieces(out);
  std::string buf(piece, '\0');
  for (;;) {
    const size_t got = read(buf.data(), buf.size());
    if (got == 0) break;
    if (!pieces.Take(std::string_view(buf.data(), got), false)) return;
  }
  pieces.Take({}, true);
}

std::vector<Sample> ReadHistory(std::string_view data, size_t reserve) {
  std::vector<Sample> out;
  out.reserve(reserve);
  ReadInto(data, out);
  return out;
}

void ReadHistoryInto(std::string_view data, SampleRows& out) { ReadInto(data, out); }

std::vector<Sample> ReadHistoryGeneral(std::string_view data) {
  std::vector<Sample> out;
  ReadGeneral(data, out);
  return out;
}

bool WholeRow(std::string_view line) {
  if (line.find('"') != std::string_view::npos) return false;
  std::vector<std::string_view> cells;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    cells.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!ParseSample(cells)) return false;
  return cells.back().empty() || OneDecimal(cells.back());
}

std::string_view EndCutRow(std::string_view line) {
  // Ten more commas give any cut-off row more than ten cells.
  return WholeRow(line) ? "\n" : ",,,,,,,,,,\n";
}

}  // namespace orvane::store
