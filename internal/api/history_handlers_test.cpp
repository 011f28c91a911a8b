// The history, events, battery, model and history CSV routes over loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/api/endpoints_fixture_test.h"
#include "internal/store/history.h"

namespace orvane::api {
namespace {

using testing::Harness;

void WriteDay(Harness& h, const std::string& day, const std::string& rows) {
  ASSERT_FALSE(base::WriteFileAtomic((h.dir / "data" / "history" / (day + ".csv")).string(),
                                     std::string(store::kHistoryHeader) + rows));
}

// Four rows around 10:00 on 6 May 2024 (+07:00); now is 10:00:00.
const char kRows[] =
    "2024-05-06T09:40:10+07:00,online,229.9,220.0,25,50.0,27.20,2.27,100,30.5\n"
    "2024-05-06T09:40:40+07:00,online,231.1,220.2,27,50.1,27.21,2.27,100,\n"
    "2024-05-06T09:57:05+07:00,on_battery,0.0,219.0,30,50.0,25.90,2.16,90,31.0\n"
    "2024-05-06T09:59:59+07:00,low_battery,,218.0,31,49.9,23.10,1.93,20,31.5\n";

TEST(HistoryRoute, RangesAndBuckets) {
  Harness h;
  WriteDay(h, "2024-05-06", kRows);
  for (const char* bad : {"/api/history", "/api/history?range=2h", "/api/history?range=1H", "/api/history?range="}) {
    auto r = h.Get(bad, "view");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.error(), "bad_range") << bad;
  }
  auto day = h.Get("/api/history?range=24h&range=1h", "view");  // the first value counts
  ASSERT_EQ(day.status, 200);
  EXPECT_EQ(day.json()["t"].size(), 288u);
  EXPECT_EQ(day.json()["stepSeconds"], 300);

  auto r = h.Get("/api/history?range=1h", "view");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.raw.header("content-type"), "application/json; charset=utf-8");
  auto j = r.json();
  EXPECT_EQ(j["from"], "2024-05-06T09:01:00+07:00");
  EXPECT_EQ(j["to"], "2024-05-06T10:01:00+07:00");
  EXPECT_EQ(j["samples"], 4);
  ASSERT_EQ(j["t"].size(), 60u);
  // 09:40 is bucket 39, 09:57 bucket 56, 09:59 bucket 58.
  const auto& in = j["series"]["inputV"];
  EXPECT_EQ(in["min"][39], 229.9);
  EXPECT_EQ(in["avg"][39], 230.5);
  EXPECT_EQ(in["max"][39], 231.1);
  EXPECT_TRUE(in["min"][56].is_null());  // 0 V on battery leaves a gap
  EXPECT_TRUE(in["avg"][58].is_null());  // an empty cell too
  EXPECT_TRUE(in["max"][0].is_null());
  EXPECT_EQ(j["series"]["outputV"]["avg"][56], 219);
  EXPECT_EQ(j["series"]["tempC"]["avg"][39], 30.5);  // the empty temperature is not counted
  EXPECT_EQ(j["onBattery"][39], 0);
  EXPECT_EQ(j["onBattery"][56], 1);
  EXPECT_EQ(j["onBattery"][58], 1);

  // A longer history interval widens the step.
  h.cfg.HistorySeconds = 600;
  j = h.Get("/api/history?range=1h").json();
  EXPECT_EQ(j["stepSeconds"], 600);
  EXPECT_EQ(j["t"].size(), 6u);
}

TEST(HistoryRoute, EventsNewestFirstWithTheirLimit) {
  Harness h;
  auto none = h.Get("/api/events", "view");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"events\":null}\n");

  for (int i = 0; i < 1005; ++i) {
    ASSERT_FALSE(h.st->AppendEvent(Harness::Start().Add(std::chrono::seconds(i)), "ups_connected", std::to_string(i)));
  }
  struct Case {
    const char* query;
    size_t count;
  };
  for (const Case& c : {Case{"", 200}, Case{"?limit=0", 200}, Case{"?limit=-5", 200}, Case{"?limit=1001", 200},
                        Case{"?limit=ten", 200}, Case{"?limit=3", 3}, Case{"?limit=1000", 1000}}) {
    auto j = h.Get(std::string("/api/events") + c.query, "view").json();
    ASSERT_EQ(j["events"].size(), c.count) << c.query;
    EXPECT_EQ(j["events"][0]["detail"], "1004") << c.query;
    EXPECT_EQ(j["events"][c.count - 1]["detail"], std::to_string(1005 - c.count)) << c.query;
  }

  // An event log that cannot be read.
  std::filesystem::remove(h.dir / "data" / "events.jsonl");
  std::filesystem::create_directories(h.dir / "data" / "events.jsonl" / "x");
  auto r = h.Get("/api/events");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "storage");
  EXPECT_EQ(h.log.Starting("dashboard: events: ").size(), 1u);
}

TEST(HistoryRoute, BatteryAndModels) {
  config::Config c = config::Default();
  c.Battery.Installed = "2021-05-06";
  c.Warranty.ReplaceMonths = 0;
  Harness h(c);
  // A discharge of three minutes two days ago.
  WriteDay(h, "2024-05-04",
           "2024-05-04T08:00:00+07:00,on_battery,0.0,220.0,40,50.0,26.40,2.20,100,30.0\n"
           "2024-05-04T08:01:00+07:00,on_battery,0.0,220.0,40,50.0,26.00,2.17,90,30.0\n"
           "2024-05-04T08:02:00+07:00,on_battery,0.0,220.0,40,50.0,25.80,2.15,80,30.0\n"
           "2024-05-04T08:03:00+07:00,on_battery,0.0,220.0,40,50.0,25.20,2.10,60,30.0\n"
           "2024-05-04T08:04:00+07:00,online,230.0,220.0,40,50.0,27.20,2.27,60,30.0\n");
  auto r = h.Get("/api/battery", "view");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["ageMonths"], 36);
  EXPECT_EQ(j["old"], true);
  EXPECT_TRUE(j["assumed"].is_boolean());
  ASSERT_EQ(j["discharges"].size(), 1u);
  EXPECT_EQ(j["discharges"][0]["start"], "2024-05-04T08:00:00+07:00");
  EXPECT_EQ(j["discharges"][0]["seconds"], 180);
  EXPECT_EQ(j["discharges"][0]["fromPercent"], 100);
  EXPECT_EQ(j["discharges"][0]["toPercent"], 60);

  auto m = h.Get("/api/models", "view");
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(m.json()["models"].size(), catalog::Models().List().size());
  EXPECT_TRUE(m.json()["models"][0].contains("ampHours"));
}

TEST(HistoryRoute, CSVExport) {
  Harness h;
  WriteDay(h, "2024-05-06", kRows);
  auto bad = h.Get("/api/export/history.csv?range=week", "view");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "bad_range");

  auto r = h.Get("/api/export/history.csv?range=1h", "view");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw.header("content-type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.raw.header("content-disposition"), "attachment; filename=\"orvane-ups-history-1h-20240506-1000.csv\"");
  EXPECT_EQ(r.body,
            "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n"
            "2024-05-06 09:40:10,online,229.9,220.0,25,50.0,27.20,2.27,100,30.5\r\n"
            "2024-05-06 09:40:40,online,231.1,220.2,27,50.1,27.21,2.27,100,\r\n"
            "2024-05-06 09:57:05,on_battery,0.0,219.0,30,50.0,25.90,2.16,90,31.0\r\n"
            "2024-05-06 09:59:59,low_battery,,218.0,31,49.9,23.10,1.93,20,31.5\r\n");

  h.clock.Advance(std::chrono::hours(3));
  auto empty = h.Get("/api/export/history.csv?range=1h", "view");
  EXPECT_EQ(empty.body, "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n");
}

TEST(HistoryRoute, BigExportArrivesWhole) {
  Harness h;
  std::string rows;
  base::Time t = Harness::Start().Add(-std::chrono::hours(23));
  for (int i = 0; i < 2700; ++i) {
    rows += t.Add(std::chrono::seconds(30 * i)).Format("2006-01-02T15:04:05Z07:00") +
            ",online,230.0,220.0,25,50.0,27.20,2.27,100,30.0\n";
  }
  WriteDay(h, "2024-05-05", rows);
  auto r = h.Get("/api/export/history.csv?range=24h");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 2701);
}

}  // namespace
}  // namespace orvane::api
