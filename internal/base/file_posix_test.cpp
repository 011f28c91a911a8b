#include "internal/base/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

class BaseFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane-base-file-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static unsigned Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(BaseFile, RewriteReplacesTheWholeFileAndLeavesNoTmp) {
  const std::string p = Path("config.json");
  ASSERT_FALSE(WriteFileAtomic(p, "a much longer first version\n"));
  ASSERT_FALSE(WriteFileAtomic(p, "short\n"));
  EXPECT_EQ(Slurp(p), "short\n");
  EXPECT_FALSE(fs::exists(p + ".tmp"));
  ASSERT_FALSE(WriteFileAtomic(p, ""));
  EXPECT_EQ(Slurp(p), "");
  std::string big(1 << 20, 'x');
  big[12345] = '\0';
  ASSERT_FALSE(WriteFileAtomic(p, big));
  EXPECT_EQ(Slurp(p), big);
}

TEST_F(BaseFile, ModesWhateverTheUmaskAndAStaleTmp) {
  const std::string shared = Path("config.json");
  const std::string secret = Path("secrets.json");
  mode_t old = ::umask(0);
  // A stale .tmp with wide permissions from an earlier crash must not lend
  // its mode to the new file.
  { std::ofstream(secret + ".tmp") << "stale"; }
  ::chmod((secret + ".tmp").c_str(), 0666);
  Error e1 = WriteFileAtomic(shared, "{}\n");
  Error e2 = WriteFileAtomic(secret, "{}\n", {.owner_only = true});
  ::umask(077);
  Error e3 = WriteFileAtomic(shared, "{}\n");  // 0644 even under a tight umask
  ::umask(old);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  ASSERT_FALSE(e3);
  EXPECT_EQ(Mode(shared), 0644u);
  EXPECT_EQ(Mode(secret), 0600u);
  // An owner-only file rewritten without the option opens up again, and back.
  ASSERT_FALSE(WriteFileAtomic(secret, "x"));
  EXPECT_EQ(Mode(secret), 0644u);
  ASSERT_FALSE(WriteFileAtomic(secret, "y", {.owner_only = true}));
  EXPECT_EQ(Mode(secret), 0600u);
}

TEST_F(BaseFile, TmpLinkIsReplacedNotFollowed) {
  const std::string p = Path("hook.json");
  const std::string victim = Path("victim");
  { std::ofstream(victim) << "keep me"; }
  fs::create_symlink(victim, p + ".tmp");
  ASSERT_FALSE(WriteFileAtomic(p, "new"));
  EXPECT_EQ(Slurp(victim), "keep me");
  EXPECT_EQ(Slurp(p), "new");
  EXPECT_FALSE(fs::is_symlink(p));
}

TEST_F(BaseFile, FailedRewriteKeepsTheOldFileWhole) {
  const std::string p = Path("outbox.json");
  ASSERT_FALSE(WriteFileAtomic(p, "old content"));
  // A folder where the temporary file must go: the write cannot start.
  fs::create_directory(p + ".tmp");
  Error err = WriteFileAtomic(p, "new content");
  EXPECT_TRUE(err);
  EXPECT_EQ(Slurp(p), "old content");
  fs::remove(p + ".tmp");

  // A folder in place of the file itself: the rename fails, the .tmp goes.
  const std::string folder = Path("data");
  fs::create_directories(fs::path(folder) / "inside");
  EXPECT_TRUE(WriteFileAtomic(folder, "x"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(fs::path(folder) / "inside"));
  EXPECT_FALSE(fs::exists(folder + ".tmp"));

  // A missing folder.
  Error missing = WriteFileAtomic(Path("no/such/file"), "x");
  EXPECT_TRUE(Is(missing, ErrNotExist));
}

TEST_F(BaseFile, ReadingAndSizes) {
  const std::string p = Path("events.jsonl");
  auto none = ReadFile(p);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNotExist));
  EXPECT_NE(none.error().Text().find(p), std::string::npos);
  auto noSize = FileSize(p);
  ASSERT_FALSE(noSize);
  EXPECT_TRUE(Is(noSize.error(), ErrNotExist));

  ASSERT_FALSE(AppendFile(p, "one\n"));
  ASSERT_FALSE(AppendFile(p, "two\n"));
  auto text = ReadFile(p);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "one\ntwo\n");
  EXPECT_EQ(*FileSize(p), 8);

  auto folder = ReadFile(dir_.string());
  ASSERT_FALSE(folder);  // a folder is no file, and not a missing one
  EXPECT_FALSE(Is(folder.error(), ErrNotExist));
  EXPECT_TRUE(AppendFile(Path("missing/x"), "y"));
}

TEST_F(BaseFile, MakeDirs) {
  const std::string nested = Path("a/b/c");
  ASSERT_FALSE(MakeDirs(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_FALSE(MakeDirs(nested));  // already there: fine
  const std::string owner = Path("private");
  ASSERT_FALSE(MakeDirs(owner, true));
  EXPECT_EQ(Mode(owner), 0700u);
  { std::ofstream(Path("file")) << "x"; }
  EXPECT_TRUE(MakeDirs(Path("file/sub")));  // a file in the way
}

TEST_F(BaseFile, TempDirAndHostName) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(TempDir(), "/var/tmp/x");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), "/tmp");
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");

  char buf[256] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(HostName(), buf);
}

}  // namespace
}  // namespace orvane::base
