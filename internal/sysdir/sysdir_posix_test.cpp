#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/sysdir/posix.h"
#include "internal/sysdir/sysdir.h"

namespace orvane::sysdir {
namespace {

TEST(PosixStandIns, DataHome) {
  struct Case {
    const char* name;
    bool root;
    std::string xdg, home, want;
  };
  const Case cases[] = {
      {"root", true, "/x/data", "/root", "/var/lib"},
      {"xdg", false, "/x/data", "/home/u", "/x/data"},
      {"relative xdg ignored", false, "data", "/home/u", "/home/u/.local/share"},
      {"no xdg", false, "", "/home/u", "/home/u/.local/share"},
      {"no home", false, "", "", "/var/lib"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataHomeFor(c.root, c.xdg, c.home), c.want) << c.name;
}

TEST(PosixStandIns, NeverEmptyAndNoDriveLetters) {
  for (const std::string& dir : {System32(), ProgramData(), ProgramFiles(), Public()}) {
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir[0], '/') << dir;
  }
  // Root's answer ignores the environment, so it can be compared exactly; for other accounts it
  // depends on XDG_DATA_HOME and the home folder.
  if (::geteuid() == 0) {
    EXPECT_EQ(ProgramData(), "/var/lib");
  }
}

}  // namespace
}  // namespace orvane::sysdir
