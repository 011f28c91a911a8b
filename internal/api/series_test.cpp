/*
 * Checks the history pages' arithmetic against numbers worked out by hand. Most tests build rows
 * with Row around the fixed instant kNow, pass them through the window and bucket builder, the CSV
 * writer or the battery page, and compare the result. A missing reading goes in as NaN and has to
 * come out as NaN in a bucket, null in JSON and an empty field in CSV. Expected local times rely
 * on the process zone being set before the tests run.
 */
#include "internal/api/series.h"
#include "tests/peers/os.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

namespace orvane::api {
namespace {

// The CSV test formats with base::Local(), and its expected 10:00:05 for 03:00:05 UTC holds only
// at +07:00, so the zone is set once for the whole run instead of being taken from the machine.
class VietnamZone : public ::testing::Environment {
 public:
  void SetUp() override {
    peers::os::PinZone();
  }
};
// The static initializer registers the environment before the tests are run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const kZoneEnv = ::testing::AddGlobalTestEnvironment(new VietnamZone);

// 2024-05-06 10:02:30 +07:00.
const base::Time kNow = base::Time::FromUnix(1714964550, 0, 7 * 3600);

// Gives every charted reading a plausible value, so a test changes just the fields it is about and
// no series goes missing by accident.
store::Sample Row(base::Time t, ups::State state, double input, double output = 220) {
  store::Sample s;
  s.Time = t;
  s.State = state;
  s.InputV = input;
  s.OutputV = output;
  s.LoadPct = 25;
  s.FreqHz = 50;
  s.BatteryV = 27.2;
  s.CellV = 2.27;
  s.ChargePct = 100;
  s.TempC = 30;
  return s;
}

TEST(Series, RangeKeysMatchExactly) {
  struct Case {
    const char* key;
    bool found;
    int64_t step;
  };
  // Matching neither trims nor folds case: "24h " and "1H" are refused like an unknown key.
  for (const Case& c : {Case{"1h", true, 60}, Case{"6h", true, 120}, Case{"24h", true, 300}, Case{"7d", true, 1800},
                        Case{"30d", true, 7200}, Case{"2h", false, 0}, Case{"1H", false, 0}, Case{"", false, 0},
                        Case{"24h ", false, 0}}) {
    auto r = LookupRange(c.key);
    EXPECT_EQ(r.has_value(), c.found) << c.key;
    if (r) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(r->Step).count(), c.step) << c.key;
    }
  }
}

TEST(Series, NumbersRoundToTwoPlaces) {
  struct Case {
    double v;
    const char* want;
  };
  // Ties go away from zero, so 0.125 gives 0.13. The double 2.675 lies just below the tie, yet
  // 2.68 is wanted: that comes from scaling by 100 first, which lands on 267.5, and not from
  // rounding the exact binary value. A tiny negative must lose its sign as well, giving "0" and
  // not "-0".
  for (const Case& c : {Case{229.96, "229.96"}, Case{50, "50"}, Case{0.125, "0.13"}, Case{-0.125, "-0.13"},
                        Case{0.124, "0.12"}, Case{2.675, "2.68"}, Case{-0.001, "0"}, Case{123456789, "123456789"},
                        Case{1e-7, "0"}, Case{std::nan(""), "null"}, Case{INFINITY, "null"}}) {
    EXPECT_EQ(NumText(c.v), c.want) << c.v;
  }
}

TEST(Series, WindowEndsOneStepAfterNowOnWholeSteps) {
  struct Case {
    const char* range;
    int64_t history;
    int64_t step;
    size_t buckets;
    int64_t to;  // Unix seconds
  };
  // 10:02:30 +07:00 is 03:02:30 UTC.
  for (const Case& c : {
           // Worked through: 03:02:30 cut to 300 s is 03:00, plus one step is 03:05, and 86400 /
           // 300 makes 288 buckets.
           Case{"24h", 30, 300, 288, 1714964700},   // 03:05 UTC
           Case{"1h", 30, 60, 60, 1714964580},      // 03:03
           Case{"1h", 600, 600, 6, 1714965000},     // 03:10
           Case{"1h", 3600, 3600, 1, 1714968000},   // 04:00
           Case{"7d", 30, 1800, 336, 1714966200},   // 03:30
           Case{"30d", 30, 7200, 360, 1714968000},  // 04:00
       }) {
    auto r = LookupRange(c.range);
    ASSERT_TRUE(r);
    Window w = HistoryWindow(*r, c.history, kNow);
    // Finish is callable on an rvalue only. With no rows added, the buckets are already laid out
    // in full.
    History h = Buckets(w).Finish();
    EXPECT_EQ(h.StepSeconds, c.step) << c.range << " " << c.history;
    EXPECT_EQ(h.T.size(), c.buckets) << c.range << " " << c.history;
    EXPECT_EQ(h.To.Unix(), c.to) << c.range << " " << c.history;
    EXPECT_EQ(h.To.Unix() - h.From.Unix(), std::chrono::duration_cast<std::chrono::seconds>(r->Span).count());
    EXPECT_EQ(h.T.front(), h.From.Unix());
    EXPECT_EQ(h.OnBattery.size(), c.buckets);
    for (const auto& s : h.Sets) EXPECT_EQ(s.Min.size(), c.buckets);
  }
}

TEST(Series, StepThatDoesNotDivideTheSpan) {
  // 1000 s steps over one hour: three buckets, the window still a whole
  // hour, and rows past the third bucket only counted.
  Window w = HistoryWindow(*LookupRange("1h"), 1000, kNow);
  Buckets b(w);
  b.Add(Row(w.From.Add(std::chrono::seconds(10)), ups::State::Online, 230));
  // 2999 / 1000 is 2, so this is the last second that still reaches a bucket.
  b.Add(Row(w.From.Add(std::chrono::seconds(2999)), ups::State::Online, 240));
  // 3000 / 1000 is 3, beyond the last index 2. The row raises Samples but must not set an
  // OnBattery entry.
  b.Add(Row(w.From.Add(std::chrono::seconds(3000)), ups::State::OnBattery, 0));
  b.Add(Row(w.From.Add(std::chrono::seconds(3599)), ups::State::Online, 250));
  // Truncating division would turn -1 / 1000 into 0 and put this row in bucket 0, whose maximum
  // would then be 260 instead of 230.
  b.Add(Row(w.From.Add(std::chrono::seconds(-1)), ups::State::Online, 260));
  History h = std::move(b).Finish();
  EXPECT_EQ(h.T.size(), 3u);
  EXPECT_EQ(h.To.Unix() - h.From.Unix(), 3600);
  EXPECT_EQ(h.Samples, 5);
  EXPECT_EQ(h.OnBattery, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(h.Sets[0].Max[0], 230);
  EXPECT_EQ(h.Sets[0].Max[2], 240);
  EXPECT_TRUE(std::isnan(h.Sets[0].Max[1]));
}

TEST(Series, BucketsTakeMinAverageMaxAndLeaveGaps) {
  Window w = HistoryWindow(*LookupRange("1h"), 30, kNow);
  Buckets b(w);
  auto at = [&](int sec) { return w.From.Add(std::chrono::seconds(sec)); };
  b.Add(Row(at(0), ups::State::Online, 230, 219));
  b.Add(Row(at(30), ups::State::Online, 240, 221));
  // Bucket 1 stays empty. Bucket 2: an outage reading with 0 V input.
  b.Add(Row(at(125), ups::State::OnBattery, 0, 220));
  // Falls in bucket 2 with the row before it, since 125 / 60 and 130 / 60 are both 2. Its missing
  // temperature leaves one value, 30, to average.
  store::Sample low = Row(at(130), ups::State::LowBattery, 10, 218);
  low.TempC = std::nan("");
  b.Add(low);
  History h = std::move(b).Finish();

  const auto& in = h.Sets[0];
  EXPECT_EQ(in.Min[0], 230);
  EXPECT_EQ(in.Avg[0], 235);
  EXPECT_EQ(in.Max[0], 240);
  // Bucket 1 has no rows at all; bucket 2 has two, but their 0 V and 10 V inputs during the outage
  // must not be charted as mains voltage.
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(std::isnan(in.Min[i]) && std::isnan(in.Avg[i]) && std::isnan(in.Max[i])) << i;
  }
  const auto& out = h.Sets[1];
  EXPECT_TRUE(std::isnan(out.Avg[1]));
  EXPECT_EQ(out.Min[2], 218);
  // The output is still charted during the outage: (220 + 218) / 2 = 219.
  EXPECT_EQ(out.Avg[2], 219);
  EXPECT_EQ(h.Sets[6].Avg[2], 30);  // the missing temperature is left out, not counted as 0
  EXPECT_EQ(h.OnBattery[0], 0);
  EXPECT_EQ(h.OnBattery[1], 0);
  // Two outage rows fell in this bucket and the entry is still 1, so it is not a count of rows.
  EXPECT_EQ(h.OnBattery[2], 1);

  base::JsonWriter doc;
  h.WriteJson(doc);
  auto j = nlohmann::json::parse(doc.Text());
  std::vector<std::string> names;
  for (auto it = j["series"].begin(); it != j["series"].end(); ++it) names.push_back(it.key());
  // nlohmann sorts keys; the order on the wire is checked below.
  EXPECT_EQ(names.size(), 7u);
  EXPECT_NE(doc.Text().find(R"("series":{"inputV":{"min":[230,null,null,)"), std::string::npos);
  EXPECT_LT(doc.Text().find("\"inputV\""), doc.Text().find("\"outputV\""));
  EXPECT_LT(doc.Text().find("\"freqHz\""), doc.Text().find("\"batteryV\""));
  EXPECT_LT(doc.Text().find("\"chargePct\""), doc.Text().find("\"tempC\""));
  EXPECT_EQ(j["samples"], 4);
  EXPECT_EQ(j["stepSeconds"], 60);
  EXPECT_EQ(j["from"], w.From.RFC3339());
  EXPECT_EQ(j["t"][1], w.From.Unix() + 60);
}

TEST(Series, CSVRowsAndName) {
  struct Case {
    store::Sample row;
    const char* want;
  };
  store::Sample full = Row(base::Time::FromUnix(1714964405), ups::State::Online, 229.96, 220.04);
  full.LoadPct = 24.5;
  full.FreqHz = 49.96;
  full.BatteryV = 27.125;
  full.CellV = 2.265;
  full.ChargePct = 99.5;
  full.TempC = 31.25;
  store::Sample gaps = Row(base::Time::FromUnix(1714964405), ups::State::OnBattery, std::nan(""));
  gaps.TempC = std::nan("");
  gaps.ChargePct = std::nan("");
  for (const Case& c : {
           // CSV columns have fixed decimals, and exact ties go to the even digit, unlike in
           // NumText: 24.5 becomes 24, 99.5 becomes 100, 27.125 becomes 27.12 and 31.25 becomes
           // 31.2.
           Case{full, "2024-05-06 10:00:05,online,230.0,220.0,24,50.0,27.12,2.27,100,31.2\r\n"},
           Case{gaps, "2024-05-06 10:00:05,on_battery,,220.0,25,50.0,27.20,2.27,,\r\n"},
       }) {
    EXPECT_EQ(CSVRow(c.row, base::Local()), c.want);
  }
  EXPECT_EQ(kCSVHeader, "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n");
  EXPECT_EQ(CSVFileName("24h", kNow), "orvane-ups-history-24h-20240506-1002.csv");
}

TEST(Series, EventLimit) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // Out-of-range numbers are not clamped: 1001 gives 200, not 1000, and so does a number too long
  // for 64 bits. A leading plus sign is accepted.
  for (const Case& c :
       {Case{"", 200}, Case{"0", 200}, Case{"-5", 200}, Case{"1001", 200}, Case{"abc", 200}, Case{"12x", 200},
        Case{"1", 1}, Case{"1000", 1000}, Case{"+7", 7}, Case{"99999999999999999999", 200}}) {
    EXPECT_EQ(EventLimit(c.text), c.want) << c.text;
  }
}

TEST(Series, EventsNewestFirstOrNull) {
  EXPECT_EQ(EventsDocument({}), R"({"events":null})");
  // Input is oldest first and the output reverses it. An empty detail is dropped from the JSON
  // instead of being written as "".
  std::vector<store::Event> list = {{base::Time::FromUnix(100), "ups_connected", ""},
                                    {base::Time::FromUnix(200), "outage_started", "x"}};
  EXPECT_EQ(EventsDocument(list), R"({"events":[{"time":"1970-01-01T00:03:20Z","kind":"outage_started","detail":"x"},)"
                                  R"({"time":"1970-01-01T00:01:40Z","kind":"ups_connected"}]})");
}

TEST(Series, BatteryAge) {
  struct Case {
    const char* installed;
    int64_t replace;
    std::optional<int64_t> months;
    bool old;
  };
  for (const Case& c : {
           Case{"2025-01-01", 0, std::nullopt, false},  // in the future
           Case{"", 0, std::nullopt, false},
           Case{"2021-05-06", 0, 36, true},
           Case{"2021-05-07", 0, 35, false},
           Case{"2021-11-06", 24, 30, true},
           Case{"2022-06-01", 24, 23, false},
       }) {
    battery::Settings s;
    s.Installed = c.installed;
    BatteryInfo info = BatteryPage({}, s, {}, c.replace, kNow, catalog::Models());
    EXPECT_EQ(info.AgeMonths, c.months) << c.installed;
    EXPECT_EQ(info.Old, c.old) << c.installed;
    EXPECT_TRUE(info.Discharges.empty());
  }
}

TEST(Series, TenNewestDischargesNewestFirst) {
  std::vector<store::Sample> rows;
  base::Time t = kNow.Add(-std::chrono::hours(24 * 20));
  // Twelve outages, six hours apart, exceed the limit of ten, so the two oldest must drop out.
  // Each adds six rows: four points, one blank and one online row that ends it.
  for (int run = 0; run < 12; ++run) {
    for (int i = 0; i < 4; ++i) {
      store::Sample s = Row(t.Add(std::chrono::seconds(30 * i)), ups::State::OnBattery, 0);
      s.ChargePct = 100 - 5 * i;
      rows.push_back(s);
    }
    // A row without cell volts does not count as a point at all.
    store::Sample blank = Row(t.Add(std::chrono::seconds(100)), ups::State::OnBattery, 0);
    blank.CellV = std::nan("");
    rows.push_back(blank);
    rows.push_back(Row(t.Add(std::chrono::minutes(10)), ups::State::Online, 230));
    t = t.Add(std::chrono::hours(6));
  }
  BatteryInfo info = BatteryPage(rows, {}, {}, 0, kNow, catalog::Models());
  ASSERT_EQ(info.Discharges.size(), 10u);
  for (size_t i = 1; i < info.Discharges.size(); ++i) {
    EXPECT_TRUE(info.Discharges[i].Start.Before(info.Discharges[i - 1].Start));
  }
  // Six rows per run put the newest run's first row at size - 6. Its length is 90 s, from the
  // points at 0 and 90; counting the blank row would make it 100.
  EXPECT_EQ(info.Discharges.front().Start, rows[rows.size() - 6].Time);
  EXPECT_EQ(info.Discharges.front().Seconds, 90);
  base::JsonWriter doc;
  info.WriteJson(doc);
  auto j = nlohmann::json::parse(doc.Text());
  EXPECT_TRUE(j["ageMonths"].is_null());
  EXPECT_EQ(j["discharges"].size(), 10u);
}

TEST(Series, ModelsCarryTheirCapacity) {
  auto j = nlohmann::json::parse(ModelsDocument(catalog::Models()));
  ASSERT_EQ(j["models"].size(), catalog::Models().List().size());
  ASSERT_FALSE(j["models"].empty());
  for (size_t i = 0; i < j["models"].size(); ++i) {
    EXPECT_EQ(j["models"][i]["code"], catalog::Models().List()[i].Code);
    EXPECT_DOUBLE_EQ(j["models"][i]["ampHours"].get<double>(), catalog::Models().List()[i].AmpHours());
  }
}

}  // namespace
}  // namespace orvane::api
