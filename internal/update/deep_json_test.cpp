#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/clock.h"
#include "internal/base/crypto.h"
#include "internal/base/file.h"
#include "internal/base/json_deep_test.h"
#include "internal/base/u8path.h"
#include "internal/update/checker.h"
#include "internal/update/site.h"
#include "tests/peers/os.h"

namespace orvane::update {
namespace {

namespace jsontest = base::jsontest;

// The update manifest nesting as deep as it may is read, a member it does
// not know passed over; one far deeper is no manifest of this program.
TEST(UpdateDeepJson, ManifestsAreBoundedBeforeTheyAreRead) {
  const std::string before = R"({"schema":1,"serial":7,"channel":"stable","version":"1.3.0","files":[],"later":)";
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      auto m = ParseManifest(jsontest::DeepDocument(before, c, "}"));
      if (c.fits) {
        ASSERT_TRUE(m.has_value()) << m.error().Text();
        EXPECT_EQ(m->Serial, 7);
        continue;
      }
      ASSERT_FALSE(m.has_value());
      EXPECT_TRUE(base::Is(m.error(), ErrBadManifest)) << m.error().Text();
      EXPECT_TRUE(jsontest::SaysTooDeep(m.error().Text())) << m.error().Text();
    }
  }));
}

// update.json nesting as deep as it may keeps its seed; one far deeper is
// damaged: kept aside, and the state starts anew.
TEST(UpdateDeepJson, TheStateFileIsBoundedBeforeItIsRead) {
  const std::string seed = "00112233445566778899aabbccddeeff";
  const std::string before = R"({"seed":")" + seed + R"(","later":)";
  base::FakeClock clock(*base::ParseRFC3339("2026-03-01T00:00:00Z"));
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& c : jsontest::kDeepCases) {
      SCOPED_TRACE(c.name);
      const std::string dir = base::PathText(peers::os::FreshFolder("update-deep"));
      const std::string path = dir + "/update.json";  // as the checker names it
      ASSERT_FALSE(base::WriteFileAtomic(path, jsontest::DeepDocument(before, c, "}")));
      std::vector<std::string> logs;
      Options o;
      o.Base = "http://127.0.0.1:1";
      o.Dir = dir;
      o.Version = "1.2.0";
      o.Keys = {*base::Ed25519PublicKey(std::string(32, '\x07'))};
      o.Clock = &clock;
      o.Log = [&](const std::string& l) { logs.push_back(l); };
      auto checker = Checker::New(o);
      ASSERT_TRUE(checker.has_value()) << checker.error().Text();
      EXPECT_EQ((*checker)->Snapshot().Seed == seed, c.fits);
      EXPECT_EQ(std::filesystem::exists(base::U8Path(path + ".bad")), !c.fits);
      if (!c.fits) {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(logs[0].starts_with("update: " + path + " was damaged (")) << logs[0];
        EXPECT_TRUE(jsontest::SaysTooDeep(logs[0])) << logs[0];
      }
      checker->reset();
      std::error_code ec;
      std::filesystem::remove_all(base::U8Path(dir), ec);
    }
  }));
}

}  // namespace
}  // namespace orvane::update
