// The settings service: the store of config.json and secrets.json, and the
// hand-over of what is stored to those who run with it, at start-up and
// after every change.
//
// A change goes: Update → the store's Update (the draft changed, written,
// published) → handOver, still under the store's order lock, whose steps
// are the sign-in record and the bot pairing, the agent, the notifier, the
// relay client and the listeners, each told only when its part changed →
// with the order lock let go, the relay client told of a changed list of
// phones.
#pragma once

#include <functional>
#include <string>

#include "internal/api/listeners.h"
#include "internal/api/pairing.h"
#include "internal/api/server.h"
#include "internal/api/settings_store.h"
#include "internal/api/signin.h"

namespace orvane::api {

class SettingsService {
 public:
  // Who hears of the settings besides those the options name (the
  // notifier, the relay client and the run's overrides): none is owned,
  // and each must outlive the service.
  struct Hearers {
    agent::Agent* Agent = nullptr;
    api::SignIn* SignIn = nullptr;
    BotPairing* Pairing = nullptr;
    Listeners* Local = nullptr;
  };
  SettingsService(const Options& opt, Hearers hearers, Stored initial);
  SettingsService(const SettingsService&) = delete;
  SettingsService& operator=(const SettingsService&) = delete;

  // What is stored, for reading (and for tests, Replace).
  SettingsStore& Store() { return store_; }
  const SettingsStore& Store() const { return store_; }

  // The start-up's hand-over: everyone gets what is stored.
  void Start() const;

  // The one way the settings change, for every writer: the store's Update
  // with handOver under its order lock, then toRelayPhones. note is the
  // prefix of the settings_changed event ("imported", "reset"), which is
  // then written even when nothing changed.
  SettingsStore::Outcome Update(const SettingsStore::Change& change, const std::string& note = "");

  // What tests replace; as a real run has it.
  struct Seams {
    // Runs in a change's hand-over, before the agent hears of it (tests
    // stretch that moment with it); absent: nothing.
    std::function<void()> BeforeAgent;
  };
  Seams seams;

 private:
  // A stored change, step by step: a new PIN clears the sign-in record, a
  // bot pairing waiting under a changed token is called off, then the
  // agent, its settings_changed note, the notifier, the relay client and
  // the listeners, each told only when its part changed (the note also for
  // a prefix alone).
  void handOver(const Stored& before, const Stored& after, const std::string& note) const;
  // The agent: the running settings (with the run's overrides in the
  // policy), and at a change its settings_changed event.
  void toAgent(const Stored& s) const;
  void noteChange(const Stored& before, const Stored& after, const std::string& note) const;
  // The notifier: its settings and tokens.
  void toNotifier(const Stored& s) const;
  // The relay client: its switch and the agent's key.
  void toRelay(const Stored& s) const;
  // The hand-over's last step, once the order lock is let go: the relay
  // client told of a changed list of phones. It signs the list anew and
  // sends it over the relay link, and stores what the relay signs through
  // Update, so it must not wait behind this change's order.
  void toRelayPhones(const Stored& before, const Stored& after) const;

  const Options& opt_;
  const Hearers hearers_;
  SettingsStore store_;
};

}  // namespace orvane::api
