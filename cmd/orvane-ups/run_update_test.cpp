/*
 * Checks which --update-key texts are accepted, and what UpdateTask::Build makes of different
 * command lines. The channel test works against a local update site and follows one console task
 * through its life: build, check, offer, refused install, start, cancel and join.
 */
#include "cmd/orvane-ups/run_update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/encoding.h"
#include "tests/peers/update_site.h"

namespace orvane::cmd {
namespace {

// Keys of 31, 32 and 33 bytes all encode to 44 characters, so just the decoded size tells them
// apart. Blanks around the text are dropped, but the 32-byte key without its padding is refused.
TEST(RunUpdate, Keys) {
  const std::string key = base::EncodeBase64(std::string(32, 'k'), base::Base64::Std);
  struct Case {
    std::string flag;
    bool ok;
  } cases[] = {
      {key, true},
      {" \n" + key + "\t", true},
      {base::EncodeBase64(std::string(31, 'k'), base::Base64::Std), false},
      {base::EncodeBase64(std::string(33, 'k'), base::Base64::Std), false},
      {base::EncodeBase64(std::string(32, 'k'), base::Base64::RawStd), false},
      {"not base64!", false},
  };
  for (const auto& c : cases) {
    runOptions o;
    o.updateKey = c.flag;
    auto keys = updateKeys(o);
    if (c.ok) {
      ASSERT_TRUE(keys.has_value()) << c.flag;
      EXPECT_EQ(*keys, std::vector<std::string>{std::string(32, 'k')});
    } else {
      ASSERT_FALSE(keys.has_value()) << c.flag;
      EXPECT_EQ(keys.error().Text(), "--update-key: not an Ed25519 public key in base64");
    }
  }
}

// Which runs get a checker, and which may start an installer.
TEST(RunUpdate, Channel) {
  // Declared before the tasks, whose Found callback refers to it, and so destroyed after them.
  agent::Agent agent;
  peers::UpdateSite site;
  site.Release("1.3.0", "MZ");
  const std::string dir = (std::filesystem::path(::testing::TempDir()) / "run-update-channel").string();
  // Clears what an earlier run of the test left, so that no stored state reaches the checker.
  std::filesystem::remove_all(dir);
  auto opts = [&](bool sim, std::string url, std::string record = "") {
    runOptions o;
    o.dir = dir;
    o.sim = sim;
    o.updateURL = std::move(url);
    o.updateKey = base::EncodeBase64(peers::UpdateSite::PublicKey(), base::Base64::Std);
    o.testUpdateRecord = std::move(record);
    return o;
  };
  // The missing checker is a success holding null, hence one check for the result and another for
  // the pointer.
  auto none = UpdateTask::Build(agent, {}, opts(true, ""), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr) << "no checker for --sim without --update-url";

  auto refused = UpdateTask::Build(agent, {}, opts(false, site.base(), dir + "/rec"), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "--test-update-record: only with --sim");

  // The key is valid here, so the refusal can come only from the address.
  auto plain = UpdateTask::Build(agent, {}, opts(false, "http://192.168.1.9/u"), {});
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().Text().find("the download site must be https"), std::string::npos);

  // A console run checks and offers, but installs nothing.
  auto console = UpdateTask::Build(agent, {}, opts(false, site.base()), {.service = false, .self = ""});
  ASSERT_TRUE(console.has_value() && *console);
  // Called directly on this thread, so the release is known before Available() is asked and no
  // waiting is needed.
  auto [tried, err] = (*console)->Checker().Check(base::Context::Background());
  EXPECT_TRUE(tried);
  EXPECT_FALSE(err) << err.Text();
  auto rel = (*console)->Dashboard()->Available();
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(rel->Version, "1.3.0");
  EXPECT_EQ(rel->Notes.at("en"), site.base() + "/notes/en.html");
  EXPECT_FALSE((*console)->Dashboard()->Installable());
  // The refusal has to come before the user is asked, so the callback fails the test if it is
  // reached.
  base::Error e = (*console)->Dashboard()->Install(base::Context::Background(), [](const api::Release&) {
    ADD_FAILURE() << "no confirmation without a start";
    return base::Error{};
  });
  EXPECT_EQ((*console)->Dashboard()->Code(e), "not_service") << e.Text();

  // A task started is stopped and joined with its run.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  (*console)->Start(ctx);
  // Cancels the run's own context first, as at a normal end; Join then waits for the thread.
  cancel();
  (*console)->Join();
}

}  // namespace
}  // namespace orvane::cmd
