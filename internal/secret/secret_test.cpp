/*
 * Tests how secrets are sealed, saved to a JSON file and loaded again, and how a single value is
 * sealed on its own. The fixture gives each test its own folder, with the key file beside the
 * settings folder rather than in it. Some tests go straight from Save to Load; others rewrite the
 * file in between to see what Load makes of damage. A returned error tests true on failure, so
 * ASSERT_FALSE around Save demands success.
 */
#include "internal/secret/secret.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "internal/base/file.h"
#include "internal/base/u8path.h"

namespace orvane::secret {
namespace {

namespace fs = std::filesystem;

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one run apart; a
    // leftover folder with the same name is cleared before use.
    root_ = fs::temp_directory_path() / ("secret-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Only the path is set: the folder is not made here, so the first Save in a test has to cope
    // with its absence.
    dir_ = (root_ / "settings").string();
    mine_ = KeyFileSealer((root_ / "mine.key").string());
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string File() const { return base::JoinPath(dir_, "secrets.json"); }
  void Write(const std::string& text) {
    fs::create_directories(dir_);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a following Load.
    std::ofstream(File()) << text;
  }

  fs::path root_;
  std::string dir_;
  std::shared_ptr<Sealer> mine_;
};

TEST_F(SecretStore, RoundTripKeepsOnlyNonEmptyValues) {
  Store store(dir_, mine_);
  ASSERT_FALSE(store.Save({{"zaloToken", "123:abc"}, {"mailPassword", ""}}));
  auto text = base::ReadFile(File());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"zaloToken\": \"dpapi:"), std::string::npos);
  EXPECT_EQ(text->find("mailPassword"), std::string::npos);
  EXPECT_EQ(text->find("123:abc"), std::string::npos) << "the token must not be stored in the clear";
  EXPECT_EQ(text->back(), '\n');
#ifndef _WIN32
  // Windows keeps who may read it in the folder's access list, not in a mode.
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  // A finished save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(File() + ".tmp"));

  auto [got, err] = store.Load();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got, (Secrets{{"zaloToken", "123:abc"}}));
}

TEST_F(SecretStore, AllEmptyRemovesTheFile) {
  Store store(dir_, mine_);
  ASSERT_FALSE(store.Save({{"telegramToken", "t"}}));
  ASSERT_TRUE(fs::exists(File()));
  ASSERT_FALSE(store.Save({{"telegramToken", ""}}));
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_FALSE(store.Save({}));  // already gone
  auto [got, err] = store.Load();
  EXPECT_FALSE(err);
  EXPECT_TRUE(got.empty());
}

TEST_F(SecretStore, UnreadableValuesAreNamedAndTheRestKept) {
  Store store(dir_, mine_);
  ASSERT_FALSE(store.Save({{"zaloToken", "z"}}));
  auto text = *base::ReadFile(File());
  // Add a value without the prefix beside the good one.
  text.insert(text.find('{') + 1, "\n  \"mailPassword\": \"plain\",");
  // The file now holds one sealed and one plain value; Load must return the first and still report
  // the second by name.
  Write(text);
  auto [got, err] = store.Load();
  EXPECT_EQ(got, (Secrets{{"zaloToken", "z"}}));
  EXPECT_EQ(err.Text(), "secret: cannot read mailPassword on this computer; enter it again");
}

TEST_F(SecretStore, ValuesOfAnotherAccountDoNotOpen) {
  // A second key file plays the other account: both stores share dir_, so mine_ meets values
  // sealed with a key it does not have.
  Store other(dir_, KeyFileSealer((root_ / "other.key").string()));
  ASSERT_FALSE(other.Save({{"telegramToken", "t"}, {"mailPassword", "p"}}));
  auto [got, err] = Store(dir_, mine_).Load();
  EXPECT_TRUE(got.empty());
  // The names come in alphabetical order, although telegramToken was handed to Save first.
  EXPECT_EQ(err.Text(), "secret: cannot read mailPassword, telegramToken on this computer; enter it again");
}

TEST_F(SecretStore, BadFiles) {
  Store store(dir_, mine_);
  // In turn: a value that is no text, text that is no JSON, and JSON that is no object. Each must
  // give an error naming the file.
  for (const char* text : {"{\"zaloToken\": 5}", "not json", "[]"}) {
    Write(text);
    auto [got, err] = store.Load();
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(err) << text;
    EXPECT_NE(err.Text().find(File()), std::string::npos) << err.Text();
  }
  // A folder that does not exist counts as no secrets yet, not as a failure.
  auto [none, err] = Store((root_ / "missing").string(), mine_).Load();
  EXPECT_FALSE(err);
  EXPECT_TRUE(none.empty());
}

TEST_F(SecretStore, FailedSaveLeavesTheFile) {
  Store store(dir_, mine_);
  ASSERT_FALSE(store.Save({{"zaloToken", "z"}}));
  auto before = *base::ReadFile(File());
  // A folder where the temporary file must go makes the write fail.
  fs::create_directories(File() + ".tmp/x");
  EXPECT_TRUE(store.Save({{"zaloToken", "new"}}));
  EXPECT_EQ(*base::ReadFile(File()), before);
}

TEST(Seal, Prefix) {
  auto root = fs::temp_directory_path() / ("seal-test-" + std::to_string(::getpid()));
  auto sealer = KeyFileSealer((root / "k.key").string());
  auto text = Seal(*sealer, "value");
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can match only at the start, so this checks for a prefix.
  EXPECT_EQ(text->rfind("dpapi:", 0), 0u);
  auto back = Unseal(*sealer, *text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "value");
  auto bad = Unseal(*sealer, "value");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "not a protected value");
  // The prefix alone is not enough; what follows it must open too.
  EXPECT_FALSE(Unseal(*sealer, "dpapi:!!!"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::secret
