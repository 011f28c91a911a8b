// The agent log file on a system that lets a folder go while a file in it
// is open: the loss shows at the next rotation, which cannot open the file
// again, and every write fails until the folder is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/orvane-ups/fakes_test.h"
#include "cmd/orvane-ups/logfile.h"
#include "internal/base/file.h"

namespace orvane::cmd {
namespace {

TEST(LogFilePosix, AFolderLostUnderTheOpenFileFailsAtTheRotation) {
  testing::TempDir dir("logfile-lost");
  const std::string path = dir.path() + "/agent.log";
  auto log = openLog(path, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Write("0123456789"));
  std::filesystem::remove_all(dir.path());
  auto n = (*log)->Write("lost\n");  // past the limit: the rotation finds no folder
  ASSERT_FALSE(n);
  EXPECT_THAT(n.error().Text(), ::testing::HasSubstr("agent.log"));
  EXPECT_FALSE((*log)->Write("lost too\n"));
  EXPECT_EQ((*log)->Close().Text(), "agent.log is not open");
  std::filesystem::create_directories(dir.path());
  ASSERT_TRUE((*log)->Write("back\n"));
  EXPECT_TRUE((*log)->Close().ok());
  EXPECT_EQ(base::ReadFile(path).value_or("<missing>"), "back\n");
}

}  // namespace
}  // namespace orvane::cmd
