// The notifier: renders the agent's notices once, queues one message per
// destination in a persistent outbox (outbox.json) and delivers the queue in
// the background by Zalo, Telegram and e-mail, with per-destination order,
// back-off, expiry, muting of flapping power and a daily fuse per channel.
// It keeps the down mark that lets the computer tell, after a restart, that
// it had gone down for protection, a status per channel for the dashboard,
// and the dashboard's direct operations: test messages, the bots' names,
// pairing waits and greetings.
//
// Locks: mu_ guards the settings, secrets, outbox and statuses and is held
// only to read or change them: outbox.json is written after it is let go,
// under file_mu_, which orders the writes and is never held with mu_ (the
// dashboard's status read must not wait for a disk); wake_mu_, the delivery
// task's wake signal, is taken after mu_ (Post and Configure wake the task
// while holding mu_). The agent calls Post and Down with its
// own mutex held, so the notifier never calls into the agent with mu_ held:
// its one way back, the event callback (the agent's Note), goes out from the
// delivery task without any lock. No network call is made with mu_ held.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/agent/notice.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/file.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"
#include "internal/notify/catalog.h"
#include "internal/notify/delivery_error.h"
#include "internal/notify/messenger.h"
#include "internal/notify/netconn.h"
#include "internal/notify/settings.h"

namespace orvane::notify {

// What the dashboard shows of one channel.
struct ChannelStatus {
  bool Ready = false;      // enabled and configured
  int64_t Pending = 0;     // messages of the channel in the outbox
  base::Time LastOK;       // the last delivery or test that worked; zero: none
  std::string LastError;   // the code of the last failure; empty: none
  base::Time ErrorAt;      // when it failed; zero: none
  std::string ErrorStep;   // the mail dialogue's step it failed at; empty: none
  std::string ErrorReply;  // the server's reply there; empty: none

  // {"ready","pending","lastOk"?,"lastError"?,"lastErrorAt"?,
  //  "lastErrorStep"?,"lastErrorReply"?}
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const ChannelStatus&, const ChannelStatus&) = default;
};

// Adds a line to the event log (the agent's Note).
using EventFunc = std::function<void(const std::string& kind, const std::string& detail)>;

struct Options {
  std::string Dir;                               // folder of outbox.json: the data subfolder
  notify::Catalog Catalog;                       // the text catalogs
  std::string Host;                              // put in front of every text
  bool Demo = false;                             // demonstration mode: texts begin with the demonstration mark
  std::string ZaloAPI;                           // base address of the Zalo bot service; empty: the public one
  std::string TelegramAPI;                       // the same for Telegram
  bool MailPlain = false;                        // plain mail is allowed to a server on this computer
  const base::Clock* Now = nullptr;              // absent: the system clock
  base::LogFunc Log;                             // absent: nothing is logged
  EventFunc Event;                               // absent: nothing
  std::shared_ptr<const base::HttpClient> HTTP;  // the bot clients'; absent: the default client
  DialFunc MailDial;                             // the mail client's; absent: its own
  std::string MailRoot;                          // PEM roots for the mail server; empty: the system's
  base::Duration BotPause{0};                    // the bots' pause between pairing polls; 0: theirs
  base::FileWriter Write;                        // every rewrite of outbox.json; absent: base::WriteFileAtomic
};

// Implements the agent's Announcer. Safe for use from several threads; one
// task runs Run.
class Notifier final : public agent::Announcer {
 public:
  // Starts with the default settings (every channel off) and no secrets,
  // and takes the messages and down mark of outbox.json in Dir (a missing
  // or bad file is an empty outbox). Never fails.
  explicit Notifier(Options opt);
  static std::unique_ptr<Notifier> New(Options opt) { return std::make_unique<Notifier>(std::move(opt)); }
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // ---- For the agent (its lock may be held).
  // Queues the notice for every ready destination and wakes the delivery.
  void Post(agent::Notice n) override EXCLUDES(mu_);
  // Stores the down mark (a zero time removes it) and saves the outbox
  // before returning.
  void Down(base::Time t, const std::string& action) override EXCLUDES(mu_);

  // ---- For the start-up.
  // Once, after the dashboard server's first Configure: a stored down mark
  // is removed and turned into the "back" notice.
  void Started() EXCLUDES(mu_);
  // The delivery loop; returns when ctx ends. The first round runs at once.
  void Run(const base::Context& ctx) EXCLUDES(mu_);

  // ---- For the dashboard server.
  // New settings (sanitized here) and secrets: drops queued messages whose
  // channel is not ready any more or whose recipient is gone, clears every
  // channel's last error, saves and wakes the delivery.
  void Configure(std::string zalo_token, std::string telegram_token, std::string mail_password,
                 const Settings& settings) EXCLUDES(mu_);
  // "zalo", "telegram", "email", in this order.
  std::array<ChannelStatus, 3> Status() const EXCLUDES(mu_);

  // A test message on one channel, sent at once to every recipient (each
  // tried even after a failure; the first failure is the result) and
  // recorded in the channel's status. "not_ready" when the channel lacks
  // what it needs (it need not be switched on).
  Error Test(const base::Context& ctx, std::string_view channel) EXCLUDES(mu_);
  // The name of the bot behind the stored token; "not_ready" without one.
  std::expected<std::string, Error> BotName(const base::Context& ctx, std::string_view channel) EXCLUDES(mu_);
  // Waits for the chat that sends code to the bot ("timeout" when ctx ends
  // first); "not_ready" without a token.
  std::expected<Recipient, Error> Pair(const base::Context& ctx, std::string_view channel, std::string_view code)
      EXCLUDES(mu_);
  // Sends the "paired" message to a chat just linked; "not_ready" without
  // a token.
  Error Greet(const base::Context& ctx, std::string_view channel, const Recipient& r) EXCLUDES(mu_);

  // One delivery round: sends every message that is due, one at a time, and
  // tells how long to wait (1 s to 1 h). Run's body; public for tests.
  base::Duration step(const base::Context& ctx) EXCLUDES(mu_);

 private:
  struct Item {
    int64_t id = 0;
    std::string Channel;
    std::string To;
    base::Time At;
    std::string Subject;
    std::string Body;
    std::string Late;
    int64_t Tries = 0;
    base::Time Next;
  };
  struct DownMark {
    base::Time At;
    std::string Action;
  };
  using SendFunc = std::function<Error(const base::Context& ctx, std::string_view subject, std::string_view body)>;

  // All below with mu_ held.
  bool ready(std::string_view channel) const REQUIRES(mu_);
  bool configured(std::string_view channel) const REQUIRES(mu_);
  SendFunc sender(std::string_view channel, std::string_view to) const REQUIRES(mu_);
  std::unique_ptr<Messenger> bot(std::string_view channel) const REQUIRES(mu_);
  const std::string& token(std::string_view channel) const REQUIRES(mu_);
  std::string record(std::string_view channel, std::string_view place, const Error& err, bool permanent) REQUIRES(mu_);
  void remove(int64_t id) REQUIRES(mu_);
  // outbox.json as the outbox is now (none: the file goes), numbered in the
  // order of the changes.
  struct Outbox {
    uint64_t seq = 0;
    std::optional<std::string> text;
  };
  // Written, without mu_, when the scope that holds it ends: declared before
  // the lock, it outlives it.
  struct Saving {
    Notifier& n;
    std::optional<Outbox> out;
    ~Saving() {
      if (out) n.write(*out);
    }
  };
  Outbox save() REQUIRES(mu_);
  // Writes out unless a later state is on disk already.
  void write(const Outbox& out) EXCLUDES(mu_, file_mu_);
  std::string path() const;
  Rendered render(const agent::Notice& n) const REQUIRES(mu_);
  ChannelStatus& statusOf(std::string_view channel) REQUIRES(mu_);

  void load() REQUIRES(mu_);
  std::unique_ptr<Messenger> storedBot(std::string_view channel) const EXCLUDES(mu_);
  // Wakes the delivery task; called with mu_ held or not.
  void signal() EXCLUDES(wake_mu_);
  // The event callback, never with mu_ held (see the top of this file).
  void noteEvent(const std::string& kind, const std::string& detail) EXCLUDES(mu_);

  Options opt_;
  const base::Clock* clock_;

  mutable base::Mutex mu_;
  uint64_t saves_ GUARDED_BY(mu_) = 0;

  base::Mutex file_mu_;
  uint64_t written_ GUARDED_BY(file_mu_) = 0;  // the seq of the state on disk

  // The one-slot wake signal and the wait it ends.
  base::Mutex wake_mu_ ACQUIRED_AFTER(mu_);
  bool woken_ GUARDED_BY(wake_mu_) = false;
  bool waiting_ GUARDED_BY(wake_mu_) = false;
  base::CancelFunc end_wait_ GUARDED_BY(wake_mu_);

  Settings settings_ GUARDED_BY(mu_);
  Secrets secrets_ GUARDED_BY(mu_);
  std::vector<Item> pending_ GUARDED_BY(mu_);  // oldest first
  std::optional<DownMark> down_ GUARDED_BY(mu_);
  int64_t seq_ GUARDED_BY(mu_) = 0;
  std::map<std::string, ChannelStatus, std::less<>> status_ GUARDED_BY(mu_);
  std::map<std::string, std::string, std::less<>> complained_ GUARDED_BY(mu_);  // place to code
  std::vector<base::Time> recent_ GUARDED_BY(mu_);
  base::Time muted_until_ GUARDED_BY(mu_);
  std::string fuse_day_ GUARDED_BY(mu_);
  // The day of the daily limit: a clock set forward for a moment opens no
  // new day; one set right is believed after ten minutes.
  base::SteadyWall fuse_wall_ GUARDED_BY(mu_){std::chrono::minutes(10)};
  std::map<std::string, int64_t, std::less<>> fuse_count_ GUARDED_BY(mu_);
};

}  // namespace orvane::notify
