// The settings folder of a POSIX system: under /var/lib for root; and the
// settings file against entries that are no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/file.h"
#include "internal/base/hostile_test.h"
#include "internal/base/tempdir_test.h"
#include "internal/config/config.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;

TEST(DefaultDir, SettingsFolder) {
  const std::string dir = DefaultDir();
  EXPECT_TRUE(dir.ends_with("/DuraraRAV")) << dir;
  if (::geteuid() == 0) {
    EXPECT_EQ(dir, "/var/lib/DuraraRAV");
  }
}

unsigned Mode(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// config.json as a link (to a password file, to an endless device), a FIFO,
// a folder or a file past the bound: loading refuses it at once and moves
// the entry itself aside, never copying what it leads to; the defaults are
// used and the next save writes a regular file of the owner's alone in a
// folder of the owner's alone.
TEST(ConfigFile, EntriesThatAreNoRegularFileAreMovedAsideNotCopied) {
  base::testing::TempDir tmp("config-hostile");
  const std::string outside = tmp.file("outside");
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, kMaxFileBytes)) {
    for (const bool loaded : {true, false}) {
      SCOPED_TRACE(h.name + (loaded ? ", loaded" : ", saved over"));
      const std::string dir = tmp.file("settings");
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string path = dir + "/config.json";
      h.make(path);
      if (loaded) {
        std::string kept = "?";
        base::testing::WithoutWaitingOn(path, [&] {
          auto [c, err] = Load(dir, &kept);
          EXPECT_TRUE(base::Damaged(err)) << err.Text();
          EXPECT_TRUE(err.Text().starts_with("config: ")) << err.Text();
          EXPECT_EQ(c, Default());
        });
        EXPECT_EQ(kept, "config.json.bad");
      }
      Config changed = Default();
      changed.Port = 9100;
      base::testing::WithoutWaitingOn(path, [&] { ASSERT_FALSE(Save(dir, changed)); });
      EXPECT_TRUE(h.same(path + ".bad"));
      EXPECT_FALSE(fs::exists(path + ".bad.1"));
      EXPECT_EQ(Load(dir).first.Port, 9100);
      EXPECT_EQ(Mode(path), 0600u);
      EXPECT_TRUE(base::testing::SecretUntouched(outside));
      EXPECT_FALSE(base::testing::HoldsSecret(dir));
    }
  }
  // A folder the save makes is the owner's alone.
  const std::string fresh = tmp.file("fresh/settings");
  ASSERT_FALSE(Save(fresh, Default()));
  EXPECT_EQ(Mode(fresh), 0700u);
  EXPECT_EQ(Mode(tmp.file("fresh")), 0700u);
  EXPECT_EQ(Mode(fresh + "/config.json"), 0600u);
}

}  // namespace
}  // namespace orvane::config
