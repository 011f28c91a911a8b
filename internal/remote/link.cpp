/*
 * Runs one link to the relay: serve reads frames in a loop, and handle turns each into a change of
 * the session table, an answer to a pairing request or a reason to end the link. The reading loop
 * and background tasks share the table and closed_, which mu_ guards; frames are sent after it is
 * released. A session's context hangs under the link's, and that under the attempt's, so
 * cancelling one stops what lies below. The tasks use the link by pointer, so stop has to join
 * them before it goes.
 */
#include "internal/remote/link.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/base/format.h"
#include "internal/tunnel/allow.h"
#include "internal/tunnel/frames.h"
#include "internal/tunnel/pairing.h"

namespace orvane::remote {

using base::Error;

namespace {

constexpr auto kWrite = std::chrono::seconds(10);
constexpr auto kPingEvery = std::chrono::seconds(25);
// Shorter than kPingEvery, so a ping is judged before the next is due. A relay that falls silent
// right after an answer is noticed within about 35 s.
constexpr auto kPingAnswer = std::chrono::seconds(10);
constexpr auto kHandshake = std::chrono::seconds(10);
// Longer than kOfferValid on purpose: between ten minutes and an hour the phone can still be told
// that its offer has expired, sealed with that offer's secret.
constexpr auto kOfferKept = std::chrono::hours(1);
constexpr auto kOfferValid = std::chrono::minutes(10);

}  // namespace

void Tasks::Go(std::function<void()> fn) {
  std::list<Task> finished;  // joined on the way out, after the lock
  base::MutexLock lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Taken before the splice, after which the iterator would walk the other list.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({done, std::jthread([fn = std::move(fn), done] {
                      fn();
                      done->store(true);
                    })});
}

// Loops because a running task may start another through Go. The tasks are joined without the
// lock, so Go does not block meanwhile. A task must not call this, as it would wait for itself.
void Tasks::Join() {
  for (;;) {
    std::list<Task> all;
    {
      base::MutexLock lock(mu_);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    all.clear();
  }
}

Link::Link(Client& client, std::unique_ptr<wsock::Conn> conn, tunnel::Identity k, const base::Context& attempt)
    : c(client), ws(std::move(conn)), key(std::move(k)), device(tunnel::DeviceID(key.Public())) {
  auto [lctx, cancel] = base::WithCancel(attempt);
  ctx = lctx;
  cancel_ = cancel;
}

Link::~Link() { stop(); }

Error Link::send(std::string_view frame) { return ws->WriteMessage(frame, kWrite); }

void Link::close() {
  std::call_once(closeOnce_, [&] {
    std::map<uint32_t, std::shared_ptr<Session>> old;
    {
      base::MutexLock lock(mu_);
      closed_ = true;
      old.swap(sessions_);
    }
    // Cancelled before the socket closes, so that serve, when its read fails, finds the context
    // done and reports no error.
    cancel_();
    for (auto& [num, s] : old) s->cancel();
    (void)ws->Close(1001, "");
  });
}

void Link::stop() {
  close();
  tasks.Join();
}

bool Link::current(const Session* s) {
  base::MutexLock lock(mu_);
  auto it = sessions_.find(s->num);
  // Compares the object and not just the number, since a later session may have taken the same
  // number.
  return !closed_ && it != sessions_.end() && it->second.get() == s;
}

// Returns the status word and the error that ended the link, or both empty when this side ended
// it.
std::pair<std::string, Error> Link::serve() {
  const base::Clock& clock = *c.opt_.Now;
  tasks.Go([this, &clock] {
    base::Time start = clock.Now();
    for (int64_t k = 1;; k++) {
      // Counted from the start and not from the last ping, so delays do not add up: the third ping
      // is due at 75 s.
      base::Time at = start.Add(kPingEvery * k);
      if (!clock.Sleep(ctx, at.Sub(clock.Now()))) return;
      // Noted before the ping goes out, so even an immediate answer is not older than this.
      auto noted = std::chrono::steady_clock::now();
      if (ws->Ping(kWrite)) return;
      if (!clock.Sleep(ctx, kPingAnswer)) return;
      if (ws->LastSeen() < noted) {
        (void)ws->Close(1001, "no answer");
        return;
      }
    }
  });
  for (;;) {
    // Lifts the deadline left from the sign-in; from here on the keep-alive detects silence.
    ws->SetReadDeadline({});
    auto msg = ws->ReadMessage();
    if (!msg) {
      if (ctx.Done()) return {"", {}};
      return {"network", msg.error()};
    }
    auto [word, err] = handle(*msg);
    if (err) return {word, err};
  }
}

// An empty error means that the link goes on. A frame that cannot be parsed ends it, but data or a
// close for an unknown session is ignored, since that session may just have ended here.
std::pair<std::string, Error> Link::handle(const std::string& msg) {
  auto bad = [](const Error& e) { return std::pair<std::string, Error>{"protocol", e}; };
  switch (tunnel::Type(msg)) {
    case tunnel::frame::kOpen: {
      auto f = tunnel::ParseOpenToAgent(msg);
      if (!f) return bad(f.error());
      open(f->session, f->phone);
      return {};
    }
    case tunnel::frame::kData: {
      auto f = tunnel::ParseData(msg);
      if (!f) return bad(f.error());
      std::shared_ptr<Session> s;
      {
        base::MutexLock lock(mu_);
        auto it = sessions_.find(f->session);
        if (it != sessions_.end()) s = it->second;
      }
      // Runs without mu_, which end takes itself; the shared pointer keeps the session alive
      // meanwhile.
      if (s && s->receive(f->payload)) end(s, reason::kSessionError, true);
      return {};
    }
    case tunnel::frame::kClose: {
      auto f = tunnel::ParseClose(msg);
      if (!f) return bad(f.error());
      std::shared_ptr<Session> s;
      {
        base::MutexLock lock(mu_);
        auto it = sessions_.find(f->session);
        if (it != sessions_.end()) s = it->second;
      }
      if (s) end(s, f->reason, false);
      return {};
    }
    case tunnel::frame::kPair: {
      auto f = tunnel::ParsePairToAgent(msg);
      if (!f) return bad(f.error());
      std::string answer = pair(f->pairing, f->phone);
      (void)send(tunnel::PairResult(f->request, answer));
      return {};
    }
    case tunnel::frame::kAllowOK: {
      auto v = tunnel::ParseAllowOK(msg);
      if (!v) return bad(v.error());
      // A late or lower confirmation must not pull the version back, or the next list could be
      // numbered too low.
      relayVersion = std::max(relayVersion, *v);
      return {};
    }
    case tunnel::frame::kError: {
      auto code = tunnel::ParseError(msg);
      if (!code) return bad(code.error());
      if (*code == 6) {
        // Refusals 1 to 3 are answered with a new list above relayVersion, the fourth ends the
        // link.
        if (++staleTries > 3) return {"protocol", Error::New("the relay keeps refusing the list of phones")};
        auto list = c.sign(key, relayVersion);
        if (list) (void)send(tunnel::Allow(*list));
        return {};
      }
      return {errorCode(*code), Error::New("refused by the relay")};
    }
    default:
      return {"protocol", Error::New("an unexpected frame")};
  }
}

void Link::open(uint32_t num, const tunnel::ID& phoneID) {
  std::optional<Phone> phone;
  for (const auto& p : c.attached_->RemotePhones()) {
    if (p.ID == phoneID) phone = p;
  }
  size_t mine = 0, size = 0;
  std::shared_ptr<Session> oldest;
  bool refused = false;
  {
    base::MutexLock lock(mu_);
    // A number already in use is refused too, and the session that holds it carries on.
    refused = !phone || closed_ || sessions_.contains(num);
    size = sessions_.size();
    for (const auto& [n, s] : sessions_) {
      if (s->phone.ID != phoneID) continue;
      mine++;
      // Two sessions may have opened at the same clock reading; the running number then decides.
      if (!oldest || s->opened.Before(oldest->opened) || (s->opened == oldest->opened && s->seq < oldest->seq)) {
        oldest = s;
      }
    }
  }
  if (refused) {
    (void)send(tunnel::Close(num, reason::kNotAllowed));
    return;
  }
  // With a full table, a phone without a session is turned away, while one that has sessions gives
  // up its own oldest below. No phone pushes out another's.
  if (size >= kMaxSessions && mine == 0) {
    (void)send(tunnel::Close(num, reason::kBusy));
    return;
  }
  if (mine >= kSessionsPerPhone || size >= kMaxSessions) end(oldest, reason::kSuperseded, true);
  auto s = std::make_shared<Session>();
  s->l = this;
  s->num = num;
  s->phone = *phone;
  s->opened = c.opt_.Now->Now();
  auto [sctx, cancel] = base::WithCancel(ctx);
  s->ctx = sctx;
  s->cancel = cancel;
  {
    base::MutexLock lock(mu_);
    s->seq = ++opens_;
    if (!closed_) sessions_[num] = s;
  }
  const base::Clock& clock = *c.opt_.Now;
  // Ends a session whose handshake is not complete after 10 s. If the session ends earlier, its
  // context wakes the task and nothing more is done.
  tasks.Go([this, s, &clock] {
    if (!clock.Sleep(s->ctx, kHandshake)) return;
    bool ready;
    {
      base::MutexLock lock(s->wmu);
      ready = s->ch.has_value();
    }
    if (!ready) end(s, reason::kBusy, true);
  });
}

// Of several callers, the one that removes the session from the table goes on, so at most one
// close frame is sent. Neither mu_ nor the session's wmu may be held by the caller, as both are
// taken here.
void Link::end(const std::shared_ptr<Session>& s, uint8_t why, bool tell) {
  {
    base::MutexLock lock(mu_);
    auto it = sessions_.find(s->num);
    if (it == sessions_.end() || it->second != s) return;
    sessions_.erase(it);
  }
  s->cancel();
  // A record being sent for the session goes out before its close; later
  // ones see that the session left the table and are not sent.
  { base::MutexLock wait(s->wmu); }
  if (tell) (void)send(tunnel::Close(s->num, why));
}

void Link::dropUnlisted(const std::set<tunnel::ID>& keep) {
  std::vector<std::shared_ptr<Session>> gone;
  {
    base::MutexLock lock(mu_);
    for (const auto& [n, s] : sessions_) {
      if (!keep.contains(s->phone.ID)) gone.push_back(s);
    }
  }
  // Done after the loop and without the lock, because end locks mu_ and erases from the table.
  for (const auto& s : gone) end(s, reason::kRevoked, true);
}

void Link::revokeAll() {
  std::vector<std::shared_ptr<Session>> gone;
  {
    base::MutexLock lock(mu_);
    // A phone that asks again meanwhile is refused as not allowed, which it
    // shows the same way.
    closed_ = true;
    for (const auto& [n, s] : sessions_) gone.push_back(s);
  }
  // The socket is still open here, so the phones get the reason before the link goes down.
  for (const auto& s : gone) end(s, reason::kRevoked, true);
}

// Tries the kept offers from the newest back until one's secret opens the request, then answers
// under that secret. Decryption works on a copy, so c.mu_ is not held for it.
std::string Link::pair(std::string_view request, const tunnel::ID& phone) {
  std::vector<Client::Offer> offers;
  {
    base::MutexLock lock(c.mu_);
    offers = c.offers_;
  }
  base::Time now = c.opt_.Now->Now();
  for (size_t i = offers.size(); i-- > 0;) {
    const Client::Offer& o = offers[i];
    if (now.Sub(o.made) >= kOfferKept) continue;
    auto req = tunnel::OpenPairRequest(request, o.secret, device);
    // A wrong key means that the request belongs to another offer; other errors are answered under
    // this one.
    if (!req && base::Is(req.error(), tunnel::ErrPairKey())) continue;
    auto failure = [&](uint8_t code) {
      auto sealed = tunnel::SealPairFailure(code, o.secret, device, phone);
      return sealed ? *sealed : tunnel::PlainPairRefusal();
    };
    // Looked up again in the live list, since an offer may have been used or followed by a newer
    // one since the copy. An offer that has gone counts as expired.
    bool newest = false, used = false;
    {
      base::MutexLock lock(c.mu_);
      newest = !c.offers_.empty() && c.offers_.back().secret == o.secret;
      for (const auto& x : c.offers_) {
        if (x.secret == o.secret) used = x.used;
      }
    }
    // The ID named by the relay must be the one derived from the key inside the sealed request.
    if (!req || tunnel::PhoneID(req->publicKey) != phone) return failure(tunnel::kPairRefused);
    if (used) return failure(tunnel::kPairUsed);
    // An offer made at 12:00 works until just before 12:10, or until a newer one is made. Up to
    // 13:00 it is answered as expired, after that with the plain refusal.
    if (!newest || now.Sub(o.made) >= kOfferValid) return failure(tunnel::kPairExpired);
    auto phones = c.attached_->RemotePhones();
    bool stored = std::any_of(phones.begin(), phones.end(), [&](const Phone& p) { return p.ID == phone; });
    // A phone already stored may pair again even when the list is full, as it takes no new place.
    if (!stored && phones.size() >= tunnel::kMaxPhones) return failure(tunnel::kPairFull);
    {
      base::MutexLock lock(c.mu_);
      for (auto& x : c.offers_) {
        // Marked before the phone is stored, so a failed store uses up the offer as well and a
        // retry needs a new one.
        if (x.secret == o.secret) x.used = true;
      }
    }
    std::string name = tunnel::CutName(req->name.empty() ? "?" : req->name);
    // Called without c.mu_, because the host may call back into the client, as with PhonesChanged.
    if (Error err = c.attached_->AddRemotePhone(phone, req->publicKey, name)) {
      c.logf(base::Format("remote: storing a paired phone: %v", err));
      return failure(tunnel::kPairRefused);
    }
    auto ok = tunnel::SealPairSuccess(key.Public(), tunnel::CutName(c.opt_.Label), o.secret, device, phone);
    if (!ok) return failure(tunnel::kPairRefused);
    return *ok;
  }
  // No kept offer opened the request, so there is no shared secret to seal an answer with.
  return tunnel::PlainPairRefusal();
}

}  // namespace orvane::remote
