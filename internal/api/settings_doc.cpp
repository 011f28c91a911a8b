/*
 * Builds the JSON document that answers the settings routes. settingsDoc takes a copy of the
 * stored settings and secrets, adds the state of the listener cycle, the hook, the networks and
 * the remote section, and hands it all to WriteJson. The small functions before it each turn one
 * source into its part of the document. The access level is applied twice: settingsDoc gathers the
 * addresses, hook and networks only at full access, and the writers check the level again. Secrets
 * travel with the document in memory but are written only as whether they are set.
 */
#include "internal/api/settings_doc.h"

#include <algorithm>

#include "internal/api/server_impl.h"
#include "internal/api/settings_change.h"
#include "internal/base/format.h"
#include "internal/hook/hook.h"
#include "internal/qr/qr.h"

namespace orvane::api {

// A file that fails to load gives Ignored with Set false. One that loads without a hook leaves all
// defaults, so the timeout is filled in only for a hook that is set.
HookView hookView(const std::string& dir) {
  HookView v;
  auto h = hook::Load(dir);
  if (!h) {
    v.Ignored = true;
    return v;
  }
  if (h->Set()) {
    v.Set = true;
    v.TimeoutSeconds = h->TimeoutSeconds;
  }
  return v;
}

// One public network decides the category, even when the list is not known to be complete.
// "private" needs more: a known, non-empty list in which each network is private or domain. Home
// as private and Cafe as public give "public" with the name Cafe.
NetworkView networkView(const std::vector<Network>& list, bool known) {
  NetworkView v;
  for (const auto& n : list) {
    if (n.Category == "public") v.Public.push_back(n.Name);
  }
  if (!v.Public.empty()) {
    v.Category = "public";
    return v;
  }
  // The check for an empty list is needed because all_of is true for one, which would report
  // "private" with no network at all.
  bool closed = known && !list.empty() && std::all_of(list.begin(), list.end(), [](const Network& n) {
                  return n.Category == "private" || n.Category == "domain";
                });
  v.Category = closed ? "private" : "unknown";
  return v;
}

std::string phoneURL(std::string_view host, int64_t port, bool short_links) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  if (short_links) return "http://" + h;
  return base::Format("http://%s:%d", h, port);
}

// The result runs parallel to the addresses: one that cannot be encoded gets an empty string, so
// the codes after it keep their index.
std::vector<std::string> qrCodes(const std::vector<std::string>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& a : addresses) {
    std::string url;
    if (auto code = qr::Encode(a)) {
      if (auto data = code->DataURL(5)) url = *data;
    }
    out.push_back(std::move(url));
  }
  return out;
}

// A private default route is the whole answer. Otherwise the private addresses of the interfaces
// are taken in their order, each once, and an interface list that failed to load gives none.
std::vector<std::string> lanIPs(const std::optional<base::IP>& route,
                                const base::Result<std::vector<NetInterface>>& interfaces) {
  if (route) {
    if (auto p = PrivateIPv4(*route)) return {*p};
  }
  std::vector<std::string> out;
  if (!interfaces) return out;
  for (auto& p : PrivateIPv4(*interfaces)) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  }
  return out;
}

// Below full access only the enabled flags tell anything: tokenSet and passwordSet are then false
// whatever is stored. At full access empty texts and a zero port are left out.
void writeNotifyView(base::JsonWriter& w, const secret::Secrets& secrets, int level, const notify::Settings& n) {
  bool full = level == kFull;
  auto bot = [&](const char* name, const notify::BotSettings& b, const char* key) {
    w.Key(name).Object();
    w.Field("enabled", b.Enabled);
    w.Field("tokenSet", full && !secretOf(secrets, key).empty());
    if (full) notify::WriteRecipients(w, b.Recipients);
    w.End();
  };
  w.Object();
  if (full && !n.Language.empty()) w.Field("language", n.Language);
  bot("zalo", n.Zalo, "zaloToken");
  bot("telegram", n.Telegram, "telegramToken");
  const auto& m = n.Email;
  w.Key("email").Object();
  w.Field("enabled", m.Enabled);
  if (full) {
    if (!m.Host.empty()) w.Field("host", m.Host);
    if (m.Port != 0) w.Field("port", m.Port);
    if (!m.User.empty()) w.Field("user", m.User);
    if (!m.From.empty()) w.Field("from", m.From);
    if (!m.To.empty()) {
      w.Key("to").Array();
      for (const auto& a : m.To) w.String(a);
      w.End();
    }
  }
  w.Field("passwordSet", full && !secretOf(secrets, "mailPassword").empty());
  w.End();
  if (full) {
    w.Key("reports").Object();
    w.Field("daily", n.Reports.Daily);
    w.Field("monthly", n.Reports.Monthly);
    w.Field("hour", n.Reports.Hour);
    w.End();
  }
  w.End();
}

// The order of the calls is the order of the members, which a test checks.
void SettingsDoc::WriteJson(base::JsonWriter& w) const {
  bool full = Level == kFull;
  const config::Config& c = Config;
  // An empty list writes no key, so a reader has to treat a missing member as none.
  auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    w.Key(key).Array();
    for (const auto& s : v) w.String(s);
    w.End();
  };
  w.Object();
  w.Key("protect");
  c.Protect.WriteJson(w);
  w.Field("retentionDays", c.RetentionDays);
  w.Field("lan", c.LAN);
  w.Field("pinSet", !c.PINHash.empty());
  w.Field("port", c.Port);
  w.Field("dryRunForced", DryRunForced);
  if (full) {
    list("addresses", Addresses);
    list("qrCodes", QRCodes);
    if (Network) {
      w.Key("network").Object().Field("category", Network->Category);
      list("public", Network->Public);
      w.End();
    }
    if (!DataDir.empty()) w.Field("dataDir", DataDir);
  }
  w.Key("notify");
  writeNotifyView(w, Secrets, Level, c.Notify);
  w.Key("battery");
  c.Battery.WriteJson(w);
  w.Key("support");
  c.Support.WriteJson(w);
  w.Key("schedule");
  c.Schedule.WriteJson(w);
  if (full && Hook) {
    w.Key("hook").Object().Field("set", Hook->Set);
    if (Hook->TimeoutSeconds != 0) w.Field("timeoutSeconds", Hook->TimeoutSeconds);
    w.Field("ignored", Hook->Ignored);
    w.End();
  }
  // Raw inserts the text as it stands, so it has to be a complete JSON value already. The level
  // was applied when remoteView built it.
  if (Remote) w.Key("remote").Raw(*Remote);
  w.Key("alerts");
  c.Alerts.WriteJson(w);
  w.Key("warranty");
  c.Warranty.WriteJson(w);
  w.End();
}

// The settings document of this moment: the stored settings, and at full
// access the listener cycle's links, this computer's addresses and the
// networks.
std::string Server::Impl::settingsDoc(int lvl) const {
  SettingsDoc d;
  {
    // Settings and secrets are fetched in one call so that they belong together.
    Stored now = settings_.Store().Both();
    d.Config = std::move(now.Settings);
    d.Secrets = std::move(now.Secrets);
  }
  // One copy of the cycle serves all links, so they agree on the short form even if the listeners
  // change meanwhile.
  const Listeners::Cycle cycle = listeners_.CycleNow();
  d.Level = lvl;
  d.DryRunForced = opt_.Run.DryRun;
  const config::Config& cfg = d.Config;
  if (lvl == kFull) {
    d.Hook = hookView(opt_.Dir);
    d.DataDir = opt_.Dir;
    if (cfg.LAN && !cycle.LANName.empty()) d.Addresses.push_back(phoneURL(cycle.LANName, cfg.Port, cycle.ShortLinks));
    // These are listed even with the local network off; only the name link, the codes and the
    // network state depend on it.
    for (const auto& ip : lanIPs(listeners_.DefaultRoute(), listeners_.NetInterfaces())) {
      d.Addresses.push_back(phoneURL(ip, cfg.Port, cycle.ShortLinks));
    }
    if (cfg.LAN) {
      // Runs after the last address is added, since each address needs its code at the same index.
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

}  // namespace orvane::api
