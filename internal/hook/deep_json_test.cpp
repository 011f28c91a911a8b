#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/json_deep_test.h"
#include "internal/base/tempdir_test.h"
#include "internal/hook/hook.h"

namespace orvane::hook {
namespace {

namespace jsontest = base::jsontest;

// hook.json nesting as deep as it may, and far deeper: a member the file may
// hold is passed over while it fits; past the bound the file is refused as
// not decodable, the program never run.
TEST(HookDeepJson, NestingIsBoundedBeforeTheFileIsRead) {
  struct Place {
    const char* before;
    bool ignored;
  };
  const Place places[] = {
      {R"({"command":"stop","note":)", true},
      {R"({"command":"stop","timeoutSeconds":)", false},
  };
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const auto& p : places) {
      for (const auto& c : jsontest::kDeepCases) {
        SCOPED_TRACE(std::string(p.before) + " " + c.name);
        base::testing::TempDir dir;
        std::ofstream(Path(dir.str()), std::ios::binary) << jsontest::DeepDocument(p.before, c, "}");
        auto got = Load(dir.str());
        if (c.fits && p.ignored) {
          ASSERT_TRUE(got) << got.error().Text();
          EXPECT_EQ(*got, (Hook{"stop", 30}));
          continue;
        }
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().Text().starts_with("hook: " + Path(dir.str()) + ": ")) << got.error().Text();
        EXPECT_EQ(jsontest::SaysTooDeep(got.error().Text()), !c.fits) << got.error().Text();
      }
    }
  }));
}

}  // namespace
}  // namespace orvane::hook
