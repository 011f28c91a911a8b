// The dashboard server's shared state: the settings copy and the small
// record that the server's frame (guard, sign-in, listeners, state stream)
// and its endpoints both read and write, with the one lock that guards it.
//
// The Server owns one SharedState and hands its Endpoints a pointer to it;
// the server outlives its endpoints. Every field here is read and written
// only with mu held. The endpoints' bot-pairing state (Endpoints::pair_ and
// its round and wait) lives with the endpoints but is guarded by this mu too.
//
// Lock order in the package, first to last: the server's sign-in lock
// (loginMu_) and its relay-configuring lock (remoteMu_), the endpoints'
// hand-over lock (applyMu_) and the state-event cache's lock (builtMu_) are
// each taken before mu, never after it; builtMu_ is also taken before the
// agent's mutex. mu is never held while the agent, the notifier, the store
// or the relay client is called, so it never comes before their locks. The
// state answers' lock (answeredMu_) and the HTTP server's own lock come
// last: nothing is called while they are held.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/secret/secret.h"

namespace orvane::api {

struct SharedState {
  mutable std::mutex mu;
  config::Config cfg;       // always sanitized
  // The name holding the settings file start-up could not use, while cfg
  // still grows from the defaults it fell back on; the first settings
  // commit clears it.
  std::string settingsBad;
  uint64_t settings = 0;    // moves with every change of cfg
  secret::Secrets secrets;  // as stored in secrets.json
  int64_t fails = 0;        // wrong PINs in a row
  base::Time lockedUntil;   // the sign-in lockout's end; zero: none
  int64_t streams = 0;      // open event streams of browsers
  int64_t remoteStreams = 0;                        // open event streams of phones
  std::string lanName;                              // the multicast-DNS name of this listener cycle
  int64_t lanRound = 0;                             // the listener cycle
  bool shortLinks = false;                          // port-80 listeners are open this cycle
  base::Context ctx = base::Context::Background();  // the run's context once Run starts

  // Replaces the settings (with mu held) and moves their version, which the
  // state route's kept answers are checked against.
  void SetConfig(config::Config c) {
    cfg = std::move(c);
    ++settings;
  }
};

}  // namespace orvane::api
