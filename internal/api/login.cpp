#include <algorithm>

#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/session.h"

namespace orvane::api {

namespace {

constexpr int64_t kFreeTries = 5;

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
  for (int64_t i = kFreeTries; i < n && secs < 900; ++i) secs *= 2;
  return std::chrono::seconds(std::min<int64_t>(secs, 900));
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
  base::MutexLock serial(loginMu_);
  base::Time now = now_->Now();
  base::Duration left;
  {
    base::MutexLock lock(shared_.mu);
    left = shared_.lockedUntil.IsZero() ? base::Duration(0) : shared_.lockedUntil.Sub(now);
  }
  if (left > base::Duration(0)) {
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(left).count() + 1;
    w.Header().Set("Retry-After", std::to_string(secs));
    base::JsonWriter doc;
    doc.Object().Field("error", "locked").Field("retryAfter", secs).End();
    writeJSON(w, 429, doc);
    return;
  }
  if (CheckPIN(cfg.PINHash, *pin)) {
    {
      base::MutexLock lock(shared_.mu);
      shared_.fails = 0;
    }
    SetCookie(w, SessionCookie(NewSession(key_, cfg.PINHash, now.Add(std::chrono::seconds(kSessionSeconds))),
                               kSessionSeconds));
    writeJSON(w, 200, R"({"access":"view"})");
    return;
  }
  int64_t n;
  base::Duration lock;
  {
    base::MutexLock guard(shared_.mu);
    n = ++shared_.fails;
    lock = lockFor(n);
    shared_.lockedUntil = now.Add(lock);
  }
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
