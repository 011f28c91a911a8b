// The agent log file on a system that lets a folder go while a file in it
// is open, or puts something else at its name: the loss shows at the next
// write, which makes the folder and the file again; an entry that is no
// regular file is kept aside, never written through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cmd/orvane-ups/fakes_test.h"
#include "cmd/orvane-ups/logfile.h"
#include "internal/base/file.h"
#include "internal/base/hostile_test.h"

namespace orvane::cmd {
namespace {

unsigned Mode(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(LogFilePosix, AFolderLostUnderTheOpenFileIsMadeAgainAtTheNextWrite) {
  testing::TempDir dir("logfile-lost");
  const std::string path = dir.path() + "/settings/agent.log";
  auto log = openLog(path, 1000);
  ASSERT_TRUE(log) << log.error().Text();
  ASSERT_TRUE((*log)->Write("before\n"));
  std::filesystem::remove_all(dir.path() + "/settings");
  ASSERT_TRUE((*log)->Write("back\n"));  // well before the limit
  ASSERT_TRUE((*log)->Write("again\n"));
  EXPECT_TRUE((*log)->Close().ok());
  EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), "back\nagain\n");
  EXPECT_EQ(Mode(dir.path() + "/settings"), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  // The file alone removed: begun anew too.
  std::filesystem::remove(path);
  ASSERT_TRUE((*log)->Write("anew\n"));
  EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), "anew\n");
}

TEST(LogFilePosix, EntriesThatAreNoRegularFileAreKeptAsideNotWrittenThrough) {
  testing::TempDir dir("logfile-hostile");
  const std::string outside = dir.path() + "/outside";
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, 16)) {
    if (h.too_large) continue;  // a long log is only rotated
    SCOPED_TRACE(h.name);
    const std::string settings = dir.path() + "/settings";
    std::filesystem::remove_all(settings);
    std::filesystem::create_directories(settings);
    const std::string path = settings + "/agent.log";
    h.make(path);
    base::testing::WithoutWaitingOn(path, [&] {
      auto log = openLog(path, 1000);
      ASSERT_TRUE(log) << log.error().Text();
      ASSERT_TRUE((*log)->Write("line\n"));
    });
    EXPECT_TRUE(h.same(path + ".bad"));
    EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), "line\n");
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
    EXPECT_FALSE(base::testing::HoldsSecret(settings));
  }
}

}  // namespace
}  // namespace orvane::cmd
