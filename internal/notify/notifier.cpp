/*
 * Queues each notice as one message per bot chat and one for mail, and sends them from a loop that
 * retries, waits and gives up. Post filters and renders a notice and appends to pending_; Run
 * calls step, which picks a due message, sends it with mu_ free and records the outcome. mu_
 * guards the settings, the queue and the channel states, wake_mu_ the flags that end Run's sleep.
 * signal takes wake_mu_ while its callers hold mu_, so never take them the other way round.
 * Started turns the mark left by Down into a notice for Post.
 */
#include "internal/notify/notifier.h"

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/time_layouts.h"
#include "internal/notify/mail.h"
#include "internal/notify/telegram.h"
#include "internal/notify/zalo.h"

namespace orvane::notify {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr base::Duration kFlapWindow = hours(1);
constexpr size_t kFlapThreshold = 6;  // routine notices already in the window: the next one is "flapping"
constexpr base::Duration kFlapMute = hours(1);
constexpr int64_t kDailyFuse = 100;  // messages per channel per local day
constexpr size_t kOutboxCap = 100;
constexpr base::Duration kExpiry = hours(24);
constexpr base::Duration kLateAfter = minutes(2);
constexpr base::Duration kLongestWait = hours(1);  // also the longest honoured wait asked by a service
constexpr base::Duration kShortestWait = seconds(1);
constexpr base::Duration kQuotaWait = hours(1);

// The wait after the n-th temporary failure in a row.
base::Duration Backoff(int64_t tries) {
  // One try waits 5 s, three 45 s, six or more 10 min; a count below 1 is taken as 1, which keeps
  // the index in range.
  static constexpr base::Duration steps[] = {seconds(5), seconds(15), seconds(45), minutes(2), minutes(5), minutes(10)};
  if (tries < 1) tries = 1;
  if (tries > 6) tries = 6;
  return steps[tries - 1];
}

// The key of one destination: "telegram/42", or "email/" for mail, whose `to` is empty. record
// relies on the slash to find all places of a channel.
std::string Place(std::string_view channel, std::string_view to) {
  return std::string(channel) + "/" + std::string(to);
}

bool IsBot(std::string_view channel) { return channel == "zalo" || channel == "telegram"; }

}  // namespace

void ChannelStatus::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("ready", Ready).Key("pending").Int(Pending);
  if (!LastOK.IsZero()) w.Field("lastOk", LastOK.RFC3339());
  if (!LastError.empty()) w.Field("lastError", LastError);
  if (!ErrorAt.IsZero()) w.Field("lastErrorAt", ErrorAt.RFC3339());
  if (!ErrorStep.empty()) w.Field("lastErrorStep", ErrorStep);
  if (!ErrorReply.empty()) w.Field("lastErrorReply", ErrorReply);
  w.End();
}

// clock_ reads opt_, not the moved-from opt, so opt_ must be declared before it in the class.
Notifier::Notifier(Options opt) : opt_(std::move(opt)), clock_(opt_.Now ? opt_.Now : &base::SystemClock()) {
  settings_ = Default();
  for (auto ch : Channels) status_.emplace(std::string(ch), ChannelStatus{});
  base::MutexLock lock(mu_);
  load();
  // The file's times are wall times: from here on the waits and the ages
  // count elapsed time, so that a clock step neither expires a message nor
  // holds it back. A retry further off than any wait the notifier sets was
  // written before the clock went back: it comes within that wait.
  const base::Time now = clock_->Now();
  for (Item& it : pending_) {
    it.At = base::Anchored(it.At, now);
    it.Next = base::Anchored(it.Next, now);
    if (it.Next.After(now.Add(kLongestWait))) it.Next = now.Add(kLongestWait);
  }
}

Notifier::~Notifier() = default;

// ---- Channel state (mu_ held).

const std::string& Notifier::token(std::string_view channel) const {
  static const std::string none;
  if (channel == "zalo") return secrets_.ZaloToken;
  if (channel == "telegram") return secrets_.TelegramToken;
  return none;
}

bool Notifier::configured(std::string_view channel) const {
  if (IsBot(channel)) {
    const BotSettings* b = settings_.Bot(channel);
    return !token(channel).empty() && b && !b->Recipients.empty();
  }
  if (channel == "email") {
    const EmailSettings& e = settings_.Email;
    return ValidHost(e.Host) && ValidAddress(e.From) && !e.To.empty() &&
           (e.User.empty() || !secrets_.MailPassword.empty());
  }
  return false;
}

bool Notifier::ready(std::string_view channel) const {
  if (IsBot(channel)) return settings_.Bot(channel)->Enabled && configured(channel);
  if (channel == "email") return settings_.Email.Enabled && configured(channel);
  return false;
}

std::unique_ptr<Messenger> Notifier::bot(std::string_view channel) const {
  if (channel == "zalo") {
    auto z = std::make_unique<Zalo>();
    z->Base = opt_.ZaloAPI;
    z->Token = secrets_.ZaloToken;
    z->Client = opt_.HTTP;
    z->Pause = opt_.BotPause;
    return z;
  }
  if (channel == "telegram") {
    auto t = std::make_unique<Telegram>();
    t->Base = opt_.TelegramAPI;
    t->Token = secrets_.TelegramToken;
    t->Client = opt_.HTTP;
    t->Pause = opt_.BotPause;
    return t;
  }
  return nullptr;
}

// Null when the chat is no longer among the recipients, which makes step drop the message. The
// result holds its own client, so it can run after mu_ is released; the client is a shared_ptr
// because std::function needs a copyable target.
Notifier::SendFunc Notifier::sender(std::string_view channel, std::string_view to) const {
  if (IsBot(channel)) {
    const BotSettings* b = settings_.Bot(channel);
    bool known =
        std::any_of(b->Recipients.begin(), b->Recipients.end(), [&](const Recipient& r) { return r.ID == to; });
    if (!known) return nullptr;
    std::shared_ptr<Messenger> client = bot(channel);
    return [client, to = std::string(to)](const base::Context& ctx, std::string_view, std::string_view body) {
      return client->Send(ctx, to, body);
    };
  }
  if (channel == "email") {
    auto m = std::make_shared<Mailer>();
    const EmailSettings& e = settings_.Email;
    m->Host = e.Host;
    m->Port = e.Port;
    m->User = e.User;
    m->From = e.From;
    m->To = e.To;
    m->Password = secrets_.MailPassword;
    m->PlainLocal = opt_.MailPlain;
    m->Dial = opt_.MailDial;
    m->Root = opt_.MailRoot;
    return [m](const base::Context& ctx, std::string_view subject, std::string_view body) {
      return m->Send(ctx, subject, body);
    };
  }
  return nullptr;
}

ChannelStatus& Notifier::statusOf(std::string_view channel) {
  auto it = status_.find(channel);
  if (it == status_.end()) it = status_.emplace(std::string(channel), ChannelStatus{}).first;
  return it->second;
}

// Stores an outcome in the channel's status and returns the text to report as an event, or "" when
// there is nothing new. If telegram/1 and telegram/2 both fail for good with the same code, the
// first returns "telegram: " and the code, the second "". A success at a place forgets its
// complaint, so a later failure there can be reported again; an empty place does so for the whole
// channel.
std::string Notifier::record(std::string_view channel, std::string_view place, const Error& err, bool permanent) {
  const base::Time now = clock_->Now();
  ChannelStatus& st = statusOf(channel);
  const std::string prefix = std::string(channel) + "/";
  if (err.ok()) {
    st.LastOK = now;
    st.LastError.clear();
    st.ErrorAt = {};
    st.ErrorStep.clear();
    st.ErrorReply.clear();
    if (!place.empty()) {
      complained_.erase(std::string(place));
    } else {
      std::erase_if(complained_, [&](const auto& c) { return c.first.starts_with(prefix); });
    }
    return "";
  }
  st.LastError = err.Code;
  st.ErrorAt = now;
  st.ErrorStep = err.Step;
  st.ErrorReply = err.Reply;
  if (!permanent || place.empty()) return "";
  auto it = complained_.find(place);
  if (it != complained_.end() && it->second == err.Code) return "";
  bool others = std::any_of(complained_.begin(), complained_.end(), [&](const auto& c) {
    return c.first != place && c.first.starts_with(prefix) && c.second == err.Code;
  });
  // Kept even when another place has reported the code, so this one stays silent after that one
  // recovers.
  complained_.insert_or_assign(std::string(place), err.Code);
  if (others) return "";
  return std::string(channel) + ": " + err.Code;
}

void Notifier::remove(int64_t id) {
  std::erase_if(pending_, [id](const Item& it) { return it.id == id; });
}

Rendered Notifier::render(const agent::Notice& n) const {
  return Render(opt_.Catalog, settings_.Language, opt_.Host, opt_.Demo, n);
}

// woken_ covers a signal that comes while Run is not asleep; end_wait_ cuts short a sleep under
// way.
void Notifier::signal() {
  base::MutexLock lock(wake_mu_);
  woken_ = true;
  if (waiting_) end_wait_();
}

void Notifier::noteEvent(const std::string& kind, const std::string& detail) {
  if (opt_.Event) opt_.Event(kind, detail);
}

// ---- The agent's side.

void Notifier::Post(agent::Notice n) {
  // Declared before lock and so destroyed after it, when mu_ is free again. Keep this order
  // wherever Saving is used.
  Saving saving{*this, std::nullopt};
  base::MutexLock lock(mu_);
  const base::Time now = clock_->Now();
  if (n.Time.IsZero()) n.Time = now;
  // With no channel ready the notice is dropped here and does not count towards flapping.
  if (std::none_of(Channels.begin(), Channels.end(), [&](std::string_view ch) REQUIRES(mu_) { return ready(ch); }))
    return;

  if (agent::Routine(n.Kind)) {
    if (now.Before(muted_until_)) return;
    // Six notices in the past hour turn the seventh into a flapping notice; routine ones are then
    // dropped for an hour, and the count starts again from nothing.
    std::erase_if(recent_, [&](const base::Time& t) { return !(now.Sub(t) < kFlapWindow); });
    if (recent_.size() >= kFlapThreshold) {
      agent::Notice flap;
      flap.Kind = agent::Kind::Flapping;
      flap.Time = now;
      n = flap;
      muted_until_ = now.Add(kFlapMute);
      recent_.clear();
    } else {
      recent_.push_back(now);
    }
  }

  // The day of the limit moves on with elapsed time: a clock set forward
  // for a moment starts no fresh count, and one set back goes on counting
  // (dates of one form compare as text).
  const std::string day = fuse_wall_.At(now).In(base::Local()).Format(base::layout::Date);
  if (day > fuse_day_) fuse_count_.clear();
  fuse_day_ = day;

  const Rendered r = render(n);
  auto queue = [&](std::string_view channel, std::string_view to) REQUIRES(mu_) {
    // Counted per message, so a notice to three chats takes three of the 100. The count goes on
    // past the limit, so that only the 101st is logged.
    int64_t count = ++fuse_count_[std::string(channel)];
    if (count <= kDailyFuse) {
      Item it;
      it.id = ++seq_;
      it.Channel = channel;
      it.To = to;
      it.At = n.Time;
      it.Subject = r.Subject;
      it.Body = r.Body;
      it.Late = r.Late;
      it.Next = now;
      pending_.push_back(std::move(it));
    } else if (count == kDailyFuse + 1) {
      base::Logf(opt_.Log, "notify: more than %d messages on %s today; the rest of the day is dropped", kDailyFuse,
                 channel);
    }
  };
  for (std::string_view ch : {"zalo", "telegram"}) {
    if (!ready(ch)) continue;
    for (const auto& rcpt : settings_.Bot(ch)->Recipients) queue(ch, rcpt.ID);
  }
  if (ready("email")) queue("email", "");
  // The oldest go first: with 102 queued the front two are dropped. One of them may be in the
  // middle of a send, which is why step looks its item up again by id.
  if (pending_.size() > kOutboxCap) pending_.erase(pending_.begin(), pending_.end() - kOutboxCap);
  saving.out = save();
  signal();
}

void Notifier::Down(base::Time t, const std::string& action) {
  Saving saving{*this, std::nullopt};
  base::MutexLock lock(mu_);
  if (t.IsZero()) {
    down_.reset();
  } else {
    down_ = DownMark{t, action};
  }
  saving.out = save();
}

void Notifier::Started() {
  std::optional<DownMark> mark;
  {
    // The block releases mu_ before Post, which takes it itself. The mark is cleared and saved
    // first, so a second call posts nothing.
    Saving saving{*this, std::nullopt};
    base::MutexLock lock(mu_);
    if (!down_) return;
    mark = std::move(down_);
    // A moved-from optional still counts as holding a value.
    down_.reset();
    saving.out = save();
  }
  agent::Notice n;
  n.Kind = agent::Kind::Back;
  n.Since = mark->At;
  n.Action = mark->Action;
  Post(std::move(n));
}

// ---- The dashboard's side.

void Notifier::Configure(std::string zalo_token, std::string telegram_token, std::string mail_password,
                         const Settings& settings) {
  Saving saving{*this, std::nullopt};
  base::MutexLock lock(mu_);
  // Set before the queue is sifted, as ready and sender judge by the new settings and secrets.
  settings_ = settings.Sanitized();
  secrets_ = Secrets{std::move(zalo_token), std::move(telegram_token), std::move(mail_password)};
  std::erase_if(pending_,
                [&](const Item& it) REQUIRES(mu_) { return !ready(it.Channel) || !sender(it.Channel, it.To); });
  for (auto& [_, st] : status_) {
    st.LastError.clear();
    st.ErrorAt = {};
    st.ErrorStep.clear();
    st.ErrorReply.clear();
  }
  // Forgotten, so that a failure under the new settings is reported even when its code is an old
  // one.
  complained_.clear();
  saving.out = save();
  signal();
}

std::array<ChannelStatus, 3> Notifier::Status() const {
  base::MutexLock lock(mu_);
  std::array<ChannelStatus, 3> out;
  for (size_t i = 0; i < Channels.size(); ++i) {
    auto it = status_.find(Channels[i]);
    if (it != status_.end()) out[i] = it->second;
    // Ready and Pending are worked out afresh at each call, from the settings and the queue.
    out[i].Ready = ready(Channels[i]);
    out[i].Pending =
        std::count_if(pending_.begin(), pending_.end(), [&](const Item& m) { return m.Channel == Channels[i]; });
  }
  return out;
}

// ---- Delivery.

base::Duration Notifier::step(const base::Context& ctx) {
  std::set<std::string, std::less<>> blocked;  // places that failed for now in this round
  while (true) {
    Item item;
    SendFunc send;
    bool is_ready = false;
    base::Time now;
    {
      base::MutexLock lock(mu_);
      now = clock_->Now();
      base::Duration wait = kLongestWait;
      std::set<std::string, std::less<>> waiting;  // places whose oldest message is not due
      const Item* pick = nullptr;
      for (const Item& it : pending_) {
        std::string place = Place(it.Channel, it.To);
        if (it.Next.After(now)) {
          // Later messages must not overtake: with one for telegram/1 due in 45 s, a second one
          // there that is due now waits too, while one for telegram/2 goes.
          waiting.insert(place);
          wait = std::min(wait, it.Next.Sub(now));
          continue;
        }
        if (waiting.contains(place) || blocked.contains(place)) continue;
        pick = &it;
        break;
      }
      if (!pick) return std::max(wait, kShortestWait);
      // Copied, since mu_ is released for the send and pick may dangle by then.
      item = *pick;
      send = sender(item.Channel, item.To);
      is_ready = ready(item.Channel);
    }

    Error err;
    if (is_ready && send) {
      const base::Duration age = now.Sub(item.At);
      // Past 24 h the message is not sent but fails for good; past 2 min it goes out with its late
      // line in front.
      if (age > kExpiry) {
        err = Error(CodeExpired, false);
      } else {
        std::string body = age > kLateAfter ? item.Late + "\n" + item.Body : item.Body;
        err = send(ctx, item.Subject, body);
      }
    }
    // Once ctx has ended the outcome is not recorded: the item stays queued with its tries
    // unchanged.
    if (ctx.Done()) return kShortestWait;

    std::string detail;
    const std::string place = Place(item.Channel, item.To);
    {
      Saving saving{*this, std::nullopt};
      base::MutexLock lock(mu_);
      // Post or Configure may have removed the item during the send; then only a temporary failure
      // matters, to block the place for this round.
      auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Item& m) { return m.id == item.id; });
      if (it != pending_.end()) {
        if (!is_ready || !send) {
          pending_.erase(it);
        } else if (err.ok()) {
          pending_.erase(it);
          record(item.Channel, place, err, false);
        } else if (!err.Temporary) {
          pending_.erase(it);
          detail = record(item.Channel, place, err, true);
        } else {
          record(item.Channel, place, err, false);
          // Needed besides Next: a short RetryAfter could fall due within this same round.
          blocked.insert(place);
          const base::Time at = clock_->Now();
          it->Tries += 1;
          it->Next = at.Add(Backoff(it->Tries));
          // The service's own wait goes before the quota wait and the backoff, cut to an hour:
          // asked for 2 h, the next try comes in 1 h.
          if (err.RetryAfter.count() > 0) {
            it->Next = at.Add(std::min(err.RetryAfter, kLongestWait));
          } else if (err.Code == CodeQuota) {
            it->Next = at.Add(kQuotaWait);
          }
        }
        saving.out = save();
      } else if (!err.ok() && err.Temporary) {
        blocked.insert(place);
      }
      if (!err.ok()) base::Logf(opt_.Log, "notify: %s: %v", item.Channel, err.Text());
    }
    // Called with mu_ free, so the event callback does not run under it.
    if (!detail.empty()) noteEvent("notify_failed", detail);
  }
}

// end_wait_ holds a single cancel, so only one Run may be active at a time.
void Notifier::Run(const base::Context& ctx) {
  while (!ctx.Done()) {
    const base::Duration wait = step(ctx);
    if (ctx.Done()) return;
    auto [wait_ctx, cancel] = base::WithCancel(ctx);
    {
      base::MutexLock lock(wake_mu_);
      // A signal since the last sleep may mean new work, so there is no wait. Testing woken_ and
      // setting waiting_ under one lock leaves no gap in which a signal is lost.
      if (woken_) {
        woken_ = false;
        continue;
      }
      waiting_ = true;
      end_wait_ = cancel;
    }
    clock_->Sleep(wait_ctx, wait);
    {
      base::MutexLock lock(wake_mu_);
      waiting_ = false;
      // Whatever was signalled during the sleep is seen by the step that follows.
      woken_ = false;
      end_wait_ = {};
    }
    cancel();
  }
}

}  // namespace orvane::notify
