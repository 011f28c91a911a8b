// The history, events, battery, model and history CSV routes over loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/endpoints_fixture_test.h"
#include "internal/base/format.h"
#include "internal/store/history.h"
#include "tests/peers/net.h"

namespace orvane::api {
namespace {

using testing::Harness;

// Puts the store's header line before the rows and writes the file under the day's name. A failed
// ASSERT leaves only this helper, so the calling test goes on without the file.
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
  // The range has no default: absent and empty are refused like an unknown word, and "1H" shows
  // that case counts.
  for (const char* bad : {"/api/history", "/api/history?range=2h", "/api/history?range=1H", "/api/history?range="}) {
    auto r = h.Get(bad, "view");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.error(), "bad_range") << bad;
  }
  auto day = h.Get("/api/history?range=24h&range=1h", "view");  // the first value counts
  ASSERT_EQ(day.status, 200);
  // 24 hours in steps of 300 seconds are 288 buckets.
  EXPECT_EQ(day.json()["t"].size(), 288u);
  EXPECT_EQ(day.json()["stepSeconds"], 300);

  auto r = h.Get("/api/history?range=1h", "view");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.raw.header("content-type"), "application/json; charset=utf-8");
  auto j = r.json();
  // The window ends with the minute that has just begun, so that the newest rows are inside it.
  // Sixty one-minute buckets then start at 09:01 and not at 09:00, which is why 09:40 falls into
  // bucket 39.
  EXPECT_EQ(j["from"], "2024-05-06T09:01:00+07:00");
  EXPECT_EQ(j["to"], "2024-05-06T10:01:00+07:00");
  EXPECT_EQ(j["samples"], 4);
  ASSERT_EQ(j["t"].size(), 60u);
  // 09:40 is bucket 39, 09:57 bucket 56, 09:59 bucket 58.
  const auto& in = j["series"]["inputV"];
  EXPECT_EQ(in["min"][39], 229.9);
  // The two rows of 09:40 share the bucket: (229.9 + 231.1) / 2 = 230.5.
  EXPECT_EQ(in["avg"][39], 230.5);
  EXPECT_EQ(in["max"][39], 231.1);
  EXPECT_TRUE(in["min"][56].is_null());  // 0 V on battery leaves a gap
  EXPECT_TRUE(in["avg"][58].is_null());  // an empty cell too
  EXPECT_TRUE(in["max"][0].is_null());
  EXPECT_EQ(j["series"]["outputV"]["avg"][56], 219);
  EXPECT_EQ(j["series"]["tempC"]["avg"][39], 30.5);  // the empty temperature is not counted
  EXPECT_EQ(j["onBattery"][39], 0);
  EXPECT_EQ(j["onBattery"][56], 1);
  // low_battery counts as running on battery too.
  EXPECT_EQ(j["onBattery"][58], 1);

  // A longer history interval widens the step.
  config::Config wider = h.Settings();
  // Rows this far apart would leave most one-minute buckets empty. With a step of 600 seconds the
  // hour has six.
  wider.HistorySeconds = 600;
  h.SetSettings(wider);
  j = h.Get("/api/history?range=1h").json();
  EXPECT_EQ(j["stepSeconds"], 600);
  EXPECT_EQ(j["t"].size(), 6u);
}

TEST(HistoryRoute, EventsNewestFirstWithTheirLimit) {
  Harness h;
  auto none = h.Get("/api/events", "view");
  ASSERT_EQ(none.status, 200);
  // An empty list is written as null and not as [], so a reader of this answer has to accept both.
  EXPECT_EQ(none.body, "{\"events\":null}\n");

  // More events than the largest limit of 1000, so the size of each page is set by the limit and
  // not by the end of the log.
  for (int i = 0; i < 1005; ++i) {
    ASSERT_FALSE(h.st->AppendEvent(Harness::Start().Add(std::chrono::seconds(i)), "ups_connected", std::to_string(i)));
  }
  struct Case {
    const char* query;
    size_t count;
  };
  // A limit that is out of range or no number falls back to 200. It is not cut to the nearest
  // allowed value: 1001 gives 200, not 1000.
  for (const Case& c : {Case{"", 200}, Case{"?limit=0", 200}, Case{"?limit=-5", 200}, Case{"?limit=1001", 200},
                        Case{"?limit=ten", 200}, Case{"?limit=3", 3}, Case{"?limit=1000", 1000}}) {
    auto j = h.Get(std::string("/api/events") + c.query, "view").json();
    ASSERT_EQ(j["events"].size(), c.count) << c.query;
    EXPECT_EQ(j["events"][0]["detail"], "1004") << c.query;
    // With a limit of 3 the page holds 1004, 1003 and 1002, and 1005 - 3 is the last of them.
    EXPECT_EQ(j["events"][c.count - 1]["detail"], std::to_string(1005 - c.count)) << c.query;
  }

  // An event log that cannot be read: a line far longer than any event.
  std::ofstream(h.dir / "data" / "events.jsonl", std::ios::app) << std::string(70000, 'x') << "\n";
  // One unreadable line fails the whole answer, even though more than a thousand good events stand
  // before it. The cause goes to the log, and the client sees just the word storage.
  auto r = h.Get("/api/events");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "storage");
  EXPECT_EQ(h.log.Starting("dashboard: events: ").size(), 1u);
}

TEST(HistoryRoute, EventsPageByPageFromTheNewest) {
  Harness h;
  for (int i = 0; i < 25; ++i) {
    ASSERT_FALSE(h.st->AppendEvent(Harness::Start().Add(std::chrono::seconds(i)), "ups_connected", std::to_string(i)));
  }
  struct Case {
    const char* query;
    int newest;  // the detail of the first event, -1 for none
    size_t count;
  };
  // For skip=20 the handler asks the store for 30 events, gets all 25 and drops the newest 20,
  // which leaves 4 down to 0. With skip=25 nothing is left and the list is null. A bad limit still
  // falls back to its default beside a good skip.
  for (const Case& c : {Case{"?limit=10", 24, 10}, Case{"?limit=10&skip=0", 24, 10}, Case{"?limit=10&skip=", 24, 10},
                        Case{"?limit=10&skip=10", 14, 10}, Case{"?limit=10&skip=20", 4, 5},
                        Case{"?limit=10&skip=24", 0, 1}, Case{"?limit=10&skip=25", -1, 0},
                        Case{"?limit=10&skip=1000000", -1, 0}, Case{"?skip=3", 21, 22},
                        Case{"?limit=ten&skip=3", 21, 22}}) {
    auto r = h.Get(std::string("/api/events") + c.query, "view");
    ASSERT_EQ(r.status, 200) << c.query;
    auto j = r.json();
    if (c.count == 0) {
      EXPECT_TRUE(j["events"].is_null()) << c.query;
      continue;
    }
    ASSERT_EQ(j["events"].size(), c.count) << c.query;
    EXPECT_EQ(j["events"][0]["detail"], std::to_string(c.newest)) << c.query;
    // Details fall by one per event: ten events from 14 end at 14 + 1 - 10 = 5.
    EXPECT_EQ(j["events"][c.count - 1]["detail"], std::to_string(c.newest + 1 - static_cast<int>(c.count))) << c.query;
  }

  // Pages read one after another hold every event once, newest first.
  std::vector<std::string> all;
  // Pages start at 0, 7, 14 and 21 and hold 7, 7, 7 and 4 events. The one at 28 is null and ends
  // the loop.
  for (int skip = 0; skip < 30; skip += 7) {
    auto j = h.Get(base::Format("/api/events?limit=7&skip=%d", skip), "view").json();
    if (j["events"].is_null()) break;
    for (const auto& e : j["events"]) all.push_back(e["detail"]);
  }
  ASSERT_EQ(all.size(), 25u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], std::to_string(24 - i));

  // Unlike a bad limit, a bad skip is refused. "1000001" has the seven digits that are allowed but
  // exceeds the largest value, "99999999" is already too long, and "%203" decodes to a space and a
  // 3.
  for (const char* bad : {"-1", "+3", "ten", "1.5", "1000001", "99999999", "0x10", "%203"}) {
    auto r = h.Get(std::string("/api/events?limit=5&skip=") + bad, "view");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.error(), "invalid") << bad;
    EXPECT_EQ(r.json()["field"], "skip") << bad;
  }
}

TEST(HistoryRoute, BatteryAndModels) {
  config::Config c = config::Default();
  // Exactly three years before the harness's present day, hence the 36 months below.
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
  // The battery is called old although ReplaceMonths is 0, so a zero there does not switch the
  // judgement off.
  EXPECT_EQ(j["old"], true);
  EXPECT_TRUE(j["assumed"].is_boolean());
  ASSERT_EQ(j["discharges"].size(), 1u);
  EXPECT_EQ(j["discharges"][0]["start"], "2024-05-04T08:00:00+07:00");
  // Counted from the first to the last row on battery, 08:00 to 08:03. The online row at 08:04
  // ends the discharge but adds no time to it.
  EXPECT_EQ(j["discharges"][0]["seconds"], 180);
  EXPECT_EQ(j["discharges"][0]["fromPercent"], 100);
  EXPECT_EQ(j["discharges"][0]["toPercent"], 60);

  auto m = h.Get("/api/models", "view");
  ASSERT_EQ(m.status, 200);
  // Compared with the catalogue itself, so adding a model does not break the test.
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
  // Unlike the day files, the export has local times without an offset and lines ending in CR LF.
  // Empty cells stay empty and do not become 0.
  EXPECT_EQ(r.body,
            "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n"
            "2024-05-06 09:40:10,online,229.9,220.0,25,50.0,27.20,2.27,100,30.5\r\n"
            "2024-05-06 09:40:40,online,231.1,220.2,27,50.1,27.21,2.27,100,\r\n"
            "2024-05-06 09:57:05,on_battery,0.0,219.0,30,50.0,25.90,2.16,90,31.0\r\n"
            "2024-05-06 09:59:59,low_battery,,218.0,31,49.9,23.10,1.93,20,31.5\r\n");

  // Three hours later all rows lie outside the last hour. The header still goes out, because the
  // handler puts it in its buffer before it reads any row.
  h.clock.Advance(std::chrono::hours(3));
  auto empty = h.Get("/api/export/history.csv?range=1h", "view");
  EXPECT_EQ(empty.body, "time,state,input_v,output_v,load_pct,freq_hz,battery_v,cell_v,charge_pct,temp_c\r\n");
}

// Six days of rows every five minutes, with fourteen short outages (one over
// midnight), empty cells, a damaged row and a day with only its header.
void WriteWeek(Harness& h) {
  base::Time t = Harness::Start().Add(-std::chrono::hours(24 * 5 + 10));  // 2024-05-01 00:00 +07:00
  std::map<std::string, std::string> days;
  int outage = 0;
  for (int i = 0; t.Before(Harness::Start()); ++i) {
    std::string state = "online";
    // Values come from the row number by remainders, never from chance, so each run writes the
    // same files and the golden bytes stay valid.
    double in = 228 + (i % 17) * 0.3, cell = 2.27, charge = 100;
    // The last three rows of each ninety are an outage until fourteen have been written. Cell
    // voltage falls 2.20, 2.15, 2.10 and charge 90, 80, 70 across them.
    bool outageRow = i % 90 >= 87 && outage < 14;
    if (outageRow) {
      state = i % 90 == 89 ? "low_battery" : "on_battery";
      in = 0;
      cell = 2.2 - (i % 90 - 87) * 0.05;
      charge = 90 - (i % 90 - 87) * 10;
    }
    // Counted on the third row and not the first, so that the last outage is written whole.
    if (i % 90 == 89 && outageRow) ++outage;
    std::string load = base::Format("%d", 20 + i % 9);
    std::string temp = i % 13 == 0 ? "" : base::Format("%.1f", 30 + (i % 7) * 0.5);
    std::string row = t.Format("2006-01-02T15:04:05Z07:00") + "," + state + "," + base::Format("%.1f", in) +
                      ",220.0," + load + ",50.0," + base::Format("%.2f", cell * 12) + "," +
                      base::Format("%.2f", cell) + "," + base::Format("%.0f", charge) + "," + temp + "\n";
    // Too few columns for a sample. It takes the place of a good row, and the answers must come
    // out right around it.
    if (i == 500) row = "2024-05-02T17:40:00+07:00,online,bad\n";
    days[t.Format("2006-01-02")] += row;
    // Outages run every 30 s for a minute and a half.
    t = t.Add(outageRow ? std::chrono::seconds(30) : std::chrono::seconds(300));
  }
  // Throws away the rows gathered for this day; WriteDay then leaves a file with just the header.
  days["2024-05-03"] = "";
  for (const auto& [day, rows] : days) WriteDay(h, day, rows);
}

std::string Golden(const std::string& name) {
  auto text = base::ReadFile(std::string(ORVANE_TESTDATA) + "/" + name);
  // A missing file is reported by name, and the empty text returned lets the caller's comparison
  // fail instead of crashing.
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// The settings of the golden battery page.
config::Config WeekSettings() {
  config::Config c = config::Default();
  c.Battery.Installed = "2023-01-06";
  return c;
}

TEST(HistoryRoute, AnswersOverSeveralDaysMatchTheirGoldenBytes) {
  Harness h(WeekSettings());
  WriteWeek(h);
  struct Case {
    const char* target;
    const char* golden;
  };
  for (const Case& k : {Case{"/api/export/history.csv?range=7d", "history_7d.csv"},
                        Case{"/api/export/history.csv?range=24h", "history_24h.csv"},
                        Case{"/api/history?range=7d", "history_7d.json"},
                        Case{"/api/history?range=24h", "history_24h.json"}, Case{"/api/battery", "battery.json"}}) {
    auto r = h.Get(k.target, "view");
    ASSERT_EQ(r.status, 200) << k.target;
    // With this variable set, the answer replaces the golden file before the comparison reads it.
    // Such a run proves nothing about the bytes, so look at the changed files before keeping them.
    if (std::getenv("ORVANE_WRITE_GOLDEN")) std::ofstream(std::string(ORVANE_TESTDATA) + "/" + k.golden) << r.body;
    EXPECT_EQ(r.body, Golden(k.golden)) << k.target;
  }
}

// Records what a handler hands over: the bytes, the largest amount held
// between two flushes, and whether it went on writing after a failed flush.
class PieceWriter final : public ResponseWriter {
 public:
  // fail_flush counts from 0, so 0 fails the first flush. The default of -1 matches no count and
  // never fails.
  explicit PieceWriter(int fail_flush = -1) : failFlush_(fail_flush) {}
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    // The first status stands, and later calls change nothing.
    if (status_ == 0) status_ = status;
  }
  base::Error Write(std::string_view data) override {
    // A write after the failure is counted and still accepted, so the test can see a handler that
    // did not stop.
    if (failed) ++afterFailure;
    held_ += data.size();
    largest = std::max(largest, held_);
    body.append(data);
    return {};
  }
  base::Error Flush() override {
    held_ = 0;
    // The count is compared before it goes up. Once failed is set, every later flush reports the
    // error too, as a closed connection would.
    if (flushes++ == failFlush_) failed = true;
    return failed ? base::Error::New("http: write: broken pipe") : base::Error();
  }

  std::string body;
  size_t largest = 0;
  int flushes = 0;
  bool failed = false;
  int afterFailure = 0;

 private:
  Headers header_;
  int status_ = 0;
  int failFlush_;
  size_t held_ = 0;
};

TEST(HistoryRoute, CSVGoesOutInBoundedPieces) {
  Harness h;
  WriteWeek(h);
  Request r;
  ASSERT_TRUE(r.SetTarget("/api/export/history.csv?range=7d"));
  PieceWriter whole;
  // Calls the handler itself, past guard and the socket, so the writer sees the exact pieces.
  h.impl().handleExportHistory(whole, r);
  EXPECT_EQ(whole.body, Golden("history_7d.csv"));
  // Without at least one flush the answer would have fitted in a single piece, and the limit below
  // would prove nothing.
  EXPECT_GE(whole.flushes, 1);
  // The handler sends as soon as its buffer reaches 64 KiB, so a piece can exceed that by part of
  // one row; 256 bytes leave room for it.
  EXPECT_LE(whole.largest, 64u * 1024 + 256) << "more than one piece held at once";

  PieceWriter cut(0);  // the client goes away at the first piece
  h.impl().handleExportHistory(cut, r);
  // The failed flush makes the row callback return false, which ends the walk, and the final write
  // of the remainder is skipped as well.
  EXPECT_EQ(cut.flushes, 1);
  EXPECT_EQ(cut.afterFailure, 0) << "went on after the client was gone";
}

// A store over the harness's folder whose readers wait, once armed, before
// each day file they read until released.
struct ParkedReaders {
  std::mutex mu;
  std::condition_variable cv;
  // These fields are shared with the server's threads and are touched only while mu is held.
  bool armed = false, released = false;
  int parked = 0;

  // The hook keeps a pointer to this object, so it must be declared before the harness and outlive
  // it.
  std::function<void(store::Options&)> Options() {
    return [this](store::Options& o) {
      o.DayRead = [this](std::string_view) {
        std::unique_lock lock(mu);
        // Reads during the setup pass freely, so building the harness cannot get stuck.
        if (!armed) return;
        ++parked;
        cv.notify_all();
        // released is never reset, so after Release every later read runs straight through.
        cv.wait(lock, [this] { return released; });
      };
    };
  }
  bool WaitParked(int n) {
    std::unique_lock lock(mu);
    // Until the release each reader stops at its first day file, so the count equals the number of
    // waiting requests. The time limit turns a hang into a failed test.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return parked >= n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(HistoryRoute, HeavyAnswersPastTheirCapAreBusy) {
  ParkedReaders readers;
  Harness h(WeekSettings(), {}, readers.Options());
  WriteWeek(h);
  // Repeats kHeavyAnswers of the handlers, which is not visible here; change both together.
  constexpr int kCap = 8;
  {
    std::lock_guard lock(readers.mu);
    readers.armed = true;
  }
  // Declared before the threads that write into it, because they are joined when clients is
  // destroyed.
  std::vector<testing::Reply> slow(kCap);
  std::vector<std::jthread> clients;
  for (int i = 0; i < kCap; ++i) {
    clients.emplace_back([&, i] { slow[i] = h.Get("/api/export/history.csv?range=7d", "view"); });
  }
  // Declared after clients and so destroyed first. If an assertion ends the test early, the
  // readers are let go before the threads are joined; otherwise that join would wait forever.
  struct Release {
    ParkedReaders& r;
    ~Release() { r.Release(); }
  } release{readers};
  ASSERT_TRUE(readers.WaitParked(kCap));

  // Chart, battery page and export draw on the same eight places, so eight exports shut out all
  // three.
  for (const char* target : {"/api/export/history.csv?range=1h", "/api/history?range=30d", "/api/battery"}) {
    auto r = h.Get(target, "view");
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(r.error(), "busy") << target;
  }
  EXPECT_EQ(h.Get("/api/events", "view").status, 200) << "other routes are not held up";
  EXPECT_EQ(h.Get("/api/models", "view").status, 200);

  readers.Release();
  // Destroying the threads joins them, so each reply is complete before it is read below.
  clients.clear();
  for (const testing::Reply& r : slow) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Golden("history_7d.csv"));
  }
  // The eight downloads, and the refused requests too, must have handed back what they took from
  // the count, or this would still be busy.
  EXPECT_EQ(h.Get("/api/battery", "view").body, Golden("battery.json")) << "the places are given back";
}

// A connection that asks for a download and then reads nothing.
peers::net::Socket StalledDownload(const std::string& addr, const std::string& target) {
  peers::net::Socket fd = peers::net::Connect("127.0.0.1", peers::net::PortOf(addr), 4096);
  EXPECT_NE(fd, peers::net::kNoSocket);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Level: view\r\n\r\n";
  EXPECT_TRUE(peers::net::SendAll(fd, req));
  // Its answer has begun, so it holds its place: without this wait a later
  // request could take the place first on a loaded machine.
  std::string head;
  char buf[16];
  // Reads exactly the twelve characters of "HTTP/1.1 200" and leaves the rest lying, so that the
  // connection fills up and the handler is held in its write.
  while (head.size() < 12 && peers::net::WaitReadable(fd, 60000)) {
    long n = peers::net::Recv(fd, buf, 12 - head.size());
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(head, "HTTP/1.1 200") << target;
  return fd;
}

TEST(HistoryRoute, ClientsThatDoNotReadHoldUpNoOtherRequest) {
  Harness h;
  // Thirty days of rows every 10 s: far more CSV than socket buffers hold.
  const std::string row = ",online,230.0,220.0,25,50.0,27.20,2.27,100,30.0\n";
  base::Time day = Harness::Start().Add(-std::chrono::hours(24 * 30));
  for (int d = 0; d < 30; ++d, day = day.Add(std::chrono::hours(24))) {
    std::string rows;
    // 8640 rows ten seconds apart make one full day. At 68 bytes a line, the thirty days come to
    // about 17 MB of CSV.
    for (int i = 0; i < 8640; ++i) rows += day.Add(std::chrono::seconds(10 * i)).Format("2006-01-02T15:04:05Z07:00") + row;
    WriteDay(h, day.Format("2006-01-02"), rows);
  }
  std::vector<peers::net::Socket> stalled;
  // Eight downloads take all the places there are.
  for (int i = 0; i < 8; ++i) stalled.push_back(StalledDownload(h.addr, "/api/export/history.csv?range=30d"));
  // Once every stalled download is in flight, a ninth is refused.
  bool busy = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !busy && std::chrono::steady_clock::now() < until;) {
    auto r = h.Get("/api/export/history.csv?range=1h", "view");
    busy = r.status == 503;
    if (!busy) std::this_thread::yield();
  }
  EXPECT_TRUE(busy);
  // These two routes take no place in the heavy count, so they must answer while it is full.
  EXPECT_EQ(h.Get("/api/events", "view").status, 200);
  EXPECT_EQ(h.Get("/api/models", "view").status, 200);
  for (peers::net::Socket fd : stalled) peers::net::Close(fd);
  // Their writes fail on the closed connections, and the places come back.
  bool back = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !back && std::chrono::steady_clock::now() < until;) {
    // A handler notices the closed connection only when a write fails, so early tries may still be
    // busy and are repeated for up to a minute.
    back = h.Get("/api/export/history.csv?range=1h", "view").status == 200;
  }
  EXPECT_TRUE(back);
}

TEST(HistoryRoute, BigExportArrivesWhole) {
  Harness h;
  std::string rows;
  base::Time t = Harness::Start().Add(-std::chrono::hours(23));
  // 2700 rows at 30 seconds cover 22.5 hours, all inside the last 24. The answer is about 180 KB,
  // so it needs more than two full pieces and a remainder.
  for (int i = 0; i < 2700; ++i) {
    rows += t.Add(std::chrono::seconds(30 * i)).Format("2006-01-02T15:04:05Z07:00") +
            ",online,230.0,220.0,25,50.0,27.20,2.27,100,30.0\n";
  }
  WriteDay(h, "2024-05-05", rows);
  auto r = h.Get("/api/export/history.csv?range=24h");
  ASSERT_EQ(r.status, 200);
  // One line for each row and one for the header, so a row lost or doubled where two pieces meet
  // would show.
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 2701);
}

}  // namespace
}  // namespace orvane::api
