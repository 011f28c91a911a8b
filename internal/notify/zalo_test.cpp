/*
 * Drives the Zalo client against scripted peers on this computer and checks both what it sends and
 * how it classifies what comes back. The usual path is to queue replies in a FakeZalo, take a
 * client from it, make the call, then read the recorded request bodies back with Sent. The
 * connection test goes round the fake and points a client at peers that fail in different ways.
 * Errors are mostly compared whole, so code, temporary flag and detail text must agree together.
 */
#include "internal/notify/zalo.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/peers/http_peer.h"
#include "tests/peers/raw_peer.h"
#include "tests/peers/smtp_script.h"
#include "tests/peers/test_certs.h"

namespace orvane::notify {
namespace {

using peers::HttpPeer;
using peers::HttpPeerReply;
using peers::HttpPeerRequest;
using std::chrono::seconds;

// Holds the word SECRET so that the connection test can search error details for it; a token
// without that word would make the search pass whatever the details said.
const std::string kToken = "zalo-SECRET-token";

HttpPeerReply Reply(int status, std::string body) {
  HttpPeerReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Plays the Zalo bot API from a script per method; an exhausted script
// answers getUpdates with the service's 408.
class FakeZalo {
 public:
  // The handler uses only the last path segment as its key, so "/bot<token>/getMe" takes from the
  // queue "getMe". Checking the token and the rest of the path is left to Sent.
  FakeZalo()
      : peer_([this](const HttpPeerRequest& r) {
          std::lock_guard lock(mu_);
          // Looking up a method that was never scripted creates an empty queue, which then gives
          // the same 408 as a used-up one.
          auto& q = script_[r.target.substr(r.target.rfind('/') + 1)];
          if (q.empty()) return Reply(408, R"({"ok":false,"error_code":408,"description":"Request timeout"})");
          // The reply is copied out before the pop, which destroys the queued one.
          HttpPeerReply next = q.front();
          q.pop_front();
          return next;
        }) {}
  void Add(const std::string& method, int status, std::string body) {
    std::lock_guard lock(mu_);
    script_[method].push_back(Reply(status, std::move(body)));
  }
  HttpPeer& peer() { return peer_; }
  // Bodies of the requests for one method, in the order the peer lists them. The whole target is
  // compared, so a request with a wrong token or path is missing here and shows up as a wrong
  // count. A body that is not JSON makes parse throw.
  std::vector<nlohmann::json> Sent(const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& r : peer_.requests()) {
      if (r.target == "/bot" + kToken + "/" + method) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  // The client talks to this fake's own peer, so the fake must outlive each call made with it.
  Zalo Client(base::Duration pause = std::chrono::milliseconds(1)) {
    Zalo z;
    z.Base = peer_.base();
    z.Token = kToken;
    z.Pause = pause;
    return z;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<HttpPeerReply>> script_;
  // Declared last so that the mutex and the script exist before the handler can run, and are
  // destroyed only after the peer is gone.
  HttpPeer peer_;
};

TEST(ZaloError, Table) {
  struct Case {
    int64_t code;
    Error want;
  };
  // Five codes are worth another try (429, 408, 403, 500, 503); the other four are final. The 200
  // row stands for a reply that says it failed but gives no code of its own. The detail is the
  // code, a space and the description.
  const Case cases[] = {
      {401, Error(CodeUnauthorized, false, "401 d")}, {429, Error(CodeQuota, true, "429 d")},
      {408, Error(CodeTimeout, true, "408 d")},       {403, Error(CodeBusy, true, "403 d")},
      {500, Error(CodeBusy, true, "500 d")},          {503, Error(CodeBusy, true, "503 d")},
      {404, Error(CodeRejected, false, "404 d")},     {400, Error(CodeRejected, false, "400 d")},
      {200, Error(CodeRejected, false, "200 d")},
  };
  for (const auto& c : cases) EXPECT_EQ(ZaloError(c.code, "d"), c.want) << c.code;
}

TEST(Zalo, RepliesAreClassified) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Error want;
  };
  // A code in the body wins over the HTTP status: status 200 with error_code 403 is busy and
  // temporary. Without one the status stands in, giving "200". A missing description leaves the
  // bare number with no trailing space, and parameters of the wrong type do not spoil the
  // classification.
  const Case cases[] = {
      {"blocked for now", 200, R"({"ok":false,"error_code":403,"description":"Forbidden"})",
       Error(CodeBusy, true, "403 Forbidden")},
      {"unknown method", 404, R"({"ok":false,"error_code":404})", Error(CodeRejected, false, "404")},
      {"quota, with no wait", 200, R"({"ok":false,"error_code":429,"parameters":{"retry_after":9}})",
       Error(CodeQuota, true, "429")},
      {"no code, no description, status 200", 200, R"({"ok":false})", Error(CodeRejected, false, "200")},
      {"parameters are not Zalo's", 200, R"({"ok":false,"error_code":400,"parameters":"x"})",
       Error(CodeRejected, false, "400")},
      {"not an envelope", 502, "Bad Gateway", Error(CodeNetwork, true, "HTTP 502, not an API answer")},
      {"success", 200, R"({"ok":true,"result":{"message_id":"m1"}})", Error()},
  };
  for (const auto& c : cases) {
    FakeZalo fake;
    fake.Add("sendMessage", c.status, c.body);
    EXPECT_EQ(fake.Client().Send(base::Context::Background(), "abc", "hi"), c.want) << c.name;
  }
}

// A connection that fails says why, each cause with its own code, from
// real peers on this computer (and a name reserved never to resolve).
TEST(Zalo, AFailedConnectionNamesItsCause) {
  // The peer in the inner block is destroyed before the port is used, which leaves a number that
  // was just released and has no listener.
  int closed;
  {
    HttpPeer gone([](const HttpPeerRequest&) { return Reply(200, ""); });
    closed = gone.port();
  }
  // Accepts the connection and says nothing, so only the context's deadline can end the request.
  peers::SmtpScript silent([](peers::SmtpSession& s) { s.WaitClose(); });
  // Answers in plain text where the client expects a TLS handshake.
  peers::SmtpScript notTLS([](peers::SmtpSession& s) {
    s.Send("220 no TLS here");
    s.WaitClose();
  });
  peers::TestCerts certs = peers::TestCerts::Make();
  ASSERT_TRUE(certs.ok);
  // Its authority is the test's own, which the system's roots do not hold.
  peers::RawPeer untrusted(
      [](const std::string&) {
        return peers::RawPeer::Answer{"HTTP/1.1 200 OK\r\n\r\n", false};
      },
      "127.0.0.1", certs.cert, certs.key);
  ASSERT_TRUE(untrusted.ok());
  const std::string local = "127.0.0.1:";
  struct Case {
    const char* name;
    std::string base;
    std::string_view code;
  } cases[] = {
      {"nothing listens", "http://" + local + std::to_string(closed), CodeRefused},
      {"the name does not resolve", "http://no-such-host.invalid", CodeLookup},
      {"the server never answers", "http://" + local + std::to_string(silent.port()), CodeTimeout},
      {"no TLS where it was asked for", "https://" + local + std::to_string(notTLS.port()), CodeTLS},
      {"a certificate nobody vouches for", "https://" + local + std::to_string(untrusted.port()), CodeCertificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zalo z;
    z.Base = c.base;
    z.Token = kToken;
    // Only the silent server needs the deadline to end it; a short one for
    // the others would beat a loaded machine's TLS start-up to the answer.
    auto [ctx, cancel] =
        base::WithTimeout(base::Context::Background(), c.code == CodeTimeout ? seconds(2) : seconds(60));
    Error e = z.Send(ctx, "abc", "hi");
    cancel();
    EXPECT_EQ(e.Code, c.code) << e.Text();
    // All these causes can pass by themselves, so even a bad certificate counts as temporary.
    EXPECT_TRUE(e.Temporary);
    EXPECT_TRUE(e.Detail.starts_with("Post: ")) << e.Detail;
    // The token is part of the request path, so a detail that quoted the URL would give it away.
    EXPECT_EQ(e.Detail.find("SECRET"), std::string::npos) << e.Detail;
  }
  certs.Remove();
}

TEST(Zalo, SendShapesTheRequest) {
  FakeZalo fake;
  Zalo z = fake.Client();
  const std::string viet = "\xE1\xBB\x87";  // one character, three bytes
  std::string long_viet;
  for (int i = 0; i < 2000; ++i) long_viet += viet;
  struct Case {
    std::string to, text, want_text;
  };
  // The limit is 2000 characters, not bytes. 2000 three-byte characters pass whole; one more
  // leaves 1999 of them (5997 bytes) plus an ellipsis, again 2000. In the last row the invalid
  // byte becomes one replacement character, so 1 + 2000 is too long and is cut to 1 + 1998 + the
  // ellipsis.
  const Case cases[] = {
      {"12345", "hello", "hello"},
      {"a1b2", long_viet, long_viet},
      {"a1b2", long_viet + "x", long_viet.substr(0, 1999 * 3) + "\xE2\x80\xA6"},
      {"a1b2", "\xFF" + std::string(2000, 'a'), "\xEF\xBF\xBD" + std::string(1998, 'a') + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    fake.Add("sendMessage", 200, R"({"ok":true})");
    EXPECT_FALSE(z.Send(base::Context::Background(), c.to, c.text));
  }
  auto sent = fake.Sent("sendMessage");
  // Stops here on a wrong count, because the loop below uses the same index for both lists.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["chat_id"], nlohmann::json(cases[i].to)) << i;  // always a string
    EXPECT_EQ(sent[i]["text"], cases[i].want_text) << i;
  }
}

TEST(Zalo, MeNamesTheBot) {
  struct Case {
    std::string body;
    std::string want;
    bool error;
  };
  // The display name is preferred and the account name fills in when it is empty. An object with
  // neither still succeeds with an empty name; only a result that is not an object is an error.
  const Case cases[] = {
      {R"({"ok":true,"result":{"account_name":"bot.orvane","display_name":"Orvane UPS"}})", "Orvane UPS", false},
      {R"({"ok":true,"result":{"account_name":"bot.orvane","display_name":""}})", "bot.orvane", false},
      {R"({"ok":true,"result":{}})", "", false},
      {R"({"ok":true,"result":[1]})", "", true},
  };
  for (const auto& c : cases) {
    FakeZalo fake;
    fake.Add("getMe", 200, c.body);
    auto got = fake.Client().Me(base::Context::Background());
    ASSERT_EQ(got.has_value(), !c.error) << c.body;
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error(), Error(CodeRejected, false, "unexpected answer to getMe"));
    }
  }
}

// One getUpdates result as JSON text. Only text is escaped; type, chat and from are pasted in as
// they are, so from must be a complete JSON object.
std::string Update(const std::string& text, const std::string& type = "USER", const std::string& chat = "u1",
                   const std::string& from = R"({"display_name":"Minh","name":"minh.n"})") {
  return R"({"message":{"text":)" + nlohmann::json(text).dump() + R"(,"from":)" + from + R"(,"chat":{"id":")" + chat +
         R"(","chat_type":")" + type + R"("}}})";
}

// The result is pasted in raw, so it may be an object, an array or a quoted string.
std::string Ok(const std::string& result) { return R"({"ok":true,"result":)" + result + "}"; }

TEST(ZaloWaitFor, MatchingRules) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // getUpdates results before the match, in order
    Recipient want;
    // Equals the number of scripted replies in each case, which proves that the wait reads them
    // one by one and stops at the match.
    size_t polls;
  };
  // In a batch, a code followed by "hello" is passed over, while "hello" followed by the code
  // matches. In the 408 case the fifth reply holds a good update for "x", yet the broken element
  // after it makes the reply count as no message. Error 500 does not end the wait either.
  const Case cases[] = {
      {"the code alone, with spaces", {Ok(Update("  654321  "))}, {"u1", "Minh"}, 1},
      {"a lower-case group is accepted", {Ok(Update("654321", "group"))}, {"u1", "Minh"}, 1},
      {"an empty chat type is accepted", {Ok(Update("654321", ""))}, {"u1", "Minh"}, 1},
      {"the account name stands in", {Ok(Update("654321", "USER", "u2", R"({"name":"minh.n"})"))}, {"u2", "minh.n"}, 1},
      {"GROUP, the start form and an empty chat are passed over",
       {Ok(Update("654321", "GROUP")), Ok(Update("/start 654321")), Ok(Update("654321", "USER", "")),
        Ok(Update("654321", "USER", "u3"))},
       {"u3", "Minh"},
       4},
      {"only the last update of a batch counts",
       {Ok("[" + Update("654321", "USER", "first") + "," + Update("hello") + "]"),
        Ok("[" + Update("hello") + "," + Update("654321", "USER", "second") + "]")},
       {"second", "Minh"},
       2},
      {"408 and undecodable results are no message",
       {R"({"ok":false,"error_code":408})", Ok("[]"), Ok(R"("text")"), Ok(R"({"message":{"chat":{"id":5}}})"),
        Ok("[" + Update("654321", "USER", "x") + R"(,{"message":7}])"), R"({"ok":false,"error_code":500})",
        Ok(Update("654321", "USER", "u4"))},
       {"u4", "Minh"},
       7},
  };
  for (const auto& c : cases) {
    FakeZalo fake;
    for (const auto& r : c.replies) fake.Add("getUpdates", 200, r);
    auto got = fake.Client().WaitFor(base::Context::Background(), "654321");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
    auto sent = fake.Sent("getUpdates");
    EXPECT_EQ(sent.size(), c.polls) << c.name;
    // The whole body is compared: the timeout travels as a string, and no other field may be sent
    // with it.
    for (const auto& s : sent) EXPECT_EQ(s, nlohmann::json::parse(R"({"timeout":"20"})")) << c.name;
  }
}

// Unlike the 408 and 500 above, a refusal that is not temporary is returned at once. Polling on
// would only meet the fake's 408 for an empty script.
TEST(ZaloWaitFor, PermanentRefusalEndsTheWait) {
  FakeZalo fake;
  fake.Add("getUpdates", 401, R"({"ok":false,"error_code":401,"description":"Invalid token"})");
  auto got = fake.Client().WaitFor(base::Context::Background(), "654321");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Error(CodeUnauthorized, false, "401 Invalid token"));
}

}  // namespace
}  // namespace orvane::notify
