/*
 * Keeps the dashboard's one current bot pairing under a lock: the state the page sees, a round
 * number, and the function that ends the round's context. Begin ends the round before and starts a
 * waiting one, whose waiter later hands its outcome to End; an outcome with an outdated number is
 * dropped. RunUnder sets the context that each round's deadline derives from, so it belongs before
 * Begin.
 */
#include "internal/api/pairing.h"

#include <utility>

#include "internal/api/settings_change.h"
#include "internal/notify/settings.h"

namespace orvane::api {

void Pairing::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("state", State);
  if (!Channel.empty()) w.Field("channel", Channel);
  if (!Code.empty()) w.Field("code", Code);
  if (!Bot.empty()) w.Field("bot", Bot);
  if (!Until.IsZero()) w.Field("until", Until.RFC3339());
  if (!Name.empty()) w.Field("name", Name);
  if (!Error.empty()) w.Field("error", Error);
  w.End();
}

void BotPairing::RunUnder(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  run_ = ctx;
}

BotPairing::Round BotPairing::Begin(const std::string& channel, const std::string& code, const std::string& bot,
                                    const base::Time& now) {
  base::MutexLock lock(mu_);
  end_();
  Round r;
  r.Number = ++round_;
  auto [ctx, end] = base::WithTimeout(run_, seams.Wait);
  r.Ctx = ctx;
  r.End = end;
  pair_ = Pairing{};
  pair_.State = "waiting";
  pair_.Channel = channel;
  pair_.Code = code;
  pair_.Until = now.Add(seams.Wait);
  if (channel == "telegram") pair_.Bot = bot;
  end_ = end;
  r.Shown = pair_;
  return r;
}

bool BotPairing::Stale(int64_t round) const {
  base::MutexLock lock(mu_);
  return round_ != round;
}

void BotPairing::End(int64_t round, Pairing outcome) {
  base::MutexLock lock(mu_);
  if (round_ != round) return;
  pair_ = std::move(outcome);
  end_ = {};
}

void BotPairing::TokenChanged(const secret::Secrets& before, const secret::Secrets& after) {
  base::MutexLock lock(mu_);
  if (pair_.State != "waiting") return;
  std::string key = notify::TokenKey(pair_.Channel);
  if (key.empty() || secretOf(before, key) == secretOf(after, key)) return;
  end_();
  end_ = {};
  // With the number moved on, Stale turns true and a late End does nothing, so a chat paired under
  // the old token is not stored.
  ++round_;
  pair_ = Pairing{};
}

// The number stays, so the waiter can still record how its round ended.
void BotPairing::CallOff() {
  base::MutexLock lock(mu_);
  end_();
  end_ = {};
}

Pairing BotPairing::Current() const {
  base::MutexLock lock(mu_);
  return pair_;
}

}  // namespace orvane::api
