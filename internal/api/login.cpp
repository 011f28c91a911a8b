/*
 * Answers sign-in and sign-out requests and slows down guessing at the PIN. The body is read
 * first, then this computer is let in without a PIN; any other caller needs local-network access
 * on, a PIN set and no running lock. The count of wrong PINs and the end of the lock sit in one
 * record for all callers, so wrong PINs from different devices add up.
 */
#include <algorithm>

#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/session.h"

namespace orvane::api {

namespace {

constexpr int64_t kFreeTries = 5;

// Sign-in and sign-out both build the cookie here, as a browser deletes one only under the same
// name and path.
Cookie SessionCookie(std::string value, int64_t maxAge) {
  return Cookie{.Name = kSessionCookie,
                .Value = std::move(value),
                .Path = "/",
                .MaxAge = maxAge,
                .HttpOnly = true,
                .SameSiteStrict = true};
}

}  // namespace

// None for the first four wrong PINs in a row; from the fifth 30 s, doubled
// for each further one, at most 15 minutes.
base::Duration lockFor(int64_t n) {
  if (n < kFreeTries) return base::Duration(0);
  int64_t secs = 30;
  // Doubling stops once secs reaches 900, so a large n cannot overflow it; n = 10 gives 960, which
  // is then cut to 900.
  for (int64_t i = kFreeTries; i < n && secs < 900; ++i) secs *= 2;
  return std::chrono::seconds(std::min<int64_t>(secs, 900));
}

SignIn::Record SignIn::RecordNow() const {
  base::MutexLock lock(mu_);
  return record_;
}

void SignIn::Replace(Record r) {
  base::MutexLock lock(mu_);
  record_ = r;
}

base::Duration SignIn::LockedFor(const base::Time& now) const {
  base::MutexLock lock(mu_);
  // Zero or negative once the lock is over, so callers must test for more than zero.
  return record_.LockedUntil.IsZero() ? base::Duration(0) : record_.LockedUntil.Sub(now);
}

void SignIn::Passed() {
  base::MutexLock lock(mu_);
  record_.Fails = 0;
}

SignIn::Failure SignIn::Failed(const base::Time& now) {
  base::MutexLock lock(mu_);
  // Members are initialized in order, so lockFor sees the count already raised.
  Failure f{.InARow = ++record_.Fails, .Lock = lockFor(record_.Fails)};
  record_.LockedUntil = now.Add(f.Lock);
  return f;
}

void SignIn::Clear() {
  base::MutexLock lock(mu_);
  record_ = Record{};
}

void Server::Impl::handleLogin(ResponseWriter& w, Request& r) {
  std::optional<std::string> pin;
  if (!readJSON(w, r, {{"pin", &pin}})) return;
  if (local(r)) {
    writeJSON(w, 200, R"({"access":"full"})");
    return;
  }
  config::Config cfg = config();
  if (!cfg.LAN || cfg.PINHash.empty()) {
    fail(w, 403, "remote_disabled");
    return;
  }
  // Nothing typed is no guess at the PIN: it costs no try.
  if (pin.value_or("").empty()) {
    failField(w, "pin");
    return;
  }
  // Held until the attempt is counted; otherwise attempts arriving together could all pass the
  // lock check before one of them fails.
  base::MutexLock serial(signIn_.serial);
  base::Time now = now_->Now();
  const base::Duration left = signIn_.LockedFor(now);
  if (left > base::Duration(0)) {
    // The cast drops the fraction, so one is added lest the client come back too early: 29.5 s
    // left gives 30.
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
    w.Header().Set("Retry-After", std::to_string(secs));
    base::JsonWriter doc;
    doc.Object().Field("error", "locked").Field("retryAfter", secs).End();
    writeJSON(w, 429, doc);
    return;
  }
  if (CheckPIN(cfg.PINHash, *pin)) {
    signIn_.Passed();
    SetCookie(w, SessionCookie(NewSession(key_, cfg.PINHash, now.Add(std::chrono::seconds(kSessionSeconds))),
                               kSessionSeconds));
    writeJSON(w, 200, R"({"access":"view"})");
    return;
  }
  const auto [n, lock] = signIn_.Failed(now);
  std::string client = r.RemoteAddr;
  if (auto hp = SplitHostPort(client)) client = hp->first;
  base::Logf(opt_.Log, "dashboard: wrong PIN from %s (%d in a row)", client, n);
  if (lock > base::Duration(0)) agent_->Note("signin_locked", base::Format("%s, %d wrong PINs", client, n));
  base::JsonWriter doc;
  doc.Object()
      .Field("error", "wrong_pin")
      .Field("triesLeft", std::max<int64_t>(0, kFreeTries - n))
      .Field("retryAfter", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(lock).count()))
      .End();
  writeJSON(w, 401, doc);
}

void Server::Impl::handleLogout(ResponseWriter& w, Request&) {
  SetCookie(w, SessionCookie("", -1));
  writeJSON(w, 200, R"({"ok":true})");
}

}  // namespace orvane::api
