/*
 * Tests the Telegram client against a scripted HTTP peer on the local machine. Each case queues
 * replies in a FakeTelegram, points a client at it through Client(), makes one call, then checks
 * both the returned value and the request bodies the peer recorded. The pairing tests build their
 * getUpdates replies with Update() and Updates(), and read the offset of each recorded poll to
 * follow how the client advances. Replies must be queued before the call that consumes them, since
 * an empty queue gives a successful empty answer instead of an error.
 */
#include "internal/notify/telegram.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tests/peers/http_peer.h"

namespace orvane::notify {
namespace {

using peers::HttpPeer;
using peers::HttpPeerReply;
using peers::HttpPeerRequest;
using std::chrono::seconds;

// The tail holds a marker word that the transport tests search for in error texts. The token
// contains no slash, which the fake relies on when it takes the method name from the end of the
// request target.
const std::string kToken = "123456:SECRET-token";

HttpPeerReply Reply(int status, std::string body, std::string type = "application/json") {
  HttpPeerReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// A Pause of 0 would mean the default of 1 s, so the tests pass 1 ms to keep repeated polls fast.
// The HTTP client is left unset, so the default one carries the requests.
Telegram Client(const HttpPeer& peer, base::Duration pause = std::chrono::milliseconds(1)) {
  Telegram t;
  t.Base = peer.base();
  t.Token = kToken;
  t.Pause = pause;
  return t;
}

// Plays the Bot API: answers each method from a script, in order; an
// exhausted script answers getUpdates with no updates.
class FakeTelegram {
 public:
  // The handler takes whatever follows the last slash as the method, so "/bot" + token + "/getMe"
  // selects the queue "getMe". Looking up an unknown method creates an empty queue, and that gives
  // the same successful answer as an exhausted one. The request test depends on this, because it
  // scripts no reply for sendMessage.
  FakeTelegram()
      : peer_([this](const HttpPeerRequest& r) {
          std::lock_guard lock(mu_);
          std::string method = r.target.substr(r.target.rfind('/') + 1);
          auto& q = script_[method];
          if (q.empty()) return Reply(200, R"({"ok":true,"result":[]})");
          HttpPeerReply next = q.front();
          q.pop_front();
          return next;
        }) {}
  // Replies to one method come back in the order they were added; queues of different methods
  // don't affect each other.
  void Add(const std::string& method, HttpPeerReply r) {
    std::lock_guard lock(mu_);
    script_[method].push_back(std::move(r));
  }
  void Add(const std::string& method, int status, std::string body) { Add(method, Reply(status, std::move(body))); }
  HttpPeer& peer() { return peer_; }
  // The bodies sent to one method, parsed.
  std::vector<nlohmann::json> Sent(const std::string& method) {
    // Only requests whose whole target matches count, so a call with a wrong token or path shows
    // up as a missing entry. A body that isn't JSON makes parse throw, which fails the test.
    std::vector<nlohmann::json> out;
    for (const auto& r : peer_.requests()) {
      if (r.target == "/bot" + kToken + "/" + method) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }

 private:
  // Guards script_, which both Add and the peer's handler change.
  std::mutex mu_;
  std::map<std::string, std::deque<HttpPeerReply>> script_;
  // Declared last so that it is destroyed first: its handler uses mu_ and script_, which must
  // still exist while the peer shuts down.
  HttpPeer peer_;
};

// Pins the mapping from service code to error. The asked wait counts for 429 alone, where 7 gives
// 7 s while 0 and -3 both give 30 s; the 9 passed with 500 and the 5 passed with 400 leave no
// trace in the result.
TEST(TelegramError, Table) {
  struct Case {
    int64_t code;
    int64_t retry;
    Error want;
  };
  const Case cases[] = {
      {401, 0, Error(CodeUnauthorized, false, "401 d")},
      {404, 0, Error(CodeUnauthorized, false, "404 d")},
      {403, 0, Error(CodeForbidden, false, "403 d")},
      {409, 0, Error(CodeConflict, false, "409 d")},
      {429, 7, Error(CodeFlood, true, "429 d", seconds(7))},
      {429, 0, Error(CodeFlood, true, "429 d", seconds(30))},
      {429, -3, Error(CodeFlood, true, "429 d", seconds(30))},
      {500, 9, Error(CodeBusy, true, "500 d")},
      {502, 0, Error(CodeBusy, true, "502 d")},
      {400, 5, Error(CodeRejected, false, "400 d")},
      {418, 0, Error(CodeRejected, false, "418 d")},
  };
  for (const auto& c : cases) EXPECT_EQ(TelegramError(c.code, "d", c.retry), c.want) << c.code;
  // Without a description the detail is the bare code, with no trailing space.
  EXPECT_EQ(TelegramError(502, "", 0).Detail, "502");
  // Runs of white space shrink to one space and the ends are trimmed before the description is cut
  // to 200 characters. "Bad Request: " takes 13 of them, which leaves 187 of the 300 x's; the
  // leading "400 " is not counted.
  EXPECT_EQ(TelegramError(400, "  Bad\n Request: " + std::string(300, 'x'), 0).Detail,
            "400 Bad Request: " + std::string(200 - 13, 'x'));
}

// The envelope decides the outcome, not the HTTP status: ok true succeeds even under status 500,
// and the key is accepted as "OK" too. A body that doesn't parse as one envelope, or a refusal
// with neither code nor description, becomes a temporary network error naming the HTTP status. In
// the oversized case the text alone fills 1 MiB, so the cut removes the closing quote and braces
// and the rest is no longer JSON.
TEST(Telegram, RepliesAreClassified) {
  struct Case {
    const char* name;
    HttpPeerReply reply;
    Error want;
  };
  const Case cases[] = {
      {"flood with its wait",
       Reply(429, R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry after 7",)"
                  R"("parameters":{"retry_after":7}})"),
       Error(CodeFlood, true, "429 Too Many Requests: retry after 7", seconds(7))},
      {"flood without parameters waits 30 s", Reply(429, R"({"ok":false,"error_code":429,"description":"slow"})"),
       Error(CodeFlood, true, "429 slow", seconds(30))},
      {"no code: the HTTP status stands in", Reply(401, R"({"ok":false,"description":"Unauthorized"})"),
       Error(CodeUnauthorized, false, "401 Unauthorized")},
      {"neither code nor description", Reply(401, R"({"ok":false})"),
       Error(CodeNetwork, true, "HTTP 401, not an API answer")},
      {"a bare null", Reply(200, "null"), Error(CodeNetwork, true, "HTTP 200, not an API answer")},
      {"bad request", Reply(400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"),
       Error(CodeRejected, false, "400 Bad Request: chat not found")},
      {"an HTML page of a proxy", Reply(502, "<html>Bad Gateway</html>", "text/html"),
       Error(CodeNetwork, true, "HTTP 502, not an API answer")},
      {"a refusal with only a code", Reply(502, R"({"ok":false,"error_code":502})"), Error(CodeBusy, true, "502")},
      {"a wrong type in the envelope", Reply(200, R"({"ok":"true"})"),
       Error(CodeNetwork, true, "HTTP 200, not an API answer")},
      {"parameters of the wrong shape", Reply(429, R"({"ok":false,"error_code":429,"parameters":[]})"),
       Error(CodeNetwork, true, "HTTP 429, not an API answer")},
      {"text after the envelope", Reply(200, R"({"ok":true} {"ok":false})"),
       Error(CodeNetwork, true, "HTTP 200, not an API answer")},
      {"a reply cut at 1 MiB", Reply(200, R"({"ok":true,"result":")" + std::string(1 << 20, 'x') + R"("})"),
       Error(CodeNetwork, true, "HTTP 200, not an API answer")},
      {"success with a null result", Reply(200, R"({"ok":true,"result":null})"), Error()},
      {"success without a result", Reply(200, R"({"OK":true})"), Error()},
      {"success under an odd status", Reply(500, R"({"ok":true,"result":{"message_id":1}})"), Error()},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps an unconsumed reply from leaking into the next one.
    FakeTelegram fake;
    fake.Add("sendMessage", c.reply);
    EXPECT_EQ(Client(fake.peer()).Send(base::Context::Background(), "42", "hi"), c.want) << c.name;
  }
}

// Covers how the chat id and the text are encoded. "12a" isn't a number and twenty nines don't fit
// 64 bits, so both stay strings. 4097 letters become 4095 and the ellipsis, 4096 units in all.
// After 4094 letters the emoji would end at unit 4096, past the limit of 4095, so it is dropped
// whole instead of being split.
TEST(Telegram, SendShapesTheRequest) {
  FakeTelegram fake;
  Telegram t = Client(fake.peer());
  const std::string ascii4096(4096, 'a');
  const std::string emoji = "\xF0\x9F\x94\x8B";  // one character, two UTF-16 units
  struct Case {
    std::string to, text;
    nlohmann::json want_id;
    std::string want_text;
  };
  const Case cases[] = {
      {"-1001234567890", "hello", -1001234567890LL, "hello"},
      {"42", ascii4096, 42, ascii4096},
      {"@channel", ascii4096 + "b", "@channel", std::string(4095, 'a') + "\xE2\x80\xA6"},
      {"12a", std::string(4094, 'a') + emoji + "zz", "12a", std::string(4094, 'a') + "\xE2\x80\xA6"},
      {"99999999999999999999", "x", "99999999999999999999", "x"},
  };
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the send succeeded.
  for (const auto& c : cases) EXPECT_FALSE(t.Send(base::Context::Background(), c.to, c.text)) << c.to;
  auto sent = fake.Sent("sendMessage");
  // The sends ran one after another, so entry i of the recorded bodies belongs to case i. The size
  // must be asserted first, or the loop could index past the cases.
  ASSERT_EQ(sent.size(), std::size(cases));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["chat_id"], cases[i].want_id) << cases[i].to;
    EXPECT_EQ(sent[i]["text"], cases[i].want_text) << cases[i].to;
  }
  auto req = fake.peer().requests().front();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers["content-type"], "application/json");
}

TEST(Telegram, CutUTF16Bounds) {
  const std::string emoji = "\xF0\x9F\x94\x8B";
  EXPECT_EQ(CutUTF16(std::string(4096, 'a')).size(), 4096u);
  // The run of 1024 spaces must survive: a message text is not collapsed the way an error
  // description is.
  EXPECT_EQ(CutUTF16(std::string(2048, 'a') + std::string(1024, ' ') + std::string(1024, 'b')).size(), 4096u);
  // 2048 two-unit characters are exactly 4096 units.
  std::string pairs;
  for (int i = 0; i < 2048; ++i) pairs += emoji;
  EXPECT_EQ(CutUTF16(pairs), pairs);
  // One unit over the limit: 2048 pairs and a letter make 4097. Keeping all 2048 pairs would reach
  // 4096 units, past 4095, so 2047 pairs of four bytes each remain.
  std::string cut = CutUTF16(pairs + "a");
  EXPECT_EQ(cut, pairs.substr(0, 2047 * 4) + "\xE2\x80\xA6");  // 4094 units and the ellipsis
  // An invalid byte counts as one unit.
  EXPECT_EQ(CutUTF16(std::string(4096, '\xFF')).size(), 4096u);
}

// A missing or unfit name is no failure, only an empty result: "abcd" is one byte short of 5,
// "ab-cde" has a hyphen, and 33 letters are one over 32. A result or user name of the wrong JSON
// type is a permanent error.
TEST(Telegram, MeAcceptsOnlyUserNames) {
  struct Case {
    std::string body;
    std::string want;
    bool error;
  };
  const Case cases[] = {
      {R"({"ok":true,"result":{"id":1,"is_bot":true,"username":"orvane_ups_bot"}})", "orvane_ups_bot", false},
      {R"({"ok":true,"result":{"username":"abcd"}})", "", false},
      {R"({"ok":true,"result":{"username":"ab-cde"}})", "", false},
      {R"({"ok":true,"result":{"username":")" + std::string(33, 'a') + R"("}})", "", false},
      {R"({"ok":true,"result":{}})", "", false},
      {R"({"ok":true,"result":null})", "", false},
      {R"({"ok":true,"result":"orvane_bot"})", "", true},
      {R"({"ok":true,"result":{"username":5}})", "", true},
  };
  for (const auto& c : cases) {
    FakeTelegram fake;
    fake.Add("getMe", 200, c.body);
    auto got = Client(fake.peer()).Me(base::Context::Background());
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error(), Error(CodeRejected, false, "unexpected answer to getMe"));
    } else {
      ASSERT_TRUE(got.has_value()) << c.body;
      EXPECT_EQ(*got, c.want) << c.body;
    }
    // A method without parameters still sends an empty JSON object as its body.
    EXPECT_EQ(fake.Sent("getMe").at(0), nlohmann::json::object());
  }
}

// The token is part of every request address, so an error text that quotes the address would
// reveal it. The three calls cover a refused connection, an address that can't be parsed, and a
// base that repeats the token.
TEST(Telegram, TransportErrorsNeverShowTheToken) {
  int port;
  {
    // The peer lives only inside this block: it is there to obtain a port on which nothing listens
    // once it is gone.
    HttpPeer gone([](const HttpPeerRequest&) { return Reply(200, ""); });
    port = gone.port();
  }
  Telegram t;
  t.Token = kToken;
  t.Base = "http://127.0.0.1:" + std::to_string(port);
  Error refused = t.Send(base::Context::Background(), "1", "x");
  EXPECT_EQ(refused.Code, CodeNetwork);
  EXPECT_TRUE(refused.Temporary);
  EXPECT_TRUE(refused.Detail.starts_with("Post: ")) << refused.Detail;
  EXPECT_EQ(refused.Detail.find("SECRET"), std::string::npos) << refused.Detail;

  // The space makes the host invalid. Repeating the call can't help, so the error is permanent,
  // unlike the refused connection above.
  t.Base = "http://exa mple";
  Error bad = t.Send(base::Context::Background(), "1", "x");
  EXPECT_EQ(bad.Code, CodeRejected);
  EXPECT_FALSE(bad.Temporary);
  EXPECT_EQ(bad.Detail.find("SECRET"), std::string::npos) << bad.Detail;

  // A base that itself holds the token is scrubbed too.
  t.Base = "http://127.0.0.1:" + std::to_string(port) + "/" + kToken;
  Error twice = t.Send(base::Context::Background(), "1", "x");
  EXPECT_EQ(twice.Detail.find("SECRET"), std::string::npos) << twice.Detail;
}

// Builds one update. The text passes through the JSON library, so quotes and line breaks in it are
// escaped; `from` and `type` are pasted in as they are, and `from` must already be valid JSON.
std::string Update(int64_t id, const std::string& text, const std::string& type = "private", int64_t chat = 77,
                   const std::string& from = R"({"first_name":"Lan","last_name":"Nguyen"})") {
  return R"({"update_id":)" + std::to_string(id) + R"(,"message":{"text":)" + nlohmann::json(text).dump() +
         R"(,"from":)" + from + R"(,"chat":{"id":)" + std::to_string(chat) + R"(,"type":")" + type + R"("}}})";
}

// Wraps ready-made updates in a successful envelope; an empty list gives an empty result array.
std::string Updates(const std::vector<std::string>& list) {
  std::string out = R"({"ok":true,"result":[)";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out + "]}";
}

// Each batch holds a match, so one poll is enough. The name joins first and last name, falls back
// to "@" and the user name when they are blank, and is empty when the user name is invalid too
// ("ab" is too short). Cleaning drops the control character and cuts to 80 characters: "AB " is 3,
// so 77 of the 90 c's remain.
TEST(TelegramWaitFor, MatchingRules) {
  struct Case {
    const char* name;
    std::vector<std::string> batch;
    Recipient want;
  };
  const Case cases[] = {
      {"the code alone, with spaces", {Update(5, "  123456 \n")}, {"77", "Lan Nguyen"}},
      {"the start form", {Update(5, "/start 123456")}, {"77", "Lan Nguyen"}},
      {"the first match of a batch wins",
       {Update(5, "hello"), Update(6, "123456", "private", 1), Update(7, "123456", "private", 2)},
       {"1", "Lan Nguyen"}},
      {"a negative chat id in decimal", {Update(5, "123456", "private", -5)}, {"-5", "Lan Nguyen"}},
      {"the user name when there is no name",
       {Update(5, "123456", "private", 9, R"({"first_name":" ","username":"lan_ng"})")},
       {"9", "@lan_ng"}},
      {"no usable name", {Update(5, "123456", "private", 9, R"({"username":"ab"})")}, {"9", ""}},
      {"the name is cleaned",
       {Update(5, "123456", "private", 9, R"({"first_name":"A\u0007B","last_name":")" + std::string(90, 'c') + "\"}")},
       {"9", "AB " + std::string(77, 'c')}},
  };
  for (const auto& c : cases) {
    FakeTelegram fake;
    fake.Add("getUpdates", 200, Updates(c.batch));
    auto got = Client(fake.peer()).WaitFor(base::Context::Background(), "123456");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
    // One poll, then the confirmation of everything read.
    auto sent = fake.Sent("getUpdates");
    // The second request finds the script exhausted and gets the empty answer, which suits the
    // confirmation.
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[0], nlohmann::json::parse(R"({"timeout":20})")) << c.name;
    EXPECT_EQ(sent[1]["timeout"], 0) << c.name;
    // The lowest id in these batches is 5, and an offset confirms only the updates below it, so it
    // has to be greater than 5.
    EXPECT_GT(sent[1]["offset"].get<int64_t>(), 5) << c.name;
  }
}

// Five scripted replies follow one wait through to its match. The offset is one more than the
// highest id seen, whether or not that update matched or even had a message: ids 10 to 15 give 16,
// id 30 gives 31, and id 40 gives 41. The failed poll and the empty one leave it as it was.
TEST(TelegramWaitFor, PassesOverOtherMessagesAndMovesTheOffset) {
  FakeTelegram fake;
  // Nothing that matches: the wrong spacing, capitals, a group, chat 0.
  fake.Add("getUpdates", 200,
           Updates({Update(10, "/start  123456"), Update(11, "/START 123456"), Update(12, "123456", "group"),
                    Update(13, "123456", "supergroup"), Update(14, "123456", "private", 0), R"({"update_id":15})"}));
  // A temporary refusal keeps the offset.
  fake.Add("getUpdates", 500, R"({"ok":false,"error_code":500,"description":"Internal"})");
  // Updates without messages move the offset after the pause.
  fake.Add("getUpdates", 200, Updates({R"({"update_id":30})"}));
  fake.Add("getUpdates", 200, Updates({}));
  fake.Add("getUpdates", 200, Updates({Update(40, "123456")}));
  auto got = Client(fake.peer()).WaitFor(base::Context::Background(), "123456");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->ID, "77");
  auto sent = fake.Sent("getUpdates");
  // Five polls consume the five replies, and the sixth request is the confirmation.
  ASSERT_EQ(sent.size(), 6u);
  // The first poll has no id to build on, so it leaves the offset out instead of sending 0.
  EXPECT_FALSE(sent[0].contains("offset"));
  EXPECT_EQ(sent[1]["offset"], 16);
  EXPECT_EQ(sent[2]["offset"], 16);
  EXPECT_EQ(sent[3]["offset"], 31);
  EXPECT_EQ(sent[4]["offset"], 31);
  EXPECT_EQ(sent[5], nlohmann::json::parse(R"({"offset":41,"timeout":0})"));
}

// A permanent error must come back at once, with neither another poll nor a confirmation, which
// the count of one request proves. The last case is a successful envelope whose result is an
// object where an array is expected. The expected codes are written as plain strings, so a change
// to the constants' values would fail here.
TEST(TelegramWaitFor, PermanentRefusalsEndTheWait) {
  struct Case {
    int status;
    std::string body;
    std::string code;
  };
  const Case cases[] = {
      {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})", "unauthorized"},
      {409, R"({"ok":false,"error_code":409,"description":"Conflict: terminated by other getUpdates request"})",
       "conflict"},
      {200, R"({"ok":true,"result":{"update_id":1}})", "rejected"},
  };
  for (const auto& c : cases) {
    FakeTelegram fake;
    fake.Add("getUpdates", c.status, c.body);
    auto got = Client(fake.peer()).WaitFor(base::Context::Background(), "123456");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Code, c.code);
    EXPECT_EQ(fake.Sent("getUpdates").size(), 1u);
  }
}

}  // namespace
}  // namespace orvane::notify
