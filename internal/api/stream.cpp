// The event stream of the state document: a first document at once, then one
// whenever what it shows changed, and a ping after a quiet while.
#include <chrono>

#include "internal/agent/agent.h"
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/state_feed.h"

namespace orvane::api {

namespace {

// Browsers and phones are counted apart, so 24 open browser streams still leave all 8 phone places
// free.
constexpr int64_t kBrowserStreams = 24;
constexpr int64_t kPhoneStreams = 8;
constexpr base::Duration kEventWrite = std::chrono::seconds(10);

// True only when the write and the flush both succeed; each gives an error that tests true. The
// ten seconds start anew with each event and cover both steps.
bool writeEvent(ResponseWriter& w, const std::string& bytes) {
  w.SetWriteDeadline(std::chrono::steady_clock::now() + kEventWrite);
  if (w.Write(bytes)) return false;
  return !w.Flush();
}

}  // namespace

StateFeed::Streams StateFeed::Open() const {
  base::MutexLock lock(countMu_);
  return open_;
}

void StateFeed::Stream(ResponseWriter& w, Request& r, int level, bool phone,
                       const std::function<int(const Request&)>& access) {
  {
    // The check and the increment share one hold of the lock, so two requests cannot both take the
    // last place. The lock ends with this block, before the long wait.
    base::MutexLock lock(countMu_);
    int64_t& count = phone ? open_.Phones : open_.Browsers;
    if (count >= (phone ? kPhoneStreams : kBrowserStreams)) {
      fail(w, 503, "too_many_streams");
      return;
    }
    ++count;
  }
  // Gives the place back on every later return. It is set up after the count went up, so the 503
  // reply above lowers nothing.
  struct Release {
    StateFeed* feed;
    bool phone;
    ~Release() {
      base::MutexLock lock(feed->countMu_);
      --(phone ? feed->open_.Phones : feed->open_.Browsers);
    }
  } release{this, phone};
  // Subscribed before the first document is built, so that a change in between is signalled and
  // not missed.
  const agent::Subscription sub = agent_->Subscribe();

  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("X-Accel-Buffering", "no");
  const base::Clock& clock = *opt_.Now;
  base::Time now = clock.Now();
  std::shared_ptr<const Cached> first = DocumentFor(level, now);
  if (!writeEvent(w, first->WithClock(now, "data: ", "\n\n"))) return;
  std::string last = first->withoutClocks;
  auto deadline = std::chrono::steady_clock::now() + seams.KeepAlive;
  for (;;) {
    auto signal = sub.Mailbox().TakeUntil(r.Ctx, deadline);
    if (r.Ctx.Done()) return;
    std::string bytes;
    std::string shown = last;
    if (signal) {
      now = clock.Now();
      std::shared_ptr<const Cached> b = DocumentFor(level, now);
      // A signal may bring nothing new for this level. The deadline stays as it was, so frequent
      // signals of that kind do not hold back the ping.
      if (b->withoutClocks == last) continue;
      bytes = b->WithClock(now, "data: ", "\n\n");
      shown = b->withoutClocks;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      bytes = pingEvent(clock.Now(), agent_->View().Reading.Snapshot.Time);
    } else {
      continue;
    }
    // A client whose access dropped (PIN changed, phone removed, local
    // access switched off) gets nothing more.
    if (access(r) < level) return;
    if (!writeEvent(w, bytes)) return;
    last = shown;
    deadline = std::chrono::steady_clock::now() + seams.KeepAlive;
  }
}

void Server::Impl::handleStream(ResponseWriter& w, Request& r) {
  // The level is fixed when the stream opens, while access is asked again before each later event.
  feed_.Stream(w, r, levelOf(r), remotePhone(r).has_value(), [this](const Request& q) { return access(q); });
}

}  // namespace orvane::api
