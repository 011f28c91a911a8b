// Bot pairing: linking a Zalo or Telegram chat by a six-digit code that the
// owner sends to the bot. One pairing runs at a time; each new one is a new
// round, and what an older round's wait finds afterwards is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"
#include "internal/secret/secret.h"

namespace orvane::api {

// The bot-pairing state: "idle", "waiting", "done" or "failed".
struct Pairing {
  std::string State = "idle";
  std::string Channel;  // "zalo" or "telegram"
  std::string Code;     // six digits, while waiting
  std::string Bot;      // the Telegram bot's name, while waiting on Telegram
  base::Time Until;     // zero: none
  std::string Name;     // the chat linked, when done
  std::string Error;    // the code word, when failed

  // Every member but state left out when empty.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Pairing&, const Pairing&) = default;
};

class BotPairing {
 public:
  BotPairing() = default;
  BotPairing(const BotPairing&) = delete;
  BotPairing& operator=(const BotPairing&) = delete;

  // The context of the server's run, once it starts: a pairing's wait ends
  // with it.
  void RunUnder(const base::Context& ctx) EXCLUDES(mu_);

  // A new round, waiting for code on channel until now plus the wait; the
  // round before it is called off. What its waiting task needs: the state
  // as shown, the round, and the wait's context with its end.
  struct Round {
    Pairing Shown;
    int64_t Number = 0;
    base::Context Ctx = base::Context::Background();
    base::CancelFunc End;
  };
  Round Begin(const std::string& channel, const std::string& code, const std::string& bot, const base::Time& now)
      EXCLUDES(mu_);
  // Whether a pairing has begun since round.
  bool Stale(int64_t round) const EXCLUDES(mu_);
  // Ends round with its outcome; a pairing begun since keeps its own.
  void End(int64_t round, Pairing outcome) EXCLUDES(mu_);
  // A pairing waiting on a channel whose bot token changed between the two
  // is called off: the code was offered to the old bot.
  void TokenChanged(const secret::Secrets& before, const secret::Secrets& after) EXCLUDES(mu_);
  // Calls off the running wait (the server going away).
  void CallOff() EXCLUDES(mu_);
  Pairing Current() const EXCLUDES(mu_);

  // What tests replace; as a real run has it.
  struct Seams {
    base::Duration Wait = std::chrono::seconds(180);  // how long a pairing waits
  };
  Seams seams;

 private:
  mutable base::Mutex mu_;  // held only to read or change what it guards
  base::Context run_ GUARDED_BY(mu_) = base::Context::Background();
  Pairing pair_ GUARDED_BY(mu_);
  int64_t round_ GUARDED_BY(mu_) = 0;
  base::CancelFunc end_ GUARDED_BY(mu_);  // ends the running pairing's wait
};

}  // namespace orvane::api
