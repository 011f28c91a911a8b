// The dashboard server's shared state: the small record that the server's
// frame (guard, sign-in, listeners, state stream) and its endpoints both
// read and write, with the one lock that guards it. The settings themselves
// are in the settings store (settings_store.h).
//
// The Server owns one SharedState and hands its Endpoints a pointer to it;
// the server outlives its endpoints. Every field here is read and written
// only with mu held. The endpoints' bot-pairing state (Endpoints::pair_ and
// its round and wait) lives with the endpoints but is guarded by this mu too.
//
// Lock order in the package, first to last: the server's sign-in lock
// (loginMu_), the settings store's order lock and the state-event cache's
// lock (builtMu_) are each taken before mu, never after it; builtMu_ is also taken before the
// agent's mutex. The settings store's own lock stands alone (nothing is
// taken while it is held). mu is never held while the agent, the notifier, the store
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

namespace orvane::api {

struct SharedState {
  mutable std::mutex mu;
  int64_t fails = 0;        // wrong PINs in a row
  base::Time lockedUntil;   // the sign-in lockout's end; zero: none
  int64_t streams = 0;      // open event streams of browsers
  int64_t remoteStreams = 0;                        // open event streams of phones
  std::string lanName;                              // the multicast-DNS name of this listener cycle
  int64_t lanRound = 0;                             // the listener cycle
  bool shortLinks = false;                          // port-80 listeners are open this cycle
  base::Context ctx = base::Context::Background();  // the run's context once Run starts
};

}  // namespace orvane::api
