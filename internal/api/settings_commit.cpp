// The settings document, and every change of the settings through one
// commit: the form's PUT, the reset and the import of a settings file.
#include <string>

#include "internal/api/endpoints.h"
#include "internal/api/export_import.h"
#include "internal/api/reply.h"
#include "internal/api/server.h"
#include "internal/api/session.h"
#include "internal/base/format.h"
#include "internal/config/in_force.h"
#include "internal/notify/notifier.h"

namespace orvane::api {

std::string Endpoints::settings(int lvl) const {
  SettingsDoc d;
  std::string lanName;
  bool shortLinks = false;
  {
    Stored now = c_.Settings->Both();
    d.Config = std::move(now.Settings);
    d.Secrets = std::move(now.Secrets);
  }
  {
    std::lock_guard lock(c_.Shared->mu);
    lanName = c_.Shared->lanName;
    shortLinks = c_.Shared->shortLinks;
  }
  d.Level = lvl;
  d.DryRunForced = c_.Opt->Run.DryRun;
  const config::Config& cfg = d.Config;
  if (lvl == kFull) {
    d.Hook = hookView(c_.Opt->Dir);
    d.DataDir = c_.Opt->Dir;
    if (cfg.LAN && !lanName.empty()) d.Addresses.push_back(phoneURL(lanName, cfg.Port, shortLinks));
    auto route = c_.Route ? c_.Route() : defaultRouteIP();
    auto ifs = c_.Interfaces ? c_.Interfaces() : Interfaces();
    for (const auto& ip : lanIPs(route, ifs)) d.Addresses.push_back(phoneURL(ip, cfg.Port, shortLinks));
    if (cfg.LAN) {
      d.QRCodes = qrCodes(d.Addresses);
      if (c_.Opt->Networks) {
        auto [list, known] = c_.Opt->Networks();
        d.Network = networkView(list, known);
      }
    }
  }
  if (c_.Opt->Remote != nullptr && c_.RemoteView) d.Remote = c_.RemoteView(cfg, lvl);
  base::JsonWriter w;
  d.WriteJson(w);
  return w.Text();
}

void Endpoints::handleSettings(ResponseWriter& w, Request& r) { writeJSON(w, 200, settings(level(r))); }

void Endpoints::handleSaveSettings(ResponseWriter& w, Request& r) {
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

void Endpoints::handleResetSettings(ResponseWriter& w, Request&) { commit(w, "reset", true, SettingsChange{}); }

void Endpoints::handleExportSettings(ResponseWriter& w, Request& r) {
  if (level(r) < kFull) {
    fail(w, 403, "view_only");
    return;
  }
  config::Config cfg = config();
  base::Time now = c_.Now->Now();
  std::string file = ExportFile(cfg, c_.Opt->Version, now);
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Content-Disposition", "attachment; filename=\"" + ExportFileName(now) + "\"");
  w.WriteHeader(200);
  (void)w.Write(file);
}

void Endpoints::handleImportSettings(ResponseWriter& w, Request& r) {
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

SettingsStore::Outcome Endpoints::update(const SettingsStore::Change& change, const std::string& note) {
  SettingsStore::Outcome out =
      c_.Settings->Update(change, [&](const Stored& before, const Stored& after) { handOver(&before, after, note); });
  if (out.Done() && c_.Opt->Remote != nullptr &&
      out.Before.Settings.Remote.Phones != out.After.Settings.Remote.Phones) {
    c_.Opt->Remote->PhonesChanged();
  }
  return out;
}

void Endpoints::handOver(const Stored* before, const Stored& after, const std::string& note) {
  const config::Config& cfg = after.Settings;
  if (before != nullptr) {
    std::lock_guard lock(c_.Shared->mu);
    if (cfg.PINHash != before->Settings.PINHash) {
      c_.Shared->fails = 0;
      c_.Shared->lockedUntil = base::Time{};
    }
    if (pair_.State == "waiting") {
      std::string key = notify::TokenKey(pair_.Channel);
      if (!key.empty() && secretOf(before->Secrets, key) != secretOf(after.Secrets, key)) {
        pairEnd_();
        pairEnd_ = {};
        ++pairRound_;
        pair_ = Pairing{};
      }
    }
  }

  if (before != nullptr && c_.BeforeHandOver) c_.BeforeHandOver();
  agent::Settings running = config::AgentSettings(cfg, c_.Opt->Run);
  if (before == nullptr || running != config::AgentSettings(before->Settings, c_.Opt->Run)) c_.Agent->Apply(running);

  if (before != nullptr) {
    std::string detail = describe(before->Secrets, after.Secrets, before->Settings, cfg);
    if (!note.empty()) detail = detail.empty() ? note : note + ": " + detail;
    if (!detail.empty()) c_.Agent->Note("settings_changed", detail);
  }

  const notify::Secrets tokens = notify::SecretsFrom(after.Secrets);
  if (notify::Notifier* n = c_.Opt->Notifier;
      n != nullptr && (before == nullptr || !(before->Settings.Notify == cfg.Notify) ||
                       !(notify::SecretsFrom(before->Secrets) == tokens))) {
    n->Configure(tokens.ZaloToken, tokens.TelegramToken, tokens.MailPassword, cfg.Notify);
  }
  if (RemoteClient* relay = c_.Opt->Remote;
      relay != nullptr && (before == nullptr || before->Settings.Remote.Enabled != cfg.Remote.Enabled ||
                           secretOf(before->Secrets, "remoteKey") != secretOf(after.Secrets, "remoteKey"))) {
    relay->Configure(cfg.Remote.Enabled, remoteIdentity(after.Secrets));
  }

  if (before == nullptr) {
    // At start-up the firewall follows the stored switch; the listeners
    // are not open yet.
    if (cfg.LAN && c_.Opt->OnLAN) c_.Opt->OnLAN(true, cfg.Port);
    return;
  }
  if (before->Settings.LAN != cfg.LAN) {
    if (c_.Opt->OnLAN) {
      auto onLAN = c_.Opt->OnLAN;
      bool on = cfg.LAN;
      int64_t port = cfg.Port;
      spawn([onLAN, on, port] { onLAN(on, port); });
    }
    if (c_.Opt->Listen.empty() && c_.Rebind) {
      spawn([this] {
        if (!stop_.WaitFor(c_.RebindDelay)) c_.Rebind();
      });
    }
  }
}

void Endpoints::commit(ResponseWriter& w, const std::string& prefix, bool reset, const SettingsChange& change) {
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
    Applied applied = applyChange(c_.Now->Now(), base, change);
    config::Config cfg = std::move(applied.Settings);
    std::string field = applied.Field;
    if (field.empty() && change.Notify) {
      NotifyApplied n = applyNotify(draft.Secrets, *change.Notify, cfg.Notify);
      field = n.Field;
      if (field.empty()) cfg.Notify = std::move(n.Settings);
    }
    if (field.empty() && change.Remote) {
      if (c_.Opt->Remote == nullptr || !c_.ApplyRemote) {
        field = "remote";
      } else {
        field = c_.ApplyRemote(cfg.Remote, draft.Secrets, *change.Remote);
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
  writeJSON(w, 200, settings(kFull));
}

}  // namespace orvane::api
