// The service command against the system's own service manager: a status
// needs no administrator and names one of the entry's states, or its absence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "internal/base/regex_test.h"

namespace orvane::cmd {
namespace {

TEST(ServiceCommandWindows, StatusAsksTheSystemsManager) {
  std::ostringstream out, err;
  EXPECT_EQ(serviceCommand(serviceOptions{"status"}, out, err), 0) << err.str();
  EXPECT_THAT(out.str(), base::testing::FullyMatches("service  (not-installed|stopped|starting|stopping|running)\n"));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace orvane::cmd
