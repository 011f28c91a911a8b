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
      auto answer = askDashboard(agent.port());
      if (c.fits) {
        ASSERT_TRUE(answer) << answer.error().Text();
        EXPECT_EQ(answer->version, "1.0.0");
        continue;
      }
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().Text().starts_with(
          "http://127.0.0.1:" + std::to_string(agent.port()) + ": another program answers there; "))
          << answer.error().Text();
    }
  }));
}

}  // namespace
}  // namespace orvane::install
