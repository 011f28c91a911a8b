#include "internal/remote/client.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "internal/base/crypto.h"
#include "internal/base/format.h"
#include "internal/base/ip.h"
#include "internal/base/names.h"
#include "internal/remote/link.h"
#include "internal/tunnel/allow.h"
#include "internal/tunnel/frames.h"
#include "internal/tunnel/pairing.h"

namespace orvane::remote {

using base::Error;
using base::Fail;
using base::Result;

namespace {

constexpr base::Duration kBackoff[] = {std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10),
                                       std::chrono::seconds(30), std::chrono::seconds(60)};
constexpr auto kLongWait = std::chrono::seconds(600);
constexpr auto kSignIn = std::chrono::seconds(10);
constexpr auto kOfferKept = std::chrono::hours(1);
constexpr auto kOfferValid = std::chrono::minutes(10);

using base::Lower;

struct Address {
  std::string ws;
  std::string host;
};

// The relay address's checks. User information, a query or a fragment would
// travel into the pairing link, its QR code and the settings document, so
// they are refused too.
Result<Address> CheckURL(const std::string& url) {
  const Error shape = Error::New("remote: the relay address must look like https://relay.example.net");
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return Fail(shape);
  }
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return Fail(shape);
  std::string scheme = Lower(url.substr(0, sep));
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return Fail(shape);
  }
  std::string rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  std::string tail = end == std::string::npos ? "" : rest.substr(end);
  std::string path = tail.substr(0, tail.find_first_of("?#"));
  bool extra = tail.size() != path.size() || authority.find('@') != std::string::npos;
  std::string hostport = authority.substr(authority.find('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string host, port;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close == std::string::npos) return Fail(shape);
    host = hostport.substr(1, close - 1);
    std::string after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail(shape);
      port = after.substr(1);
    }
    if (!base::ParseIP(host)) return Fail(shape);
  } else {
    size_t colon = hostport.rfind(':');
    host = hostport.substr(0, colon);
    if (colon != std::string::npos) port = hostport.substr(colon + 1);
    if (host.find(':') != std::string::npos) return Fail(shape);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return Fail(shape);
  if (host.empty() || (path != "" && path != "/")) return Fail(shape);
  if (extra) {
    return Fail(Error::New("remote: the relay address must not hold a user name, a query or a fragment"));
  }
  if (scheme != "https" && scheme != "http") return Fail(Error::New("remote: the relay address must start with https://"));
  host = Lower(host);
  if (scheme == "http") {
    auto ip = base::ParseIP(host);
    if (host != "localhost" && !(ip && ip->IsLoopback())) return Fail(Error::New("remote: plain HTTP only to this computer"));
  }
  return Address{(scheme == "http" ? "ws://" : "wss://") + hostport + "/v1/agent", host};
}

// The phone IDs of a stored signed list, when it reads as one.
std::optional<std::vector<tunnel::ID>> ListedPhones(std::string_view list) {
  if (list.size() < 9) return std::nullopt;
  size_t n = static_cast<uint8_t>(list[8]);
  if (list.size() != 9 + 16 * n + 64) return std::nullopt;
  std::vector<tunnel::ID> out(n);
  for (size_t i = 0; i < n; i++) std::copy_n(list.begin() + 9 + 16 * i, 16, out[i].bytes.begin());
  return out;
}

std::vector<tunnel::ID> IDs(const std::vector<Phone>& phones) {
  std::vector<tunnel::ID> out;
  for (const auto& p : phones) out.push_back(p.ID);
  return out;
}

bool SameKey(const std::optional<tunnel::Identity>& a, const std::optional<tunnel::Identity>& b) {
  if (!a || !b) return !a && !b;
  return a->Public() == b->Public();
}

}  // namespace

Result<std::unique_ptr<Client>> Client::New(Options opt) {
  auto a = CheckURL(opt.URL);
  if (!a) return Fail(a.error());
  std::unique_ptr<Client> c(new Client(std::move(opt)));
  c->wsURL_ = a->ws;
  c->host_ = a->host;
  return c;
}

Client::Client(Options opt) : opt_(std::move(opt)), rand_(std::random_device{}()) {
  if (opt_.Now == nullptr) opt_.Now = &base::SystemClock();
}

Client::~Client() = default;

void Client::Attach(api::Host* host) { attached_ = host; }

std::string Client::Origin() const {
  std::string o = opt_.URL;
  if (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

api::RemoteStatus Client::Status() const {
  base::MutexLock lock(mu_);
  return status_;
}

void Client::set(const std::string& state, const std::string& word) {
  if (status_.State == state && status_.LastError == word) return;
  base::Time now = opt_.Now->Now();
  if (status_.State != state) status_.Since = now;
  status_.State = state;
  status_.LastError = word;
}

void Client::signal() {
  base::MutexLock lock(wakeMu_);
  wake_ = true;
  if (waiting_) (*waiting_)();
}

void Client::endWait() {
  base::MutexLock lock(wakeMu_);
  if (waiting_) (*waiting_)();
}

int Client::wait(const base::Context& ctx, base::Duration d) {
  auto [wctx, stop] = base::WithCancel(ctx);
  {
    base::MutexLock lock(wakeMu_);
    if (wake_) {
      wake_ = false;
      return 1;
    }
    waiting_ = stop;
  }
  bool passed = opt_.Now->Sleep(wctx, d);
  base::MutexLock lock(wakeMu_);
  waiting_.reset();
  stop();
  if (wake_) {
    wake_ = false;
    return 1;
  }
  if (ctx.Done()) return 2;
  return passed ? 0 : 1;
}

void Client::Configure(bool on, std::optional<tunnel::Identity> key) {
  std::optional<base::CancelFunc> cancel;
  std::shared_ptr<Link> revoke;
  bool change = false;
  {
    base::MutexLock lock(mu_);
    change = !(on == enabled_ && SameKey(key, key_));
    enabled_ = on;
    key_ = std::move(key);
    if (change) {
      cancel = cancelFn_;
      // The wake is raised in the same hold as the setting, so an attempt
      // that already follows this setting has spent it (the run loop clears
      // it under mu_) and one from before finds it at its next wait. Raised
      // after the hold, it could outlive the attempt it started and skip
      // that attempt's back-off.
      {
        base::MutexLock wlock(wakeMu_);
        wake_ = true;
      }
      set("connecting", "");
      if (!enabled_ || !key_) {
        set("off", "");
        revoke = link_;
      }
    }
  }
  // Switched off: the phones are told before the link goes, or they would
  // only see the computer go offline and keep trying for ever.
  if (revoke) revoke->revokeAll();
  // The attempt is ended outside the mutex: ending it closes the WebSocket,
  // which writes a close frame. The run loop and the sign-in check the
  // switch and key under the mutex, so a cancelled attempt cannot come up.
  if (cancel) (*cancel)();
  if (change) endWait();
}

double Client::factor() {
  if (opt_.Factor) return opt_.Factor();
  base::MutexLock lock(randMu_);
  return std::uniform_real_distribution<double>(0.5, 1.5)(rand_);
}

void Client::Run(const base::Context& ctx) {
  size_t index = 0;
  while (!ctx.Done()) {
    std::optional<tunnel::Identity> key;
    {
      base::MutexLock lock(mu_);
      if (enabled_ && key_) key = key_;
    }
    if (!key) {
      if (wait(ctx, std::chrono::hours(24 * 365 * 10)) == 2) return;
      continue;
    }
    auto [attempt, cancel] = base::WithCancel(ctx);
    {
      // The switch and key are read again in the same hold that stores the
      // cancellation, so a Configure in between is never missed.
      base::MutexLock lock(mu_);
      if (!enabled_ || !key_ || !SameKey(key_, key)) continue;
      // This attempt follows the setting of now, so a wake waiting from
      // before is spent; a later Configure wakes (and cancels) anew.
      {
        base::MutexLock wlock(wakeMu_);
        wake_ = false;
      }
      cancelFn_ = cancel;
      set("connecting", status_.LastError);
    }
    base::Time start = opt_.Now->Now();
    auto [word, err] = connect(attempt, *key);
    cancel();
    if (ctx.Done()) return;
    if (opt_.Now->Now().Sub(start) >= std::chrono::seconds(60)) index = 0;
    base::Duration d;
    if (word == "auth" || word == "replaced") {
      d = kLongWait;
    } else {
      base::Duration entry = kBackoff[std::min(index, std::size(kBackoff) - 1)];
      d = std::chrono::duration_cast<base::Duration>(entry * factor());
    }
    // The reason is logged before the state says "waiting", so whoever sees
    // the state finds the reason already written.
    if (err && !word.empty()) logf(base::Format("remote: the relay link: %s (%v)", word, err));
    {
      base::MutexLock lock(mu_);
      if (enabled_ && key_ && SameKey(key_, key)) set("waiting", word);
    }
    switch (wait(ctx, d)) {
      case 0:
        index++;
        break;
      case 1:
        index = 0;
        break;
      default:
        return;
    }
  }
}

std::pair<std::string, Error> Client::connect(const base::Context& attempt, const tunnel::Identity& key) {
  auto [dctx, dcancel] = base::WithTimeout(attempt, kSignIn);
  Result<std::unique_ptr<wsock::Conn>> conn =
      opt_.Dial ? opt_.Dial(dctx, wsURL_) : wsock::Dial(dctx, wsURL_, opt_.WS);
  dcancel();
  if (!conn) return {"network", conn.error()};
  auto l = std::make_shared<Link>(*this, std::move(*conn), key, attempt);
  struct Stop {
    std::shared_ptr<Link> l;
    ~Stop() { l->stop(); }
  } stopOnReturn{l};
  // The end of the attempt breaks a link waiting for a frame.
  auto reg = attempt.OnDone([w = l.get()] { (void)w->ws->Close(1001, ""); });

  l->ws->SetReadDeadline(std::chrono::steady_clock::now() + kSignIn);
  auto msg = l->ws->ReadMessage();
  if (!msg) return {"network", msg.error()};
  auto hello = tunnel::ParseHello(*msg);
  if (!hello || hello->host != host_) return {"protocol", Error::New("the relay's greeting names another host")};
  std::string pub = key.Public();
  auto sig = key.Sign(tunnel::AuthMessage(tunnel::kAgentAuthLabel, hello->host, hello->challenge, pub));
  if (!sig) return {"protocol", sig.error()};
  if (Error err = l->send(tunnel::Auth(pub, *sig))) return {"network", err};
  msg = l->ws->ReadMessage();
  if (!msg) return {"network", msg.error()};
  if (tunnel::Type(*msg) == tunnel::frame::kError) {
    auto code = tunnel::ParseError(*msg);
    return {code ? errorCode(*code) : "protocol", Error::New("refused at sign-in")};
  }
  auto ready = tunnel::ParseReadyAgent(*msg);
  if (!ready) return {"protocol", ready.error()};
  if (Error err = reconcile(*l, ready->version, ready->digest)) return {"protocol", err};
  {
    base::MutexLock lock(mu_);
    // An attempt that was called off meanwhile never comes up.
    if (attempt.Done() || !enabled_ || !SameKey(key_, key)) return {"", {}};
    link_ = l;
    set("connected", "");
  }
  logf("remote: connected to the relay");
  auto out = l->serve();
  {
    base::MutexLock lock(mu_);
    if (link_ == l) link_.reset();
  }
  return out;
}

std::string errorCode(uint8_t code) {
  switch (code) {
    case 2:
      return "auth";
    case 3:
      return "rate";
    case 7:
      return "busy";
    case 8:
      return "replaced";
    default:
      return "protocol";
  }
}

Error Client::reconcile(Link& l, uint64_t version, const std::string& digest) {
  l.relayVersion = version;
  auto [stored, list] = attached_->RemoteList();
  std::string have = tunnel::ListDigest(list);
  std::vector<tunnel::ID> phones = IDs(attached_->RemotePhones());
  // A stored list counts only when it names the paired phones, in order: a
  // phone removed while no relay was reachable must not stay listed.
  auto listed = ListedPhones(list);
  bool current = list.empty() ? phones.empty() : (listed && *listed == phones);
  if (current && version == stored && digest == have) return {};
  if (current && !list.empty() && version < stored) return l.send(tunnel::Allow(list));
  auto signed_ = sign(l.key, version);
  if (!signed_) return signed_.error();
  return l.send(tunnel::Allow(*signed_));
}

Result<std::string> Client::sign(const tunnel::Identity& key, uint64_t lowest) {
  uint64_t stored = attached_->RemoteList().first;
  // Every new list must outnumber all seen before; past the top the count
  // would start again at 0, which every relay refuses or, worse, believes.
  uint64_t top = std::max(stored, lowest);
  if (top == std::numeric_limits<uint64_t>::max())
    return Fail(Error::New("the list of phones has reached its highest version; no newer one can be signed"));
  tunnel::AllowList a;
  a.version = top + 1;
  a.phones = IDs(attached_->RemotePhones());
  auto list = a.Sign(key);
  if (!list) return Fail(list.error());
  if (Error err = attached_->SetRemoteList(a.version, *list)) return Fail(err);
  return *list;
}

Result<api::RemoteOffer> Client::NewOffer() {
  std::shared_ptr<Link> l;
  std::optional<tunnel::Identity> key;
  tunnel::Secret secret;
  base::Time now;
  {
    base::MutexLock lock(mu_);
    if (!link_ || !key_) return Fail(ErrNoRelay());
    l = link_;
    key = key_;
    now = opt_.Now->Now();
    auto s = tunnel::NewSecret();
    if (!s) return Fail(Error::Wrap(s.error().Text(), {ErrNoRelay(), s.error()}));
    secret = *s;
    std::erase_if(offers_, [&](const Offer& o) { return now.Sub(o.made) >= kOfferKept; });
    offers_.push_back({secret, now, false});
  }
  tunnel::ID device = tunnel::DeviceID(key->Public());
  if (Error err = l->send(tunnel::PairOffer(tunnel::PairTag(secret, device)))) {
    return Fail(Error::Wrap(ErrNoRelay().Text(), {ErrNoRelay(), err}));
  }
  return api::RemoteOffer{tunnel::PairLink(Origin(), device, secret), now.Add(kOfferValid)};
}

void Client::PhonesChanged() {
  std::shared_ptr<Link> l;
  std::optional<tunnel::Identity> key;
  {
    base::MutexLock lock(mu_);
    l = link_;
    key = key_;
  }
  if (!key || attached_ == nullptr) return;
  std::set<tunnel::ID> keep;
  for (const auto& p : attached_->RemotePhones()) keep.insert(p.ID);
  auto list = sign(*key, attached_->RemoteList().first);
  if (!list) {
    logf(base::Format("remote: signing the list of phones: %v", list.error()));
    return;
  }
  if (l) {
    l->dropUnlisted(keep);
    (void)l->send(tunnel::Allow(*list));
  }
}

}  // namespace orvane::remote
