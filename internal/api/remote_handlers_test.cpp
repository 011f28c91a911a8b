// The owner's remote-viewing requests: pairing offers and phone removal,
// with and without a relay client.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "internal/api/endpoints_fixture_test.h"
#include "internal/base/encoding.h"
#include "internal/base/format.h"
#include "internal/tunnel/ids.h"

namespace orvane::api {
namespace {

using testing::Harness;

// Stands in for the relay client. NewOffer fails with err when it is set and otherwise gives a
// fixed link that expires ten minutes after the harness's start.
struct FakeRelay : RemoteClient {
  RemoteStatus Status() const override { return {.State = "connected", .Since = {}, .LastError = ""}; }
  base::Result<RemoteOffer> NewOffer() override {
    offers++;
    // Runs before err is looked at, so the check of the lock covers failing offers too.
    if (during) during();
    if (err) return base::Fail(err);
    return RemoteOffer{"https://relay.example.net/#pair=abc.def", Harness::Start().Add(std::chrono::minutes(10))};
  }
  void PhonesChanged() override {
    changed++;
    if (during) during();
  }
  base::Error err;
  std::function<void()> during;  // runs inside each call
  std::atomic<int> offers{0}, changed{0};
};

config::RemotePhone Phone(const std::string& name) {
  auto id = tunnel::NewIdentity();
  EXPECT_TRUE(id.has_value());
  return {
      .ID = tunnel::PhoneID(id->Public()).String(), .Public = id->Public(), .Name = name, .Paired = Harness::Start()};
}

// Whether another task can read the settings document (which takes the
// settings mutex) within a few seconds.
bool ReadsBeside(Harness& h) {
  // Needs a second thread: the handler's own thread is the one inside the relay call, and it is
  // that thread which might hold the mutex.
  auto read = std::async(std::launch::async, [&] { return h.impl().settingsDoc(kFull); });
  // The wait is up to 60 seconds, so that a slow machine is not taken for a held lock.
  if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The handler holds the lock it waits for and would never finish.
    std::fputs("the settings mutex is held while the relay client is called\n", stderr);
    // Returning false would hang instead, because the destructor of a future from std::async waits
    // for its task.
    std::abort();
  }
  return !read.get().empty();
}

TEST(RemoteRoutes, OfferAnswersByTheRelayLink) {
  // Without a relay client there is no offer, never a made-up one.
  {
    Harness h;
    auto r = h.Post("/api/remote/offer");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.error(), "remote_off");
  }
  FakeRelay relay;
  config::Config cfg = config::Default();
  Harness off(cfg, [&](Options& o) { o.Remote = &relay; });
  // The default settings have remote viewing off, so the handler refuses although a relay client
  // is there.
  EXPECT_EQ(off.Post("/api/remote/offer").error(), "remote_off");
  EXPECT_EQ(relay.offers, 0) << "remote viewing off asks the relay nothing";

  cfg.Remote.Enabled = true;
  Harness h(cfg, [&](Options& o) { o.Remote = &relay; });
  // Set only now because it captures h, which needs the relay to be built first.
  relay.during = [&] { EXPECT_TRUE(ReadsBeside(h)) << "the settings mutex is held while the relay is called"; };
  auto r = h.Post("/api/remote/offer", "{\"ignored\":1}");  // the body is not read
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["link"], "https://relay.example.net/#pair=abc.def");
  // The harness's start plus the ten minutes of the offer, so the clock began at 10:00.
  EXPECT_EQ(j["expires"], "2024-05-06T10:10:00+07:00");
  std::string qr = j["qr"];
  ASSERT_TRUE(qr.starts_with("data:image/png;base64,"));
  // The prefix "data:image/png;base64," is 22 characters long; what follows is the image.
  auto png = base::DecodeBase64(qr.substr(22));
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->starts_with("\x89PNG"));

  struct Case {
    base::Error err;
    int status;
    const char* code;
  };
  // The second case wraps ErrNoRelay in another message. It must still answer 409, so the handler
  // has to search the error's chain and not compare directly. An unrelated error becomes a plain
  // 500 whose text is not passed on.
  for (const Case& c : {Case{ErrNoRelay, 409, "not_connected"},
                        Case{base::Errorf("remote: offer: %w", ErrNoRelay), 409, "not_connected"},
                        Case{base::Error::New("remote: the relay said no"), 500, "internal"}}) {
    relay.err = c.err;
    auto got = h.Post("/api/remote/offer");
    EXPECT_EQ(got.status, c.status) << c.err.Text();
    EXPECT_EQ(got.error(), c.code) << c.err.Text();
  }
}

TEST(RemoteRoutes, RemovingAPhone) {
  config::Config cfg = config::Default();
  cfg.Remote.Enabled = true;
  auto a = Phone("a"), b = Phone("b");
  cfg.Remote.Phones = {a, b};

  // Each round builds its own harness from the same two phones, so the removal in the first does
  // not carry over.
  for (bool with_relay : {false, true}) {
    SCOPED_TRACE(with_relay ? "with a relay client" : "without a relay client");
    FakeRelay relay;
    Harness h(cfg, [&](Options& o) {
      if (with_relay) o.Remote = &relay;
    });
    relay.during = [&] { EXPECT_TRUE(ReadsBeside(h)) << "the settings mutex is held while the relay is called"; };
    ASSERT_EQ(h.Settings().Remote.Phones.size(), 2u);

    // Not paired (the IDs are compared as stored, in lower case).
    std::string upper = a.ID;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A body without an ID is well formed and ends as an unknown phone, not as bad JSON.
    for (const std::string& body : {std::string("{}"), "{\"id\":\"" + upper + "\"}", std::string("{\"id\":\"x\"}")}) {
      auto r = h.Post("/api/remote/remove", body);
      EXPECT_EQ(r.status, 404) << body;
      EXPECT_EQ(r.error(), "not_found") << body;
    }
    // The ID alone would give not_found; the unknown member "name" makes readJSON refuse the body
    // before any phone is looked for.
    EXPECT_EQ(h.Post("/api/remote/remove", R"({"id":"x","name":"y"})").error(), "bad_json");
    // Removals that found nothing leave no event and do not call the relay client.
    EXPECT_TRUE(h.Events("remote_phone_removed").empty());
    EXPECT_EQ(relay.changed, 0);

    auto r = h.Post("/api/remote/remove", "{\"id\":\"" + a.ID + "\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json().contains("dataDir")) << "the full settings document";
    ASSERT_EQ(h.Settings().Remote.Phones.size(), 1u);
    EXPECT_EQ(h.Settings().Remote.Phones[0].ID, b.ID);
    // Loaded afresh from disk, to show that the file and the settings in memory agree.
    auto saved = config::Load(h.dir.string());
    ASSERT_TRUE(saved.second.ok()) << saved.second.Text();
    EXPECT_EQ(saved.first.Remote.Phones, h.Settings().Remote.Phones);
    EXPECT_EQ(h.Events("remote_phone_removed"), std::vector<std::string>{""});
    EXPECT_EQ(relay.changed, with_relay ? 1 : 0);

    // A settings file that cannot be written keeps the phone.
    std::filesystem::create_directories(h.dir / "config.json.tmp" / "x");
    // The folder just made in the place of config.json.tmp has something in it, which is what
    // makes the save fail.
    r = h.Post("/api/remote/remove", "{\"id\":\"" + b.ID + "\"}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.error(), "storage");
    EXPECT_EQ(h.Settings().Remote.Phones.size(), 1u);
    EXPECT_EQ(h.log.Starting("dashboard: removing a phone: ").size(), 1u);
    // The one event is from the removal that worked; the failed one added none.
    EXPECT_EQ(h.Events("remote_phone_removed").size(), 1u);
  }
}

}  // namespace
}  // namespace orvane::api
