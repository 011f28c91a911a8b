// The owner's requests of remote viewing: a pairing offer with its QR code,
// and the removal of a paired phone.
#include <algorithm>
#include <optional>
#include <string>

#include "internal/api/reply.h"
#include "internal/api/server_impl.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/qr/qr.h"

namespace orvane::api {

void Server::Impl::handleRemoteOffer(ResponseWriter& w, Request&) {
  RemoteClient* relay = opt_.Remote;
  if (relay == nullptr || !config().Remote.Enabled) {
    fail(w, 409, "remote_off");
    return;
  }
  auto offer = relay->NewOffer();
  if (!offer) {
    fail(w, base::Is(offer.error(), ErrNoRelay) ? 409 : 500,
         base::Is(offer.error(), ErrNoRelay) ? "not_connected" : "internal");
    return;
  }
  auto code = qr::Encode(offer->Link);
  if (!code) {
    fail(w, 500, "internal");
    return;
  }
  auto image = code->DataURL(6);
  if (!image) {
    fail(w, 500, "internal");
    return;
  }
  base::JsonWriter doc;
  doc.Object().Field("link", offer->Link).Field("qr", *image).Field("expires", offer->Expires.RFC3339()).End();
  writeJSON(w, 200, doc);
}

void Server::Impl::handleRemoveRemotePhone(ResponseWriter& w, Request& r) {
  std::optional<std::string> id;
  if (!readJSON(w, r, {{"id", &id}})) return;
  std::string want = id.value_or("");
  bool removed = false;
  // The settings file is written also when nothing was removed, as every
  // change of the remote section is.
  auto remove = [&](Stored& draft) {
    auto& phones = draft.Settings.Remote.Phones;
    removed = std::erase_if(phones, [&](const auto& p) { return p.ID == want; }) > 0;
    return std::string();
  };
  base::Error err = settings_.Update(remove).Err;
  if (err) {
    log(base::Format("dashboard: removing a phone: %v", err));
    fail(w, 500, "storage");
    return;
  }
  if (!removed) {
    fail(w, 404, "not_found");
    return;
  }
  agent_->Note("remote_phone_removed", "");
  writeJSON(w, 200, settingsDoc(kFull));
}

}  // namespace orvane::api
