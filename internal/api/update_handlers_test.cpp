// The update entry and the install route over loopback, with a stand-in
// update checker and a real agent.
#include <gtest/gtest.h>

#include "internal/agent/refusal.h"
#include "internal/api/endpoints_fixture_test.h"

namespace orvane::api {
namespace {

using testing::Harness;

// Code tells these apart with base::Is, so they are still found after Install wraps them.
const base::Error ErrNoUpdate = base::Error::New("update: no update");
const base::Error ErrBusy = base::Error::New("update: busy");
const base::Error ErrDownload = base::Error::New("update: download failed");
const base::Error ErrLaunch = base::Error::New("update: launch failed");

// Stands in for the checker with a fixed offer and two places to fail, one on each side of the
// confirmation. The mutex guards the offer and the settings that Install reads; a test changes
// them directly between requests.
class FakeUpdater final : public Updater {
 public:
  std::optional<Release> Available() const override {
    std::lock_guard lock(mu);
    return offer;
  }
  bool Installable() const override { return true; }
  // Counts the call, then follows the order the handler relies on: download, confirmation, launch.
  // The offer must be set, since it is read without a check.
  base::Error Install(const base::Context&, const std::function<base::Error(const Release&)>& confirm) override {
    std::unique_lock lock(mu);
    installs++;
    // Copied under the lock, which is then released so that confirm calls into the agent without
    // holding it.
    base::Error before = fail_before, after = fail_after;
    Release rel = *offer;
    lock.unlock();
    if (before) return base::Errorf("update: fetching: %w", before);
    // The agent's refusal is passed back unchanged and the launch step is not reached.
    if (auto err = confirm(rel)) return err;
    return after;
  }
  std::string Code(const base::Error& err) const override {
    if (base::Is(err, ErrNoUpdate)) return "no_update";
    if (base::Is(err, ErrBusy)) return "busy";
    if (base::Is(err, ErrDownload)) return "download";
    if (base::Is(err, ErrLaunch)) return "launch";
    return "failed";
  }

  mutable std::mutex mu;
  std::optional<Release> offer = Release{"1.3.0", {}, {{"vi", "https://x/vi"}, {"en", "https://x/en"}}, "setup.exe"};
  base::Error fail_before;  // before the confirmation (a download)
  base::Error fail_after;   // after it (the launch)
  int installs = 0;
};

// Covers both ways of having nothing to install: no updater at all, and an updater whose offer is
// empty. Both give the same 409, and the second shows that Install is not called and no event is
// noted.
TEST(UpdateRoutes, WithoutAnUpdate) {
  Harness none;
  auto r = none.Post("/api/update/install", "{}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "no_update");
  EXPECT_EQ(none.impl().feed_.UpdateEntry(kFull), std::nullopt);

  FakeUpdater u;
  u.offer.reset();
  Harness h(config::Default(), [&](Options& o) { o.Updates = &u; });
  r = h.Post("/api/update/install");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "no_update");
  EXPECT_TRUE(h.Events("update_failed").empty());
  EXPECT_EQ(u.installs, 0);
}

TEST(UpdateRoutes, RefusalsAndFailures) {
  FakeUpdater u;
  Harness h(config::Default(), [&](Options& o) { o.Updates = &u; });
  h.Poll();

  // The unexpected field is refused while the body is read, so the updater is never reached.
  auto r = h.Post("/api/update/install", R"({"now":true})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "bad_json");
  EXPECT_EQ(u.installs, 0);

  // The checker's refusal leaves no trace; a failure is logged and noted.
  struct Case {
    base::Error before, after;
    int status;
    const char* code;
    bool noted;
  };
  // Busy is a refusal by its code. Download fails before the confirmation. The disk full error
  // matches no known one, so its code falls back to failed. Launch fails after the agent agreed,
  // which is the row that tests the release of the hold.
  for (const Case& c : {
           Case{ErrBusy, {}, 409, "busy", false},
           Case{ErrDownload, {}, 502, "download", true},
           Case{base::Error::New("disk full"), {}, 502, "failed", true},
           Case{{}, ErrLaunch, 409, "launch", true},
       }) {
    u.fail_before = c.before;
    u.fail_after = c.after;
    // Events pile up over the rows, so each row compares with the count just before its own
    // request.
    size_t events = h.Events("update_failed").size();
    r = h.Post("/api/update/install", "");
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(r.error(), c.code);
    EXPECT_EQ(h.Events("update_failed").size(), events + (c.noted ? 1 : 0)) << c.code;
    if (c.noted) {
      EXPECT_EQ(h.Events("update_failed").back(), std::string("1.3.0: ") + c.code);
    }
    // A failed launch after the agent agreed ends the hold at once.
    EXPECT_FALSE(h.agent.UpdateRefused()) << c.code;
  }
  // Three of the four rows are failures, and each left one log line; the busy row left none.
  EXPECT_EQ(h.log.Starting("dashboard: update to 1.3.0: ").size(), 3u);

  // Success: the agent holds the update, the state no longer offers it, and
  // a second install is refused.
  u.fail_before = {};
  u.fail_after = {};
  // With both errors cleared the agent agrees and no failure undoes it, so its hold outlasts the
  // request.
  r = h.Post("/api/update/install", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"version\":\"1.3.0\"}\n");
  EXPECT_TRUE(base::Is(h.agent.UpdateRefused(), agent::ErrUpdating));
  auto full = h.impl().feed_.UpdateEntry(kFull);
  ASSERT_TRUE(full);
  // The entry itself remains; only its install flag goes off while the agent holds the update.
  EXPECT_FALSE(full->Install);
  // Here the refusal comes from the agent's own check, before the updater is called.
  r = h.Post("/api/update/install", "{}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "updating");
}

// An outage changes the answer to an install request but not the entry shown: the flag stays on at
// full level, while the request gets on_battery.
TEST(UpdateRoutes, OutageRefusesButKeepsTheOffer) {
  FakeUpdater u;
  Harness h(config::Default(), [&](Options& o) { o.Updates = &u; });
  h.Poll();
  auto info = h.impl().feed_.UpdateEntry(kFull);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Install);
  EXPECT_EQ(info->Version, "1.3.0");
  EXPECT_EQ(info->Notes.at("en"), "https://x/en");
  // The view level sees the entry too, but without the right to install.
  EXPECT_FALSE(h.impl().feed_.UpdateEntry(kView)->Install);

  h.sim.SetMains(false);
  h.clock.Advance(std::chrono::seconds(2));
  h.Poll();
  EXPECT_TRUE(h.impl().feed_.UpdateEntry(kFull)->Install);
  auto r = h.Post("/api/update/install", "{}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "on_battery");
  // The agent refused before Install, so no download was begun.
  EXPECT_EQ(u.installs, 0);
  EXPECT_TRUE(h.Events("update_failed").empty());
}

}  // namespace
}  // namespace orvane::api
