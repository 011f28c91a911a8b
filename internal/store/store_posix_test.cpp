#include "internal/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/store/history.h"

namespace orvane::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

base::Time T(const char* text) {
  auto t = base::ParseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : base::Time();
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// A snapshot on mains with every figure reported.
ups::Snapshot Snap(const base::Time& t, double input = 230, ups::State state = ups::State::Online) {
  ups::Snapshot s;
  s.Time = t;
  s.State = state;
  s.Status.InputVoltage = input;
  s.Status.OutputVoltage = 230;
  s.Status.LoadPercent = 25;
  s.Status.Frequency = 50;
  s.Status.BatteryVoltage = 27;
  s.Status.Temperature = 31;
  s.Battery.BankVoltage = 27;
  s.Battery.CellVoltage = 2.25;
  s.Battery.Cells = 12;
  s.Battery.ChargePercent = 100;
  return s;
}

template <class List>
std::vector<double> Inputs(const List& rows) {
  std::vector<double> out;
  for (const Sample& s : rows) out.push_back(s.InputV);
  return out;
}

// The input volts EachSample hands over for [from, to).
std::vector<double> EachInputs(Store& store, const base::Time& from, const base::Time& to) {
  std::vector<double> out;
  store.EachSample(from, to, [&](const Sample& s) {
    out.push_back(s.InputV);
    return true;
  });
  return out;
}

// A window over the stored rows and the input volts it holds.
struct WindowCase {
  const char* name;
  const char* from;
  const char* to;
  std::vector<double> want;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("store-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    store_ = OpenStore();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Store> OpenStore() {
    auto s = Store::Open((dir_ / "data").string(),
                         Options{&clock_, zone_.get(), [this](const std::string& line) { logged_.push_back(line); }});
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  fs::path Day(const char* name) { return dir_ / "data" / "history" / (std::string(name) + ".csv"); }
  fs::path File(const char* name) { return dir_ / "data" / name; }

  fs::path dir_;
  std::unique_ptr<base::Zone> zone_ = base::FixedZone(7 * 3600);
  base::FakeClock clock_{T("2026-06-30T09:00:00+07:00")};
  std::vector<std::string> logged_;
  std::unique_ptr<Store> store_;
};

// ---- history rows ----

TEST(HistoryRow, Cells) {
  auto plus7 = [](const char* t) { return T(t); };
  struct Case {
    const char* name;
    ups::Snapshot snap;
    const char* want;
  } cases[] = {
      {"all reported", Snap(plus7("2026-03-07T10:00:00+07:00")),
       "2026-03-07T10:00:00+07:00,online,230.0,230.0,25,50.0,27.00,2.25,100,31.0\n"},
      {"UTC writes Z, fraction dropped", Snap(plus7("2026-03-07T03:00:00.75Z")),
       "2026-03-07T03:00:00Z,online,230.0,230.0,25,50.0,27.00,2.25,100,31.0\n"},
      {"rounded to the decimals", Snap(plus7("2026-03-07T10:00:00+07:00"), 229.96),
       "2026-03-07T10:00:00+07:00,online,230.0,230.0,25,50.0,27.00,2.25,100,31.0\n"},
      {"on battery", Snap(plus7("2026-03-07T10:00:00+07:00"), 0, ups::State::OnBattery),
       "2026-03-07T10:00:00+07:00,on_battery,0.0,230.0,25,50.0,27.00,2.25,100,31.0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(HistoryRow(c.snap), c.want) << c.name;

  // Unreported input and load, unknown charge.
  ups::Snapshot s = Snap(T("2026-03-07T10:00:00+07:00"));
  s.Status.Unreported = megatec::FieldInputVoltage | megatec::FieldLoadPercent;
  s.Status.InputVoltage = 0;
  s.Status.LoadPercent = 0;
  s.Battery.ChargeUnknown = true;
  s.Battery.ChargePercent = 0;
  EXPECT_EQ(HistoryRow(s), "2026-03-07T10:00:00+07:00,online,,230.0,,50.0,27.00,2.25,,31.0\n");

  // A bank voltage of 0 leaves the cell empty even when the battery is reported.
  s = Snap(T("2026-03-07T10:00:00+07:00"));
  s.Battery.BankVoltage = 0;
  EXPECT_EQ(HistoryRow(s), "2026-03-07T10:00:00+07:00,online,230.0,230.0,25,50.0,,2.25,100,31.0\n");

  // Battery voltage unreported: both battery cells empty whatever the figures say.
  s = Snap(T("2026-03-07T10:00:00+07:00"));
  s.Status.Unreported =
      megatec::FieldBatteryVoltage | megatec::FieldTemperature | megatec::FieldOutputVoltage | megatec::FieldFrequency;
  EXPECT_EQ(HistoryRow(s), "2026-03-07T10:00:00+07:00,online,230.0,,25,,,,100,\n");

  s = Snap(T("2026-03-07T10:00:00+07:00"));
  s.Status.Temperature = -4.25;
  s.Battery.CellVoltage = 2.255;  // binary value just below the half
  EXPECT_EQ(HistoryRow(s), "2026-03-07T10:00:00+07:00,online,230.0,230.0,25,50.0,27.00,2.25,100,-4.2\n");

  // A figure as large as a UPS may report is written whole, not dropped.
  s = Snap(T("2026-03-07T10:00:00+07:00"));
  s.Status.InputVoltage = 0x1p250;
  s.Status.LoadPercent = -5;
  const std::string row = HistoryRow(s);
  EXPECT_TRUE(row.starts_with("2026-03-07T10:00:00+07:00,online,"
                              "1809251394333065553493296640760748560207343510400633813116524750123642650624.0,"
                              "230.0,-5,"))
      << row;
}

TEST(ReadHistory, Records) {
  const std::string row = "2026-03-07T10:00:00+07:00,online,230.0,229.0,25,50.0,27.00,2.25,100,31.0";
  struct Case {
    const char* name;
    std::string data;
    std::vector<double> inputs;
  } cases[] = {
      {"header and row", std::string(kHistoryHeader) + row + "\n", {230}},
      {"last row without line feed", row, {230}},
      {"carriage returns", row + "\r\n" + row + "\r", {230, 230}},
      {"empty lines", "\n\n" + row + "\n\n", {230}},
      {"nine cells skipped", "2026-03-07T10:00:00+07:00,online,1,2,3,4,5,6,7\n" + row + "\n", {230}},
      {"eleven cells skipped", row + ",1\n" + row + "\n", {230}},
      {"time not RFC 3339", "2026-03-07 10:00:00,online,1,2,3,4,5,6,7,8\n" + row + "\n", {230}},
      {"stray quote ends the file",
       row + "\n" + "2026-03-07T10:00:01+07:00,on\"line,1,2,3,4,5,6,7,8\n" + row + "\n",
       {230}},
      {"unclosed quote ends the file", row + "\n\"2026", {230}},
      {"quote not followed by a comma", row + "\n\"a\"b,1\n" + row + "\n", {230}},
      {"quoted cells are cells",
       "\"2026-03-07T10:00:00+07:00\",\"on\"\"line\",\"1\n2\",,,,,,,\n" + row + "\n",
       {0, 230}},
      {"empty data", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Inputs(ReadHistory(c.data)), c.inputs) << c.name;
}

TEST(ReadHistory, Values) {
  auto rows = ReadHistory("2026-03-07T10:00:00+07:00,x,,abc,+5,-1.5e1,nan,1e999,7,\n");
  ASSERT_EQ(rows.size(), 1u);
  const Sample& s = rows[0];
  EXPECT_EQ(s.Time, T("2026-03-07T03:00:00Z"));
  EXPECT_EQ(s.Time.Offset(), 7 * 3600);
  EXPECT_EQ(s.State, ups::State::None);  // a state it does not know: the row is kept
  EXPECT_TRUE(std::isnan(s.InputV));
  EXPECT_EQ(s.OutputV, 0);  // no number
  EXPECT_EQ(s.LoadPct, 5);
  EXPECT_EQ(s.FreqHz, -15);
  EXPECT_TRUE(std::isnan(s.BatteryV));
  EXPECT_EQ(s.CellV, 0);  // out of range
  EXPECT_EQ(s.ChargePct, 7);
  EXPECT_TRUE(std::isnan(s.TempC));
}

// Every member of a sample as text: NaN, the zero's sign and the time's
// offset all show.
std::string Dump(const std::vector<Sample>& rows) {
  std::string out;
  for (const Sample& s : rows) {
    out += base::Format("%d.%09d%+d|%s", s.Time.Unix(), static_cast<int64_t>(s.Time.Nanosecond()),
                        static_cast<int64_t>(s.Time.Offset()), ups::StateText(s.State));
    for (double v : {s.InputV, s.OutputV, s.LoadPct, s.FreqHz, s.BatteryV, s.CellV, s.ChargePct, s.TempC}) {
      out += base::Format("|%.17g%s", v, std::signbit(v) ? "-" : "");
    }
    out += "\n";
  }
  return out;
}

// The quick path for the store's own rows reads every line as the general
// CSV reader and time parser do, the lines it leaves to them included.
TEST(ReadHistory, QuickPathMatchesGeneralReader) {
  const std::string row = "2026-03-07T10:00:00+07:00,online,230.0,229.0,25,50.0,27.00,2.25,100,31.0";
  const std::string lines[] = {
      row,
      "2026-03-07T03:00:00Z,online,230.0,229.0,25,50.0,27.00,2.25,100,31.0",
      "2026-03-07T10:00:00-03:30,battery,-0.0,-4.25,0,0.1,0.3,2.255,007,-31.0",
      "2026-03-07T10:00:00+07:00,,,,,,,,,",                      // empty cells
      "2026-03-07T10:00:00.5+07:00,online,1,2,3,4,5,6,7,8",       // a fraction
      "2026-03-07t10:00:00z,online,1,2,3,4,5,6,7,8",              // lower-case letters
      "2026-03-07T10:00:00+0700,online,1,2,3,4,5,6,7,8",          // offset without colon
      "2026-02-29T10:00:00Z,online,1,2,3,4,5,6,7,8",              // no such day
      "2024-02-29T23:59:59Z,online,1,2,3,4,5,6,7,8",              // leap day
      "2026-04-31T10:00:00Z,online,1,2,3,4,5,6,7,8",              // no such day
      "2026-03-07T24:00:00Z,online,1,2,3,4,5,6,7,8",              // no such hour
      "2026-03-07T10:00:60Z,online,1,2,3,4,5,6,7,8",              // no such second
      "2026-03-07T10:00:00+24:00,online,1,2,3,4,5,6,7,8",         // no such offset
      "0000-01-01T00:00:00Z,online,1,2,3,4,5,6,7,8",
      "9999-12-31T23:59:59+23:59,online,1,2,3,4,5,6,7,8",
      "2026-03-07T10:00:00+07:00,online,+5,5.,.5,1e2,nan,inf,1.2.3,--1",  // no plain decimals
      "2026-03-07T10:00:00+07:00,online,1234567890.12345,12345678901234567,0.1234567890123456,9007199254740993,"
      "-0,1,2,3",  // long figures
      "2026-03-07T10:00:00+07:00,online,1,2,3,4,5,6,7",        // nine cells
      "2026-03-07T10:00:00+07:00,online,1,2,3,4,5,6,7,8,9",    // eleven cells
      "2026-03-07 10:00:00,online,1,2,3,4,5,6,7,8",            // not RFC 3339
      std::string(kHistoryHeader.substr(0, kHistoryHeader.size() - 1)),
      "2026-03-07T10:00:00+07:00,on\rline,1,2,3,4,5,6,7,8\r",  // a carriage return inside
      std::string("2026-03-07T10:00:00+07:00,on") + '\0' + "line,1,2,3,4,5,6,7,8",
      "",
      "\r",
  };
  std::vector<std::string> files;
  for (const auto& line : lines) {
    files.push_back(line + "\n" + row + "\n");
    files.push_back(line + "\r\n" + row + "\r\n");
    files.push_back(row + "\n" + line);  // the last line without its line feed
  }
  // Quotes hand the rest of the file to the CSV reader, which may take a
  // quoted cell over lines or stop at a stray quote.
  files.push_back(row + "\n\"2026-03-07T10:00:00+07:00\",\"on\"\"line\",\"1\n2\",,,,,,,\n" + row + "\n");
  files.push_back(row + "\n" + "2026-03-07T10:00:01+07:00,on\"line,1,2,3,4,5,6,7,8\n" + row + "\n");
  files.push_back(row + "\n\"a\"b,1\n" + row + "\n");
  files.push_back(row + "\n\"2026");
  files.push_back(std::string(kHistoryHeader) + row + "\n\n\n" + row);
  for (const auto& data : files) {
    auto quick = ReadHistory(data);
    EXPECT_EQ(Dump(quick), Dump(ReadHistoryGeneral(data))) << data;
  }
  // The table does reach the quick path and the values it takes apart.
  auto rows = ReadHistory(lines[2] + "\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Time, T("2026-03-07T13:30:00Z"));
  EXPECT_EQ(rows[0].Time.Offset(), -(3 * 3600 + 30 * 60));
  EXPECT_TRUE(std::signbit(rows[0].InputV));
  EXPECT_EQ(rows[0].OutputV, -4.25);
  EXPECT_EQ(rows[0].CellV, 2.255);
  EXPECT_EQ(rows[0].ChargePct, 7);
}

// The quick path finds commas a word of eight bytes at a time: a comma in
// any position of a word, first or last in the line, or one cell too many
// or too few just past a word's end, reads as the general reader reads it.
TEST(ReadHistory, QuickPathCutsAtCommasInEveryPosition) {
  std::string data;
  size_t whole = 0;
  for (size_t pad = 0; pad < 17; ++pad) {
    const std::string state(pad, 's');
    const std::string time = "2026-03-07T10:00:" + base::Format("%02d", static_cast<int64_t>(pad)) + "Z";
    const std::string cells[] = {
        time + "," + state + ",-1,2,-3,4,5,-6,7,-8",  // ten cells
        time + "," + state + ",1,2,3,4,5,6,7,",       // the last one empty
        time + "," + state + ",,,,,,,,",              // eight empty ones
        time + "," + state + ",1,2,3,4,5,6,7",        // nine
        time + "," + state + ",1,2,3,4,5,6,7,8,",     // eleven, the last empty
        time + "," + state + ",1,2,3,4,5,6,7,8,9,0",  // twelve
    };
    for (const auto& line : cells) data += line + "\n";
    whole += 3;
  }
  const auto quick = ReadHistory(data);
  EXPECT_EQ(quick.size(), whole);
  EXPECT_EQ(Dump(quick), Dump(ReadHistoryGeneral(data)));
  // A quote many rows in still hands the rest over, in a line of any length.
  for (size_t pad = 0; pad < 9; ++pad) {
    const std::string tail = data + "2026-03-07T10:00:00Z," + std::string(pad, 's') + "\"q\"" + ",1,2,3,4,5,6,7,8\n" +
                             "2026-03-07T10:00:01Z,x,1,2,3,4,5,6,7,8";
    EXPECT_EQ(Dump(ReadHistory(tail)), Dump(ReadHistoryGeneral(tail))) << pad;
  }
}

TEST(WholeRow, CutOffRows) {
  const std::string row = "2026-03-07T10:00:00+07:00,online,230.0,229.0,25,50.0,27.00,2.25,100,31.0";
  EXPECT_TRUE(WholeRow(row));
  EXPECT_TRUE(WholeRow("2026-03-07T10:00:00+07:00,online,230.0,229.0,25,50.0,27.00,2.25,100,"));
  EXPECT_TRUE(WholeRow("2026-03-07T10:00:00+07:00,online,,,,,,,,-3.0"));
  // Every shorter prefix of a row is refused, but for the one cut right after
  // its ninth comma: its cells are whole, the temperature reads as missing.
  const size_t ninth = row.rfind(',') + 1;
  for (size_t n = 0; n < row.size(); ++n) EXPECT_EQ(WholeRow(row.substr(0, n)), n == ninth) << row.substr(0, n);
  EXPECT_FALSE(WholeRow(std::string("\0\0\0", 3)));
}

// ---- the store's history ----

TEST_F(StoreTest, HeaderOnceThenRows) {
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-07T10:00:00+07:00"), 230)));
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-07T10:00:30+07:00"), 231)));
  EXPECT_EQ(Read(Day("2026-03-07")), std::string(kHistoryHeader) +
                                         "2026-03-07T10:00:00+07:00,online,230.0,230.0,25,50.0,27.00,2.25,100,31.0\n"
                                         "2026-03-07T10:00:30+07:00,online,231.0,230.0,25,50.0,27.00,2.25,100,31.0\n");
  // An existing but empty file (a crash right after it was made) also gets the header.
  Write(Day("2026-03-08"), "");
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-08T10:00:00+07:00"))));
  EXPECT_TRUE(Read(Day("2026-03-08")).starts_with(kHistoryHeader));
}

TEST_F(StoreTest, RoundTrip) {
  ups::Snapshot s = Snap(T("2026-03-07T10:00:00+07:00"));
  s.Status.Unreported = megatec::FieldInputVoltage | megatec::FieldLoadPercent;
  s.Battery.ChargeUnknown = true;
  ASSERT_FALSE(store_->AppendSample(s));
  auto rows = store_->Samples(T("2026-03-07T00:00:00+07:00"), T("2026-03-08T00:00:00+07:00"));
  ASSERT_EQ(rows.size(), 1u);
  const Sample& got = rows[0];
  EXPECT_EQ(got.Time, s.Time);
  EXPECT_EQ(got.State, ups::State::Online);
  EXPECT_TRUE(std::isnan(got.InputV));
  EXPECT_TRUE(std::isnan(got.LoadPct));
  EXPECT_TRUE(std::isnan(got.ChargePct));
  EXPECT_EQ(got.OutputV, 230);
  EXPECT_EQ(got.FreqHz, 50);
  EXPECT_EQ(got.BatteryV, 27);
  EXPECT_EQ(got.CellV, 2.25);
  EXPECT_EQ(got.TempC, 31);
  base::JsonWriter w;
  got.WriteJson(w);
  EXPECT_EQ(w.Text(),
            R"({"time":"2026-03-07T10:00:00+07:00","state":"online","inputV":null,"outputV":230,"loadPct":null,)"
            R"("freqHz":50,"batteryV":27,"cellV":2.25,"chargePct":null,"tempC":31})");
}

TEST_F(StoreTest, LocalDayOfEachRow) {
  // The day comes from the store's zone (+07:00), not from the time's own offset.
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-07T23:59:59+07:00"), 1)));
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-08T00:00:00+07:00"), 2)));
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-08T16:59:59Z"), 3)));  // 23:59:59 local
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-08T17:00:00Z"), 4)));  // 00:00:00 local
  EXPECT_EQ(Inputs(ReadHistory(Read(Day("2026-03-07")))), (std::vector<double>{1}));
  EXPECT_EQ(Inputs(ReadHistory(Read(Day("2026-03-08")))), (std::vector<double>{2, 3}));
  EXPECT_EQ(Inputs(ReadHistory(Read(Day("2026-03-09")))), (std::vector<double>{4}));
  // The time cell keeps the time's own offset.
  EXPECT_NE(Read(Day("2026-03-08")).find("2026-03-08T16:59:59Z,"), std::string::npos);
}

TEST_F(StoreTest, SamplesWindow) {
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-07T23:59:00+07:00").Add(std::chrono::seconds(30 * i)), i)));
  }
  const WindowCase cases[] = {
      {"from equal to to", "2026-03-07T23:59:30+07:00", "2026-03-07T23:59:30+07:00", {}},
      {"from included, to excluded", "2026-03-07T23:59:30+07:00", "2026-03-08T00:00:30+07:00", {1, 2}},
      {"across midnight", "2026-03-07T00:00:00+07:00", "2026-03-09T00:00:00+07:00", {0, 1, 2, 3}},
      {"to before from", "2026-03-09T00:00:00+07:00", "2026-03-07T00:00:00+07:00", {}},
      {"bounds in another offset", "2026-03-07T16:59:30Z", "2026-03-07T17:00:00Z", {1}},
  };
  for (const auto& c : cases) {
    auto rows = store_->Samples(T(c.from), T(c.to));
    EXPECT_EQ(Inputs(rows), c.want) << c.name;
    EXPECT_EQ(EachInputs(*store_, T(c.from), T(c.to)), c.want) << c.name;
  }
}

// A clock stepped back leaves a day's rows out of time order: the window
// picks rows one by one then, down to the nanosecond, and in file order,
// read from the file and again from the cache.
TEST_F(StoreTest, SamplesWindowOverRowsOutOfOrder) {
  Write(Day("2026-03-07"), std::string(kHistoryHeader) + "2026-03-07T10:00:00+07:00,online,1,,,,,,,\n" +
                               "2026-03-07T09:00:00+07:00,online,2,,,,,,,\n" +
                               "2026-03-07T10:00:00.5+07:00,online,3,,,,,,,\n" +
                               "2026-03-07T11:00:00+07:00,online,4,,,,,,,\n" +
                               "2026-03-07T10:30:00+07:00,online,5,,,,,,,\n");
  Write(Day("2026-03-08"), std::string(kHistoryHeader) + "2026-03-08T01:00:00+07:00,online,6,,,,,,,\n");
  const WindowCase cases[] = {
      {"both days whole", "2026-03-07T00:00:00+07:00", "2026-03-09T00:00:00+07:00", {1, 2, 3, 4, 5, 6}},
      {"from a fraction of a second", "2026-03-07T10:00:00.5+07:00", "2026-03-07T11:00:00+07:00", {3, 5}},
      {"to a fraction of a second", "2026-03-07T09:00:00+07:00", "2026-03-07T10:00:00.5+07:00", {1, 2}},
      {"first and last rows inside, two between them not", "2026-03-07T10:00:00+07:00", "2026-03-07T10:45:00+07:00",
       {1, 3, 5}},
      {"one nanosecond", "2026-03-07T10:00:00.5+07:00", "2026-03-07T10:00:00.500000001+07:00", {3}},
      {"the second day whole, the first in part", "2026-03-07T10:15:00+07:00", "2026-03-09T00:00:00+07:00",
       {4, 5, 6}},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      auto rows = store_->Samples(T(c.from), T(c.to));
      EXPECT_EQ(Inputs(rows), c.want) << c.name << " pass " << pass;
      EXPECT_EQ(EachInputs(*store_, T(c.from), T(c.to)), c.want) << c.name << " pass " << pass;
    }
    EXPECT_EQ(store_->CachedDays(), 2u);
  }
}

TEST_F(StoreTest, CutOffLastRowIsEndedFirst) {
  const std::string row = "2026-03-07T10:00:00+07:00,online,220.0,230.0,25,50.0,27.00,2.25,100,31.0";
  struct Case {
    const char* name;
    std::string before;
    std::vector<double> want;  // inputs read back after one more append of 230 V
  } cases[] = {
      {"whole row without its line feed", std::string(kHistoryHeader) + row, {220, 230}},
      {"cut inside the temperature", std::string(kHistoryHeader) + row.substr(0, row.size() - 3), {230}},
      {"cut after the temperature's point", std::string(kHistoryHeader) + row.substr(0, row.size() - 1), {230}},
      {"cut after the ninth comma", std::string(kHistoryHeader) + row.substr(0, row.size() - 4), {220, 230}},
      {"cut inside the charge", std::string(kHistoryHeader) + row.substr(0, row.size() - 6), {230}},
      {"cut in the middle", std::string(kHistoryHeader) + row.substr(0, 40), {230}},
      {"cut in the header", std::string(kHistoryHeader.substr(0, 20)), {230}},
      {"zero bytes after a row", std::string(kHistoryHeader) + row + "\n" + std::string(16, '\0'), {220, 230}},
      {"a very long broken line", std::string(kHistoryHeader) + std::string(5000, 'x') + row, {230}},
  };
  const char* day = "2026-03-07";
  for (const auto& c : cases) {
    Write(Day(day), c.before);
    ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-07T11:00:00+07:00"), 230))) << c.name;
    EXPECT_EQ(Inputs(ReadHistory(Read(Day(day)))), c.want) << c.name;
    // Appending again adds exactly one row.
    ASSERT_FALSE(store_->AppendSample(Snap(T("2026-03-07T11:00:30+07:00"), 240))) << c.name;
    std::vector<double> more = c.want;
    more.push_back(240);
    EXPECT_EQ(Inputs(ReadHistory(Read(Day(day)))), more) << c.name;
    EXPECT_FALSE(Read(Day(day)).starts_with(kHistoryHeader) && c.before.empty()) << c.name;
  }
}

TEST_F(StoreTest, AppendFailureIsReported) {
  fs::remove_all(dir_ / "data" / "history");
  Write(dir_ / "data" / "history", "x");  // a file where the history folder belongs
  base::Error err = store_->AppendSample(Snap(T("2026-03-07T10:00:00+07:00")));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("store: open "));
}

TEST_F(StoreTest, OpenFailure) {
  Write(dir_ / "plain", "x");
  auto s = Store::Open((dir_ / "plain" / "data").string());
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), ::testing::StartsWith("store: "));
}

// Calendar days walked at local noon: 23- and 25-hour days each read once.
TEST_F(StoreTest, SummerTimeDays) {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  const base::Zone& ny = base::Local();
  base::FakeClock clock(ny.Date(2026, 12, 1, 12, 0, 0));
  auto opened = Store::Open((dir_ / "ny").string(), Options{&clock, &ny});
  ASSERT_TRUE(opened);
  Store& s = **opened;
  struct Case {
    int month, first_day;  // three days from this one, the middle one has 23 or 25 hours
  } cases[] = {{3, 7}, {10, 31}};
  for (const auto& c : cases) {
    std::vector<double> want;
    for (int d = 0; d < 3; ++d) {
      for (int h : {0, 12, 23}) {
        double v = 100 + d * 10 + h;
        ASSERT_FALSE(s.AppendSample(Snap(ny.Date(2026, c.month, c.first_day + d, h, 30, 0), v)));
        want.push_back(v);
      }
    }
    for (int from_day : {0, 1}) {
      base::Time from = ny.Date(2026, c.month, c.first_day + from_day, 0, 0, 0);
      base::Time to = ny.Date(2026, c.month, c.first_day + 3, 0, 0, 0);
      auto rows = s.Samples(from, to);
      std::vector<double> expect(want.begin() + from_day * 3, want.end());
      EXPECT_EQ(Inputs(rows), expect) << c.month << "/" << c.first_day + from_day;
    }
  }
  ::unsetenv("TZ");
  ::tzset();
}

// ---- the day cache ----

// Rewrites the first bytes of a file in place, keeping its size and
// modification time, so only a cached copy can still show the old content.
void ChangeUnseen(const fs::path& p, std::string_view bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

void Touch(const fs::path& p) {
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 10;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A day file of n rows whose input volts are all v (a three-digit number).
std::string DayRows(const char* day, int n, int v) {
  std::string out(kHistoryHeader);
  for (int i = 0; i < n; ++i) {
    out += base::Format("%sT%02d:%02d:%02d+07:00,online,%d.0,230.0,25,50.0,27.00,2.25,100,31.0\n", day, i / 3600 % 24,
                        i / 60 % 60, i % 60, v);
  }
  return out;
}

std::string Row(const char* day, int v) {
  return base::Format("%sT10:00:00+07:00,online,%d.0,230.0,25,50.0,27.00,2.25,100,31.0\n", day, v);
}

class CacheTest : public StoreTest {
 protected:
  std::vector<double> DayInputs(const char* day) {
    base::Time from = T((std::string(day) + "T00:00:00+07:00").c_str());
    auto rows = store_->Samples(from, from.Add(std::chrono::hours(24)));
    return Inputs(rows);
  }
};

TEST_F(CacheTest, PastDayParsedOnceUntilItChanges) {
  Write(Day("2026-06-01"), std::string(kHistoryHeader) + Row("2026-06-01", 100));
  EXPECT_EQ(DayInputs("2026-06-01"), (std::vector<double>{100}));
  EXPECT_EQ(store_->CachedDays(), 1u);
  EXPECT_EQ(store_->CachedRows(), 1u);

  // Header bytes changed behind the store's back: the cached rows are served.
  ChangeUnseen(Day("2026-06-01"), std::string(kHistoryHeader.size() - 1, ' ') + "\n" + Row("2026-06-01", 111));
  EXPECT_EQ(DayInputs("2026-06-01"), (std::vector<double>{100}));

  // A touch makes the next read parse the file again.
  Touch(Day("2026-06-01"));
  EXPECT_EQ(DayInputs("2026-06-01"), (std::vector<double>{111}));

  // So does an append.
  ASSERT_FALSE(store_->AppendSample(Snap(T("2026-06-01T11:00:00+07:00"), 120)));
  EXPECT_EQ(DayInputs("2026-06-01"), (std::vector<double>{111, 120}));
  EXPECT_EQ(store_->CachedRows(), 2u);

  // A file that disappears drops its entry.
  fs::remove(Day("2026-06-01"));
  EXPECT_EQ(DayInputs("2026-06-01"), (std::vector<double>{}));
  EXPECT_EQ(store_->CachedDays(), 0u);
  EXPECT_EQ(store_->CachedRows(), 0u);
}

// A day file is read up to the size it had when opened: one far longer
// than a single read call, one cut short in between (the rows before the
// cut, the cut row none), one empty.
TEST_F(CacheTest, DayReadAsItWasWhenOpened) {
  const std::string big = DayRows("2026-06-01", 5000, 100);
  ASSERT_GT(big.size(), 256u * 1024);
  Write(Day("2026-06-01"), big);
  std::function<void()> between;
  Options opts{&clock_, zone_.get()};
  opts.DayRead = [&](std::string_view) {
    if (between) std::exchange(between, nullptr)();
  };
  auto opened = Store::Open((dir_ / "data").string(), opts);
  ASSERT_TRUE(opened);
  Store& store = **opened;
  const base::Time from = T("2026-06-01T00:00:00+07:00"), to = from.Add(std::chrono::hours(24));
  auto rows = store.Samples(from, to);
  EXPECT_EQ(Inputs(rows), std::vector<double>(5000, 100));

  Touch(Day("2026-06-01"));
  const size_t row = big.find('\n', kHistoryHeader.size()) + 1 - kHistoryHeader.size();
  between = [&] { fs::resize_file(Day("2026-06-01"), kHistoryHeader.size() + 10 * row + row / 2); };
  rows = store.Samples(from, to);
  EXPECT_EQ(Inputs(rows), std::vector<double>(10, 100));
  rows = store.Samples(from, to);  // the cut file as it is now
  EXPECT_EQ(Inputs(rows), std::vector<double>(10, 100));

  Write(Day("2026-06-02"), "");
  rows = store.Samples(T("2026-06-02T00:00:00+07:00"), T("2026-06-03T00:00:00+07:00"));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(store.CachedDays(), 2u);
  EXPECT_EQ(store.CachedRows(), 10u);
}

// A list shares the days the range holds whole with the cache and copies
// the rows of the days it cuts; it reads the same by index, in order and
// through EachSample, and stays as it was when its days change, leave the
// cache or the store is gone.
TEST_F(CacheTest, ListsShareWholeDaysAndOutliveThem) {
  auto day = [](const char* name, int base) {
    std::string out(kHistoryHeader);
    for (int h = 0; h < 24; ++h)
      out += base::Format("%sT%02d:00:00+07:00,online,%d.0,230.0,25,50.0,27.00,2.25,100,31.0\n", name, h, base + h);
    return out;
  };
  Write(Day("2026-06-01"), day("2026-06-01", 100));
  Write(Day("2026-06-02"), day("2026-06-02", 200));
  Write(Day("2026-06-03"), day("2026-06-03", 300));
  std::vector<double> want;
  for (int h = 12; h < 24; ++h) want.push_back(100 + h);
  for (int h = 0; h < 24; ++h) want.push_back(200 + h);
  for (int h = 0; h < 6; ++h) want.push_back(300 + h);
  const base::Time from = T("2026-06-01T12:00:00+07:00"), to = T("2026-06-03T06:00:00+07:00");

  auto rows = store_->Samples(from, to);
  ASSERT_EQ(rows.size(), want.size());
  EXPECT_EQ(Inputs(rows), want);
  std::vector<double> indexed;
  for (size_t i = 0; i < rows.size(); ++i) indexed.push_back(rows[i].InputV);
  EXPECT_EQ(indexed, want);
  EXPECT_EQ(EachInputs(*store_, from, to), want);
  EXPECT_EQ(std::distance(rows.begin(), rows.end()), static_cast<std::ptrdiff_t>(want.size()));

  // The middle day changes: a new list sees it, the old one does not.
  Write(Day("2026-06-02"), day("2026-06-02", 400));
  Touch(Day("2026-06-02"));
  auto fresh = store_->Samples(from, to);
  EXPECT_EQ(fresh[12].InputV, 400);
  EXPECT_EQ(Inputs(rows), want);

  store_.reset();
  fresh = {};
  EXPECT_EQ(Inputs(rows), want);
  EXPECT_EQ(rows.size() > 0 ? rows[rows.size() - 1].InputV : 0, 305);
}

TEST_F(CacheTest, TodayIsReadAfreshAndNeverKept) {
  Write(Day("2026-06-30"), std::string(kHistoryHeader) + Row("2026-06-30", 100));
  EXPECT_EQ(DayInputs("2026-06-30"), (std::vector<double>{100}));
  EXPECT_EQ(store_->CachedDays(), 0u);
  ChangeUnseen(Day("2026-06-30"), std::string(kHistoryHeader.size() - 1, ' ') + "\n" + Row("2026-06-30", 111));
  EXPECT_EQ(DayInputs("2026-06-30"), (std::vector<double>{111}));
}

TEST_F(CacheTest, LeastRecentlyUsedDayGoesFirst) {
  // Every other day, so that the walk's look at the day after each never
  // finds a file.
  std::vector<std::string> days;
  for (int d = 0; d < 36; ++d) {
    days.push_back(base::FormatDate(base::CivilFromDays(base::DaysFromCivil(2026, 3, 1) + 2 * d)));
    Write(Day(days.back().c_str()), DayRows(days.back().c_str(), 2000, 100));
  }
  // Read days 2..35, then day 1 again (now the most recent), then day 36.
  for (int d = 1; d < 35; ++d) DayInputs(days[d].c_str());
  DayInputs(days[0].c_str());
  EXPECT_EQ(store_->CachedDays(), 35u);
  DayInputs(days[35].c_str());
  EXPECT_EQ(store_->CachedDays(), 35u);
  EXPECT_EQ(store_->CachedRows(), 35u * 2000);

  // Day 2 was the least recently used: it is read anew; day 1 still comes from the cache.
  for (int d : {0, 1})
    ChangeUnseen(Day(days[d].c_str()), std::string(kHistoryHeader.size() - 1, ' ') + "\n" + Row(days[d].c_str(), 199));
  EXPECT_EQ(DayInputs(days[0].c_str()).front(), 100);
  EXPECT_EQ(DayInputs(days[1].c_str()).front(), 199);
}

TEST_F(CacheTest, RowLimit) {
  // Three days of 40000 rows: only two fit under 100800 rows.
  for (const char* d : {"2026-06-01", "2026-06-02", "2026-06-03"}) Write(Day(d), DayRows(d, 40000, 100));
  for (const char* d : {"2026-06-01", "2026-06-02", "2026-06-03"}) EXPECT_EQ(DayInputs(d).size(), 40000u);
  EXPECT_EQ(store_->CachedDays(), 2u);
  EXPECT_EQ(store_->CachedRows(), 80000u);

  // A day above the limit is returned but not kept.
  Write(Day("2026-06-04"), DayRows("2026-06-04", 100801, 100));
  base::Time from = T("2026-06-04T00:00:00+07:00");
  auto rows = store_->Samples(from, from.Add(std::chrono::hours(48)));
  EXPECT_EQ(rows.size(), 100801u);
  EXPECT_EQ(store_->CachedDays(), 2u);
  EXPECT_EQ(store_->CachedRows(), 80000u);
}

// ---- pruning ----

TEST_F(StoreTest, Prune) {
  for (const char* d : {"2026-03-30", "2026-03-31", "2026-04-01", "2026-06-30"}) {
    Write(Day(d), std::string(kHistoryHeader) + Row(d, 100));
  }
  Write(dir_ / "data" / "history" / "notes.txt", "keep");
  Write(dir_ / "data" / "history" / "2026-13-01.csv", "keep");
  // Cache two of the old days first.
  (void)store_->Samples(T("2026-03-30T00:00:00+07:00"), T("2026-04-01T00:00:00+07:00"));
  EXPECT_EQ(store_->CachedDays(), 3u);  // the walk reads one day past the end

  ASSERT_FALSE(store_->Prune(T("2026-06-30T08:00:00+07:00"), 90));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "data" / "history")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("2026-04-01.csv", "2026-06-30.csv", "2026-13-01.csv", "notes.txt"));
  EXPECT_EQ(store_->CachedDays(), 1u);
  EXPECT_EQ(store_->CachedRows(), 1u);

  fs::remove_all(dir_ / "data" / "history");
  base::Error err = store_->Prune(T("2026-06-30T08:00:00+07:00"), 90);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("store: open "));
}

// The clock set forward, however far and for however long, deletes no day
// that the retention keeps by the elapsed time; set back, it deletes
// nothing more; the date moves on with the time that passes.
TEST_F(StoreTest, PruneGoesByElapsedTimeWhateverTheClockDoes) {
  using std::chrono::hours;
  using std::chrono::seconds;
  const hours day(24);
  struct Move {
    base::Duration step;     // of the wall clock, first
    base::Duration elapsed;  // then
    const char* oldest;      // the oldest day left after the prune
  };
  struct Case {
    const char* name;
    std::vector<Move> moves;
  };
  const Case cases[] = {
      {"no step", {{{}, day, "2026-06-01"}, {{}, 2 * day, "2026-06-03"}}},
      {"forward by months for six seconds",
       {{120 * day, seconds(6), "2026-05-31"}, {-120 * day, seconds(6), "2026-05-31"}, {{}, day, "2026-06-01"}}},
      {"forward by two days, kept", {{2 * day, {}, "2026-05-31"}, {{}, day, "2026-06-01"}}},
      {"forward by an hour across midnight", {{hours(15), {}, "2026-05-31"}, {{}, hours(9), "2026-05-31"}}},
      {"back by three days", {{-3 * day, {}, "2026-05-31"}, {{}, day, "2026-05-31"}, {{}, 3 * day, "2026-06-01"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    const base::Time start = T("2026-06-30T09:00:00+07:00");
    clock_.Set(start);
    store_ = OpenStore();
    // A day file for each of the 40 days up to today.
    for (int i = 0; i < 40; ++i) {
      const std::string d = start.Add(-i * day).Format("2006-01-02");
      Write(Day(d.c_str()), std::string(kHistoryHeader) + Row(d.c_str(), 100));
    }
    auto oldest = [&] {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir_ / "data" / "history")) left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      return left.empty() ? std::string() : left.front();
    };
    ASSERT_FALSE(store_->Prune(clock_.Now(), 30));
    EXPECT_EQ(oldest(), "2026-05-31.csv");
    for (const Move& m : c.moves) {
      clock_.StepWall(m.step);
      clock_.Advance(m.elapsed);
      ASSERT_FALSE(store_->Prune(clock_.Now(), 30));
      EXPECT_EQ(oldest(), std::string(m.oldest) + ".csv") << "at " << clock_.Now().RFC3339();
    }
  }
}

// ---- the event log ----

TEST_F(StoreTest, EventLines) {
  ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T10:00:00+07:00"), "ups_connected", ""));
  ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T10:00:01.123456789+07:00"), "alert_started", "overload: 93 <&>"));
  ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T03:00:02.5Z"), "x", "bad \xff byte"));
  EXPECT_EQ(Read(File("events.jsonl")),
            "{\"time\":\"2026-03-07T10:00:00+07:00\",\"kind\":\"ups_connected\"}\n"
            "{\"time\":\"2026-03-07T10:00:01.123456789+07:00\",\"kind\":\"alert_started\",\"detail\":\"overload: 93 "
            "\\u003c\\u0026\\u003e\"}\n"
            "{\"time\":\"2026-03-07T03:00:02.5Z\",\"kind\":\"x\",\"detail\":\"bad \\ufffd byte\"}\n");
  EventList got = store_->Events(0);
  EXPECT_FALSE(got.Err);
  EXPECT_THAT(got.Events,
              ElementsAre(Event{T("2026-03-07T10:00:00+07:00"), "ups_connected", ""},
                          Event{T("2026-03-07T10:00:01.123456789+07:00"), "alert_started", "overload: 93 <&>"},
                          Event{T("2026-03-07T03:00:02.5Z"), "x", "bad \xef\xbf\xbd byte"}));
  EXPECT_EQ(got.Events[1].Time.Offset(), 7 * 3600);
}

TEST_F(StoreTest, EventsLastN) {
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T10:00:00Z").Add(std::chrono::seconds(i)), "k", std::to_string(i)));
  }
  auto details = [&](int64_t n) {
    std::vector<std::string> out;
    for (const Event& e : store_->Events(n).Events) out.push_back(e.Detail);
    return out;
  };
  EXPECT_EQ(details(0).size(), 10u);
  EXPECT_EQ(details(-1).size(), 10u);
  EXPECT_EQ(details(10).size(), 10u);
  EXPECT_EQ(details(11).size(), 10u);
  EXPECT_THAT(details(5), ElementsAre("5", "6", "7", "8", "9"));
  EXPECT_THAT(details(1), ElementsAre("9"));

  fs::remove(File("events.jsonl"));
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T10:00:00Z"), "k", std::to_string(i)));
  EXPECT_THAT(details(5), ElementsAre("0", "1", "2"));
}

TEST_F(StoreTest, EventsSkipWhatIsNoEvent) {
  EventList none = store_->Events(0);
  EXPECT_FALSE(none.Err);
  EXPECT_TRUE(none.Events.empty());

  const char* good = R"({"time":"2026-03-07T10:00:00Z","kind":"a"})";
  Write(File("events.jsonl"), std::string(good) + "\n" +
                                  "plain text\n"
                                  "\n"
                                  "{\"time\":5,\"kind\":\"wrong type\"}\n"
                                  "{\"time\":\"yesterday\",\"kind\":\"bad time\"}\n"
                                  "{\"time\":\"2026-03-07T10:00:00Z\",\"kind\":[1]}\n"
                                  "[1,2]\n"
                                  "{\"time\":\"2026-03-07T10:00:00Z\",\"kind\":\"b\"} trailing\n"
                                  "{\"TIME\":\"2026-03-07T10:00:01Z\",\"Kind\":\"c\",\"extra\":1,\"detail\":null}\r\n"
                                  "{\"time\":\"2026-03-07T10:00:02Z\",\"kind\":\"d\"}");
  EventList got = store_->Events(0);
  EXPECT_FALSE(got.Err);
  std::vector<std::string> kinds;
  for (const Event& e : got.Events) kinds.push_back(e.Kind);
  EXPECT_THAT(kinds, ElementsAre("a", "c", "d"));
}

TEST_F(StoreTest, EventLineTooLong) {
  const std::string ok = R"({"time":"2026-03-07T10:00:00Z","kind":"a"})";
  auto padded = [&](size_t bytes) {  // a valid event line of exactly that many bytes
    std::string head = R"({"time":"2026-03-07T10:00:00Z","kind":"long","detail":")";
    return head + std::string(bytes - head.size() - 2, 'x') + "\"}";
  };
  Write(File("events.jsonl"), ok + "\n" + padded(65535) + "\n" + ok + "\n");
  EventList got = store_->Events(0);
  EXPECT_FALSE(got.Err);
  EXPECT_EQ(got.Events.size(), 3u);

  Write(File("events.jsonl"), ok + "\n" + padded(65536) + "\n" + ok + "\n");
  got = store_->Events(0);
  EXPECT_TRUE(got.Err);
  ASSERT_EQ(got.Events.size(), 1u);
  EXPECT_EQ(got.Events[0].Kind, "a");
}

TEST_F(StoreTest, CutOffEventLineIsEndedFirst) {
  const std::string a = R"({"time":"2026-03-07T10:00:00Z","kind":"a"})";
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> kinds;
  } cases[] = {
      {"cut inside the object", a + "\n" + a.substr(0, 20), {"a", "new"}},
      {"whole object without its line feed", a + "\n" + a, {"a", "a", "new"}},
      {"zero bytes", a + "\n" + std::string(8, '\0'), {"a", "new"}},
      {"empty file", "", {"new"}},
  };
  for (const auto& c : cases) {
    Write(File("events.jsonl"), c.before);
    ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T11:00:00Z"), "new", ""));
    std::vector<std::string> kinds;
    for (const Event& e : store_->Events(0).Events) kinds.push_back(e.Kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

TEST_F(StoreTest, EventLogRotation) {
  auto file_of = [](size_t size) {
    std::string line = R"({"time":"2026-03-07T10:00:00Z","kind":"old"})";
    line += "\n";
    std::string out;
    while (out.size() + line.size() <= size) out += line;
    out += std::string(size - out.size() - 1, ' ') + "\n";  // pad with a blank-only line
    return out;
  };
  Write(File("events.1.jsonl"), "older\n");
  Write(File("events.jsonl"), file_of(2097152));
  ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T11:00:00Z"), "new", ""));
  EXPECT_EQ(Read(File("events.1.jsonl")), "older\n");
  EXPECT_EQ(store_->Events(1).Events.at(0).Kind, "new");
  EXPECT_GT(store_->Events(0).Events.size(), 1u);

  Write(File("events.jsonl"), file_of(2097153));
  ASSERT_FALSE(store_->AppendEvent(T("2026-03-07T11:00:00Z"), "new", ""));
  EXPECT_EQ(fs::file_size(File("events.1.jsonl")), 2097153u);
  EventList got = store_->Events(0);
  ASSERT_EQ(got.Events.size(), 1u);
  EXPECT_EQ(got.Events[0].Kind, "new");
}

TEST_F(StoreTest, EventFailures) {
  fs::remove_all(dir_ / "data");
  Write(dir_ / "data", "x");  // a file where the data folder belongs
  base::Error err = store_->AppendEvent(T("2026-03-07T11:00:00Z"), "new", "");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::StartsWith("store: open "));
  EventList got = store_->Events(0);
  EXPECT_TRUE(got.Err);
}

// ---- marks ----

TEST_F(StoreTest, Marks) {
  EXPECT_EQ(store_->Mark("report.daily"), "");
  ASSERT_FALSE(store_->SetMark("report.daily", "2026-06-29"));
  ASSERT_FALSE(store_->SetMark("remind.ups_warranty", "2026-06-01"));
  ASSERT_FALSE(store_->SetMark("report.daily", "2026-06-30"));
  ASSERT_FALSE(store_->SetMark("x<y", "a&b"));
  EXPECT_EQ(store_->Mark("report.daily"), "2026-06-30");
  EXPECT_EQ(store_->Mark("remind.ups_warranty"), "2026-06-01");
  EXPECT_EQ(Read(File("marks.json")),
            R"({"remind.ups_warranty":"2026-06-01","report.daily":"2026-06-30","x\u003cy":"a\u0026b"})");
  EXPECT_FALSE(fs::exists(File("marks.json.tmp")));
  // A new store sees the same marks.
  EXPECT_EQ(OpenStore()->Mark("x<y"), "a&b");
}

// A damaged marks file (an empty one after a power cut too) would stop every
// report and reminder for good: it is kept under a name of its own, once,
// and the marks start anew.
TEST_F(StoreTest, DamagedMarksAreKeptAsideOnceAndStartAnew) {
  const std::string path = File("marks.json").string();
  const std::string cases[] = {
      "garbage", R"({"report.daily":1})", R"(["a"])", "", R"({"report.daily":"2026-06-30")", "null", "{\"a\":\"\xff\"}",
  };
  int n = 0;
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    const std::string kept = path + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
    ++n;
    Write(File("marks.json"), content);
    logged_.clear();
    EXPECT_EQ(store_->Mark("report.daily"), "");
    ASSERT_FALSE(store_->SetMark("report.monthly", "2026-05"));
    ASSERT_FALSE(store_->SetMark("report.daily", "2026-06-29"));
    EXPECT_EQ(Read(File("marks.json")), R"({"report.daily":"2026-06-29","report.monthly":"2026-05"})");
    EXPECT_EQ(Read(kept), content) << "kept as it was, never over an earlier copy";
    EXPECT_EQ(logged_, std::vector<std::string>{"store: " + path + " was damaged; kept as " + kept +
                                                ", the marks start anew"});
  }
  EXPECT_FALSE(fs::exists(path + ".bad." + std::to_string(n)));
}

TEST_F(StoreTest, MarksThatCannotBeKeptAsideAreLeftAlone) {
  const std::string path = File("marks.json").string();
  Write(File("marks.json"), "garbage");
  for (int i = 0; i < 100; ++i) Write(path + ".bad" + (i == 0 ? "" : "." + std::to_string(i)), "older");
  base::Error err = store_->SetMark("report.monthly", "2026-05");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "store: " + path + " cannot be used and 100 copies are kept aside already; remove old ones");
  EXPECT_EQ(Read(File("marks.json")), "garbage");
  EXPECT_TRUE(logged_.empty());
}

// A file that is there but cannot be read may hold every mark: it is left
// alone and the write refused, until a later call can read it.
TEST_F(StoreTest, UnreadableMarksAreLeftAloneAndTriedAgain) {
  fs::remove_all(dir_ / "data");
  Write(dir_ / "data", "x");  // a file where the data folder belongs: nothing in it opens
  base::Error err = store_->SetMark("report.monthly", "2026-05");
  ASSERT_TRUE(err);
  EXPECT_FALSE(base::Is(err, ErrBadMarks));
  EXPECT_THAT(err.Text(), ::testing::StartsWith("store: "));
  EXPECT_EQ(Read(dir_ / "data"), "x");
  EXPECT_TRUE(logged_.empty());

  fs::remove(dir_ / "data");
  fs::create_directories(dir_ / "data");
  Write(File("marks.json"), R"({"remind.ups_warranty":"2026-06-01"})");
  ASSERT_FALSE(store_->SetMark("report.monthly", "2026-05"));
  EXPECT_EQ(Read(File("marks.json")), R"({"remind.ups_warranty":"2026-06-01","report.monthly":"2026-05"})");
}

}  // namespace
}  // namespace orvane::store
