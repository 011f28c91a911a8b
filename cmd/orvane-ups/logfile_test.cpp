// The agent log file: rotation at its limit, a blocked rotation, a lost
// folder made again, and the line loggers' stamps.
#include "cmd/orvane-ups/logfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cmd/orvane-ups/fakes_test.h"
#include "internal/base/regex_test.h"
#include "internal/base/file.h"
#include "tests/peers/os.h"

namespace orvane::cmd {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane-logfile-" + std::to_string(peers::os::ProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "agent.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read(const std::string& path) {
    auto data = base::ReadFile(path);
    return data ? *data : "<missing>";
  }
  void Put(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

  fs::path dir_;
  std::string path_;
};

TEST_F(LogFileTest, RotatesOnlyPastTheLimit) {
  struct Case {
    const char* name;
    std::string before;              // agent.log when the log opens; "<none>" for no file
    std::vector<std::string> lines;  // written in order
    std::string log, old;            // agent.log and agent.log.1 afterwards
  } cases[] = {
      {"a file already at the limit rotates at the first line",
       std::string(10, 'x'),
       {"new\n"},
       "new\n",
       std::string(10, 'x')},
      {"a file past the limit too", std::string(25, 'x'), {"new\n"}, "new\n", std::string(25, 'x')},
      {"a line longer than the limit goes whole into an empty file",
       "<none>",
       {std::string(30, 'a') + "\n"},
       std::string(30, 'a') + "\n",
       "<missing>"},
      {"exactly to the limit does not rotate", "<none>", {"1234\n", "6789\n"}, "1234\n6789\n", "<missing>"},
      {"the line that rotates begins the new file", "<none>", {"1234\n", "6789\n", "z\n"}, "z\n", "1234\n6789\n"},
      {"an empty file never rotates", "", {std::string(11, 'b')}, std::string(11, 'b'), "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    fs::remove(path_ + ".1");
    if (c.before != "<none>") Put(path_, c.before);
    auto log = openLog(path_, 10);
    ASSERT_TRUE(log) << log.error().Text();
    for (const auto& line : c.lines) {
      auto n = (*log)->Write(line);
      ASSERT_TRUE(n) << n.error().Text();
      EXPECT_EQ(*n, line.size());
    }
    EXPECT_TRUE((*log)->Close().ok());
    EXPECT_EQ(Read(path_), c.log);
    EXPECT_EQ(Read(path_ + ".1"), c.old);
  }
}

TEST_F(LogFileTest, ReplacesTheOlderCopyAtOneMebibyte) {
  Put(path_ + ".1", "the older copy\n");
  auto log = openLog(path_, kLogLimit);
  ASSERT_TRUE(log);
  const std::string line(1023, 'l');
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE((*log)->Write(line + "\n"));
  EXPECT_EQ(*base::FileSize(path_), kLogLimit) << "1024 lines of 1 KiB fill the file exactly";
  EXPECT_EQ(Read(path_ + ".1"), "the older copy\n");
  ASSERT_TRUE((*log)->Write("next\n"));
  EXPECT_EQ(Read(path_), "next\n");
  EXPECT_EQ(*base::FileSize(path_ + ".1"), kLogLimit);
}

TEST_F(LogFileTest, AFailedMoveKeepsTheFileAndCountsAnew) {
  // A folder with something in it cannot be replaced by a file.
  fs::create_directories(path_ + ".1/held");
  auto log = openLog(path_, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Write("0123456789"));
  auto n = (*log)->Write("abc\n");  // would pass the limit: the move fails, unreported
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(Read(path_), "0123456789abc\n");
  fs::remove_all(path_ + ".1");
  // Counted from zero after the failed move: "abc\n" and these 6 bytes make 10.
  ASSERT_TRUE((*log)->Write("def\n"));
  ASSERT_TRUE((*log)->Write("gh"));
  EXPECT_EQ(Read(path_), "0123456789abc\ndef\ngh");
  EXPECT_FALSE(fs::exists(path_ + ".1"));
  ASSERT_TRUE((*log)->Write("i\n"));
  EXPECT_EQ(Read(path_), "i\n");
  EXPECT_EQ(Read(path_ + ".1"), "0123456789abc\ndef\ngh");
}

TEST_F(LogFileTest, ALostFolderIsMadeAgainAtTheNextWrite) {
  auto log = openLog(path_, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Write("0123456789"));
  // Windows refuses to remove a folder that holds an open file: it is lost
  // while the log holds none (for a folder lost under the open file, see
  // logfile_posix_test.cpp).
  ASSERT_TRUE((*log)->Close().ok());
  fs::remove_all(dir_);
  ASSERT_TRUE((*log)->Write("back\n"));
  ASSERT_TRUE((*log)->Write("again\n"));  // past the limit: the new file is moved on
  EXPECT_TRUE((*log)->Close().ok());
  EXPECT_EQ(Read(path_ + ".1"), "back\n");
  EXPECT_EQ(Read(path_), "again\n");
}

TEST_F(LogFileTest, OpenFailsWhereNoFileCanBe) {
  Put((dir_ / "plain").string(), "x");  // a file where the folder belongs
  EXPECT_FALSE(openLog((dir_ / "plain" / "agent.log").string(), kLogLimit));
  // A folder in the file's place is kept aside, the log begun beside it.
  fs::create_directories(path_ + "/inside");
  auto log = openLog(path_, kLogLimit);
  ASSERT_TRUE(log) << log.error().Text();
  ASSERT_TRUE((*log)->Write("new\n"));
  EXPECT_EQ(Read(path_), "new\n");
  EXPECT_TRUE(fs::is_directory(path_ + ".bad/inside"));
}

TEST_F(LogFileTest, LinesFromManyTasksStayWhole) {
  auto log = openLog(path_, 4096);
  ASSERT_TRUE(log);
  base::LogFunc logf = lineLogger([&](std::string_view line) { (void)(*log)->Write(line); }, kFileStamp);
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&logf, t] {
      for (int i = 0; i < 200; ++i) logf("task " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  tasks.clear();
  ASSERT_TRUE((*log)->Close().ok());
  int lines = 0;
  for (const std::string& p : {path_ + ".1", path_}) {
    std::istringstream in(Read(p));
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_THAT(line, base::testing::FullyMatches("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} task [0-3] "
                                                "line [0-9]+"));
      ++lines;
    }
  }
  // 800 lines of about 40 bytes rotate several times over 4 KiB; the two
  // files hold the last of them, whole.
  EXPECT_GT(lines, 50);
}

TEST(LineLogger, StampsEveryLineInLocalTime) {
  testing::PinZone zone("Asia/Ho_Chi_Minh");
  base::FakeClock clock(base::Time::FromUnix(1781254087));  // 2026-06-12 08:48:07 UTC
  struct Case {
    std::string_view layout;
    std::string message, line;
  } cases[] = {
      {kConsoleStamp, "stopped", "15:48:07 stopped\n"},
      {kFileStamp, "stopped", "2026/06/12 15:48:07 stopped\n"},
      {kFileStamp, "ends with its own line feed\n", "2026/06/12 15:48:07 ends with its own line feed\n"},
      {kConsoleStamp, "", "15:48:07 \n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    base::LogFunc log = lineLogger([&](std::string_view l) { got.emplace_back(l); }, c.layout, clock);
    log(c.message);
    EXPECT_THAT(got, ::testing::ElementsAre(c.line));
  }
}

}  // namespace
}  // namespace orvane::cmd
