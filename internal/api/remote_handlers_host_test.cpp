// The dashboard as the relay client's host: the phones and the signed list
// in the settings, the agent's key, and the hand-over of switch and key.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/api/fixture_test.h"
#include "internal/base/encoding.h"

namespace orvane::api {
namespace {

struct Handed {
  // The switch as one Configure call passed it.
  bool on = false;
  std::string pub;  // empty: no key
};

// Keeps each Configure call in order, with the public half of its key. The mutex is there because
// a test below sends requests from several threads; Calls returns a copy, so a test can look at it
// while more calls arrive.
struct RecordingRelay : RemoteClient {
  void Attach(Host* h) override { host = h; }
  void Configure(bool on, std::optional<tunnel::Identity> key) override {
    std::lock_guard lock(mu);
    calls.push_back({on, key ? key->Public() : ""});
  }
  RemoteStatus Status() const override { return {.State = "off", .Since = {}, .LastError = ""}; }
  void PhonesChanged() override { changed++; }
  std::string Origin() const override { return "https://relay.example.net"; }
  std::vector<Handed> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  Host* host = nullptr;
  std::mutex mu;
  std::vector<Handed> calls;
  std::atomic<int> changed{0};
};

// Hands one request straight to ServeHTTP, without a socket. It poses as a client on the same
// machine, with a loopback address and a loopback Host, and sends no Origin. The JSON content type
// is set for everything but GET.
Recorder Call(Server& s, const std::string& method, const std::string& target, const std::string& body = "") {
  Request r;
  r.Method = method;
  EXPECT_TRUE(r.SetTarget(target));
  r.Host = "127.0.0.1:8765";
  r.RemoteAddr = "127.0.0.1:50000";
  if (method != "GET") {
    r.Header.Set("Content-Type", "application/json");
  }
  r.Body = body;
  Recorder w;
  s.ServeHTTP(w, r);
  return w;
}

// The ID is derived from a fresh public key, so it parses and differs from phone to phone. Paired
// stays zero; a test that needs a time sets it.
config::RemotePhone Phone(const std::string& name) {
  auto id = tunnel::NewIdentity();
  return {.ID = tunnel::PhoneID(id->Public()).String(), .Public = id->Public(), .Name = name, .Paired = {}};
}

TEST(RemoteHost, PhonesAndList) {
  RecordingRelay relay;
  Fixture f(config::Default(), [&](Options& o) { o.Remote = &relay; });
  EXPECT_EQ(relay.host, f.server.get()) << "attached while built";
  // The live state counts the stored phones and names the newest pairing,
  // so that an open page follows a pairing.
  auto live = [&] { return nlohmann::json::parse(Call(*f.server, "GET", "/api/state").Body())["remote"]; };
  // With no phone stored the state has no "paired" member at all.
  EXPECT_EQ(live(), nlohmann::json::parse(R"({"state":"off","phones":0})"));
  auto a = Phone("a"), b = Phone("b");
  auto idA = *tunnel::ParseID(a.ID), idB = *tunnel::ParseID(b.ID);
  ASSERT_FALSE(f.server->AddRemotePhone(idA, a.Public, "a"));
  ASSERT_FALSE(f.server->AddRemotePhone(idB, b.Public, "b"));
  // Moves the clock so that the second pairing of a gets a time of its own, one minute after the
  // start.
  f.clock.Advance(std::chrono::minutes(1));
  // Pairing again replaces the entry, at the end.
  ASSERT_FALSE(f.server->AddRemotePhone(idA, a.Public, "a2"));
  auto phones = f.server->RemotePhones();
  ASSERT_EQ(phones.size(), 2u);
  // The order was a, b; pairing a again removed the first entry and appended a new one, which
  // leaves b, a.
  EXPECT_EQ(phones[0].ID, idB);
  EXPECT_EQ(phones[1].ID, idA);
  auto stored = f.server->config().Remote.Phones;
  EXPECT_EQ(stored[1].Name, "a2");
  EXPECT_EQ(stored[1].Paired, Fixture::Start().Add(std::chrono::minutes(1)));
  // One call for each of the three pairings, the replacing one included.
  EXPECT_EQ(relay.changed, 3);
  EXPECT_EQ(live()["phones"], 2);
  EXPECT_EQ(live()["paired"], Fixture::Start().Add(std::chrono::minutes(1)).RFC3339());

  ASSERT_FALSE(f.server->SetRemoteList(3, "list3"));
  EXPECT_EQ(f.server->RemoteList(), (std::pair<uint64_t, std::string>{3, "list3"}));
  // Not newer: kept as it was, but the file is written all the same.
  std::filesystem::remove(f.dir / "config.json");
  ASSERT_FALSE(f.server->SetRemoteList(3, "other"));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "config.json"));
  EXPECT_EQ(f.server->RemoteList().second, "list3");

  // A settings file that cannot be written: errors, and nothing changes.
  std::filesystem::remove_all(f.dir);
  { std::ofstream(f.dir.string()) << "not a folder"; }
  // The data folder's path is now a plain file, so nothing can be written below it. Version 9
  // would be newer than 3, which means only the failed write can be what keeps the old list.
  EXPECT_TRUE(f.server->SetRemoteList(9, "list9"));
  EXPECT_TRUE(f.server->AddRemotePhone(idB, b.Public, "b2"));
  EXPECT_EQ(f.server->RemoteList().first, 3u);
  EXPECT_EQ(f.server->config().Remote.Phones.size(), 2u);
  // Still the three from the pairings: neither the list updates nor the failed pairing told the
  // relay client that phones changed.
  EXPECT_EQ(relay.changed, 3);
}

TEST(RemoteHost, IdentityFromSecrets) {
  auto key = tunnel::NewIdentity();
  std::string good = base::EncodeBase64(*key->Raw());
  struct Case {
    std::string name, value;
    bool found;
  };
  // The bad values fail at different steps. "%%%" is not base64, while "short" decodes well to
  // three bytes and is turned down only by ParseIdentity.
  std::vector<Case> cases = {
      {"good", good, true},
      {"empty", "", false},
      {"not base64", "%%%", false},
      {"short", base::EncodeBase64("abc"), false},
      {"zero scalar", base::EncodeBase64(std::string(32, '\0')), false},
  };
  for (const auto& c : cases) {
    auto id = remoteIdentity({{"remoteKey", c.value}});
    EXPECT_EQ(id.has_value(), c.found) << c.name;
    if (id) {
      // Having a value is not enough; it must be the same key after the round trip through base64.
      EXPECT_EQ(id->Public(), key->Public());
    }
  }
  // Here the entry itself is missing, not just its value.
  EXPECT_FALSE(remoteIdentity({}));
}

TEST(RemoteHost, SwitchMakesAndKeepsTheKey) {
  RecordingRelay relay;
  auto dir = std::filesystem::temp_directory_path() /
             ("orvane-vault-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  // A real store in a folder of its own, so that the key can be read back below apart from what
  // the relay client was given.
  secret::Store vault = secret::Open(dir.string());
  Fixture f(config::Default(), [&](Options& o) {
    o.Remote = &relay;
    o.Vault = &vault;
  });
  // Building the server already hands over the stored setting once: off, and without a key. The
  // later indexes count from this call, so 1 is the first switching on, 2 the switching off and 3
  // the second switching on.
  ASSERT_EQ(relay.Calls().size(), 1u);
  EXPECT_FALSE(relay.Calls()[0].on);
  EXPECT_EQ(relay.Calls()[0].pub, "");

  auto on = Call(*f.server, "PUT", "/api/settings", R"({"remote":{"enabled":true}})");
  ASSERT_EQ(on.Status(), 200) << on.Body();
  auto calls = relay.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].on);
  ASSERT_EQ(calls[1].pub.size(), 65u);
  auto doc = nlohmann::json::parse(on.Body());
  EXPECT_EQ(doc["remote"]["enabled"], true);
  EXPECT_EQ(doc["remote"]["relay"], "https://relay.example.net");

  ASSERT_EQ(Call(*f.server, "PUT", "/api/settings", R"({"remote":{"enabled":false}})").Status(), 200);
  ASSERT_EQ(Call(*f.server, "PUT", "/api/settings", R"({"remote":{"enabled":true}})").Status(), 200);
  calls = relay.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FALSE(calls[2].on);
  // The key is handed over even with the switch off.
  EXPECT_EQ(calls[2].pub, calls[1].pub) << "the key stays when switching off";
  EXPECT_EQ(calls[3].pub, calls[1].pub) << "and so the device ID";
  // Read from the vault itself, which shows that the key handed over is the one that was stored.
  auto [secrets, err] = vault.Load();
  ASSERT_FALSE(err);
  EXPECT_EQ(remoteIdentity(secrets)->Public(), calls[1].pub);
  // The server goes first, since it works with the vault whose folder is removed next.
  f.server.reset();
  std::filesystem::remove_all(dir);
}

TEST(RemoteHost, SettingsDocumentByLevel) {
  RecordingRelay relay;
  config::Config cfg = config::Default();
  cfg.Remote.Enabled = true;
  auto p = Phone("Lan");
  p.Paired = Fixture::Start();
  cfg.Remote.Phones.push_back(p);
  Fixture f(cfg, [&](Options& o) { o.Remote = &relay; });
  auto full = nlohmann::json::parse(Call(*f.server, "GET", "/api/settings").Body());
  // Both sides are parsed and dumped again. nlohmann::json sorts object members by name, so the
  // order in which the server writes them does not matter here.
  EXPECT_EQ(full["remote"].dump(), nlohmann::json::parse(R"({"enabled":true,"relay":"https://relay.example.net",)"
                                                         R"("phones":[{"id":")" +
                                                         p.ID + R"(","name":"Lan","paired":")" +
                                                         Fixture::Start().RFC3339() + "\"}]}")
                                       .dump());
  Recorder view;
  // The same path asked for by the paired phone through ServeRemote: the relay's address and the
  // phone list must be missing.
  f.server->ServeRemote(base::Context::Background(), *tunnel::ParseID(p.ID), "GET", "/api/settings", view);
  ASSERT_EQ(view.Status(), 200) << view.Body();
  EXPECT_EQ(nlohmann::json::parse(view.Body())["remote"].dump(), R"({"enabled":true})");
  // Without a relay client there is no remote member.
  Fixture none(cfg);
  // The settings still have the switch on and a phone stored, so it is the absent client alone
  // that drops the member.
  EXPECT_FALSE(nlohmann::json::parse(Call(*none.server, "GET", "/api/settings").Body()).contains("remote"));
}

TEST(RemoteHost, QuickCommitsHandOverTheStoredSetting) {
  // Commits switching on and off from several tasks at once: whatever the
  // order, the last hand-over is what is stored.
  RecordingRelay relay;
  Fixture f(config::Default(), [&](Options& o) { o.Remote = &relay; });
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 4; t++) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 10; i++) {
        // Neighbouring tasks start with opposite values and each one alternates: task 0 sends on,
        // off, on, while task 1 sends off, on, off. That makes 40 commits that keep contradicting
        // each other.
        bool on = (i + t) % 2 == 0;
        (void)Call(*f.server, "PUT", "/api/settings", on ? R"({"remote":{"enabled":true}})" : R"({"remote":{"enabled":false}})");
      }
    });
  }
  // Destroying a jthread joins it, so every request has finished before the calls and the setting
  // are compared.
  tasks.clear();
  auto calls = relay.Calls();
  ASSERT_FALSE(calls.empty());
  // If storing and handing over could interleave between two commits, the relay client might end
  // with the older value.
  EXPECT_EQ(calls.back().on, f.server->config().Remote.Enabled);
}

}  // namespace
}  // namespace orvane::api
