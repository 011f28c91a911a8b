// The settings document, and every change of the settings through one
// commit: the form's PUT, the reset and the import of a settings file.
#include <filesystem>
#include <string>

#include "internal/base/u8path.h"
#include "internal/api/endpoints.h"
#include "internal/api/export_import.h"
#include "internal/api/reply.h"
#include "internal/api/server.h"
#include "internal/api/session.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/notify/notifier.h"

namespace orvane::api {

namespace {

const base::Error ErrNoVault = base::Error::New("there is nowhere to keep a secret");

bool sameSecret(const secret::Secrets& a, const secret::Secrets& b, const char* key) {
  return secretOf(a, key) == secretOf(b, key);
}

}  // namespace

std::string Endpoints::settings(int lvl) const {
  SettingsDoc d;
  std::string lanName;
  bool shortLinks = false;
  {
    std::lock_guard lock(c_.Shared->mu);
    d.Config = c_.Shared->cfg;
    d.Secrets = c_.Shared->secrets;
    lanName = c_.Shared->lanName;
    shortLinks = c_.Shared->shortLinks;
  }
  d.Level = lvl;
  d.DryRunForced = c_.Opt->ForceDryRun;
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
  std::optional<nlohmann::json> protect, retention, lan, pin, notify, battery, support, schedule, remote, alerts,
      warranty;
  if (!readJSON(w, r,
                {{"protect", &protect},
                 {"retentionDays", &retention},
                 {"lan", &lan},
                 {"pin", &pin},
                 {"notify", &notify},
                 {"battery", &battery},
                 {"support", &support},
                 {"schedule", &schedule},
                 {"remote", &remote},
                 {"alerts", &alerts},
                 {"warranty", &warranty}})) {
    return;
  }
  // The members are typed the way the change reads them; the object
  // sections stay raw until the commit decodes them over the stored values.
  nlohmann::json body = nlohmann::json::object();
  auto put = [&](const char* name, const std::optional<nlohmann::json>& v) {
    if (v) body[name] = *v;
  };
  put("protect", protect);
  put("retentionDays", retention);
  put("lan", lan);
  put("pin", pin);
  put("notify", notify);
  put("battery", battery);
  put("support", support);
  put("schedule", schedule);
  put("remote", remote);
  put("alerts", alerts);
  put("warranty", warranty);
  auto change = ParseChange(body);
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

base::Error Endpoints::save(const secret::Secrets& secrets, bool secrets_changed, const config::Config& cfg) {
  secret::Store* vault = c_.Opt->Vault;
  std::string path;
  std::optional<std::string> previous;  // none: there was no secrets.json
  if (secrets_changed) {
    if (vault == nullptr) return ErrNoVault;
    // The file as it is, to put back when config.json cannot follow it:
    // the two files must never disagree with the answer.
    path = base::JoinPath(vault->Dir(), "secrets.json");
    auto old = base::ReadFile(path);
    if (old) {
      previous = *old;
    } else if (!base::Is(old.error(), base::ErrNotExist)) {
      return base::Errorf("secret: %w", old.error());
    }
    if (auto err = vault->Save(secrets)) return err;
  }
  base::Error err = config::Save(c_.Opt->Dir, cfg);
  if (err && secrets_changed) {
    base::Error back;
    if (previous) {
      back = base::WriteFileAtomic(path, *previous, {.owner_only = true});
    } else {
      std::error_code ec;
      std::filesystem::remove(path, ec);
      if (ec) back = base::Errorf("secret: %s", ec.message());
    }
    if (back) log(base::Format("dashboard: putting back secrets.json: %v", back));
  }
  return err;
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

  // Held until the agent and the notifier have the new settings, so that
  // they get them in the order of the commits.
  std::unique_lock order(applyMu_);
  config::Config old, cfg;
  secret::Secrets oldSecrets, secrets;
  std::string field;
  base::Error saveErr;
  {
    std::lock_guard lock(c_.Shared->mu);
    old = c_.Shared->cfg;
    oldSecrets = c_.Shared->secrets;
    config::Config base = old;
    secrets = oldSecrets;
    if (reset) {
      base = config::Default();
      base.Port = old.Port;
      secrets.clear();
    }
    base::Time now = c_.Now->Now();
    Applied applied = applyChange(now, base, change);
    cfg = std::move(applied.Settings);
    field = applied.Field;
    if (field.empty() && change.Notify) {
      NotifyApplied n = applyNotify(secrets, *change.Notify, cfg.Notify);
      field = n.Field;
      if (field.empty()) cfg.Notify = std::move(n.Settings);
    }
    if (field.empty() && change.Remote) {
      if (c_.Opt->Remote == nullptr || !c_.ApplyRemote) {
        field = "remote";
      } else {
        field = c_.ApplyRemote(cfg.Remote, secrets, *change.Remote);
      }
    }
    if (change.PIN) {
      cfg.PINHash = hash;
      if (hash.empty()) cfg.LAN = false;
    }
    if (field.empty() && cfg.LAN && cfg.PINHash.empty()) field = "pin";
    if (field.empty()) {
      cfg = cfg.Sanitized();
      saveErr = save(secrets, secrets != oldSecrets, cfg);
      if (!saveErr) {
        c_.Shared->SetConfig(cfg);
        c_.Shared->settingsBad.clear();
        c_.Shared->secrets = secrets;
        if (cfg.PINHash != old.PINHash) {
          c_.Shared->fails = 0;
          c_.Shared->lockedUntil = base::Time{};
        }
        if (pair_.State == "waiting") {
          std::string key = notify::TokenKey(pair_.Channel);
          if (!key.empty() && secretOf(oldSecrets, key) != secretOf(secrets, key)) {
            pairEnd_();
            pairEnd_ = {};
            ++pairRound_;
            pair_ = Pairing{};
          }
        }
      }
    }
  }
  if (!field.empty()) {
    order.unlock();
    failField(w, field);
    return;
  }
  if (saveErr) {
    order.unlock();
    log(base::Format("dashboard: saving settings: %v", saveErr));
    fail(w, 500, "storage");
    return;
  }

  if (c_.BeforeHandOver) c_.BeforeHandOver();
  agent::Agent* a = c_.Agent;
  a->SetPolicy(c_.Opt->InForce(cfg.Protect));
  a->SetHistory(std::chrono::seconds(cfg.HistorySeconds), cfg.RetentionDays);
  a->SetSchedule(cfg.Schedule);
  a->SetReports(agent::ReportSettings{cfg.Notify.Reports.Daily, cfg.Notify.Reports.Monthly, cfg.Notify.Reports.Hour});
  a->SetAlerts(cfg.Alerts);
  a->SetReminders(RemindersFrom(cfg));
  a->SetDeclaredBank(models().DeclaredBank(cfg.Battery.Model));

  std::string detail = describe(oldSecrets, secrets, old, cfg);
  if (!prefix.empty()) detail = detail.empty() ? prefix : prefix + ": " + detail;
  if (!detail.empty()) a->Note("settings_changed", detail);

  if (notify::Notifier* n = c_.Opt->Notifier;
      n != nullptr &&
      (!(old.Notify == cfg.Notify) || !sameSecret(oldSecrets, secrets, "zaloToken") ||
       !sameSecret(oldSecrets, secrets, "telegramToken") || !sameSecret(oldSecrets, secrets, "mailPassword"))) {
    n->Configure(secretOf(secrets, "zaloToken"), secretOf(secrets, "telegramToken"), secretOf(secrets, "mailPassword"),
                 cfg.Notify);
  }
  if (c_.Opt->Remote != nullptr && c_.RemoteChanged &&
      (old.Remote.Enabled != cfg.Remote.Enabled || !sameSecret(oldSecrets, secrets, "remoteKey"))) {
    c_.RemoteChanged(cfg, secrets);
  }
  if (old.LAN != cfg.LAN) {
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
  order.unlock();
  writeJSON(w, 200, settings(kFull));
}

}  // namespace orvane::api
