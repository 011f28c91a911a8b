// The Windows-only commands on this system: the service entry and the tray
// icon end with a clear error and touch nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "cmd/orvane-ups/fakes_test.h"

namespace orvane::cmd {
namespace {

TEST(Service, FailsWhereNoServiceManagerIs) {
  for (const char* word : {"install", "uninstall", "status"}) {
    SCOPED_TRACE(word);
    std::ostringstream out, err;
    EXPECT_EQ(serviceCommand(serviceOptions{word}, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "error: the Windows service is not supported on this system\n");
  }
}

TEST(RunTray, ThisSystemHasNoNotificationArea) {
  testing::TempDir dir("tray-host");
  std::ostringstream out, err;
  EXPECT_EQ(trayCommand(trayOptions{dir.path()}, out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "error: the tray icon is not supported on this system\n");
}

}  // namespace
}  // namespace orvane::cmd
