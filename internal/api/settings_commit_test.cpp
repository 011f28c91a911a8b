// The settings document, change, reset, export and import over loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "internal/api/endpoints_fixture_test.h"
#include "internal/api/export_import.h"
#include "internal/api/session.h"
#include "internal/api/settings_doc.h"
#include "internal/base/encoding.h"
#include "internal/base/eventually_test.h"
#include "internal/hook/hook.h"

namespace orvane::api {
namespace {

using nlohmann::json;
using testing::Harness;

// The parse result is dereferenced unchecked, so the text has to be a valid address literal.
base::IP IP(const char* text) { return *base::ParseIP(text); }

std::vector<NetInterface> TwoNetworks() {
  return {{"lo", true, true, {IP("127.0.0.1")}},
          {"eth0", true, false, {IP("192.168.1.20"), IP("fe80::1")}},
          {"wlan0", true, false, {IP("10.0.0.7"), IP("192.168.1.20")}},
          {"ppp0", true, false, {IP("203.0.113.9")}}};
}

// Reads the same settings at view and at full access. The secrets and the PIN state may show only
// as booleans, and at view level even the booleans for stored secrets read false.
TEST(SettingsRoutes, DocumentPerLevel) {
  config::Config c = config::Default();
  c.Notify.Zalo = {true, {{"z1", "An"}}};
  c.Notify.Email = {true, "smtp.example.com", 465, "u@example.com", "u@example.com", {"a@example.com"}};
  Harness h(c);
  h.SetSecrets({{"zaloToken", "zalo-token-0001"}, {"mailPassword", "pw"}});
  h.ifs = TwoNetworks();
  // A private default route makes lanIPs return that one address and skip the interface list.
  h.route = IP("192.168.1.20");

  auto view = h.Get("/api/settings", "view").json();
  for (const char* hidden : {"addresses", "qrCodes", "network", "dataDir", "hook", "remote"}) {
    EXPECT_FALSE(view.contains(hidden)) << hidden;
  }
  // Both secrets are stored, yet tokenSet and passwordSet are false, because writeNotifyView
  // combines them with full access. Recipients and mail server fields are left out as well.
  EXPECT_EQ(view["notify"], json::parse(R"({"zalo":{"enabled":true,"tokenSet":false},)"
                                        R"("telegram":{"enabled":false,"tokenSet":false},)"
                                        R"("email":{"enabled":true,"passwordSet":false}})"));
  EXPECT_EQ(view["pinSet"], false);
  EXPECT_EQ(view["port"], 8765);

  auto full = h.Get("/api/settings").json();
  // The local network is off in this configuration, so there are no codes and no network section,
  // but the address is still listed, with its port.
  EXPECT_EQ(full["addresses"], json::parse(R"(["http://192.168.1.20:8765"])"));
  EXPECT_FALSE(full.contains("qrCodes"));
  EXPECT_FALSE(full.contains("network"));
  EXPECT_EQ(full["dataDir"], h.dir.string());
  EXPECT_EQ(full["hook"], json::parse(R"({"set":false,"ignored":false})"));
  EXPECT_EQ(full["notify"]["zalo"],
            json::parse(R"({"enabled":true,"tokenSet":true,"recipients":[{"id":"z1","name":"An"}]})"));
  EXPECT_EQ(full["notify"]["email"]["passwordSet"], true);
  EXPECT_EQ(full["notify"]["email"]["port"], 465);
  EXPECT_EQ(full["notify"]["reports"], json::parse(R"({"daily":false,"monthly":false,"hour":8})"));
  EXPECT_EQ(full["notify"]["language"], "vi");
  // Members in the document's order.
  std::string body = h.Get("/api/settings").body;
  // Zero works as the starting point because the body opens with a brace, which puts the first key
  // at offset 1. Each search finds the first occurrence of the quoted key, so the port inside the
  // email section does not disturb the order.
  size_t last = 0;
  for (const char* key : {"\"protect\"", "\"retentionDays\"", "\"lan\"", "\"pinSet\"", "\"port\"", "\"dryRunForced\"",
                          "\"addresses\"", "\"dataDir\"", "\"notify\"", "\"battery\"", "\"support\"", "\"schedule\"",
                          "\"hook\"", "\"alerts\"", "\"warranty\""}) {
    size_t at = body.find(key);
    // This has to stop the test: npos stored in last would make every later comparison fail as
    // well.
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // No secret ever leaves.
  for (const char* secret : {"zalo-token-0001", "\"pw\""}) EXPECT_EQ(body.find(secret), std::string::npos);

  // The default route is public: every private address, each once.
  h.route = IP("203.0.113.9");
  EXPECT_EQ(h.Get("/api/settings").json()["addresses"],
            json::parse(R"(["http://192.168.1.20:8765","http://10.0.0.7:8765"])"));
}

TEST(SettingsRoutes, LinksNameOnlyInterfacesThatListen) {
  // Without a private default route the links come from the interfaces: one
  // that is down or loopback (a host-only adapter, a tunnel left configured)
  // would give a link where nothing answers.
  Harness h;
  // The public route yields no private IPv4 address, which sends lanIPs on to the interfaces in
  // each case below.
  h.route = IP("203.0.113.9");
  struct Case {
    const char* name;
    std::vector<NetInterface> ifs;
    const char* addresses;
  };
  const Case cases[] = {
      {"down and loopback left out",
       {{"wlan0", false, false, {IP("10.0.0.7")}},
        {"vbox0", true, true, {IP("192.168.56.1")}},
        {"eth0", true, false, {IP("192.168.1.20"), IP("::ffff:172.16.4.2")}}},
       R"(["http://192.168.1.20:8765","http://172.16.4.2:8765"])"},
      {"nothing up", {{"wlan0", false, false, {IP("10.0.0.7")}}, {"lo", true, true, {IP("127.0.0.1")}}}, "null"},
  };
  for (const auto& c : cases) {
    h.ifs = c.ifs;
    auto j = h.Get("/api/settings").json();
    EXPECT_EQ(j.value("addresses", json()), json::parse(c.addresses)) << c.name;
  }
}

// With the local network on, the document gains the name link, one code per link and the state of
// the networks.
TEST(SettingsRoutes, LocalNetworkLinksAndCodes) {
  config::Config c = config::Default();
  c.LAN = true;
  // A PIN goes with the local network switch, as the commit refuses one without the other.
  c.PINHash = *HashPIN("123456");
  Harness h(c, [](Options& o) {
    // One private and one public network, with the list reported as known. The public one decides
    // the category, and only its name is passed on.
    o.Networks = [] { return std::make_pair(std::vector<Network>{{"Home", "private"}, {"Cafe", "public"}}, true); };
  });
  h.ifs = TwoNetworks();
  h.route = IP("10.0.0.7");
  // Sets the listener cycle directly, since settingsDoc takes the name and the short form of the
  // links from there and not from the settings.
  h.impl().listeners_.Replace({.LANName = "durararav.local", .ShortLinks = true});
  auto j = h.Get("/api/settings").json();
  // The name comes before the address, and short links carry no port.
  EXPECT_EQ(j["addresses"], json::parse(R"(["http://durararav.local","http://10.0.0.7"])"));
  EXPECT_EQ(j["network"], json::parse(R"({"category":"public","public":["Cafe"]})"));
  ASSERT_EQ(j["qrCodes"].size(), 2u);
  for (const auto& q : j["qrCodes"]) EXPECT_TRUE(q.get<std::string>().starts_with("data:image/png;base64,"));

  // Reads the picture back with a real decoder, but only where zbarimg is installed; elsewhere
  // this part is skipped without failing.
  if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
    // The prefix "data:image/png;base64," is 22 characters long, and what follows it is the Base64
    // text.
    std::string png = *base::DecodeBase64(j["qrCodes"][0].get<std::string>().substr(22));
    auto file = h.dir / "code.png";
    ASSERT_FALSE(base::WriteFileAtomic(file.string(), png));
    std::string cmd = "zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    // The newline is added by zbarimg and is not part of the code.
    EXPECT_EQ(std::string(buf, n), "http://durararav.local\n");
  }

  // The same name without short links needs the port, since phoneURL then writes both.
  h.impl().listeners_.Replace({.LANName = "durararav.local", .ShortLinks = false});
  EXPECT_EQ(h.Get("/api/settings").json()["addresses"][0], "http://durararav.local:8765");
  // An IPv6 host is put in brackets, or its colons would run into the port.
  EXPECT_EQ(phoneURL("fe80::1", 8765, false), "http://[fe80::1]:8765");
}

// A hook file that loads gives its timeout; one that cannot be read is reported as ignored instead
// of failing the whole document.
TEST(SettingsRoutes, HookState) {
  Harness h;
  ASSERT_FALSE(hook::Save(h.dir.string(), "echo before", 20));
  EXPECT_EQ(h.Get("/api/settings").json()["hook"], json::parse(R"({"set":true,"timeoutSeconds":20,"ignored":false})"));
  // Written past hook::Save, so that hook::Load meets text that is not JSON. The timeout then
  // stays 0 and its member is left out.
  ASSERT_FALSE(base::WriteFileAtomic(hook::Path(h.dir.string()), "{not json", {.owner_only = true}));
  EXPECT_EQ(h.Get("/api/settings").json()["hook"], json::parse(R"({"set":false,"ignored":true})"));
}

// Covers the accepted shape of a PIN, its tie to the local network and what a PIN change does to
// the sign-in record.
TEST(SettingsRoutes, PINRules) {
  Harness h;
  struct Case {
    const char* body;
    int status;
    const char* field;
  };
  // Five and thirteen digits are refused and twelve are accepted. The Arabic-Indic digits are six
  // characters but twelve bytes in UTF-8, so their length alone would pass; they are refused for
  // not being ASCII digits. Switching the local network on without a PIN also names the pin field.
  for (const Case& c : {
           Case{R"({"pin":"12345"})", 400, "pin"},
           Case{R"({"pin":"1234567890123"})", 400, "pin"},
           Case{R"({"pin":"12345a"})", 400, "pin"},
           Case{R"({"pin":"١٢٣٤٥٦"})", 400, "pin"},
           Case{R"({"lan":true})", 400, "pin"},
           Case{R"({"lan":true,"pin":"123456789012"})", 200, ""},
       }) {
    auto r = h.Put(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.field(), c.field) << c.body;
  }
  auto cfg = h.Settings();
  EXPECT_TRUE(cfg.LAN);
  EXPECT_TRUE(CheckPIN(cfg.PINHash, "123456789012"));
  // Only the last case was stored, so there is one event, and it says that the PIN changed without
  // giving it.
  EXPECT_EQ(h.Events("settings_changed"), std::vector<std::string>{"lan=true, pin=changed"});

  // A PIN change clears the sign-in lockout; an empty PIN removes the PIN
  // and local-network access with it.
  h.impl().signIn_.Replace({.Fails = 4, .LockedUntil = Harness::Start().Add(std::chrono::minutes(5))});
  auto r = h.Put(R"({"pin":""})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["pinSet"], false);
  EXPECT_EQ(r.json()["lan"], false);
  {
    const SignIn::Record rec = h.impl().signIn_.RecordNow();
    EXPECT_EQ(rec.Fails, 0);
    EXPECT_TRUE(rec.LockedUntil.IsZero());
  }
  // The body named only the PIN; lan=false is listed because removing the PIN switched it off.
  EXPECT_EQ(h.Events("settings_changed").back(), "lan=false, pin=changed");
  // With no PIN the member is absent from the file, not written as an empty string.
  EXPECT_EQ(json::parse(h.File("config.json")).contains("pinHash"), false);
}

// Follows one change to the places it has to reach: the answer, the running agent, config.json and
// the event.
TEST(SettingsRoutes, ChangesReachTheAgentAndTheFile) {
  Harness h(config::Default(), [](Options& o) { o.Run.DryRun = true; });
  // An unknown member at the top makes ParseChange fail, which gives bad_json. Inside a section
  // the parse succeeds and the commit refuses it by the section's name.
  auto bad = h.Put(R"({"colour":"red"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "bad_json");
  bad = h.Put(R"({"protect":{"colour":"red"}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.field(), "protect");

  // The lower-case model and the padded name are there to show that values are normalised before
  // storing: kl1200 becomes KL1200 and the spaces around Shop go.
  auto r = h.Put(R"({"protect":{"dryRun":false,"graceSeconds":45},"retentionDays":30,)"
                 R"("battery":{"model":"kl1200","installed":"2023-01-02"},"alerts":{"inputLow":190,"inputHigh":250},)"
                 R"("support":{"name":"  Shop  "}})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = r.json();
  EXPECT_EQ(doc["protect"]["dryRun"], false);  // stored as chosen
  EXPECT_EQ(doc["dryRunForced"], true);
  EXPECT_EQ(doc["dataDir"], h.dir.string());                 // the answer is the full document
  EXPECT_EQ(h.agent.View().Protection.Policy.DryRun, true);  // run with the forced dry run
  EXPECT_EQ(h.agent.View().Protection.Policy.GraceSeconds, 45);
  EXPECT_EQ(h.agent.Applied().Retention, 30);
  auto file = json::parse(h.File("config.json"));
  EXPECT_EQ(file["retentionDays"], 30);
  EXPECT_EQ(file["battery"]["model"], "KL1200");
  EXPECT_EQ(file["support"]["name"], "Shop");
  // The event lists the stored values in a fixed order. The dryRun that was sent is not among
  // them, and the support section is noted only as changed, without its contents.
  EXPECT_EQ(h.Events("settings_changed"),
            std::vector<std::string>{"protect.graceSeconds=45, retentionDays=30, battery.model=KL1200, "
                                     "battery.installed=2023-01-02, support=changed, alerts.inputLow=190, "
                                     "alerts.inputHigh=250"});

  // A change that changes nothing writes no event.
  r = h.Put(R"({"retentionDays":30})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(h.Events("settings_changed").size(), 1u);
}

// No request is sent here: building the fixture alone has to hand the stored settings to the agent
// and the firewall switch.
TEST(SettingsRoutes, StartHandsTheStoredSettingsOn) {
  config::Config c = WithPIN(true);
  c.RetentionDays = 30;
  c.Protect.GraceSeconds = 45;
  // Declared before the fixture because OnLAN keeps a reference to it and may be called for as
  // long as the server lives.
  std::vector<std::pair<bool, int64_t>> lan;
  Fixture f(c, [&](Options& o) {
    o.Run.DryRun = true;
    o.OnLAN = [&](bool on, int64_t port) { lan.emplace_back(on, port); };
  });
  // The agent gets the stored settings with the forced dry run laid over them, while the stored
  // configuration itself keeps its own value.
  EXPECT_EQ(f.agent.Applied(), config::AgentSettings(c, config::Overrides{.DryRun = true}));
  EXPECT_TRUE(f.agent.View().Protection.Policy.DryRun);
  EXPECT_EQ(f.agent.Applied().Retention, 30);
  EXPECT_EQ(lan, (std::vector<std::pair<bool, int64_t>>{{true, 8765}}));
  // Switched off, the firewall is left alone at start.
  lan.clear();
  Fixture off(config::Default(),
              [&](Options& o) { o.OnLAN = [&](bool on, int64_t port) { lan.emplace_back(on, port); }; });
  EXPECT_TRUE(lan.empty());
}

// Switching the local network calls OnLAN and rebinds the listeners, both possibly after the
// answer has gone out. The mutex guards the list, which the callback may fill from another thread.
TEST(SettingsRoutes, LocalNetworkSwitch) {
  std::mutex mu;
  std::vector<std::pair<bool, int64_t>> calls;
  std::condition_variable cv;
  Harness h(config::Default(), [&](Options& o) {
    o.OnLAN = [&](bool on, int64_t port) {
      std::lock_guard lock(mu);
      calls.emplace_back(on, port);
      cv.notify_all();
    };
  });
  ASSERT_EQ(h.Put(R"({"lan":true,"pin":"123456"})").status, 200);
  {
    std::unique_lock lock(mu);
    // Waits on the predicate, so a call made before the wait starts is not missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !calls.empty(); }));
    EXPECT_EQ(calls[0], std::make_pair(true, int64_t{8765}));
  }
  // The rebind has its own timing and no signal, so it is polled for, then checked to have
  // happened just once.
  EXPECT_TRUE(base::testing::Eventually([&] { return h.rebinds.load() > 0; }));
  EXPECT_EQ(h.rebinds.load(), 1);

  // With a fixed listen address only the firewall switch is told.
  h.impl().opt_.Listen = "127.0.0.1:9000";
  ASSERT_EQ(h.Put(R"({"lan":false})").status, 200);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() == 2; }));
    EXPECT_EQ(calls[1], std::make_pair(false, int64_t{8765}));
  }
  h.http->Close();
  // Once the tasks are done no rebind can still be pending, so the count below is final. Checked
  // earlier, it could pass before a late rebind arrived.
  h.server.reset();  // waits for its tasks
  EXPECT_EQ(h.rebinds.load(), 1);
}

// A reset returns the settings to their defaults, removes PIN and secrets and ignores the request
// body, but leaves the port, without which the page being used would lose its address.
TEST(SettingsRoutes, ResetKeepsThePort) {
  config::Config c = config::Default();
  c.Port = 9123;
  c.RetentionDays = 30;
  c.LAN = true;
  c.PINHash = *HashPIN("123456");
  Harness h(c);
  h.SetSecrets({{"zaloToken", "zalo-token-0001"}});
  // The file has to exist first, or the check below that it is gone would prove nothing.
  ASSERT_FALSE(h.vault.Save(h.Secrets()));
  auto r = h.Post("/api/settings/reset", "this body is not read");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["port"], 9123);
  EXPECT_EQ(r.json()["pinSet"], false);
  EXPECT_EQ(r.json()["lan"], false);
  EXPECT_EQ(r.json()["retentionDays"], 90);
  EXPECT_TRUE(h.Secrets().empty());
  EXPECT_FALSE(std::filesystem::exists(h.dir / "secrets.json"));
  // The text before the colon is the prefix commit was given. The port is not listed, as it did
  // not change.
  EXPECT_EQ(h.Events("settings_changed"),
            std::vector<std::string>{"reset: retentionDays=90, lan=false, pin=changed, notify.zalo.token=changed"});
  // The second reset finds nothing to change, yet the prefix alone is still recorded, unlike a
  // plain change without effect.
  ASSERT_EQ(h.Post("/api/settings/reset").status, 200);
  EXPECT_EQ(h.Events("settings_changed").back(), "reset");
}

// A save touches secrets.json and config.json. Whichever write fails, both files and the settings
// in memory have to stay as they were.
TEST(SettingsRoutes, SecretsFollowConfigOrNothing) {
  Harness h;
  ASSERT_FALSE(h.vault.Save({{"telegramToken", "1:old-token"}}));
  // The store in memory is given the same token as the file, so both start from one state.
  h.SetSecrets({{"telegramToken", "1:old-token"}});
  const std::string before = h.File("secrets.json");
  const std::string config_before = h.File("config.json");

  // config.json cannot be written: secrets.json is put back as it was.
  std::filesystem::create_directories(h.dir / "config.json.tmp" / "x");
  // The non-empty directory at config.json.tmp is what blocks the write. The request carries a
  // secret and a plain setting, so both files are involved.
  auto r = h.Put(R"({"notify":{"zalo":{"token":"zalo-token-0001"}},"retentionDays":30})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(), "storage");
  EXPECT_EQ(h.File("secrets.json"), before);
  EXPECT_EQ(h.File("config.json"), config_before);
  // Memory has to agree with the files: neither the new token nor the 30 days may have been taken
  // over.
  EXPECT_EQ(h.Secrets().count("zaloToken"), 0u);
  EXPECT_EQ(h.Settings().RetentionDays, 90);
  EXPECT_TRUE(h.Events("settings_changed").empty());
  EXPECT_EQ(h.log.Starting("dashboard: saving settings: ").size(), 1u);

  // The same when there was no secrets.json before: none is left behind.
  std::filesystem::remove(h.dir / "secrets.json");
  // Empties the store in memory to match the file just removed.
  h.SetSecrets({});
  r = h.Put(R"({"notify":{"zalo":{"token":"zalo-token-0001"}}})");
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(std::filesystem::exists(h.dir / "secrets.json"));

  // secrets.json cannot be written: config.json is not touched either.
  std::filesystem::remove_all(h.dir / "config.json.tmp");
  std::filesystem::create_directories(h.dir / "secrets.json.tmp" / "x");
  r = h.Put(R"({"notify":{"zalo":{"token":"zalo-token-0001"}},"retentionDays":30})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(h.File("config.json"), config_before);

  // Without a secret store a secret cannot be kept.
  Harness bare(config::Default(), [](Options& o) { o.Vault = nullptr; });
  r = bare.Put(R"({"notify":{"zalo":{"token":"zalo-token-0001"}}})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(bare.log.Has("dashboard: saving settings: there is nowhere to keep a secret"));
  // A change without secrets still goes through.
  EXPECT_EQ(bare.Put(R"({"retentionDays":30})").status, 200);
}

// commit passes on a remote step only when opt_.Remote is set. Without it, a request to enable
// remote access is refused under the section's name.
TEST(SettingsRoutes, RemoteNeedsARelayClient) {
  Harness h;
  auto r = h.Put(R"({"remote":{"enabled":true}})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.field(), "remote");
}

// Export needs full access, and its file has to be accepted back by import, which in turn refuses
// whatever is not such a file.
TEST(SettingsRoutes, ExportAndImport) {
  config::Config c = config::Default();
  c.RetentionDays = 45;
  c.Support.Name = "Shop";
  Harness h(c);
  auto view = h.Get("/api/settings/export", "view");
  EXPECT_EQ(view.status, 403);
  EXPECT_EQ(view.error(), "view_only");
  auto r = h.Get("/api/settings/export");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.raw.header("content-disposition"), "attachment; filename=\"orvane-ups-settings-2024-05-06.json\"");
  // Compares whole texts, which works because the server's clock in the harness gives the same
  // time as Harness::Start().
  EXPECT_EQ(r.body, ExportFile(h.Settings(), "1.2.3", Harness::Start()));

  // Importing the same file changes nothing but is still noted.
  auto imp = h.Post("/api/settings/import", "\xEF\xBB\xBF" + r.body);
  ASSERT_EQ(imp.status, 200) << imp.body;
  EXPECT_EQ(h.Events("settings_changed"), std::vector<std::string>{"imported"});

  std::string other = r.body;
  // The replaced text is 19 characters: 15 for the quoted key, 2 for the colon and space, 2 for
  // the number.
  other.replace(other.find("\"retentionDays\": 45"), 19, "\"retentionDays\": 60");
  ASSERT_EQ(h.Post("/api/settings/import", other).status, 200);
  EXPECT_EQ(h.Events("settings_changed").back(), "imported: retentionDays=60");

  struct Case {
    std::string body;
    const char* field;
  };
  std::string big = R"({"duraraRav":"settings","version":")" + std::string(65536, 'x') + "\"}";
  // The first five are not taken as a settings file: empty, without the marker, marker in the
  // wrong case, with a member that may not be imported, and too large. The last two are read as
  // one, so the commit refuses them and names the setting at fault.
  for (const Case& c : {
           Case{"", "file"},
           Case{"{}", "file"},
           Case{R"({"duraraRav":"SETTINGS"})", "file"},
           Case{R"({"duraraRav":"settings","pinHash":"x"})", "file"},
           Case{big, "file"},
           Case{R"({"duraraRav":"settings","notify":{"language":"fr"}})", "notify.language"},
           Case{R"({"duraraRav":"settings","retentionDays":0})", "retentionDays"},
       }) {
    auto bad = h.Post("/api/settings/import", c.body);
    EXPECT_EQ(bad.status, 400) << c.body.substr(0, 60);
    EXPECT_EQ(bad.error(), "invalid") << c.body.substr(0, 60);
    EXPECT_EQ(bad.field(), c.field) << c.body.substr(0, 60);
  }
  EXPECT_EQ(h.Settings().RetentionDays, 60);
  // Exactly at the limit is read.
  std::string at = R"({"duraraRav":"settings","version":")";
  // Fills up to the limit: the opening text is 35 characters and the closing quote and brace are
  // 2, which leaves 65499 for the filler.
  at += std::string(65536 - at.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at.size(), 65536u);
  EXPECT_EQ(h.Post("/api/settings/import", at).status, 200);
}

}  // namespace
}  // namespace orvane::api
