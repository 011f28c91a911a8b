// The store's files against what a hostile or careless hand leaves in the
// data folder: entries that are no regular file are refused at once, kept
// aside whole and begun anew; a folder that went is made again; long files
// are read in pieces.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/hostile_test.h"
#include "internal/store/history.h"
#include "internal/store/store.h"

namespace orvane::store {
// Named, not anonymous: the unity build joins this file with the store's
// other tests, whose helpers share these names.
namespace files_test {

namespace fs = std::filesystem;
namespace hostile = base::testing;

base::Time T(const char* text) { return *base::ParseRFC3339(text); }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

ups::Snapshot Snap(const base::Time& t) {
  ups::Snapshot s;
  s.Time = t;
  s.State = ups::State::Online;
  s.Status.InputVoltage = 230;
  return s;
}

std::string Row(const char* day, int v) {
  return base::Format("%sT10:00:00+07:00,online,%d.0,230.0,25,50.0,27.00,2.25,100,31.0\n", day, v);
}

class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("store-files-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    hostile::PutSecret(Outside());
    Reopen();
  }
  void TearDown() override { fs::remove_all(base_); }
  void Reopen() {
    store_.reset();
    auto s = Store::Open(Data().string(), Options{&clock_, zone_.get(), [this](const std::string& l) {
                                                    logged_.push_back(l);
                                                  }});
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }
  fs::path Data() const { return base_ / "data"; }
  std::string Outside() const { return (base_ / "outside").string(); }
  std::string Kept(const fs::path& p) const { return p.string() + ".bad"; }
  std::vector<double> Inputs(const char* day) {
    const base::Time from = T((std::string(day) + "T00:00:00+07:00").c_str());
    std::vector<double> out;
    for (const Sample& s : store_->Samples(from, from.Add(std::chrono::hours(24)))) out.push_back(s.InputV);
    return out;
  }

  fs::path base_;
  std::unique_ptr<base::Zone> zone_ = base::FixedZone(7 * 3600);
  base::FakeClock clock_{T("2026-06-30T09:00:00+07:00")};
  std::vector<std::string> logged_;
  std::unique_ptr<Store> store_;
};

// Each of the store's files, read and then written, with each hostile
// entry in its place: the read refuses it without waiting and keeps it
// aside (the entry itself), the write begins a regular file of the owner's
// alone, one log line says so, and what a link leads to is never touched
// or copied.
TEST_F(StoreFiles, EntriesThatAreNoRegularFileAreKeptAsideAndBegunAnew) {
  struct Reader {
    const char* name;
    fs::path path;
    std::function<void()> read;     // asks for the file as a dashboard request does
    std::function<void()> write;    // then writes it as the agent does
    std::function<void()> written;  // checks what was written
  };
  const fs::path events = Data() / "events.jsonl";
  const fs::path past = Data() / "history" / "2026-06-01.csv";
  const fs::path today = Data() / "history" / "2026-06-30.csv";
  const fs::path marks = Data() / "marks.json";
  const std::vector<Reader> readers = {
      {"the event log", events,
       [&] {
         EventList got = store_->Events(10);
         EXPECT_FALSE(got.Err) << got.Err.Text();
         EXPECT_TRUE(got.Events.empty());
       },
       [&] { ASSERT_FALSE(store_->AppendEvent(T("2026-06-30T09:00:00+07:00"), "ups_connected", "")); },
       [&] { EXPECT_EQ(Read(events), "{\"time\":\"2026-06-30T09:00:00+07:00\",\"kind\":\"ups_connected\"}\n"); }},
      {"a past day", past, [&] { EXPECT_TRUE(Inputs("2026-06-01").empty()); },
       [&] { ASSERT_FALSE(store_->AppendSample(Snap(T("2026-06-01T10:00:00+07:00")))); },
       [&] { EXPECT_EQ(Inputs("2026-06-01"), std::vector<double>{230}); }},
      {"today", today, [&] { EXPECT_TRUE(Inputs("2026-06-30").empty()); },
       [&] { ASSERT_FALSE(store_->AppendSample(Snap(T("2026-06-30T09:00:00+07:00")))); },
       [&] { EXPECT_EQ(Inputs("2026-06-30"), std::vector<double>{230}); }},
      {"the marks", marks, [&] { EXPECT_EQ(store_->Mark("report.daily"), ""); },
       [&] { ASSERT_FALSE(store_->SetMark("report.daily", "2026-06-29")); },
       [&] { EXPECT_EQ(Read(marks), R"({"report.daily":"2026-06-29"})"); }},
  };
  for (const Reader& r : readers) {
    for (const auto& h : hostile::HostileEntries(Outside(), 256 * 1024)) {
      // Only the marks are read whole, with a bound; the logs are read in pieces.
      if (h.too_large && r.path != marks) continue;
      SCOPED_TRACE(std::string(r.name) + ", " + h.name);
      fs::remove_all(Data());
      Reopen();
      h.make(r.path.string());
      logged_.clear();
      hostile::WithoutWaitingOn(r.path.string(), r.read);
      // The marks are only read by the agent, which keeps them aside as it
      // writes; the logs are kept aside by their readers already.
      if (r.path != marks) {
        EXPECT_TRUE(h.same(Kept(r.path)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(r.path)));
      }
      hostile::WithoutWaitingOn(r.path.string(), r.write);
      EXPECT_TRUE(h.same(Kept(r.path)));
      r.written();
      EXPECT_EQ(Mode(r.path), 0600u);
      ASSERT_EQ(logged_.size(), 1u) << ::testing::PrintToString(logged_);
      EXPECT_THAT(logged_[0], ::testing::HasSubstr(r.path.string()));
      EXPECT_THAT(logged_[0], ::testing::HasSubstr("kept as " + Kept(r.path)));
      EXPECT_TRUE(hostile::SecretUntouched(Outside()));
      EXPECT_FALSE(hostile::HoldsSecret(Data().string()));
    }
  }
}

// The data folder removed while the agent runs: the next write makes it
// again, for its owner alone, and says so once; the writes after it say
// nothing more.
TEST_F(StoreFiles, AMissingFolderIsMadeAgainAtTheNextWrite) {
  struct Write {
    const char* name;
    std::function<base::Error()> write;
  };
  const Write event{"an event", [&] { return store_->AppendEvent(T("2026-06-30T09:00:00+07:00"), "k", ""); }};
  const Write row{"a row", [&] { return store_->AppendSample(Snap(T("2026-06-30T09:00:00+07:00"))); }};
  const Write mark{"a mark", [&] { return store_->SetMark("report.daily", "2026-06-29"); }};
  const std::vector<std::pair<const char*, Write>> cases = {
      {"data", event}, {"data", row}, {"data", mark}, {"data/history", row}};
  for (const auto& [gone, w] : cases) {
    SCOPED_TRACE(std::string(w.name) + " after " + gone + " went");
    fs::remove_all(Data());
    Reopen();
    fs::remove_all(base_ / gone);
    logged_.clear();
    ASSERT_FALSE(w.write());
    EXPECT_EQ(Mode(Data()), 0700u);
    EXPECT_EQ(Mode(Data() / "history"), 0700u);
    ASSERT_EQ(logged_.size(), 1u) << ::testing::PrintToString(logged_);
    EXPECT_EQ(logged_[0], "store: " + (base_ / gone).string() + " was missing; made it again");
    for (const Write& next : {event, row, mark}) ASSERT_FALSE(next.write());
    EXPECT_EQ(logged_.size(), 1u) << ::testing::PrintToString(logged_);
    EXPECT_EQ(store_->Events(0).Events.size(), w.name == event.name ? 2u : 1u);
  }
}

// A log far larger than any memory (a sparse file of zeros: nothing of it
// is written) is read in pieces, and its first line that long ends the
// reading; the rows and events before it are kept.
TEST_F(StoreFiles, LogsLargerThanMemoryAreReadInPieces) {
  constexpr uintmax_t kHuge = uintmax_t{2} << 40;
  const fs::path events = Data() / "events.jsonl";
  const fs::path day = Data() / "history" / "2026-06-01.csv";
  const std::string event = R"({"time":"2026-06-30T09:00:00Z","kind":"a"})";
  std::ofstream(events, std::ios::binary) << event << "\n";
  std::ofstream(day, std::ios::binary) << kHistoryHeader << Row("2026-06-01", 100);
  for (const fs::path& p : {events, day}) fs::resize_file(p, kHuge);
  EventList got = store_->Events(0);
  EXPECT_EQ(got.Err.Text(), "store: an event line is longer than 65535 bytes");
  ASSERT_EQ(got.Events.size(), 1u);
  EXPECT_EQ(got.Events[0].Kind, "a");
  EXPECT_EQ(Inputs("2026-06-01"), std::vector<double>{100});
}

// Past the first piece, lines and events cut by the pieces' ends read as
// they do from one piece; the last n are the last n.
TEST_F(StoreFiles, LongLogsReadAsShortOnes) {
  constexpr int kLines = 1000;
  auto detail = [](int i) { return std::to_string(i) + std::string(i % 200, 'x'); };
  std::string log;
  for (int i = 0; i < kLines; ++i) {
    log += base::Format(R"({"time":"2026-06-30T09:00:00Z","kind":"k","detail":"%s"})", detail(i));
    log += i % 7 == 0 ? "\r\n" : "\n";
  }
  ASSERT_GT(log.size(), 2u * 64 * 1024);
  std::ofstream(Data() / "events.jsonl", std::ios::binary) << log;
  EventList all = store_->Events(0);
  ASSERT_FALSE(all.Err) << all.Err.Text();
  ASSERT_EQ(all.Events.size(), size_t{kLines});
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(all.Events[i].Detail, detail(i));
  for (int64_t n : {1, 499, 500, 501, 999, 1000, 1001}) {
    EventList last = store_->Events(n);
    ASSERT_EQ(last.Events.size(), std::min<size_t>(n, kLines)) << n;
    EXPECT_EQ(last.Events.front().Detail, all.Events[kLines - last.Events.size()].Detail) << n;
    EXPECT_EQ(last.Events.back().Detail, all.Events.back().Detail) << n;
  }
}

// A day file read in pieces of any size has the rows it has read whole,
// whatever the pieces cut: a line, a carriage return from its line feed, a
// quoted cell running over lines.
TEST(HistoryPieces, SameRowsAsTheWholeFile) {
  std::string rows = std::string(kHistoryHeader);
  for (int i = 0; i < 40; ++i) rows += Row("2026-06-01", 100 + i);
  const std::string quoted = "2026-06-01T11:00:00+07:00,\"on\nline\",231.0,230.0,25,50.0,27.00,2.25,100,31.0\r\n";
  const std::vector<std::string> files = {
      rows,
      rows + "2026-06-01T10:00:00+07:00,online,2",  // cut off without its line feed
      "\r\n\n" + rows + "\r\n",
      rows + quoted + Row("2026-06-01", 300),
      rows + "2026-06-01T12:00:00+07:00,on\"line,1,2,3,4,5,6,7,8\n" + Row("2026-06-01", 400),  // a stray quote
      rows + "\"never closed,\n" + Row("2026-06-01", 500),
      "",
  };
  for (size_t f = 0; f < files.size(); ++f) {
    const std::vector<Sample> whole = ReadHistory(files[f]);
    for (size_t piece : {1, 2, 3, 7, 64, 4096}) {
      SCOPED_TRACE(base::Format("file %d, pieces of %d", f, piece));
      size_t at = 0;
      SampleRows got;
      ReadHistoryPieces(
          [&](char* buf, size_t n) {
            n = std::min(n, files[f].size() - at);
            files[f].copy(buf, n, at);
            at += n;
            return n;
          },
          piece, got);
      ASSERT_EQ(got.size(), whole.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Time, whole[i].Time);
        EXPECT_EQ(got[i].State, whole[i].State);
        EXPECT_EQ(got[i].InputV, whole[i].InputV);
      }
    }
  }
}

}  // namespace files_test
}  // namespace orvane::store
