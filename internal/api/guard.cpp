/*
 * Judges each request by its Host, origin and content type, works out an access level and hands
 * the request to the route table. Requests arriving with their own headers enter through guard,
 * those relayed for a phone through serveRemote; both get their level from access and pass it on
 * through serve. The checks run in a fixed order, so a request that breaks several rules gets the
 * answer of the first. The settings are read afresh while judging, so a changed PIN or phone list
 * counts from the next request.
 */
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/session.h"
#include "internal/base/ip.h"

namespace orvane::api {

namespace {

constexpr std::string_view kProxyHeaders[] = {"Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Real-Ip", "Via"};
// A session with 90 days or more left keeps its cookie, so an active browser is not sent a new one
// with each answer.
constexpr base::Duration kRenewBelow = std::chrono::hours(24 * 90);

bool Safe(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

// A decoded path with an empty, "." or ".." element: the route table would
// answer it with a redirect to the clean path, which a relayed request can
// never follow, and a climb is never a name of ours.
bool Unclean(std::string_view path) {
  if (path.find("//") != std::string_view::npos) return true;
  // at stands on the slash before the element being judged, so the path must not be empty and its
  // first character is skipped unread. "/api/x/../state" gives "api", "x", then "..", and stops
  // there.
  for (size_t at = 0; at != std::string_view::npos;) {
    size_t next = path.find('/', at + 1);
    std::string_view elem = path.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (elem == "." || elem == "..") return true;
    at = next;
  }
  return false;
}

}  // namespace

bool Server::Impl::hostAllowed(std::string_view host) const {
  if (!validHost(host)) return false;
  std::string h = hostPart(host);
  if (h.empty()) return false;
  if (h == "localhost" || lanHost(h)) return true;
  if (!host_.empty() && (h == host_ || h == host_ + ".local")) return true;
  // Any address literal will do, whoever owns the address: unlike a name, it cannot be pointed
  // here by a foreign DNS record.
  return base::ParseIP(h).has_value();
}

bool Server::Impl::local(const Request& r) const {
  if (opt_.AsRemote) return false;
  // Peer and Host must both be loopback. A proxy on this computer also connects from loopback,
  // which is why a filled proxy header rules the request out below.
  if (!isLoopback(r.RemoteAddr) || !loopbackHost(r.Host)) return false;
  for (auto h : kProxyHeaders) {
    if (!r.Header.Get(h).empty()) return false;
  }
  return true;
}

bool Server::Impl::remoteListed(const tunnel::ID& phone) const {
  if (opt_.Remote == nullptr) return false;
  config::Config cfg = config();
  if (!cfg.Remote.Enabled) return false;
  std::string id = phone.String();
  for (const auto& p : cfg.Remote.Phones) {
    if (p.ID == id) return true;
  }
  return false;
}

int Server::Impl::access(const Request& r) const {
  // A relayed request is settled here: an unlisted phone gets kNone and never falls through to the
  // local or cookie rules.
  if (auto phone = remotePhone(r)) return remoteListed(*phone) ? kView : kNone;
  if (local(r)) return kFull;
  config::Config cfg = config();
  if (!cfg.LAN || cfg.PINHash.empty()) return kNone;
  auto token = r.Cookie(kSessionCookie);
  if (!token) return kNone;
  return SessionExpiry(key_, cfg.PINHash, *token, now_->Now()).second ? kView : kNone;
}

void Server::Impl::renew(ResponseWriter& w, const Request& r) {
  auto token = r.Cookie(kSessionCookie);
  if (!token) return;
  std::string pinHash = config().PINHash;
  base::Time now = now_->Now();
  auto [expiry, valid] = SessionExpiry(key_, pinHash, *token, now);
  // With 91 days left nothing is sent; with 89 the cookie is replaced by one that runs
  // kSessionSeconds from now.
  if (!valid || expiry.Sub(now) >= kRenewBelow) return;
  SetCookie(w, Cookie{.Name = kSessionCookie,
                      .Value = NewSession(key_, pinHash, now.Add(std::chrono::seconds(kSessionSeconds))),
                      .Path = "/",
                      .MaxAge = kSessionSeconds,
                      .HttpOnly = true,
                      .SameSiteStrict = true});
}

void Server::Impl::guard(ResponseWriter& w, Request& r) {
  Headers& h = w.Header();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("X-Frame-Options", "DENY");
  h.Set("Referrer-Policy", "no-referrer");
  h.Set("Cross-Origin-Resource-Policy", "same-origin");
  h.Set("Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; "
        "frame-ancestors 'none'");
  // A level arriving with the request is never trusted.
  r.level_ = kNone;
  r.phone_.reset();
  // A value that is no host and port could be read as some other host by
  // whoever splits it differently: it is judged by no rule at all.
  if (!r.Host.empty() && !validHost(r.Host)) {
    PlainError(w, "400 Bad Request: malformed Host header", 400);
    return;
  }
  if (!hostAllowed(r.Host)) {
    PlainError(w, "Open the dashboard as http://localhost or by IP address.", 403);
    return;
  }
  bool api = r.Path.rfind("/api/", 0) == 0;
  // A page opened on this computer by its network address moves to localhost, where local can
  // grant the full level. A fixed listen address might not answer there, so it is left alone.
  if (!api && Safe(r) && !opt_.AsRemote && opt_.Listen.empty() && !isLoopback(r.RemoteAddr) &&
      fromHere(r.RemoteAddr, listeners_.NetInterfaces())) {
    std::string url = "http://localhost:" + std::to_string(config().Port) + r.RawPath;
    if (!r.RawQuery.empty()) url += "?" + r.RawQuery;
    Redirect(w, r, url, 302);
    return;
  }
  if (!api) {
    mux_.Serve(w, r);
    return;
  }
  h.Set("Cache-Control", "no-store");
  bool unsafe = !Safe(r);
  if (!sameOrigin(r, unsafe)) {
    fail(w, 403, "cross_site");
    return;
  }
  // Only the start is compared, so "application/json; charset=utf-8" passes.
  if (unsafe && r.Header.Get("Content-Type").rfind("application/json", 0) != 0) {
    fail(w, 415, "json_required");
    return;
  }
  int level = access(r);
  if (r.Path != "/api/login" && r.Path != "/api/logout") {
    if (level == kNone) {
      config::Config cfg = config();
      if (cfg.LAN && !cfg.PINHash.empty()) {
        fail(w, 401, "pin_required");
      } else {
        fail(w, 403, "remote_disabled");
      }
      return;
    }
    if (unsafe && level < kFull) {
      fail(w, 403, "view_only");
      return;
    }
  }
  // Must come before serve, because the cookie is a header and has to be set before the answer is
  // written.
  if (level == kView) renew(w, r);
  serve(w, r, level);
}

void Server::Impl::serveRemote(const base::Context& ctx, const tunnel::ID& phone, const std::string& method,
                               const std::string& path, ResponseWriter& w) {
  Request r;
  r.Method = method;
  r.Host = "remote.invalid";
  r.RemoteAddr = "remote";
  r.Ctx = ctx;
  r.phone_ = phone;
  // The prefix is tested before and after decoding, then the elements: "/api/%2e%2e/state" passes
  // both prefix tests but decodes to "/api/../state" and is refused.
  if (path.rfind("/api/", 0) != 0 || !r.SetTarget(path) || r.Path.rfind("/api/", 0) != 0 || Unclean(r.Path)) {
    fail(w, 404, "not_found");
    return;
  }
  w.Header().Set("Cache-Control", "no-store");
  // Asked before the method, so an unlisted phone learns nothing but remote_disabled, even for a
  // change.
  int level = access(r);
  if (level == kNone) {
    fail(w, 403, "remote_disabled");
    return;
  }
  if (!Safe(r)) {
    fail(w, 403, "view_only");
    return;
  }
  serve(w, r, level);
}

void Server::Impl::serve(ResponseWriter& w, Request& r, int level) {
  r.level_ = level;
  mux_.Serve(w, r);
}

}  // namespace orvane::api
