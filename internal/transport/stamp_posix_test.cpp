#include "internal/transport/stamp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane::transport {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class StampTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "stamp-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  static void write(const std::string& p, const std::string& data) { std::ofstream(p) << data; }
  static std::string read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sets a file's modification time (not through links).
  static void setTime(const std::string& p, int64_t unix) {
    timespec ts[2] = {{static_cast<time_t>(unix), 0}, {static_cast<time_t>(unix), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }

  std::string dir_;
};

TEST(SettleWait, WaitsOutTheRestOfTheSettleTime) {
  const base::Time now = base::Time::FromUnix(1700000000);
  struct Case {
    base::Duration age;
    base::Duration want;
  };
  for (const Case& c : std::vector<Case>{{{}, milliseconds(1500)},
                                         {milliseconds(500), milliseconds(1000)},
                                         {milliseconds(1500), {}},
                                         {std::chrono::hours(2), {}},
                                         {-milliseconds(200), milliseconds(1500)},
                                         {-std::chrono::hours(24), milliseconds(1500)}}) {
    EXPECT_EQ(settleWait(now.Add(-c.age), now), c.want) << base::FormatDuration(c.age);
  }
}

TEST_F(StampTest, PathIsInTheTemporaryFolder) {
  const char* old = ::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EQ(stampPath(), path("orvane-ups.usb-stamp"));
  touchStamp();
  EXPECT_TRUE(fs::is_regular_file(path("orvane-ups.usb-stamp")));
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(StampTest, TouchCreatesOrUpdatesWithoutTruncating) {
  const std::string p = path("stamp");
  touchFile(p);
  ASSERT_TRUE(fs::is_regular_file(p));
  EXPECT_EQ(fs::file_size(p), 0u);

  write(p, "kept");
  setTime(p, 1000000000);
  touchFile(p);
  EXPECT_EQ(read(p), "kept");
  auto t = modTime(p);
  ASSERT_TRUE(t);
  EXPECT_GT(t->Unix(), 1600000000);
}

TEST_F(StampTest, TouchNeverFollowsALink) {
  const std::string target = path("target");
  write(target, "secret");
  setTime(target, 1000000000);
  const std::string link = path("stamp");
  fs::create_symlink(target, link);
  touchFile(link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "secret");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  // A dangling link does not create its target either.
  const std::string dangling = path("dangling");
  fs::create_symlink(path("missing"), dangling);
  touchFile(dangling);
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(StampTest, TouchDoesNotHangOnAFifo) {
  const std::string p = path("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  setTime(p, 1000000000);
  touchFile(p);  // would block for ever in a plain open for writing
  SUCCEED();
}

TEST_F(StampTest, SettleWaitsForARecentStampOnly) {
  struct Case {
    const char* name;
    bool exists;
    base::Duration age;
    std::vector<base::Duration> sleeps;
  };
  std::vector<Case> cases = {
      {"no stamp", false, {}, {}},
      {"just closed", true, milliseconds(400), {milliseconds(1100)}},
      {"long ago", true, std::chrono::seconds(30), {}},
  };
  for (Case& c : cases) {
    const std::string p = path(std::string("s-") + c.name);
    base::Time stamp = base::Time::FromUnix(1700000000);
    if (c.exists) {
      write(p, "");
      setTime(p, stamp.Unix());
    }
    std::vector<base::Duration> sleeps;
    settleAt(
        p, [&] { return stamp.Add(c.age); }, [&](base::Duration d) { sleeps.push_back(d); });
    EXPECT_EQ(sleeps, c.sleeps) << c.name;
  }
}

}  // namespace
}  // namespace orvane::transport
