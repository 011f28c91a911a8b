/*
 * Drives the client against a scripted peer that can send any bytes, well formed or not, and
 * checks the messages, error texts and close codes that result. The peer takes one function that
 * builds the handshake answer from the accept key and one that runs the talk afterwards. The
 * scripts store what they read in locals of the test. Where those are checked after an inner
 * block, the test relies on the script having finished once the peer is destroyed.
 */
#include "internal/wsock/wsock.h"
#include "internal/wsock/raw_peer_test.h"
#include "tests/peers/test_certs.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace orvane::wsock {
namespace {

using namespace std::chrono_literals;

using namespace testing;

// The 60 seconds start at the first call and are shared by every later dial in the process, not
// renewed for each.
base::Context Ctx() {
  static auto c = base::WithTimeout(base::Context::Background(), 60s);
  return c.first;
}

TEST(Wsock, MessagesAtLengthBordersBothWays) {
  // 125 is the last length that fits the 7-bit field, 126 the first in 16 bits, 65535 the last
  // there and 65536 the first in 64 bits. The last is also the default limit, so a message of
  // exactly that size must pass.
  for (size_t n : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
    SCOPED_TRACE(n);
    std::string msg(n, '\0');
    // Neighbouring bytes differ by 7 (3, 10, 17 and so on), so a lost or shifted byte breaks the
    // comparison.
    for (size_t i = 0; i < n; ++i) msg[i] = static_cast<char>(i * 7 + 3);
    int opcode = -1;
    bool masked = false;
    std::string echoed;
    {
      // The first frame comes in the same write as the 101 answer.
      RawPeer peer([&](const std::string& a) { return Switch(a) + Frame(2, msg); },
                   [&](RawPeer& p) { p.ReadFrame(opcode, echoed, masked); });
      auto c = Dial(Ctx(), peer.URL(), {});
      ASSERT_TRUE(c) << c.error().Text();
      EXPECT_NE(peer.request.find("GET /v1/agent HTTP/1.1\r\n"), std::string::npos);
      auto m = (*c)->ReadMessage();
      ASSERT_TRUE(m) << m.error().Text();
      EXPECT_EQ(*m, msg);
      EXPECT_FALSE((*c)->WriteMessage(msg, 10s));
    }
    EXPECT_EQ(opcode, 2);
    EXPECT_TRUE(masked);
    EXPECT_EQ(echoed, msg);
  }
}

TEST(Wsock, HandshakeRefusals) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    std::string want;
  } cases[] = {
      {"status 200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); },
       "wsock: the server answered 200 OK"},
      {"no upgrade token",
       [](const std::string& a) {
         // Status and accept key are right here, which leaves the Upgrade value as the only ground
         // for refusal.
         return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a +
                "\r\n\r\n";
       },
       "wsock: the server did not switch to WebSocket"},
      {"wrong accept", [](const std::string&) { return Switch("dGhlIHNhbXBsZSBub25jZQ=="); },
       "wsock: the server's accept key is wrong"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawPeer peer(tc.answer, [](RawPeer&) {});
    auto c = Dial(Ctx(), peer.URL(), {});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), tc.want);
  }
}

TEST(Wsock, BadAddresses) {
  // In turn: another scheme, an empty host, no scheme.
  for (const char* url : {"http://relay.test/v1/agent", "ws:///v1/agent", "relay.test"}) {
    auto c = Dial(Ctx(), url, {});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), std::string("wsock: \"") + url + "\" is not a ws:// or wss:// URL");
  }
  // The expected text names the header and not a failed connection, so headers have to be checked
  // before connecting. A line break let through would start a header line of its own in the
  // request.
  auto c = Dial(Ctx(), "ws://127.0.0.1:1/", {.CAFile = "", .CAPEM = "", .Headers = {{"X-A", "b\r\nEvil: 1"}}, .Max = 0});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "wsock: a header holds a line break");
}

// What the peer sends after the handshake, and the close code it must get.
TEST(Wsock, FaultsGetTheirCloseCodes) {
  struct Case {
    const char* name;
    // In the masked case 0x82 is a final binary frame, 0x81 the mask bit with length 1, then the
    // key; 0x60 xor 0x01 gives "a". The frame is sound except that a server must not mask. 0xc2 is
    // 0x82 with a reserved bit added.
    std::string send;
    int code;
    base::Error want;
  } cases[] = {
      {"text", Frame(1, "hi"), 1003, ErrTextMessage},
      {"masked", std::string("\x82\x81\x01\x02\x03\x04\x60", 7), 1002, ErrProtocol},
      {"reserved bit", std::string("\xc2\x01x", 3), 1002, ErrProtocol},
      {"long ping", Frame(9, std::string(126, 'p')), 1002, ErrProtocol},
      {"close without fin", Frame(8, "\x03\xe8", false), 1002, ErrProtocol},
      {"too large", Frame(2, std::string(65537, 'x')), 1009, ErrTooLarge},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    int opcode = -1;
    std::string payload;
    bool masked = false;
    {
      RawPeer peer(Switch, [&](RawPeer& p) {
        p.Send(tc.send);
        p.ReadFrame(opcode, payload, masked);
      });
      auto c = Dial(Ctx(), peer.URL(), {});
      ASSERT_TRUE(c) << c.error().Text();
      auto m = (*c)->ReadMessage();
      ASSERT_FALSE(m);
      EXPECT_TRUE(base::Is(m.error(), tc.want)) << m.error().Text();
    }
    EXPECT_EQ(opcode, 8);
    ASSERT_GE(payload.size(), 2u);
    // The code is big-endian: 0x03 0xeb is 768 + 235 = 1003. Without the casts a signed char of
    // 0xeb would extend to a negative int and spoil the result.
    EXPECT_EQ((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]), tc.code);
  }
}

TEST(Wsock, PingBetweenFragmentsAndCloseFromPeer) {
  int pong = -1, closeop = -1;
  std::string pongload, closeload;
  bool masked = false;
  {
    RawPeer peer(Switch, [&](RawPeer& p) {
      // Control frames may come between fragments: the ping must be answered without disturbing
      // "ab" + "cd".
      p.Send(Frame(2, "ab", false) + Frame(9, "hey") + Frame(0, "cd"));
      p.ReadFrame(pong, pongload, masked);
      // 0x0fa0 is 4000. "bye" stays a separate literal because its "b" would be read as another
      // hex digit of the escape.
      p.Send(Frame(8, std::string("\x0f\xa0", 2) + "bye"));
      p.ReadFrame(closeop, closeload, masked);
    });
    auto c = Dial(Ctx(), peer.URL(), {});
    ASSERT_TRUE(c) << c.error().Text();
    auto m = (*c)->ReadMessage();
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(*m, "abcd");
    auto end = (*c)->ReadMessage();
    ASSERT_FALSE(end);
    auto ce = AsCloseError(end.error());
    ASSERT_TRUE(ce);
    EXPECT_EQ(ce->Code, 4000);
    EXPECT_EQ(ce->Reason, "bye");
    EXPECT_EQ(end.error().Text(), "wsock: closed by the other side (4000 bye)");
    // After the close, writes are refused without a byte.
    EXPECT_TRUE(base::Is((*c)->WriteMessage("x", 1s), ErrClosed));
  }
  EXPECT_EQ(pong, 10);
  EXPECT_EQ(pongload, "hey");
  EXPECT_EQ(closeop, 8);
  ASSERT_GE(closeload.size(), 2u);
  // Only the code has to be repeated in the answer; what follows it is left open.
  EXPECT_EQ(closeload.substr(0, 2), std::string("\x0f\xa0", 2));
}

TEST(Wsock, CloseCutsTheReasonAndOnlyOnce) {
  int op = -1;
  std::string payload;
  bool masked = false;
  {
    RawPeer peer(Switch, [&](RawPeer& p) {
      p.ReadFrame(op, payload, masked);
      // Answers with the code alone, the first two bytes of the payload.
      p.Send(Frame(8, payload.substr(0, 2)));
    });
    auto c = Dial(Ctx(), peer.URL(), {});
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_FALSE((*c)->Close(1001, std::string(200, 'r')));
    EXPECT_FALSE((*c)->Close(1001, "again"));
  }
  EXPECT_EQ(op, 8);
  // A control frame carries at most 125 bytes: two for the code (0x03e9 is 1001) leave 123 of the
  // 200.
  EXPECT_EQ(payload, std::string("\x03\xe9", 2) + std::string(123, 'r'));
}

// A peer that stops reading: the write that passes its deadline fails, and
// the connection is gone with it, so nothing can follow half a frame.
TEST(Wsock, WriteDeadlineEndsTheConnection) {
  std::promise<void> done;
  auto wait = done.get_future();
  // Holds the connection open without reading until the promise is set. The promise and future are
  // declared first so that they outlive the peer.
  RawPeer peer(Switch, [&](RawPeer&) { wait.wait(); });
  auto c = Dial(Ctx(), peer.URL(), {});
  ASSERT_TRUE(c) << c.error().Text();
  const std::string big(60000, 'z');
  base::Error failed;
  // Writes succeed until the socket buffers are full; the count only keeps the loop finite.
  for (int i = 0; i < 100000 && !failed; ++i) failed = (*c)->WriteMessage(big, 200ms);
  ASSERT_TRUE(failed);
  base::Error again = (*c)->WriteMessage("x", 10s);
  EXPECT_TRUE(again);
  // The first failure is kept and reported again, for pings too, rather than replaced by a general
  // closed error.
  EXPECT_EQ(again.Text(), failed.Text());
  EXPECT_TRUE(base::Is((*c)->Ping(10s), again));
  EXPECT_FALSE((*c)->ReadMessage());
  // Must come before the peer is destroyed, as its script is still waiting.
  done.set_value();
}

TEST(Wsock, SecureLinkChecksTheServer) {
  auto certs = peers::TestCerts::Make();
  ASSERT_TRUE(certs.ok);
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(tls, certs.cert.c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(tls, certs.key.c_str(), SSL_FILETYPE_PEM), 1);
  // A second, unrelated authority: sound in itself, but not the issuer of the server's
  // certificate.
  auto other = peers::TestCerts::Make();
  ASSERT_TRUE(other.ok);
  struct Case {
    const char* name;
    const char* ip;
    std::string ca;
    bool ok;
  } cases[] = {
      {"trusted", "127.0.0.1", certs.ca, true},
      {"wrong host name", "127.0.0.2", certs.ca, false},
      {"untrusted authority", "127.0.0.1", other.ca, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string got;
    {
      RawPeer peer(
          [](const std::string& a) { return Switch(a) + Frame(2, "over tls"); },
          [&](RawPeer& p) {
            int op = -1;
            bool masked = false;
            p.ReadFrame(op, got, masked);
          },
          tls, tc.ip);
      auto c = Dial(Ctx(), peer.URL("wss"), {.CAFile = tc.ca, .CAPEM = "", .Headers = {}, .Max = 0});
      if (!tc.ok) {
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().Text().find("certificate verify failed"), std::string::npos) << c.error().Text();
        // Leaves the block, and so destroys the peer, and skips the check of got, which a refused
        // link never fills.
        continue;
      }
      ASSERT_TRUE(c) << c.error().Text();
      auto m = (*c)->ReadMessage();
      ASSERT_TRUE(m) << m.error().Text();
      EXPECT_EQ(*m, "over tls");
      EXPECT_FALSE((*c)->WriteMessage("back", 10s));
    }
    EXPECT_EQ(got, "back");
  }
  // The context and the certificate files serve every case, so they go only after the loop.
  SSL_CTX_free(tls);
  certs.Remove();
  other.Remove();
}

}  // namespace
}  // namespace orvane::wsock
