// The dashboard's direct operations: test messages and the bots' names,
// pairing waits and greetings. They send at once, outside the outbox, and
// leave the daily fuse and flap muting alone; the lock is held only to read
// the settings, render and record, never during a network call.
#include "internal/base/format.h"
#include "internal/notify/notifier.h"

namespace orvane::notify {

namespace {

Error NotReady() { return Error(CodeNotReady, false); }

agent::Notice Own(agent::Kind kind, base::Time now) {
  agent::Notice n;
  n.Kind = kind;
  n.Time = now;
  return n;
}

}  // namespace

std::unique_ptr<Messenger> Notifier::storedBot(std::string_view channel) const {
  base::MutexLock lock(mu_);
  if (channel != "zalo" && channel != "telegram") return nullptr;
  if (token(channel).empty()) return nullptr;
  return bot(channel);
}

Error Notifier::Test(const base::Context& ctx, std::string_view channel) {
  std::vector<SendFunc> sends;
  Rendered r;
  {
    base::MutexLock lock(mu_);
    if (!configured(channel)) return NotReady();
    r = render(Own(agent::Kind::Test, clock_->Now()));
    if (channel == "email") {
      sends.push_back(sender(channel, ""));
    } else {
      for (const auto& rcpt : settings_.Bot(channel)->Recipients) sends.push_back(sender(channel, rcpt.ID));
    }
  }
  Error first;
  for (const auto& send : sends) {
    Error err = send(ctx, r.Subject, r.Body);
    if (!err.ok() && first.ok()) first = err;
  }
  {
    base::MutexLock lock(mu_);
    record(channel, "", first, false);
    if (!first.ok()) base::Logf(opt_.Log, "notify: test on %s: %v", channel, first.Text());
  }
  return first;
}

std::expected<std::string, Error> Notifier::BotName(const base::Context& ctx, std::string_view channel) {
  auto client = storedBot(channel);
  if (!client) return std::unexpected(NotReady());
  return client->Me(ctx);
}

std::expected<Recipient, Error> Notifier::Pair(const base::Context& ctx, std::string_view channel,
                                               std::string_view code) {
  auto client = storedBot(channel);
  if (!client) return std::unexpected(NotReady());
  return client->WaitFor(ctx, code);
}

Error Notifier::Greet(const base::Context& ctx, std::string_view channel, const Recipient& r) {
  auto client = storedBot(channel);
  if (!client) return NotReady();
  std::string body;
  {
    base::MutexLock lock(mu_);
    body = render(Own(agent::Kind::Paired, clock_->Now())).Body;
  }
  return client->Send(ctx, r.ID, body);
}

}  // namespace orvane::notify
