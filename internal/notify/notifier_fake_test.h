// Test fixture of the notifier: a fake clock, a temporary data folder, the
// frozen test catalogs and one fake bot service on loopback that plays both
// Telegram and Zalo (told apart by the token in the request path).
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/file.h"
#include "internal/notify/notifier.h"
#include "tests/peers/http_peer.h"
#include "tests/peers/os.h"

namespace orvane::notify::testing {

// The fake tells the channels apart by these two values alone, so they must differ;
// NotifierFixture::Configure gives the same ones to the notifier.
inline const std::string kTelegramToken = "123456:telegram-token";
inline const std::string kZaloToken = "zalo-token-0001";

// GoogleTest runs SetUp once, before the first test, and owns the object after
// AddGlobalTestEnvironment, so the caller must not delete it.
class VietnamZone : public ::testing::Environment {
 public:
  void SetUp() override {
    peers::os::PinZone();
  }
};

// The parse result is dereferenced unchecked, so the text must be valid RFC 3339.
inline base::Time At(std::string_view rfc3339) { return *base::ParseRFC3339(rfc3339); }

// One message a bot service received.
struct Sent {
  std::string channel;  // "telegram" or "zalo"
  // The chat_id as text: a JSON number 42 and a JSON string "42" both end up as 42.
  std::string to;
  std::string text;
};

class FakeBots {
 public:
  // Answers a sendMessage; the default answers every one with success.
  using SendRule = std::function<peers::HttpPeerReply(const Sent&)>;
  // Answers any other method ("getMe", "getUpdates").
  using OtherRule = std::function<peers::HttpPeerReply(const std::string& channel, const std::string& method)>;

  FakeBots() : peer_([this](const peers::HttpPeerRequest& r) { return Answer(r); }) {}

  // The result is spliced in as raw JSON, so a string result must bring its own quotes.
  static peers::HttpPeerReply Ok(std::string result = R"({"message_id":1})") {
    peers::HttpPeerReply r;
    r.body = R"({"ok":true,"result":)" + result + "}";
    return r;
  }
  // The status goes into both the HTTP reply and error_code. The extra text lands after the
  // description, inside the object, so it must start with a comma, as in ,"parameters":{}.
  static peers::HttpPeerReply Refuse(int status, std::string extra = "") {
    peers::HttpPeerReply r;
    r.status = status;
    r.body = R"({"ok":false,"error_code":)" + std::to_string(status) + R"(,"description":"no")" + extra + "}";
    return r;
  }

  // Takes effect from the next request that reads the rule; an answer already under way keeps its
  // own copy. An empty function brings back the default success.
  void OnSend(SendRule rule) {
    std::lock_guard lock(mu_);
    send_ = std::move(rule);
  }
  void OnOther(OtherRule rule) {
    std::lock_guard lock(mu_);
    other_ = std::move(rule);
  }
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    sent_.clear();
  }
  std::string base() const { return peer_.base(); }
  peers::HttpPeer& peer() { return peer_; }

 private:
  peers::HttpPeerReply Answer(const peers::HttpPeerRequest& r) {
    std::string channel, method;
    for (auto [name, token] : {std::pair{"telegram", kTelegramToken}, std::pair{"zalo", kZaloToken}}) {
      // With the Telegram token, the target /bot123456:telegram-token/sendMessage gives channel
      // "telegram" and method "sendMessage".
      std::string prefix = "/bot" + token + "/";
      if (r.target.starts_with(prefix)) {
        channel = name;
        method = r.target.substr(prefix.size());
      }
    }
    // A request with an unknown token is refused before anything is recorded, so it never shows up
    // in sent().
    if (channel.empty()) return Refuse(401);
    std::unique_lock lock(mu_);
    if (method == "sendMessage") {
      auto body = nlohmann::json::parse(r.body);
      Sent s{channel, body["chat_id"].is_string() ? body["chat_id"].get<std::string>() : body["chat_id"].dump(),
             body["text"].get<std::string>()};
      // Recorded before the rule decides, so refused attempts count in sent() too: a message
      // refused once and then retried appears twice.
      sent_.push_back(s);
      SendRule rule = send_;
      // The rule runs on a copy and without the lock, so it may itself call sent(), clear() or
      // OnSend(), which would otherwise deadlock on this non-recursive mutex.
      lock.unlock();
      return rule ? rule(s) : Ok();
    }
    OtherRule rule = other_;
    lock.unlock();
    return rule ? rule(channel, method) : Ok("{}");
  }

  mutable std::mutex mu_;
  SendRule send_;
  OtherRule other_;
  std::vector<Sent> sent_;
  // Declared last: the rules and the mutex that Answer uses exist before the peer is built and
  // outlive it.
  peers::HttpPeer peer_;
};

class NotifierFixture : public ::testing::Test {
 protected:
  NotifierFixture() : clock_(At("2024-03-05T08:00:00+07:00")) {
    // The process id and test name keep test processes running side by side out of each other's
    // folders; leftovers under the same name are removed first.
    dir_ = std::filesystem::temp_directory_path() / ("notifier-" + std::to_string(peers::os::ProcessId()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~NotifierFixture() override { std::filesystem::remove_all(dir_); }

  static const Catalog& Texts() {
    static const Catalog c = *LoadCatalog(*webfile::Folder(ORVANE_TESTDATA));
    return c;
  }

  // The callbacks and the clock pointer refer to the fixture, so a notifier built from these
  // options must not outlive it. Notifiers of one test share the folder, which lets a second one
  // load the outbox the first left behind.
  Options Opts() {
    Options o;
    o.Dir = dir_.string();
    o.Catalog = Texts();
    o.Host = "PC";
    o.TelegramAPI = bots_.base();
    o.ZaloAPI = bots_.base();
    o.Now = &clock_;
    // Not zero, because zero selects the bots' own pause.
    o.BotPause = std::chrono::milliseconds(1);
    o.Log = [this](const std::string& line) {
      // Needed because the delivery task may log from its own thread while the test reads.
      std::lock_guard lock(mu_);
      logs_.push_back(line);
    };
    o.Event = [this](const std::string& kind, const std::string& detail) {
      std::lock_guard lock(mu_);
      events_.push_back(kind + " " + detail);
    };
    return o;
  }

  // Telegram on with the given chats (and, when asked, Zalo with its chats
  // and mail to a server that is never reached).
  static Settings WithTelegram(std::vector<std::string> chats) {
    Settings s = Default();
    s.Language = "en";
    s.Telegram.Enabled = true;
    for (auto& c : chats) s.Telegram.Recipients.push_back({c, ""});
    return s;
  }
  // Takes the settings by value and adds mail to them, so WithMail(WithTelegram({"42"})) has both
  // channels on.
  static Settings WithMail(Settings s) {
    s.Email.Enabled = true;
    s.Email.Host = "mail.example.com";
    s.Email.From = "ups@example.com";
    s.Email.To = {"owner@example.com"};
    return s;
  }
  static void Configure(Notifier& n, const Settings& s) { n.Configure(kZaloToken, kTelegramToken, "", s); }

  static agent::Notice Notice(agent::Kind kind, base::Time t = {}) {
    agent::Notice n;
    n.Kind = kind;
    n.Time = t;
    n.Charge = -1;
    n.Action = "shutdown";
    n.Reason = "manual";
    return n;
  }

  std::string OutboxPath() const { return (dir_ / "outbox.json").string(); }
  bool OutboxExists() const { return std::filesystem::exists(dir_ / "outbox.json"); }
  nlohmann::json Outbox() const { return nlohmann::json::parse(*base::ReadFile(OutboxPath())); }
  std::vector<std::string> PendingSubjects() const {
    std::vector<std::string> out;
    if (!OutboxExists()) return out;
    // The named document stays alive through the loop; a reference taken from a temporary Outbox()
    // could dangle there.
    const nlohmann::json doc = Outbox();
    for (const auto& m : doc["pending"]) out.push_back(m["subject"].get<std::string>());
    return out;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  base::FakeClock clock_;
  std::filesystem::path dir_;
  FakeBots bots_;
  std::mutex mu_;
  std::vector<std::string> logs_;
  std::vector<std::string> events_;
};

}  // namespace orvane::notify::testing
