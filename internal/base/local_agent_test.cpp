/*
 * Runs FindAgent against real HTTP peers on both loopback addresses of one port. Each row sets
 * what either side does, and the test checks which address was chosen, what the error says and
 * which peers were asked at all.
 */
#include "internal/base/local_agent.h"

#include <gtest/gtest.h>

#include <optional>

#include "internal/base/format.h"
#include "tests/peers/http_peer.h"

namespace orvane::base {
namespace {

using peers::HttpPeer;
using peers::HttpPeerReply;
using peers::HttpPeerRequest;

const AgentQuery kQuery{std::chrono::seconds(2), 1 << 20};

// %q writes the version as a quoted string, so an empty one still gives valid JSON and is refused
// for its content.
HttpPeerReply Agent(const std::string& version) {
  return {200, Format(R"({"link":"ok","agent":{"version":%q}})", version)};
}

// What one loopback address at the test's port does: nothing listens there,
// another program answers, or an agent of that version does.
struct Side {
  // Rows that name no version get "1.0.0", which is what they expect back.
  enum { none, other, agent } what = none;
  std::string version = "1.0.0";
};

TEST(FindAgent, AsksBothLoopbackAddressesAndTakesOnlyThisProgramsAnswer) {
  struct Case {
    const char* name;
    Side v4, v6;
    std::string found;  // "127.0.0.1", "[::1]" or "" for none
    std::string version;
    bool v6Asked;
  } cases[] = {
      {"an agent on both: the first address", {Side::agent, "1.0.0"}, {Side::agent, "2.0.0"}, "127.0.0.1", "1.0.0",
       false},
      {"another program holds 127.0.0.1", {Side::other}, {Side::agent}, "[::1]", "1.0.0", true},
      {"nothing on 127.0.0.1", {Side::none}, {Side::agent, "1.1.0"}, "[::1]", "1.1.0", true},
      {"an agent on 127.0.0.1 alone", {Side::agent}, {Side::none}, "127.0.0.1", "1.0.0", false},
      {"another program on both", {Side::other}, {Side::other}, "", "", true},
      {"an empty version is no agent", {Side::agent, ""}, {Side::none}, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port held on both addresses: nothing listens where it is not wanted.
    auto answer = [](const Side& s) {
      // Captures s by value, as the peer calls this after answer has returned. A side set to none
      // gets no peer and so never comes here.
      return [s](const HttpPeerRequest&) { return s.what == Side::agent ? Agent(s.version) : HttpPeerReply{404, "no"}; };
    };
    peers::net::LoopbackPort held;
    const int port = held.port();
    std::optional<HttpPeer> v4, v6;
    if (c.v4.what != Side::none) {
      // Freed only now, right before the peer binds the same port on this address.
      held.Free("127.0.0.1");
      v4.emplace(answer(c.v4), "127.0.0.1", port);
      ASSERT_TRUE(v4->listening()) << "127.0.0.1:" << port;
    }
    if (c.v6.what != Side::none) {
      held.Free("::1");
      v6.emplace(answer(c.v6), "::1", port);
      ASSERT_TRUE(v6->listening()) << "[::1]:" << port;
    }
    auto got = FindAgent(Context::Background(), *DefaultHttpClient(), port, kQuery);
    if (c.found.empty()) {
      ASSERT_FALSE(got);
      // Each address is named with what came from it.
      const std::string v4Said = c.v4.what == Side::none ? "refused" : "another program answers there";
      const std::string text = got.error().Text();
      EXPECT_TRUE(text.starts_with(Format("http://127.0.0.1:%d: ", port))) << text;
      EXPECT_NE(text.find(Format("; http://[::1]:%d: ", port)), std::string::npos) << text;
      // A peer answering 404 adds its status to the phrase; the row with an empty version answers
      // 200, so there the phrase stands alone.
      EXPECT_NE(text.find(c.v4.what == Side::other ? "another program answers there: HTTP 404" : v4Said),
                std::string::npos)
          << text;
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->URL, Format("http://%s:%d", c.found, port));
      EXPECT_EQ(got->State["agent"]["version"], c.version);
    }
    if (v6) {
      // With an agent on both sides the second must see no request. Where nothing listens on [::1]
      // there is no count to check.
      EXPECT_EQ(v6->count() > 0, c.v6Asked);
    }
    if (v4) {
      // Exactly one request: an address is not asked twice. The assertion also guards the index
      // below.
      ASSERT_EQ(v4->count(), 1u);
      EXPECT_EQ(v4->requests()[0].target, "/api/state");
    }
  }
  EXPECT_EQ(AgentAddresses(8765), (std::vector<std::string>{"http://127.0.0.1:8765", "http://[::1]:8765"}));
}

}  // namespace
}  // namespace orvane::base
