#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/file.h"
#include "internal/base/json_deep_test.h"
#include "internal/base/u8path.h"
#include "internal/config/config.h"
#include "tests/peers/os.h"

namespace orvane::config {
namespace {

namespace jsontest = base::jsontest;

// config.json nesting as deep as it may, and far deeper: a member it does not
// know is passed over when it fits, a known one refused for its type; past
// the bound the file is refused as damaged before any member is looked at.
TEST(ConfigDeepJson, NestingIsBoundedBeforeTheFileIsRead) {
  struct Place {
    const char* name;
    const char* before;
    const char* after;
    bool ignored;  // a member the file may hold and the program passes over
  };
  const Place places[] = {
      {"an unknown member", R"({"pollSeconds":5,"later":)", "}", true},
      {"an unknown member in a group", R"({"notify":{"later":)", "}}", true},
      {"protect.onBatterySeconds", R"({"protect":{"onBatterySeconds":)", "}}", false},
      {"notify.reports.daily", R"({"notify":{"reports":{"daily":)", "}}}", false},
      {"a phone's key", R"({"remote":{"phones":[{"public":)", "}]}}", false},
  };
  const std::string dir = base::PathText(peers::os::FreshFolder("config-deep"));
  const std::string path = base::JoinPath(dir, "config.json");
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& p : places) {
      for (const auto& c : jsontest::kDeepCases) {
        SCOPED_TRACE(std::string(p.name) + ", " + c.name);
        std::filesystem::remove_all(base::U8Path(dir));
        std::filesystem::create_directories(base::U8Path(dir));
        std::ofstream(base::U8Path(path), std::ios::binary) << jsontest::DeepDocument(p.before, c, p.after);
        auto [got, err] = Load(dir);
        if (c.fits && p.ignored) {
          EXPECT_TRUE(err.ok()) << err.Text();
          continue;
        }
        EXPECT_EQ(got, Default());
        ASSERT_FALSE(err.ok());
        EXPECT_TRUE(err.Text().starts_with("config: " + path + ": ")) << err.Text();
        EXPECT_EQ(jsontest::SaysTooDeep(err.Text()), !c.fits) << err.Text();
      }
    }
  }));
  std::error_code ec;
  std::filesystem::remove_all(base::U8Path(dir), ec);
}

}  // namespace
}  // namespace orvane::config
