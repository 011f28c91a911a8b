/*
 * Eight threads share one const HttpClient and send their first https requests to a local TLS
 * peer, so that the making of the shared TLS context is contended. The peer sends back the path of
 * the request as the body, which ties a reply to the request it belongs to.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/base/http_client.h"
#include "tests/peers/raw_peer.h"
#include "tests/peers/test_certs.h"

namespace orvane::base {
namespace {

// The client's TLS context is made on the first https request: threads that
// all start with one must share a single, whole context.
TEST(HttpClientConcurrent, FirstTlsRequestsFromManyThreads) {
  peers::TestCerts certs = peers::TestCerts::Make();
  ASSERT_TRUE(certs.ok);
  peers::RawPeer peer(
      [](const std::string& head) {
        // Offset 4 skips "GET " and the next space ends the path: "GET /t3-1 HTTP/1.1" gives
        // "/t3-1".
        std::string path = head.substr(4, head.find(' ', 4) - 4);
        return peers::RawPeer::Answer{
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path, false};
      },
      "127.0.0.1", certs.cert, certs.key);
  ASSERT_TRUE(peer.ok());
  HttpClient::Options opts;
  opts.CAFile = certs.ca;
  const HttpClient client(opts);
  std::atomic<int> right{0};
  {
    // The threads are joined where this vector goes out of scope, so the count below is final when
    // it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        for (int j = 0; j < 3; ++j) {
          std::string path = "/t" + std::to_string(i) + "-" + std::to_string(j);
          HttpRequest req;
          req.URL = "https://localhost:" + std::to_string(peer.port()) + path;
          auto r = client.Do(Context::Background(), req);
          if (r && r->Status == 200 && r->Body == path) ++right;
        }
      });
    }
  }
  EXPECT_EQ(right.load(), 24);
  certs.Remove();
}

}  // namespace
}  // namespace orvane::base
