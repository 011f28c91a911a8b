#include <gtest/gtest.h>

#include "cmd/orvane-ups/fakes_test.h"
#include "cmd/orvane-ups/tools.h"
#include "internal/base/json_deep_test.h"

namespace orvane::cmd {
namespace {

namespace jsontest = base::jsontest;

// Whatever answers on the dashboard's port is asked for the state document:
// one nesting as deep as it may is the agent's, a member the tools do not
// know passed over; one far deeper is no agent.
TEST(CmdDeepJson, TheAgentsStateIsBoundedBeforeItIsRead) {
  const std::string before = R"({"link":"ok","ups":null,"agent":{"version":"1.0.0","later":)";
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      const std::string body = jsontest::DeepDocument(before, c, "}}");
      testing::FakeAgent agent([&](const testing::SeenRequest&) { return testing::Answer{200, body}; });
      agentState state;
      EXPECT_EQ(askAgent(hostTools(), agent.URL(), &state), c.fits);
      EXPECT_EQ(state.version, c.fits ? "1.0.0" : "");
    }
  }));
}

}  // namespace
}  // namespace orvane::cmd
