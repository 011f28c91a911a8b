// The settings folder of a POSIX system: under /var/lib for root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/config/config.h"

namespace orvane::config {
namespace {

TEST(DefaultDir, SettingsFolder) {
  const std::string dir = DefaultDir();
  EXPECT_TRUE(dir.ends_with("/DuraraRAV")) << dir;
  if (::geteuid() == 0) {
    EXPECT_EQ(dir, "/var/lib/DuraraRAV");
  }
}

}  // namespace
}  // namespace orvane::config
