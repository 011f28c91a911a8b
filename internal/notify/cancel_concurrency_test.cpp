// Ending waits from another thread, and clients that share one HTTP client.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/notify/mail.h"
#include "internal/notify/telegram.h"
#include "internal/notify/zalo.h"
#include "tests/peers/http_peer.h"
#include "tests/peers/smtp_script.h"

namespace orvane::notify {
namespace {

using peers::HttpPeer;
using peers::HttpPeerReply;
using peers::HttpPeerRequest;
using std::chrono::seconds;

HttpPeerReply Reply(int status, std::string body, bool hang = false) {
  HttpPeerReply r;
  r.status = status;
  r.body = std::move(body);
  r.hang = hang;
  return r;
}

// Runs wait on its own thread, cancels once the peer has seen a request,
// and gives the result (bounded).
template <typename F>
auto CancelAfterFirstRequest(const HttpPeer& peer, F wait) {
  // The task gets its own copy of the context and refers to wait by reference; that holds because
  // result.get() finishes before this function returns.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return wait(ctx); });
  // Cancelling earlier could end the wait before it has sent anything, and the test would then not
  // reach the state it is about.
  EXPECT_TRUE(peer.WaitForRequests(1));
  cancel();
  // EXPECT is used because the ASSERT macros return without a value, which a function with a
  // result does not allow.
  EXPECT_EQ(result.wait_for(seconds(20)), std::future_status::ready);
  return result.get();
}

// Each service is cancelled once inside a hanging poll and once in the pause between polls. All
// four cases must give the same temporary timeout error, so a caller cannot tell where the wait
// was when it ended.
TEST(Cancel, PairingWaitsEndWithTimeout) {
  struct Case {
    const char* name;
    bool telegram;
    bool hang;  // cancelled during the long poll, else during the pause
  };
  const Case cases[] = {{"telegram while pausing", true, false},
                        {"telegram during a poll", true, true},
                        {"zalo while pausing", false, false},
                        {"zalo during a poll", false, true}};
  for (const auto& c : cases) {
    HttpPeer peer([&](const HttpPeerRequest&) {
      // Without hang the peer answers at once with nothing to pair, an empty list for Telegram and
      // no result for Zalo, so the wait goes on to its pause.
      return c.hang ? Reply(200, "", true) : Reply(200, c.telegram ? R"({"ok":true,"result":[]})" : R"({"ok":true})");
    });
    // A pause long enough that only the cancellation can end the wait.
    auto got = CancelAfterFirstRequest(peer, [&](const base::Context& ctx) {
      if (c.telegram) {
        Telegram t;
        t.Base = peer.base();
        t.Token = "1:abcdefgh";
        t.Pause = std::chrono::hours(1);
        return t.WaitFor(ctx, "123456");
      }
      Zalo z;
      z.Base = peer.base();
      z.Token = "abcdefgh";
      z.Pause = std::chrono::hours(1);
      return z.WaitFor(ctx, "123456");
    });
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), Error(CodeTimeout, true)) << c.name;
  }
}

// Unlike a pairing wait, a cancelled Send counts as a network failure. The exact detail also pins
// that neither the URL nor the token in it appears in the text.
TEST(Cancel, SendDuringAHangingRequestIsANetworkError) {
  HttpPeer peer([](const HttpPeerRequest&) { return Reply(200, "", true); });
  Error e = CancelAfterFirstRequest(peer, [&](const base::Context& ctx) {
    Telegram t;
    t.Base = peer.base();
    t.Token = "1:abcdefgh";
    return t.Send(ctx, "1", "x");
  });
  EXPECT_EQ(e.Code, CodeNetwork);
  EXPECT_TRUE(e.Temporary);
  EXPECT_EQ(e.Detail, "Post: context canceled");
}

TEST(Cancel, MailExchangeStalledByTheServer) {
  std::promise<void> greeted;
  peers::SmtpScript peer([&](peers::SmtpSession& s) {
    s.Send("220 slow");
    s.Read();
    // Signals that the client has sent something after the greeting, so the cancellation falls
    // while it waits for the answer. A promise can be set only once, so the script must run for a
    // single connection.
    greeted.set_value();
    s.WaitClose();  // never answers EHLO
  });
  Mailer m;
  m.Host = "127.0.0.1";
  m.Port = 25;
  m.PlainLocal = true;
  m.From = "ups@example.com";
  m.To = {"a@example.com"};
  // Ignores the address the mailer asks for and connects to the script's own port, so Port can
  // stay 25 without anything listening there.
  m.Dial = [port = peer.port()](const base::Context& ctx, std::string_view, std::string_view) {
    return DialTCP(ctx, "127.0.0.1:" + std::to_string(port), seconds(5));
  };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto result = std::async(std::launch::async, [&, ctx = ctx] { return m.Send(ctx, "s", "b"); });
  ASSERT_EQ(greeted.get_future().wait_for(seconds(20)), std::future_status::ready);
  cancel();
  ASSERT_EQ(result.wait_for(seconds(20)), std::future_status::ready);
  Error e = result.get();
  EXPECT_EQ(e.Code, CodeNetwork);
  EXPECT_TRUE(e.Temporary);
}

TEST(Concurrent, ClientsShareOneHttpClient) {
  std::atomic<int> seen{0};
  HttpPeer peer([&](const HttpPeerRequest& r) {
    ++seen;
    // Me needs a username in the result, while both Sends are content with an empty one.
    if (r.target.ends_with("/getMe")) return Reply(200, R"({"ok":true,"result":{"username":"orvane_bot"}})");
    return Reply(200, R"({"ok":true,"result":{}})");
  });
  auto shared = std::make_shared<base::HttpClient>();
  constexpr int kThreads = 6, kEach = 5;
  std::atomic<int> failures{0};
  {
    // The jthreads join when this vector leaves the block, so both counters are final before they
    // are compared below.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kThreads; ++i) {
      workers.emplace_back([&, i] {
        for (int k = 0; k < kEach; ++k) {
          if (i % 2 == 0) {
            Telegram t;
            t.Base = peer.base();
            t.Token = "1:abcdefgh";
            t.Client = shared;
            auto me = t.Me(base::Context::Background());
            // Send returns an Error that tests true on failure, so a set result counts as a
            // failure here.
            if (t.Send(base::Context::Background(), std::to_string(i), "hi") || !me || *me != "orvane_bot") ++failures;
          } else {
            Zalo z;
            z.Base = peer.base();
            z.Token = "abcdefgh";
            z.Client = shared;
            if (z.Send(base::Context::Background(), std::to_string(i), "hi")) ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  // Three Telegram threads make 5 rounds of two requests (30) and three Zalo threads 5 rounds of
  // one (15), so 45 are expected; a repeated or lost request would change the sum.
  EXPECT_EQ(seen, kThreads / 2 * kEach * 2 + kThreads / 2 * kEach);
}

}  // namespace
}  // namespace orvane::notify
