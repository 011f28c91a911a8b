#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/file.h"
#include "internal/base/json_deep_test.h"
#include "internal/base/u8path.h"
#include "internal/secret/secret.h"
#include "tests/peers/os.h"

namespace orvane::secret {
namespace {

namespace jsontest = base::jsontest;

// secrets.json holds texts only: a nested value is refused for its type
// while it fits the bound, and as too deep past it; nothing is read either
// way, and the file is named.
TEST(SecretDeepJson, NestingIsBoundedBeforeTheFileIsRead) {
  const std::filesystem::path root = peers::os::FreshFolder("secret-deep");
  const std::string dir = base::PathText(root / "settings");
  const std::string file = base::JoinPath(dir, "secrets.json");
  std::filesystem::create_directories(root / "settings");
  const Store store(dir, KeyFileSealer(base::PathText(root / "mine.key")));
  const char* befores[] = {R"({"mailPassword":)", R"({"telegramToken":"x","later":)"};
  ASSERT_TRUE(jsontest::RunOnSmallStack([&] {
    for (const char* before : befores) {
      for (const auto& c : jsontest::kDeepCases) {
        SCOPED_TRACE(std::string(before) + " " + c.name);
        std::ofstream(base::U8Path(file), std::ios::binary | std::ios::trunc) << jsontest::DeepDocument(before, c, "}");
        auto [got, err] = store.Load();
        EXPECT_TRUE(got.empty());
        ASSERT_TRUE(err);
        EXPECT_TRUE(err.Text().starts_with("secret: " + file + ": ")) << err.Text();
        EXPECT_EQ(jsontest::SaysTooDeep(err.Text()), !c.fits) << err.Text();
      }
    }
  }));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace orvane::secret
