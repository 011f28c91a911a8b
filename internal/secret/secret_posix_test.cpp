// secrets.json and the sealer's key file against entries that are no
// regular file: refused at once, never read through, and secrets.json kept
// aside whole before a save takes its name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/hostile_test.h"
#include "internal/base/tempdir_test.h"
#include "internal/secret/secret.h"

namespace orvane::secret {
namespace {

namespace fs = std::filesystem;

TEST(SecretFiles, EntriesThatAreNoRegularFileAreKeptAsideNotRead) {
  base::testing::TempDir tmp("secret-hostile");
  const std::string outside = tmp.file("outside");
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, kMaxFileBytes)) {
    SCOPED_TRACE(h.name);
    const std::string dir = tmp.file("settings");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = dir + "/secrets.json";
    h.make(path);
    Store store(dir, KeyFileSealer(tmp.file("seal.key")));
    base::testing::WithoutWaitingOn(path, [&] {
      auto [got, err] = store.Load();
      EXPECT_TRUE(got.empty());
      EXPECT_TRUE(base::Damaged(err)) << err.Text();
      EXPECT_TRUE(err.Text().starts_with("secret: ")) << err.Text();
      EXPECT_TRUE(err.Text().ends_with("; kept as " + path + ".bad")) << err.Text();
    });
    EXPECT_TRUE(h.same(path + ".bad"));
    ASSERT_FALSE(store.Save({{"zaloToken", "123:abc"}}));
    EXPECT_EQ(store.Load().first, (Secrets{{"zaloToken", "123:abc"}}));
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
    EXPECT_FALSE(base::testing::HoldsSecret(dir));
  }
}

// The sealer's key as a link or a FIFO is refused as damaged, never read
// through or replaced (what it sealed before would be lost).
TEST(SecretFiles, AKeyFileThatIsNoRegularFileIsDamaged) {
  base::testing::TempDir tmp("secret-key-hostile");
  const std::string outside = tmp.file("outside");
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, 32)) {
    SCOPED_TRACE(h.name);
    const std::string key = tmp.file("seal.key");
    fs::remove_all(key);
    h.make(key);
    auto sealer = KeyFileSealer(key);
    base::testing::WithoutWaitingOn(key, [&] {
      auto sealed = sealer->Protect("x");
      ASSERT_FALSE(sealed);
      EXPECT_EQ(sealed.error().Text(), "secret: the key file " + key + " is damaged");
    });
    EXPECT_TRUE(h.same(key));
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
  }
}

}  // namespace
}  // namespace orvane::secret
