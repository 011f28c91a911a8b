#include <gtest/gtest.h>

#include <mutex>

#include "internal/base/json_deep_test.h"
#include "internal/install/plan.h"
#include "tests/peers/http_peer.h"

namespace orvane::install {
namespace {

namespace jsontest = base::jsontest;

// Before it replaces a running agent, the installer asks the dashboard's port
// for the agent's version: a state document nesting as deep as it may is
// read, a member it does not know passed over; one far deeper is refused as
// no state document.
TEST(InstallDeepJson, TheAgentsStateIsBoundedBeforeItIsRead) {
  const std::string before = R"({"agent":{"version":"1.0.0"},"later":)";
  std::mutex mu;
  std::string body;
  peers::HttpPeer agent([&](const peers::HttpPeerRequest&) {
    std::lock_guard lock(mu);
    return peers::HttpPeerReply{200, body};
  });
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      {
        std::lock_guard lock(mu);
        body = jsontest::DeepDocument(before, c, "}");
      }
      auto version = agentVersion(agent.port());
      if (c.fits) {
        ASSERT_TRUE(version) << version.error().Text();
        EXPECT_EQ(*version, "1.0.0");
        continue;
      }
      ASSERT_FALSE(version);
      EXPECT_EQ(version.error().Text(), "the dashboard's state is not JSON");
    }
  }));
}

}  // namespace
}  // namespace orvane::install
