// The relay client of remote viewing: one outgoing WebSocket connection to
// the relay (the relay link), the agent's sign-in, the relay's copy of the
// signed list of paired phones kept in step, pairing offers, and the phone
// sessions carried on the link.
//
// Locks: a session's wmu comes first. Held around its handshake steps and
// around sealing and sending one record, it asks the link's mu_ (the session
// table) whether the session is still current, and the send takes the
// WebSocket's own write lock; those two never nest. The client's mu_
// (switch, key, status, offers, current link) comes before its wakeMu_; a
// session's smu (its stream table) and the client's randMu_ nest with
// nothing. Each is held only to read or change what it guards, never while
// the Host (the dashboard) is called or a task is waited for. link.h marks
// the link's and the sessions' fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "internal/api/server.h"
#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"
#include "internal/tunnel/ids.h"
#include "internal/wsock/wsock.h"

namespace orvane::remote {

using api::Phone;

// Opens the WebSocket connection to the relay within the context.
using DialFunc =
    std::function<base::Result<std::unique_ptr<wsock::Conn>>(const base::Context& ctx, const std::string& url)>;

struct Options {
  std::string URL;    // the relay address, as given
  std::string Label;  // the agent's name a paired phone shows
  base::LogFunc Log;  // none: nothing is logged
  const base::Clock* Now = nullptr;  // none: the system clock
  DialFunc Dial;                     // none: the WebSocket client over TCP or TLS
  wsock::DialOptions WS;             // for the WebSocket client's own dialing
  // The back-off factor drawn for each wait, in [0.5, 1.5); none: uniform
  // from the ordinary random source.
  std::function<double()> Factor;
  // The time limit of a relayed request other than the live state stream.
  base::Duration RequestLimit = std::chrono::seconds(30);
};

class Link;
struct Session;

class Client final : public api::RemoteClient {
 public:
  // Checks the relay address; a client in state "off".
  static base::Result<std::unique_ptr<Client>> New(Options opt);
  ~Client() override;

  void Attach(api::Host* host) override;
  void Configure(bool on, std::optional<tunnel::Identity> key) override;
  api::RemoteStatus Status() const override;
  // The connection loop; returns when ctx ends. Called once.
  void Run(const base::Context& ctx);
  base::Result<api::RemoteOffer> NewOffer() override;
  void PhonesChanged() override;
  std::string Origin() const override;

  // The WebSocket address and the host the relay's greeting must name.
  const std::string& wsURL() const { return wsURL_; }
  const std::string& host() const { return host_; }

 private:
  friend class Link;
  friend struct Session;
  struct Offer {
    tunnel::Secret secret;
    base::Time made;
    bool used = false;
  };
  explicit Client(Options opt);

  void set(const std::string& state, const std::string& word) REQUIRES(mu_);
  void signal() EXCLUDES(wakeMu_);
  // Ends the wait under way, if any, without raising a wake.
  void endWait() EXCLUDES(wakeMu_);
  // Waits d by the clock; 0 when it passed, 1 on a wake, 2 when ctx ended.
  int wait(const base::Context& ctx, base::Duration d) EXCLUDES(wakeMu_);
  base::Result<std::string> sign(const tunnel::Identity& key, uint64_t lowest);
  std::pair<std::string, base::Error> connect(const base::Context& attempt, const tunnel::Identity& key);
  base::Error reconcile(Link& l, uint64_t version, const std::string& digest);
  double factor() EXCLUDES(randMu_);
  void logf(const std::string& line) const {
    if (opt_.Log) opt_.Log(line);
  }

  Options opt_;
  std::string wsURL_;
  std::string host_;
  api::Host* attached_ = nullptr;  // set by Attach before Run

  mutable base::Mutex mu_;
  bool enabled_ GUARDED_BY(mu_) = false;
  std::optional<tunnel::Identity> key_ GUARDED_BY(mu_);
  api::RemoteStatus status_ GUARDED_BY(mu_){.State = "off", .Since = std::nullopt, .LastError = ""};
  std::vector<Offer> offers_ GUARDED_BY(mu_);                 // oldest first
  std::shared_ptr<Link> link_ GUARDED_BY(mu_);                // the link between its sign-in and the end of serving
  std::optional<base::CancelFunc> cancelFn_ GUARDED_BY(mu_);  // the current attempt's

  base::Mutex wakeMu_ ACQUIRED_AFTER(mu_);
  bool wake_ GUARDED_BY(wakeMu_) = false;                        // a wake is waiting
  std::optional<base::CancelFunc> waiting_ GUARDED_BY(wakeMu_);  // ends the wait under way

  base::Mutex randMu_;
  std::mt19937_64 rand_ GUARDED_BY(randMu_);
};

// The error of NewOffer without a live link or a key.
inline const base::Error& ErrNoRelay() { return api::ErrNoRelay; }

}  // namespace orvane::remote
