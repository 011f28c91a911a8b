/*
 * Runs Journal against real files in a scratch folder and compares whole file contents. A fake
 * clock fixes the time on each line, so the expected text can be written out in full. Trust is a
 * lambda handed to the Journal; where it captures a local by reference, the test can flip it
 * between two lines and watch the log move from the temporary folder to the data folder.
 */
#include "internal/install/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::install {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as written. A missing file reads as empty, so a match with expected
// text also proves that the file exists.
std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch tree named after the running test and removed at the end. root must stay declared
// before temp and data, which are built from it. The constructor clears what an interrupted run
// may have left.
struct Dirs {
  fs::path root =
      fs::temp_directory_path() / ("journal-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                   "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path temp = root / "tmp", data = root / "data";
  Dirs() {
    fs::remove_all(root);
    fs::create_directories(temp);
    fs::create_directories(data);
  }
  ~Dirs() { fs::remove_all(root); }
  std::vector<fs::path> TempFiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp)) out.push_back(e.path());
    return out;
  }
};

// 2026-03-04 05:06:07 at +07:00.
base::FakeClock Clock() { return base::FakeClock(base::Time::FromUnix(1772575567, 0, 7 * 3600)); }

TEST(Journal, AnUntrustedFolderGetsEveryLineOnceTrusted) {
  Dirs d;
  auto clock = Clock();
  bool trusted = false;
  Journal j(
      d.temp.string(), true, d.data.string(), [&](const std::string&) { return trusted; }, clock);
  j.Printf("%d/%d  %s", 1, 2, "Check");
  auto tmp = d.TempFiles();
  ASSERT_EQ(tmp.size(), 1u);
  EXPECT_EQ(tmp[0].filename().string().rfind("orvane-ups-install-", 0), 0u);
  EXPECT_EQ(Read(tmp[0]), "2026-03-04 05:06:07  1/2  Check\n");
  EXPECT_FALSE(fs::exists(d.data / "install.log"));

  trusted = true;
  // Shows that a held line keeps the time it was logged at: "Check" stays at 05:06:07 in the moved
  // log, and the later lines have 05:06:08.
  clock.Advance(std::chrono::seconds(1));
  j.Line("2/2  Copy");
  j.Line("done");
  EXPECT_EQ(Read(d.data / "install.log"),
            "2026-03-04 05:06:07  1/2  Check\n2026-03-04 05:06:08  2/2  Copy\n2026-03-04 05:06:08  done\n");
  EXPECT_EQ(Read(tmp[0]), "2026-03-04 05:06:07  1/2  Check\n");  // left as it was
  EXPECT_EQ(j.Path(), (d.data / "install.log").string());
}

TEST(Journal, FixedOrAlreadyTrustedLogs) {
  struct Case {
    bool elevated;
    bool trusted;
    std::string file;  // relative to root
  } cases[] = {
      {false, true, "tmp/orvane-ups-install.log"},  // not elevated: fixed name, appended across runs
      {true, true, "data/install.log"},             // trusted from the start: no temporary file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Dirs d;
    auto clock = Clock();
    for (const char* text : {"first run", "second run"}) {
      // A new Journal for each text stands for a separate run, so the second must append to the
      // first one's file.
      Journal j(
          d.temp.string(), c.elevated, d.data.string(), [&](const std::string&) { return c.trusted; }, clock);
      j.Line(text);
    }
    EXPECT_EQ(Read(d.root / c.file), "2026-03-04 05:06:07  first run\n2026-03-04 05:06:07  second run\n");
    if (c.elevated) {
      EXPECT_TRUE(d.TempFiles().empty());
    }
  }
}

TEST(Journal, AMoveThatCannotBeWrittenIsTriedAgainAtTheNextLine) {
  Dirs d;
  auto clock = Clock();
  bool trusted = false;
  Journal j(
      d.temp.string(), true, d.data.string(), [&](const std::string&) { return trusted; }, clock);
  j.Line("one");
  trusted = true;
  // Line "two" therefore stays held and also goes to the temporary file. "three" then brings all
  // three lines over in one append, so it never reaches the temporary file.
  fs::create_directories(d.data / "install.log");  // a folder in its place: the append fails
  j.Line("two");
  fs::remove(d.data / "install.log");
  j.Line("three");
  EXPECT_EQ(Read(d.data / "install.log"),
            "2026-03-04 05:06:07  one\n2026-03-04 05:06:07  two\n2026-03-04 05:06:07  three\n");
  auto tmp = d.TempFiles();
  ASSERT_EQ(tmp.size(), 1u);
  EXPECT_EQ(Read(tmp[0]), "2026-03-04 05:06:07  one\n2026-03-04 05:06:07  two\n");
}

// Each elevated run that starts in the temporary folder leaves a log there:
// only the newest few stay, this run's among them. Other files, and a
// folder named like a log, are never touched.
TEST(Journal, OnlyTheLastFewRunLogsStayInTheTemporaryFolder) {
  Dirs d;
  auto clock = Clock();
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> old;
  for (int i = 0; i < 7; ++i) {  // the oldest first
    // Two digits after the zeros complete the 16 that a run log's name needs. Ages run from 10
    // hours for the first down to 4 for the last.
    old.push_back(d.temp / ("orvane-ups-install-00000000000000" + std::to_string(10 + i) + ".log"));
    std::ofstream(old.back()) << "run " << i << "\n";
    fs::last_write_time(old.back(), now - std::chrono::hours(10 - i));
  }
  // Older than the run logs, so these would go first if age alone decided; their names do not fit
  // the pattern.
  const fs::path others[] = {d.temp / "orvane-ups-install.log", d.temp / "orvane-ups-install-1234.log",
                             d.temp / "notes.txt"};
  for (const auto& o : others) {
    std::ofstream(o) << "keep\n";
    fs::last_write_time(o, now - std::chrono::hours(20));
  }
  // The name fits, but it is not a regular file.
  fs::create_directories(d.temp / "orvane-ups-install-00000000000000ff.log");

  Journal j(
      d.temp.string(), true, d.data.string(), [](const std::string&) { return false; }, clock);
  j.Line("this run");
  EXPECT_EQ(Read(j.Path()), "2026-03-04 05:06:07  this run\n");
  // Five logs stay, this run's and the four newest old ones, so indexes 3 to 6 survive and 0 to 2
  // are deleted.
  for (size_t i = 0; i < old.size(); ++i) EXPECT_EQ(fs::exists(old[i]), i >= 3) << old[i];
  for (const auto& o : others) EXPECT_TRUE(fs::exists(o)) << o;
  EXPECT_TRUE(fs::is_directory(d.temp / "orvane-ups-install-00000000000000ff.log"));
  j.Line("and on");  // the run's own log is never a candidate
  EXPECT_EQ(Read(j.Path()), "2026-03-04 05:06:07  this run\n2026-03-04 05:06:07  and on\n");
}

}  // namespace
}  // namespace orvane::install
