/*
 * Step carries a poll from end to end: it opens a link if there is none, asks for the status,
 * perhaps for the rating or the information, builds a snapshot and hands it to publish. Each
 * exchange passes through a Tap, which leaves a frame in the log whether it succeeded or not. A
 * poll without usable figures still publishes, repeating the last good snapshot marked as stale.
 * Separate counters for failed exchanges and unreadable answers decide when the link is shown as
 * lost and when the connection is dropped, after which the next Step opens it again.
 */
#include "internal/monitor/monitor.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "internal/base/format.h"
#include "internal/base/utf8.h"

namespace orvane::monitor {

using base::Error;

const Error ErrNotConnected = Error::New("monitor: the UPS is not connected");

namespace {

// The counts below are of polls in a row: the third failed exchange closes the connection, while
// unreadable answers show the link as lost from the third and close it only at the fifteenth.
constexpr int kFailuresToClose = 3;
constexpr int kUnreadableLost = 3;
constexpr int kUnreadableToClose = 15;
// Tries per connection, counting failed and blank ones, after which the question is no longer
// asked.
constexpr int kRatingReads = 10;
constexpr int kInfoReads = 5;
// Status frames have their own limit, so that frequent polls do not push the rarer exchanges out
// of the log.
constexpr size_t kStatusFrames = 20;
constexpr size_t kOtherFrames = 30;
constexpr size_t kReplyChars = 160;

}  // namespace

std::string_view LinkText(Link l) {
  switch (l) {
    case Link::OK:
      return "ok";
    case Link::Connecting:
      return "connecting";
    case Link::Lost:
      break;
  }
  return "lost";
}

// Compares against LinkText itself, so the two directions cannot drift apart; a new Link value
// must be added to this list.
std::optional<Link> LinkFromText(std::string_view text) {
  for (Link l : {Link::Lost, Link::Connecting, Link::OK}) {
    if (LinkText(l) == text) return l;
  }
  return std::nullopt;
}

std::string FrameReply(std::string_view reply) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes the highest digit first: v = 0x1f with 2 digits gives "1f".
  auto hex = [&](uint32_t v, int digits) {
    for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (4 * d)) & 15];
  };
  for (size_t i = 0; i < reply.size();) {
    const base::Rune rune = base::DecodeRune(reply, i);
    const uint32_t r = rune.cp;
    if (!rune.valid) {
      out += "\\x";
      // An undecodable byte is shown from the input itself, since the rune does not hold a real
      // character.
      hex(static_cast<unsigned char>(reply[i]), 2);
    } else if (const char* e = base::EscapeOf(rune.cp)) {
      out += e;
    } else if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      hex(r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      hex(r, 4);
    } else {
      out += "\\U";
      hex(r, 8);
    }
    i += rune.size;
  }
  // The limit counts characters after escaping, so the cut can fall inside an escape.
  if (out.size() > kReplyChars) {
    out.resize(kReplyChars);
    out += "...";
  }
  return out;
}

void Reading::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("link", LinkText(Link));
  if (!Error.empty()) w.Field("error", Error);
  if (!Code.empty()) w.Field("code", Code);
  w.Key("snapshot");
  Snapshot.WriteJson(w);
  if (Stale) w.Field("stale", true);
  w.End();
}

void Frame::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("time", Time.RFC3339()).Key("index").Int(Index).Key("length").Int(Length);
  if (!Reply.empty()) w.Field("reply", Reply);
  if (!Error.empty()) w.Field("error", Error);
  w.End();
}

struct Monitor::Published {
  mutable base::SharedMutex mu ACQUIRED_AFTER(Monitor::device_);
  Reading current GUARDED_BY(mu);
  base::Subscribers<Reading> subs;  // put with mu held, in publishing order
};

// Passes every exchange through and logs it as a frame.
class Monitor::Tap final : public transport::Transport {
 public:
  // The tap holds a plain pointer back to the monitor, whose destructor drops both the tap and the
  // client using it.
  Tap(Monitor* m, std::shared_ptr<transport::Transport> inner) : m_(m), inner_(std::move(inner)) {}
  Error Close() override { return inner_->Close(); }
  base::Result<std::string> Query(uint8_t index, int64_t length) override {
    auto reply = inner_->Query(index, length);
    Frame f;
    f.Time = m_->clock_->Now();
    f.Index = index;
    f.Length = length;
    if (reply)
      f.Reply = FrameReply(*reply);
    else
      f.Error = reply.error().Text();
    m_->logFrame(std::move(f));
    return reply;
  }

 private:
  Monitor* m_;
  std::shared_ptr<transport::Transport> inner_;
};

Monitor::Monitor(Opener opener, const base::Clock& clock)
    : opener_(std::move(opener)), clock_(&clock), pub_(std::make_shared<Published>()) {}

Monitor::~Monitor() {
  base::MutexLock dev(device_);
  dropConnection();
}

void Monitor::logFrame(Frame f) {
  base::MutexLock lock(frames_mu_);
  // The frame's index alone picks the log, so an order's exchange goes with the others unless it
  // uses the status index.
  auto& log = f.Index == megatec::kStatusIndex ? status_frames_ : other_frames_;
  size_t cap = f.Index == megatec::kStatusIndex ? kStatusFrames : kOtherFrames;
  log.push_back(std::move(f));
  if (log.size() > cap) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - cap));
}

// Meant to be called with the device mutex still held after a status query, when the last status
// frame is that query's own.
std::string Monitor::newestStatusReply() const {
  base::MutexLock lock(frames_mu_);
  return status_frames_.empty() ? std::string() : status_frames_.back().Reply;
}

std::vector<Frame> Monitor::Frames() const {
  std::vector<Frame> out;
  {
    base::MutexLock lock(frames_mu_);
    out = status_frames_;
    out.insert(out.end(), other_frames_.begin(), other_frames_.end());
  }
  // Sorted after the lock is released, on the copy. Being stable, it keeps each log's own order
  // and puts status frames first among equal times.
  std::stable_sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return a.Time.Before(b.Time); });
  return out;
}

// Harmless without a connection, so the destructor may follow the end of Run.
void Monitor::dropConnection() {
  if (tap_) (void)tap_->Close();  // a failing close changes nothing for us
  client_.reset();
  tap_.reset();
}

// A null snap keeps the previous snapshot and marks it stale; an empty err clears the text and
// code of the poll before.
Reading Monitor::publish(Link link, const Error& err, const ups::Snapshot* snap) {
  base::WriterLock lock(pub_->mu);
  Reading& cur = pub_->current;
  cur.Link = link;
  cur.Error.clear();
  cur.Code.clear();
  if (err) {
    cur.Error = err.Text();
    if (base::Is(err, transport::ErrBusy))
      cur.Code = "busy";
    else if (base::Is(err, transport::ErrNotFound))
      cur.Code = "not_found";
  }
  cur.Stale = snap == nullptr;
  if (snap) cur.Snapshot = *snap;
  // Each mailbox holds only the newest reading; putting never waits.
  pub_->subs.Put(cur);
  return cur;
}

Reading Monitor::unreadable(const Error& err) {
  ++unreadable_;
  // Logged once until a readable status arrives. Reopening the connection does not reset this, so
  // a UPS that stays unreadable does not fill the log.
  if (!logged_ && Log) {
    logged_ = true;
    base::Logf(Log,
               "monitor: the UPS answered \"%s\", which this version cannot read (%v); the connection is kept, and "
               "opened again after %d such answers in a row",
               newestStatusReply(), err, kUnreadableToClose);
  }
  if (unreadable_ < kUnreadableToClose) {
    // Current takes and releases the reading's lock before publish takes it for writing.
    return publish(unreadable_ < kUnreadableLost ? Current().Link : Link::Lost, err, nullptr);
  }
  dropConnection();
  return publish(Link::Lost, err, nullptr);
}

Reading Monitor::Step() {
  base::MutexLock dev(device_);
  if (!client_) {
    // A missing opener and an opener that returns a null link both become errors, so one check
    // covers each way of having no link.
    base::Result<std::shared_ptr<transport::Transport>> t =
        opener_ ? opener_() : base::Fail(Error::New("monitor: no way to open the UPS link"));
    if (t && !*t) t = base::Fail(Error::New("monitor: the opener gave no link"));
    if (!t) return publish(Link::Lost, t.error(), nullptr);
    tap_ = std::make_shared<Tap>(this, std::move(*t));
    client_ = std::make_unique<ups::Client>(tap_);
    // What the last connection learned is dropped with its counters; the recharge state and the
    // last seen flags are kept.
    rating_ = {};
    info_ = {};
    rating_reads_ = info_reads_ = failures_ = unreadable_ = 0;
    median_.Reset();
  }

  auto st = client_->Status();
  if (!st) {
    const Error& err = st.error();
    if (base::Is(err, megatec::ErrMalformed)) return unreadable(err);
    // The first two failures keep the link state and the connection, and only the third closes it.
    if (++failures_ < kFailuresToClose) return publish(Current().Link, err, nullptr);
    dropConnection();
    return publish(Link::Lost, err, nullptr);
  }
  // Only a readable status, even a blank one, clears these counts.
  failures_ = 0;
  unreadable_ = 0;
  logged_ = false;
  if (st->Blank()) return publish(Link::Connecting, {}, nullptr);

  // At most one further exchange a poll: the rating until one is had, else
  // the information.
  if (rating_.Blank() && rating_reads_ < kRatingReads) {
    // Counted before the result is known. A UPS that gives no rating is asked on 10 polls, then
    // for its information on up to 5 more; a failure here does not fail the poll.
    ++rating_reads_;
    auto r = client_->Rating();
    if (r && !r->Blank()) rating_ = *r;
  } else if (info_.Empty() && info_reads_ < kInfoReads) {
    ++info_reads_;
    auto i = client_->Info();
    if (i) info_ = *i;
  }

  base::Time t = clock_->Now();

  // The voltage jumps when mains or a test starts or stops: smooth afresh.
  bool fail = st->Flags.UtilityFail, testing = st->Flags.TestInProgress;
  if (fail != last_utility_fail_ || testing != last_testing_) {
    median_.Reset();
    last_utility_fail_ = fail;
    last_testing_ = testing;
  }
  // The battery figures come from the smoothed volts, on the rated bank or
  // else the configured model's.
  double smoothed = st->Reported(megatec::FieldBatteryVoltage) ? median_.Add(t, st->BatteryVoltage) : 0;
  // A rated 36 V wins over a declared 24 V; with neither, the bank is 0.
  double bank = rating_.BatteryVoltage > 0 ? rating_.BatteryVoltage : std::bit_cast<double>(declared_bank_.load());
  ups::Snapshot snap = ups::NewSnapshot(t, *st, rating_, info_, smoothed, bank);
  // After an outage the charger's voltage says "full" long before the
  // battery is: the charge shown (and kept in the history) is held to the
  // lowest the outage showed plus a slow recharge.
  ups::Battery& b = snap.Battery;
  const std::optional<int64_t> figure = b.ChargeUnknown ? std::nullopt : std::optional(b.ChargePercent);
  // Called even when the charge is unknown, so the outage is still followed; without a result the
  // snapshot's own figure stands.
  if (std::optional<int64_t> charge = recharge_.Shown(t, fail, figure)) b.ChargePercent = *charge;
  return publish(Link::OK, {}, &snap);
}

// Does not take the device mutex, so a reader need not wait for a slow exchange.
Reading Monitor::Current() const {
  base::ReaderLock lock(pub_->mu);
  return pub_->current;
}

Subscription Monitor::Subscribe() { return pub_->subs.Subscribe(); }

Error Monitor::Do(const std::function<Error(ups::Client&)>& order) {
  base::MutexLock dev(device_);
  if (!client_) return ErrNotConnected;
  // The order's exchanges are logged like any other, but its failure does not count toward closing
  // the connection.
  return order(*client_);
}

void Monitor::SetDeclaredBank(double volts) {
  // Written as a negation so that NaN, for which each comparison is false, also becomes 0.
  if (!(volts > 0) || !std::isfinite(volts)) volts = 0;
  declared_bank_.store(std::bit_cast<uint64_t>(volts));
}

void Monitor::Run(const base::Context& ctx, base::Duration interval) {
  if (interval <= base::Duration::zero()) interval = std::chrono::seconds(1);
  // Ticks fall at start + k × interval; one missed while a step ran is
  // pending and runs at once, further ones are dropped.
  base::Time next = clock_->Now().Add(interval);
  Step();
  while (!ctx.Done()) {
    base::Time now = clock_->Now();
    if (now.Before(next) && !clock_->Sleep(ctx, next.Sub(now))) break;
    if (ctx.Done()) break;
    now = clock_->Now();
    if (!now.Before(next)) {
      // With a 1 s interval, next at 10 s and now at 12.3 s, behind is 2 and next becomes 13 s:
      // one step runs for the three ticks due.
      auto behind = now.Sub(next) / interval;  // whole intervals missed
      next = next.Add(interval * (behind + 1));
    }
    Step();
  }
  base::MutexLock dev(device_);
  dropConnection();
}

}  // namespace orvane::monitor
