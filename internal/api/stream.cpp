#include "internal/api/reply.h"
#include "internal/api/server_impl.h"

namespace orvane::api {

namespace {

constexpr int64_t kBrowserStreams = 24;
constexpr int64_t kPhoneStreams = 8;
constexpr base::Duration kEventWrite = std::chrono::seconds(10);

}  // namespace

bool Server::Impl::writeEvent(ResponseWriter& w, const std::string& bytes) {
  w.SetWriteDeadline(std::chrono::steady_clock::now() + kEventWrite);
  if (w.Write(bytes)) return false;
  return !w.Flush();
}

void Server::Impl::handleStream(ResponseWriter& w, Request& r) {
  bool phone = remotePhone(r).has_value();
  {
    base::MutexLock lock(shared_.mu);
    int64_t& count = phone ? shared_.remoteStreams : shared_.streams;
    if (count >= (phone ? kPhoneStreams : kBrowserStreams)) {
      fail(w, 503, "too_many_streams");
      return;
    }
    ++count;
  }
  struct Release {
    Server::Impl* s;
    bool phone;
    ~Release() {
      base::MutexLock lock(s->shared_.mu);
      --(phone ? s->shared_.remoteStreams : s->shared_.streams);
    }
  } release{this, phone};
  const agent::Subscription sub = agent_->Subscribe();

  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("X-Accel-Buffering", "no");
  const int level = levelOf(r);
  base::Time now = now_->Now();
  std::shared_ptr<const Built> first = current(level, now);
  if (!writeEvent(w, first->Document(now, "data: ", "\n\n"))) return;
  std::string last = first->same;
  auto deadline = std::chrono::steady_clock::now() + keepAlive_;
  for (;;) {
    auto signal = sub.Mailbox().TakeUntil(r.Ctx, deadline);
    if (r.Ctx.Done()) return;
    std::string bytes;
    std::string same = last;
    if (signal) {
      now = now_->Now();
      std::shared_ptr<const Built> b = current(level, now);
      if (b->same == last) continue;
      bytes = b->Document(now, "data: ", "\n\n");
      same = b->same;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      bytes = pingEvent(now_->Now(), agent_->View().Reading.Snapshot.Time);
    } else {
      continue;
    }
    // A client whose access dropped (PIN changed, phone removed, local
    // access switched off) gets nothing more.
    if (access(r) < level) return;
    if (!writeEvent(w, bytes)) return;
    last = same;
    deadline = std::chrono::steady_clock::now() + keepAlive_;
  }
}

}  // namespace orvane::api
