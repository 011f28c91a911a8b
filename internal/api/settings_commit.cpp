// The settings document, and every change of the settings through one
// commit: the form's PUT, the reset and the import of a settings file.
#include <string>

#include "internal/api/export_import.h"
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/session.h"
#include "internal/base/format.h"
#include "internal/config/in_force.h"
#include "internal/notify/notifier.h"

namespace orvane::api {

std::string Server::Impl::settingsDoc(int lvl) const {
  SettingsDoc d;
  std::string lanName;
  bool shortLinks = false;
  {
    Stored now = settings_.Both();
    d.Config = std::move(now.Settings);
    d.Secrets = std::move(now.Secrets);
  }
  {
    base::MutexLock lock(shared_.mu);
    lanName = shared_.lanName;
    shortLinks = shared_.shortLinks;
  }
  d.Level = lvl;
  d.DryRunForced = opt_.Run.DryRun;
  const config::Config& cfg = d.Config;
  if (lvl == kFull) {
    d.Hook = hookView(opt_.Dir);
    d.DataDir = opt_.Dir;
    if (cfg.LAN && !lanName.empty()) d.Addresses.push_back(phoneURL(lanName, cfg.Port, shortLinks));
    auto route = route_ ? route_() : defaultRouteIP();
    auto ifs = interfaces();
    for (const auto& ip : lanIPs(route, ifs)) d.Addresses.push_back(phoneURL(ip, cfg.Port, shortLinks));
    if (cfg.LAN) {
      d.QRCodes = qrCodes(d.Addresses);
      if (opt_.Networks) {
        auto [list, known] = opt_.Networks();
        d.Network = networkView(list, known);
      }
    }
  }
  if (opt_.Remote != nullptr) d.Remote = remoteView(cfg, lvl);
  base::JsonWriter w;
  d.WriteJson(w);
  return w.Text();
}

void Server::Impl::handleSettings(ResponseWriter& w, Request& r) { writeJSON(w, 200, settingsDoc(level(r))); }

void Server::Impl::handleSaveSettings(ResponseWriter& w, Request& r) {
  // The body's members are read once, by the change, which types them the
  // way readJSON would and leaves the object sections for the commit.
  std::optional<nlohmann::json> body = readBody(w, r);
  if (!body) return;
  auto change = ParseChange(*body);
  if (!change) {
    fail(w, 400, "bad_json");
    return;
  }
  commit(w, "", false, *change);
}

void Server::Impl::handleResetSettings(ResponseWriter& w, Request&) { commit(w, "reset", true, SettingsChange{}); }

void Server::Impl::handleExportSettings(ResponseWriter& w, Request& r) {
  if (level(r) < kFull) {
    fail(w, 403, "view_only");
    return;
  }
  config::Config cfg = config();
  base::Time now = now_->Now();
  std::string file = ExportFile(cfg, opt_.Version, now);
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Content-Disposition", "attachment; filename=\"" + ExportFileName(now) + "\"");
  w.WriteHeader(200);
  (void)w.Write(file);
}

void Server::Impl::handleImportSettings(ResponseWriter& w, Request& r) {
  if (r.BodyTooLarge || r.Body.size() > kImportLimit) {
    failField(w, "file");
    return;
  }
  auto change = ImportChange(r.Body);
  if (!change) {
    failField(w, "file");
    return;
  }
  commit(w, "imported", false, *change);
}

SettingsStore::Outcome Server::Impl::update(const SettingsStore::Change& change, const std::string& note) {
  SettingsStore::Outcome out =
      settings_.Update(change, [&](const Stored& before, const Stored& after) { handOver(&before, after, note); });
  if (out.Done() && opt_.Remote != nullptr && out.Before.Settings.Remote.Phones != out.After.Settings.Remote.Phones) {
    opt_.Remote->PhonesChanged();
  }
  return out;
}

void Server::Impl::handOver(const Stored* before, const Stored& after, const std::string& note) {
  const config::Config& cfg = after.Settings;
  if (before != nullptr) {
    base::MutexLock lock(shared_.mu);
    if (cfg.PINHash != before->Settings.PINHash) {
      shared_.fails = 0;
      shared_.lockedUntil = base::Time{};
    }
    if (shared_.pair.State == "waiting") {
      std::string key = notify::TokenKey(shared_.pair.Channel);
      if (!key.empty() && secretOf(before->Secrets, key) != secretOf(after.Secrets, key)) {
        shared_.pairEnd();
        shared_.pairEnd = {};
        ++shared_.pairRound;
        shared_.pair = Pairing{};
      }
    }
  }

  if (before != nullptr && beforeHandOver_) beforeHandOver_();
  agent::Settings running = config::AgentSettings(cfg, opt_.Run);
  if (before == nullptr || running != config::AgentSettings(before->Settings, opt_.Run)) agent_->Apply(running);

  if (before != nullptr) {
    std::string detail = describe(before->Secrets, after.Secrets, before->Settings, cfg);
    if (!note.empty()) detail = detail.empty() ? note : note + ": " + detail;
    if (!detail.empty()) agent_->Note("settings_changed", detail);
  }

  const notify::Secrets tokens = notify::SecretsFrom(after.Secrets);
  if (notify::Notifier* n = opt_.Notifier;
      n != nullptr &&
      (before == nullptr || before->Settings.Notify != cfg.Notify || notify::SecretsFrom(before->Secrets) != tokens)) {
    n->Configure(tokens.ZaloToken, tokens.TelegramToken, tokens.MailPassword, cfg.Notify);
  }
  if (RemoteClient* relay = opt_.Remote;
      relay != nullptr && (before == nullptr || before->Settings.Remote.Enabled != cfg.Remote.Enabled ||
                           secretOf(before->Secrets, "remoteKey") != secretOf(after.Secrets, "remoteKey"))) {
    relay->Configure(cfg.Remote.Enabled, remoteIdentity(after.Secrets));
  }

  if (before == nullptr) {
    // At start-up the firewall follows the stored switch; the listeners
    // are not open yet.
    if (cfg.LAN && opt_.OnLAN) opt_.OnLAN(true, cfg.Port);
    return;
  }
  if (before->Settings.LAN != cfg.LAN) {
    if (opt_.OnLAN) {
      auto onLAN = opt_.OnLAN;
      bool on = cfg.LAN;
      int64_t port = cfg.Port;
      spawn([onLAN, on, port] { onLAN(on, port); });
    }
    if (opt_.Listen.empty()) {
      spawn([this] {
        if (!stop_.WaitFor(rebindDelay_)) rebind();
      });
    }
  }
}

void Server::Impl::commit(ResponseWriter& w, const std::string& prefix, bool reset, const SettingsChange& change) {
  std::string hash;
  if (change.PIN && !change.PIN->empty()) {
    if (!ValidPIN(*change.PIN)) {
      failField(w, "pin");
      return;
    }
    auto h = HashPIN(*change.PIN);
    if (!h) {
      fail(w, 500, "internal");
      return;
    }
    hash = *h;
  }

  auto edit = [&](Stored& draft) {
    config::Config base = draft.Settings;
    if (reset) {
      base = config::Default();
      base.Port = draft.Settings.Port;
      draft.Secrets.clear();
    }
    Applied applied = applyChange(now_->Now(), base, change);
    config::Config cfg = std::move(applied.Settings);
    std::string field = applied.Field;
    if (field.empty() && change.Notify) {
      NotifyApplied n = applyNotify(draft.Secrets, *change.Notify, cfg.Notify);
      field = n.Field;
      if (field.empty()) cfg.Notify = std::move(n.Settings);
    }
    if (field.empty() && change.Remote) {
      if (opt_.Remote == nullptr) {
        field = "remote";
      } else {
        field = applyRemote(cfg.Remote, draft.Secrets, *change.Remote);
      }
    }
    if (change.PIN) {
      cfg.PINHash = hash;
      if (hash.empty()) cfg.LAN = false;
    }
    if (field.empty() && cfg.LAN && cfg.PINHash.empty()) field = "pin";
    draft.Settings = std::move(cfg);
    return field;
  };
  SettingsStore::Outcome out = update(edit, prefix);
  if (!out.Refused.empty()) {
    failField(w, out.Refused);
    return;
  }
  if (out.Err) {
    log(base::Format("dashboard: saving settings: %v", out.Err));
    fail(w, 500, "storage");
    return;
  }
  writeJSON(w, 200, settingsDoc(kFull));
}

}  // namespace orvane::api
