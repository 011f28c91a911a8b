// The dashboard as the relay client's Host: the paired phones and the signed
// list in the remote section of the settings, the agent's key in the secret
// store, and the remote member of the settings document.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/api/server_impl.h"
#include "internal/base/encoding.h"
#include "internal/base/json.h"

namespace orvane::api {

// A missing secret, bad base64, empty bytes and bytes that ParseIdentity refuses all give nullopt,
// so a caller cannot tell a damaged key from an absent one.
std::optional<tunnel::Identity> remoteIdentity(const secret::Secrets& secrets) {
  auto it = secrets.find("remoteKey");
  if (it == secrets.end()) return std::nullopt;
  auto raw = base::DecodeBase64(it->second);
  if (!raw || raw->empty()) return std::nullopt;
  auto id = tunnel::ParseIdentity(*raw);
  if (!id) return std::nullopt;
  return *id;
}

base::Error Server::Impl::updateRemote(const std::function<void(config::Remote&)>& change) {
  auto edit = [&](Stored& draft) {
    change(draft.Settings.Remote);
    return std::string();
  };
  return settings_.Update(edit).Err;
}

// The old entry is erased before the new one is appended, so a phone has one entry under its ID
// and the last in the list is the newest pairing. The event is noted only once the settings are
// stored.
base::Error Server::AddRemotePhone(const tunnel::ID& phone, const std::string& publicKey, const std::string& name) {
  std::string id = phone.String();
  base::Time now = impl_->now_->Now();
  base::Error err = impl_->updateRemote([&](config::Remote& r) {
    std::erase_if(r.Phones, [&](const config::RemotePhone& p) { return p.ID == id; });
    r.Phones.push_back({.ID = id, .Public = publicKey, .Name = name, .Paired = now});
  });
  if (err) return err;
  impl_->agent_->Note("remote_phone_added", "");
  return {};
}

// Only a strictly higher version replaces the list, and version and list change together. An older
// or equal version is dropped without an error.
base::Error Server::SetRemoteList(uint64_t version, const std::string& list) {
  return impl_->updateRemote([&](config::Remote& r) {
    if (version > r.Version) {
      r.Version = version;
      r.List = list;
    }
  });
}

// Both halves come from one copy of the settings, so the version belongs to the list.
std::pair<uint64_t, std::string> Server::RemoteList() const {
  config::Config cfg = config();
  return {cfg.Remote.Version, cfg.Remote.List};
}

// A stored entry whose ID does not parse is skipped, so the result can be shorter than the stored
// list.
std::vector<Phone> Server::RemotePhones() const {
  config::Config cfg = config();
  std::vector<Phone> out;
  for (const auto& p : cfg.Remote.Phones) {
    auto id = tunnel::ParseID(p.ID);
    if (id) out.push_back({*id, p.Public});
  }
  return out;
}

// Returns "" when done and "remote" when no key could be made. By then section.Enabled is already
// set, while secrets is unchanged.
std::string Server::Impl::applyRemote(config::Remote& section, secret::Secrets& secrets,
                                      const config::RemoteChange& change) const {
  if (!change.Enabled) return "";
  section.Enabled = *change.Enabled;
  // A key is made only when none can be read. Switching off leaves it in place, so switching on
  // again keeps the same identity.
  if (section.Enabled && !remoteIdentity(secrets)) {
    auto id = tunnel::NewIdentity();
    if (!id) return "remote";
    auto raw = id->Raw();
    if (!raw) return "remote";
    secrets["remoteKey"] = base::EncodeBase64(*raw);
  }
  return "";
}

std::string Server::Impl::remoteView(const config::Config& cfg, int level) const {
  if (opt_.Remote == nullptr) return "";
  base::JsonWriter w;
  w.Object().Field("enabled", cfg.Remote.Enabled);
  // Below the full level only the switch is shown.
  if (level == kFull) {
    std::string relay = opt_.Remote->Origin();
    if (!relay.empty()) w.Field("relay", relay);
    if (!cfg.Remote.Phones.empty()) {
      w.Key("phones").Array();
      for (const auto& p : cfg.Remote.Phones) {
        w.Object().Field("id", p.ID).Field("name", p.Name).Field("paired", p.Paired.RFC3339()).End();
      }
      w.End();
    }
  }
  w.End();
  return w.Text();
}

}  // namespace orvane::api
