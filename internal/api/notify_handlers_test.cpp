// The notification routes and bot pairing over loopback, with the real
// notifier talking to a stand-in Telegram and Zalo bot service.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "internal/api/endpoints_fixture_test.h"
#include "internal/base/eventually_test.h"
#include "internal/notify/notifier.h"
#include "tests/peers/http_peer.h"
#include "tests/peers/os.h"
#include "tests/peers/smtp_script.h"

namespace orvane::api {
namespace {

using nlohmann::json;
using testing::Harness;

const std::string kTelegramToken = "123456:telegram-token";
const std::string kZaloToken = "zalo-token-0001";

// Answers the bot methods the notifier uses; a chat "says" a text by
// putting an update in the inbox.
class FakeBots {
 public:
  FakeBots() : peer_([this](const peers::HttpPeerRequest& r) { return Answer(r); }) {}

  // Gives the update's id.
  int64_t Say(int64_t chat, const std::string& first_name, const std::string& text) {
    std::lock_guard lock(mu_);
    int64_t id = next_++;
    updates_.push_back(json{
        {"update_id", id},
        {"message",
         {{"text", text}, {"from", {{"first_name", first_name}}}, {"chat", {{"id", chat}, {"type", "private"}}}}}});
    return id;
  }
  // True once a poll has confirmed the update (asked for those after it).
  bool Confirmed(int64_t id) const {
    std::lock_guard lock(mu_);
    // An offset above the id acknowledges the update: id 3 is confirmed by a poll from 4 on.
    return offset_ > id;
  }
  std::vector<std::pair<std::string, std::string>> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::string base() const { return peer_.base(); }

 private:
  // Tells the service by the token in the path and takes what follows as the method. A path with
  // neither token, or with nothing after it, gets a 401, which the notifier reports as
  // unauthorized.
  peers::HttpPeerReply Answer(const peers::HttpPeerRequest& r) {
    peers::HttpPeerReply out;
    std::string method;
    bool telegram = false;
    for (auto [t, token] : {std::pair{true, kTelegramToken}, std::pair{false, kZaloToken}}) {
      std::string prefix = "/bot" + token + "/";
      if (r.target.starts_with(prefix)) {
        method = r.target.substr(prefix.size());
        telegram = t;
      }
    }
    if (method.empty()) {
      out.status = 401;
      out.body = R"({"ok":false,"error_code":401,"description":"Unauthorized"})";
      return out;
    }
    std::lock_guard lock(mu_);
    if (method == "getMe") {
      out.body = telegram ? R"({"ok":true,"result":{"id":1,"is_bot":true,"username":"orvane_bot"}})"
                          : R"({"ok":true,"result":{"account_name":"orvane.zalo","display_name":"Orvane"}})";
    } else if (method == "sendMessage") {
      auto body = json::parse(r.body);
      // dump keeps the quotes of a JSON string, so a test that expects a bare 42 here also checks
      // that the chat id was sent as a number.
      sent_.emplace_back(body["chat_id"].dump(), body["text"].get<std::string>());
      out.body = R"({"ok":true,"result":{"message_id":1}})";
    } else if (method == "getUpdates" && telegram) {
      // A body that does not parse gives a value that is no object, not an exception, and the poll
      // then counts as asking from 0.
      auto body = json::parse(r.body, nullptr, false);
      int64_t offset = body.is_object() && body.contains("offset") ? body["offset"].get<int64_t>() : 0;
      // The highest offset asked for is kept, so a later poll starting from 0 does not undo a
      // confirmation.
      offset_ = std::max(offset_, offset);
      json list = json::array();
      for (const auto& u : updates_) {
        if (u["update_id"].get<int64_t>() >= offset) list.push_back(u);
      }
      out.body = json{{"ok", true}, {"result", list}}.dump();
    } else {
      // Other calls get an empty list, Zalo's getUpdates among them, so no Zalo pairing can
      // complete against this fake.
      out.body = R"({"ok":true,"result":[]})";
    }
    return out;
  }

  mutable std::mutex mu_;
  std::vector<json> updates_;
  int64_t next_ = 1;
  int64_t offset_ = 0;
  std::vector<std::pair<std::string, std::string>> sent_;
  // Declared last, it is built after the state that Answer touches and destroyed before it, so no
  // request meets a dead member.
  peers::HttpPeer peer_;
};

class NotifyRoutes : public ::testing::Test {
 protected:
  NotifyRoutes() { std::filesystem::create_directories(notes_dir_); }
  ~NotifyRoutes() override {
    // The harness holds a bare pointer to the notifier, so it goes first; the directory goes once
    // the notifier using it is gone.
    h_.reset();
    notifier_.reset();
    std::filesystem::remove_all(notes_dir_);
  }

  // A harness whose endpoints use a notifier on the fake bots, with the
  // Telegram and Zalo tokens stored and the given settings.
  Harness& Make(config::Config c = config::Default()) {
    notify::Options o;
    o.Dir = notes_dir_.string();
    o.Host = "PC";
    o.TelegramAPI = bots_.base();
    o.ZaloAPI = bots_.base();
    o.BotPause = std::chrono::milliseconds(20);
    // Mail goes to the test's scripted server of the moment.
    o.MailPlain = true;
    o.MailDial = [this](const base::Context& ctx, std::string_view, std::string_view) {
      return notify::DialTCP(ctx, "127.0.0.1:" + std::to_string(mail_port_.load()), std::chrono::seconds(5));
    };
    notifier_ = std::make_unique<notify::Notifier>(std::move(o));
    notify::Notifier* n = notifier_.get();
    h_ = std::make_unique<Harness>(c, [n](Options& opt) { opt.Notifier = n; });
    h_->SetSecrets({{"telegramToken", kTelegramToken}, {"zaloToken", kZaloToken}});
    EXPECT_FALSE(h_->vault.Save(h_->Secrets()));
    notifier_->Configure(kZaloToken, kTelegramToken, "", h_->Settings().Notify);
    return *h_;
  }

  // Asks for the notification status until the pairing leaves "waiting".
  json Settled(Harness& h) {
    json pairing;
    bool ended = base::testing::Eventually([&] {
      pairing = h.Get("/api/notify").json()["pairing"];
      return pairing["state"] != "waiting";
    });
    if (!ended) ADD_FAILURE() << "the pairing did not end";
    // After a time-out the null json makes the caller's own comparisons fail too, instead of
    // passing on a pairing that is still waiting.
    return ended ? pairing : json{};
  }

  // The round is already waiting when the reply comes, so a chat can send the returned code at
  // once.
  std::string Start(Harness& h, const std::string& channel) {
    auto r = h.Post("/api/notify/" + channel + "/pair");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["code"].get<std::string>();
  }

  FakeBots bots_;
  // Read at each dial, so a test that sets it sends the next mail to another server without making
  // a new notifier.
  std::atomic<int> mail_port_{0};
  std::filesystem::path notes_dir_ =
      std::filesystem::temp_directory_path() / ("orvane-notes-" + std::to_string(peers::os::ProcessId()));
  std::unique_ptr<notify::Notifier> notifier_;
  std::unique_ptr<Harness> h_;
};

TEST(NotifyRoutesBare, WithoutANotifier) {
  Harness h;
  for (auto [method, path] :
       {std::pair{"GET", "/api/notify"}, std::pair{"POST", "/api/notify/test"},
        std::pair{"POST", "/api/notify/zalo/pair"}, std::pair{"POST", "/api/notify/telegram/pair"}}) {
    // The test route reads its body before it looks for a notifier, so it needs a valid one here;
    // with an empty body the answer might come from the reading instead.
    auto r = h.Do(method, path, std::string(path) == "/api/notify/test" ? R"({"channel":"zalo"})" : "");
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.error(), "not_found") << path;
  }
}

TEST_F(NotifyRoutes, StatusAndTests) {
  config::Config c = config::Default();
  c.Notify.Telegram = {true, {{"42", "An"}}};
  Harness& h = Make(c);
  auto view = h.Get("/api/notify", "view");
  EXPECT_EQ(view.status, 403);
  EXPECT_EQ(view.error(), "view_only");
  auto status = h.Get("/api/notify").json();
  EXPECT_EQ(status["pairing"], json::parse(R"({"state":"idle"})"));
  EXPECT_EQ(status["telegram"]["ready"], true);
  EXPECT_EQ(status["email"]["ready"], false);

  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  // The 400 comes from reading the body, before the channel is looked at, and the 409 from the
  // notifier's own error. Answers are compared whole, with the newline that ends them.
  for (const Case& t : {
           Case{R"({"channel":"sms"})", 404, R"({"error":"not_found"})"},
           Case{R"({})", 404, R"({"error":"not_found"})"},
           Case{R"({"channel":"telegram","to":"42"})", 400, R"({"error":"bad_json"})"},
           Case{R"({"channel":"email"})", 409, R"({"error":"not_ready"})"},
           Case{R"({"channel":"telegram"})", 200, R"({"ok":true})"},
       }) {
    auto r = h.Post("/api/notify/test", t.body);
    EXPECT_EQ(r.status, t.status) << t.body;
    EXPECT_EQ(r.body, std::string(t.answer) + "\n") << t.body;
  }
  // The refused cases sent nothing; the one message belongs to the last case.
  ASSERT_EQ(bots_.Sent().size(), 1u);
  EXPECT_EQ(bots_.Sent()[0].first, "42");

  // A token the bot service refuses.
  notifier_->Configure(kZaloToken, "999:wrong-token", "", h.Settings().Notify);
  // The fake answers 401 to this token. Both routes pass that on as 502, since pairing asks for
  // the bot's name first.
  auto r = h.Post("/api/notify/test", R"({"channel":"telegram"})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.error(), "unauthorized");
  r = h.Post("/api/notify/telegram/pair");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.error(), "unauthorized");
  notifier_->Configure("", kTelegramToken, "", h.Settings().Notify);
  r = h.Post("/api/notify/zalo/pair");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "not_ready");
}

// A failed mail test says at which step the server said no, and what it
// said; the channel's status keeps both until a test goes through.
TEST_F(NotifyRoutes, AFailedMailTestNamesItsStepAndTheServersReply) {
  config::Config c = config::Default();
  c.Notify.Email = {true, "127.0.0.1", 25, "", "ups@example.com", {"owner@example.com"}};
  Harness& h = Make(c);
  {
    // The refusal comes in place of the usual 220, so the step is the greeting. The quotes in the
    // reply check that it is escaped in the JSON.
    peers::SmtpScript refusing([](peers::SmtpSession& s) {
      s.Send("554 5.3.2 mx.example.net: \"no\" service here");
      s.WaitClose();
    });
    mail_port_ = refusing.port();
    auto r = h.Post("/api/notify/test", R"({"channel":"email"})");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body,
              R"({"error":"rejected","step":"greeting","reply":"554 5.3.2 mx.example.net: \"no\" service here"})"
              "\n");
  }
  // The refusing server is gone by now, so this comes from what the notifier kept.
  json st = h.Get("/api/notify").json()["email"];
  EXPECT_EQ(st["lastError"], "rejected");
  EXPECT_EQ(st["lastErrorStep"], "greeting");
  EXPECT_EQ(st["lastErrorReply"], "554 5.3.2 mx.example.net: \"no\" service here");

  // A whole SMTP dialogue: each Read takes the client's next command, and ReadUntil takes the
  // message up to its lone dot. The settings hold one recipient, so one RCPT is answered.
  peers::SmtpScript taking([](peers::SmtpSession& s) {
    s.Send("220 ready");
    s.Read();
    s.Send("250 hello");
    s.Read();
    s.Send("250 sender ok");
    s.Read();
    s.Send("250 rcpt ok");
    s.Read();
    s.Send("354 go ahead");
    s.ReadUntil(".");
    s.Send("250 queued");
    s.Read();
    s.Send("221 bye");
  });
  mail_port_ = taking.port();
  auto r = h.Post("/api/notify/test", R"({"channel":"email"})");
  EXPECT_EQ(r.status, 200) << r.body;
  st = h.Get("/api/notify").json()["email"];
  EXPECT_FALSE(st.contains("lastError")) << st;
  EXPECT_FALSE(st.contains("lastErrorStep")) << st;
  EXPECT_FALSE(st.contains("lastErrorReply")) << st;
}

TEST_F(NotifyRoutes, PairingAddsTheChatAndGreetsIt) {
  Harness& h = Make();
  auto r = h.Post("/api/notify/telegram/pair", "not read");
  ASSERT_EQ(r.status, 200) << r.body;
  auto p = r.json();
  EXPECT_EQ(p["state"], "waiting");
  EXPECT_EQ(p["channel"], "telegram");
  EXPECT_EQ(p["bot"], "orvane_bot");
  // The exact time can be expected because Begin is given the harness's clock and not the real
  // one; until is that time plus the wait.
  EXPECT_EQ(p["until"], "2024-05-06T10:03:00+07:00");
  std::string code = p["code"].get<std::string>();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}"))) << code;

  bots_.Say(42, "Wrong", "123");  // not the code
  // A text without the code is passed over and does not fail the round. The code works behind
  // /start, and the second pairing below sends it bare.
  bots_.Say(42, "An", "/start " + code);
  auto done = Settled(h);
  EXPECT_EQ(done, json::parse(R"({"state":"done","channel":"telegram","name":"An"})"));
  auto cfg = h.Settings();
  EXPECT_TRUE(cfg.Notify.Telegram.Enabled);
  EXPECT_EQ(cfg.Notify.Telegram.Recipients, (std::vector<notify::Recipient>{{"42", "An"}}));
  EXPECT_EQ(json::parse(h.File("config.json"))["notify"]["telegram"]["recipients"][0]["id"], "42");
  // The greeting goes out last, after the event.
  EXPECT_TRUE(base::testing::Eventually([&] { return !bots_.Sent().empty(); }));
  ASSERT_EQ(bots_.Sent().size(), 1u);
  EXPECT_EQ(bots_.Sent()[0].first, "42");
  EXPECT_EQ(h.Events("settings_changed"),
            std::vector<std::string>{"notify.telegram=true, notify.telegram.recipients=1"});

  // The same chat again: its name is renewed and nothing is counted twice.
  code = Start(h, "telegram");
  // The same chat id with a new name: awaitPair replaces the entry and greets again, but no second
  // settings_changed event appears, as neither the switch nor the count has changed.
  bots_.Say(42, "An B", code);
  EXPECT_EQ(Settled(h)["state"], "done");
  EXPECT_EQ(h.Settings().Notify.Telegram.Recipients, (std::vector<notify::Recipient>{{"42", "An B"}}));
  EXPECT_TRUE(base::testing::Eventually([&] { return bots_.Sent().size() >= 2; }));
  EXPECT_EQ(bots_.Sent().size(), 2u);
  EXPECT_EQ(h.Events("settings_changed").size(), 1u);
}

TEST_F(NotifyRoutes, SixthChatIsRefused) {
  config::Config c = config::Default();
  // Ids 1 to 5 fill the list, so chat 77, which is not among them, is refused; a listed chat would
  // be renewed.
  for (int i = 1; i <= 5; ++i) c.Notify.Telegram.Recipients.push_back({std::to_string(i), ""});
  Harness& h = Make(c);
  std::string code = Start(h, "telegram");
  bots_.Say(77, "Six", code);
  EXPECT_EQ(Settled(h), json::parse(R"({"state":"failed","channel":"telegram","error":"full"})"));
  EXPECT_EQ(h.Settings().Notify.Telegram.Recipients.size(), 5u);
}

TEST_F(NotifyRoutes, NobodyAnswers) {
  Harness& h = Make();
  // Begin reads the wait when a round starts, so it has to be shortened before Start.
  h.impl().pairing_.seams.Wait = std::chrono::milliseconds(300);
  Start(h, "telegram");
  EXPECT_EQ(Settled(h), json::parse(R"({"state":"failed","channel":"telegram","error":"timeout"})"));
}

TEST_F(NotifyRoutes, ANewPairingSupersedesTheOld) {
  Harness& h = Make();
  std::string first = Start(h, "telegram");
  std::string second;
  // Codes are random, so two in a row can be equal, once in a million. The old text would then
  // pair, so new rounds are begun until the codes differ.
  do {
    second = Start(h, "telegram");
  } while (second == first);
  int64_t old = bots_.Say(1, "Old", first);
  // Once the update is confirmed, a poll has read the old code and moved past it; without this
  // wait the checks below could pass just by coming too early.
  ASSERT_TRUE(base::testing::Eventually([&] { return bots_.Confirmed(old); }));
  auto p = h.Get("/api/notify").json()["pairing"];
  EXPECT_EQ(p["state"], "waiting");
  EXPECT_EQ(p["code"], second);
  EXPECT_TRUE(h.Settings().Notify.Telegram.Recipients.empty());
  bots_.Say(2, "New", second);
  EXPECT_EQ(Settled(h)["name"], "New");
  EXPECT_EQ(h.Settings().Notify.Telegram.Recipients, (std::vector<notify::Recipient>{{"2", "New"}}));
}

TEST_F(NotifyRoutes, ZaloPairingNamesNoBot) {
  Harness& h = Make();
  auto r = h.Post("/api/notify/zalo/pair");
  ASSERT_EQ(r.status, 200);
  // Begin stores the bot's name for Telegram alone, though the fake does answer Zalo's getMe with
  // one.
  EXPECT_FALSE(r.json().contains("bot"));
  EXPECT_EQ(r.json()["channel"], "zalo");
}

TEST_F(NotifyRoutes, ATokenChangeCallsThePairingOff) {
  Harness& h = Make();
  std::string code = Start(h, "telegram");
  // The mail password is not the pairing's business.
  ASSERT_EQ(h.Put(R"({"notify":{"email":{"password":"secret"}}})").status, 200);
  EXPECT_EQ(h.Get("/api/notify").json()["pairing"]["state"], "waiting");
  ASSERT_EQ(h.Put(R"({"notify":{"telegram":{"token":"654321:other-token"}}})").status, 200);
  // The state is idle and not failed, because TokenChanged resets the pairing and moves the round
  // number on.
  EXPECT_EQ(h.Get("/api/notify").json()["pairing"], json::parse(R"({"state":"idle"})"));
  bots_.Say(5, "Late", code);
  // Nothing should happen, so there is no event to wait for; 200 ms is ten of the fixture's 20 ms
  // bot pauses, time enough for a stray poll to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h.Get("/api/notify").json()["pairing"], json::parse(R"({"state":"idle"})"));
  // The event tells that the token changed without giving its value.
  EXPECT_EQ(h.Events("settings_changed").back(), "notify.telegram.token=changed");
  EXPECT_EQ(h.Secrets()["telegramToken"], "654321:other-token");
}

}  // namespace
}  // namespace orvane::api
