// Every change of the settings through one commit: the form's PUT, the
// reset and the import of a settings file; and the settings routes.
#include <string>

#include "internal/api/export_import.h"
#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/api/session.h"
#include "internal/base/format.h"

namespace orvane::api {

void Server::Impl::handleSettings(ResponseWriter& w, Request& r) { writeJSON(w, 200, settingsDoc(levelOf(r))); }

void Server::Impl::handleSaveSettings(ResponseWriter& w, Request& r) {
  // The body's members are read once, by the change, which types them the
  // way readJSON would and leaves a refused object section for the commit
  // to name in its turn.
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
  if (levelOf(r) < kFull) {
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

  RemoteStep remote;
  if (opt_.Remote != nullptr) {
    remote = [this](config::Remote& section, secret::Secrets& secrets, const config::RemoteChange& c) {
      return applyRemote(section, secrets, c);
    };
  }
  SettingsStore::Outcome out = settings_.Update(
      [&](Stored& draft) { return applySave(now_->Now(), draft, change, reset, hash, remote); }, prefix);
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
