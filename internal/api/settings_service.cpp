/*
 * Decides, for each stored change, which of the running parts must be told, by comparing the pair
 * before with the pair after. Start skips the comparison and passes on what is stored. Update
 * leaves most of the work to handOver, which the store runs only once a change is written and
 * published, so nobody hears of a refused or failed one. Because handOver runs under the store's
 * order lock, nothing it calls may wait for another Update.
 */
#include "internal/api/settings_service.h"

#include <utility>

#include "internal/agent/agent.h"
#include "internal/api/settings_change.h"
#include "internal/config/in_force.h"
#include "internal/notify/notifier.h"

namespace orvane::api {

namespace {

// What each hearer runs with, to tell whether its part changed.
agent::Settings running(const Stored& s, const config::Overrides& run) {
  // Compared in this derived form, with the overrides applied, so a stored change that leaves the
  // result equal does not reach the agent.
  return config::AgentSettings(s.Settings, run);
}

bool notifyChanged(const Stored& before, const Stored& after) {
  return before.Settings.Notify != after.Settings.Notify ||
         notify::SecretsFrom(before.Secrets) != notify::SecretsFrom(after.Secrets);
}

bool relayChanged(const Stored& before, const Stored& after) {
  // A changed list of phones alone counts as no change here; toRelayPhones deals with it.
  return before.Settings.Remote.Enabled != after.Settings.Remote.Enabled ||
         secretOf(before.Secrets, "remoteKey") != secretOf(after.Secrets, "remoteKey");
}

}  // namespace

// opt is also kept by reference, so it must outlive the service.
SettingsService::SettingsService(const Options& opt, Hearers hearers, Stored initial)
    : opt_(opt),
      hearers_(hearers),
      store_(SettingsStore::Files{.Dir = opt.Dir, .Vault = opt.Vault, .Write = opt.Write, .Log = opt.Log},
             std::move(initial), opt.SettingsBad) {}

void SettingsService::Start() const {
  // One copy serves every step, but no order lock is held: a change handed over meanwhile could be
  // followed by this older pair, so Start belongs before the first Update.
  const Stored s = store_.Both();
  toAgent(s);
  toNotifier(s);
  toRelay(s);
  hearers_.Local->LANAtStart(s.Settings.LAN, s.Settings.Port);
}

SettingsStore::Outcome SettingsService::Update(const SettingsStore::Change& change, const std::string& note) {
  SettingsStore::Outcome out =
      store_.Update(change, [&](const Stored& before, const Stored& after) { handOver(before, after, note); });
  if (out.Done()) toRelayPhones(out.Before, out.After);
  return out;
}

void SettingsService::handOver(const Stored& before, const Stored& after, const std::string& note) const {
  // A new PIN clears the sign-in record; a new bot token ends a pairing
  // waiting under the old one.
  if (after.Settings.PINHash != before.Settings.PINHash) hearers_.SignIn->Clear();
  hearers_.Pairing->TokenChanged(before.Secrets, after.Secrets);

  if (seams.BeforeAgent) seams.BeforeAgent();
  if (running(after, opt_.Run) != running(before, opt_.Run)) toAgent(after);
  noteChange(before, after, note);
  if (notifyChanged(before, after)) toNotifier(after);
  if (relayChanged(before, after)) toRelay(after);
  if (after.Settings.LAN != before.Settings.LAN) hearers_.Local->LANSwitched(after.Settings.LAN, after.Settings.Port);
}

void SettingsService::toAgent(const Stored& s) const { hearers_.Agent->Apply(running(s, opt_.Run)); }

void SettingsService::noteChange(const Stored& before, const Stored& after, const std::string& note) const {
  std::string detail = describe(before.Secrets, after.Secrets, before.Settings, after.Settings);
  // With the note "imported", an empty detail gives "imported" and a detail "x" gives "imported:
  // x"; with both empty no event is written.
  if (!note.empty()) detail = detail.empty() ? note : note + ": " + detail;
  if (!detail.empty()) hearers_.Agent->Note("settings_changed", detail);
}

void SettingsService::toNotifier(const Stored& s) const {
  if (opt_.Notifier == nullptr) return;
  const notify::Secrets tokens = notify::SecretsFrom(s.Secrets);
  opt_.Notifier->Configure(tokens.ZaloToken, tokens.TelegramToken, tokens.MailPassword, s.Settings.Notify);
}

void SettingsService::toRelay(const Stored& s) const {
  // Also called when the switch goes off, which the client learns from Enabled being false.
  if (opt_.Remote != nullptr) opt_.Remote->Configure(s.Settings.Remote.Enabled, remoteIdentity(s.Secrets));
}

void SettingsService::toRelayPhones(const Stored& before, const Stored& after) const {
  if (opt_.Remote != nullptr && before.Settings.Remote.Phones != after.Settings.Remote.Phones) {
    opt_.Remote->PhonesChanged();
  }
}

}  // namespace orvane::api
