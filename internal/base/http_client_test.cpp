#include "internal/base/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/format.h"
#include "tests/peers/http_peer.h"

namespace orvane::base {
namespace {

using peers::HttpPeerReply;

HttpRequest Req(std::string method, std::string url, std::string body = "", int64_t max_body = 0) {
  HttpRequest r;
  r.Method = std::move(method);
  r.URL = std::move(url);
  r.Body = std::move(body);
  r.MaxBody = max_body;
  return r;
}

HttpPeerReply Reply(int status, std::string body) {
  HttpPeerReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

using peers::HttpPeer;
using peers::HttpPeerRequest;

TEST(HttpClient, PostCarriesHeadersAndBodyAndAnyStatusIsAReply) {
  HttpPeer peer([](const HttpPeerRequest& r) {
    if (r.target == "/missing") return Reply(404, "nope");
    if (r.target == "/moved") return Reply(302, "");
    return Reply(200, "echo:" + r.body);
  });
  HttpClient::Options opts;
  opts.UserAgent = "Orvane-UPS";
  HttpClient client(opts);
  // A body above 1 KiB goes out at once, without a 100-continue round.
  std::string big(3000, 'x');
  HttpRequest post = Req("POST", peer.base() + "/send", big);
  post.Headers = {{"Content-Type", "application/json"}};
  auto r = client.Do(Context::Background(), post);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->Body, "echo:" + big);
  EXPECT_EQ(r->Header("content-type"), "application/json");
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Orvane-UPS");
  EXPECT_EQ(reqs[0].headers.count("expect"), 0u);

  auto missing = client.Do(Context::Background(), Req("GET", peer.base() + "/missing"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Status, 404);
  EXPECT_EQ(missing->Body, "nope");

  // Redirects are the caller's business.
  auto moved = client.Do(Context::Background(), Req("GET", peer.base() + "/moved"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->Status, 302);
  EXPECT_EQ(peer.count(), 3u);
}

TEST(HttpClient, BodyCapMarksTruncation) {
  HttpPeer peer(
      [](const HttpPeerRequest& r) { return Reply(200, std::string(r.target == "/long" ? 5000 : 1000, 'a')); });
  HttpClient client;
  struct Case {
    const char* path;
    bool truncated;
    size_t size;
  };
  for (Case c : {Case{"/long", true, 1000}, Case{"/exact", false, 1000}}) {
    auto r = client.Do(Context::Background(), Req("GET", peer.base() + c.path, "", 1000));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Truncated, c.truncated) << c.path;
    EXPECT_EQ(r->Body.size(), c.size) << c.path;
  }
}

TEST(HttpClient, ContextEndsAHangingRequest) {
  HttpPeer peer([](const HttpPeerRequest&) {
    HttpPeerReply r;
    r.hang = true;
    return r;
  });
  HttpClient client;
  struct Case {
    bool cancel;
    Error want;
  };
  for (Case c : {Case{true, ErrCanceled}, Case{false, ErrDeadlineExceeded}}) {
    auto [ctx, cancel] = c.cancel ? WithCancel(Context::Background())
                                  : WithTimeout(Context::Background(), std::chrono::milliseconds(200));
    size_t before = peer.count();
    std::jthread canceller([&, cancel = cancel] {
      if (!c.cancel) return;
      peer.WaitForRequests(before + 1);
      cancel();
    });
    std::string url = peer.base() + "/poll";
    auto r = client.Do(ctx, Req("POST", url, "{}"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().Text();
    auto parts = AsRequestError(r.error());
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->Op, "Post");
    EXPECT_EQ(parts->URL, url);
    EXPECT_EQ(r.error().Text(), "Post \"" + url + "\": " + c.want.Text());
  }
}

TEST(HttpClient, FailuresNameTheirKind) {
  HttpClient client;
  // An address that cannot be used at all.
  auto bad = client.Do(Context::Background(), Req("GET", "http://exa mple/"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(Is(bad.error(), ErrBadURL));
  EXPECT_EQ(AsRequestError(bad.error())->Op, "parse");

  auto scheme = client.Do(Context::Background(), Req("GET", "ftp://127.0.0.1/x"));
  ASSERT_FALSE(scheme.has_value());
  EXPECT_FALSE(Is(scheme.error(), ErrBadURL));

  // A port nobody listens on: take one from a server that is gone.
  int port;
  {
    HttpPeer gone([](const HttpPeerRequest&) { return Reply(200, ""); });
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto refused = client.Do(Context::Background(), Req("GET", url));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(Is(refused.error(), ErrBadURL));
  auto parts = AsRequestError(Errorf("wrapped: %w", refused.error()));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->URL, url);
  EXPECT_FALSE(parts->Cause.Text().empty());
}

}  // namespace
}  // namespace orvane::base
