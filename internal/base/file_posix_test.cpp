#include "internal/base/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/base/aside.h"
#include "internal/base/hostile_test.h"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

class BaseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane-base-file-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
  // Everything made here is its owner's alone: the option only matters to
  // Windows' access lists.
  const std::string shared = Path("config.json");
  const std::string secret = Path("secrets.json");
  mode_t old = ::umask(0);
  // A stale .tmp with wide permissions from an earlier crash must not lend
  // its mode to the new file.
  { std::ofstream(secret + ".tmp") << "stale"; }
  ::chmod((secret + ".tmp").c_str(), 0666);
  Error e1 = WriteFileAtomic(shared, "{}\n");
  Error e2 = WriteFileAtomic(secret, "{}\n", {.owner_only = true});
  Error e3 = AppendFile(Path("events.jsonl"), "{}\n");
  Error e4 = MakeDirs(Path("data/history"));
  ::umask(077);
  Error e5 = WriteFileAtomic(shared, "{}\n");
  ::umask(old);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  ASSERT_FALSE(e3);
  ASSERT_FALSE(e4);
  ASSERT_FALSE(e5);
  EXPECT_EQ(Mode(shared), 0600u);
  EXPECT_EQ(Mode(secret), 0600u);
  EXPECT_EQ(Mode(Path("events.jsonl")), 0600u);
  EXPECT_EQ(Mode(Path("data")), 0700u);
  EXPECT_EQ(Mode(Path("data/history")), 0700u);
  ASSERT_FALSE(WriteFileAtomic(secret, "x"));
  EXPECT_EQ(Mode(secret), 0600u);
}

// Every way in to a file refuses what is no regular file of the folder, at
// once (a FIFO never makes it wait) and without touching what a link leads
// to; a file past the reader's bound is refused without being read.
TEST_F(BaseFile, HostileEntriesAreRefusedWithoutWaiting) {
  constexpr int64_t kLimit = 4096;
  const std::string outside = Path("outside");
  testing::PutSecret(outside);
  for (const auto& h : testing::HostileEntries(outside, kLimit)) {
    SCOPED_TRACE(h.name);
    const std::string p = Path("config.json");
    fs::remove_all(p);
    h.make(p);
    testing::WithoutWaitingOn(p, [&] {
      auto bounded = ReadFile(p, kLimit);
      ASSERT_FALSE(bounded);
      EXPECT_TRUE(Damaged(bounded.error())) << bounded.error().Text();
      EXPECT_EQ(Is(bounded.error(), ErrTooLarge), h.too_large) << bounded.error().Text();
      EXPECT_NE(bounded.error().Text().find(p), std::string::npos) << bounded.error().Text();
      if (h.too_large) {
        EXPECT_TRUE(FileReader::Open(p));  // only the bound refuses it
        EXPECT_FALSE(CheckRegular(p));
        return;
      }
      for (const Error& err : {ReadFile(p).error(), FileReader::Open(p).error(), FileAppender::Open(p).error(),
                               AppendFile(p, "line\n"), CheckRegular(p)}) {
        EXPECT_TRUE(Is(err, ErrNotRegular)) << err.Text();
      }
    });
    EXPECT_TRUE(h.same(p));
    EXPECT_TRUE(testing::SecretUntouched(outside));
  }
  EXPECT_FALSE(testing::HoldsSecret(dir_.string() + "/config.json"));
  // A missing file is missing, whatever asks.
  fs::remove_all(Path("config.json"));
  EXPECT_TRUE(Is(ReadFile(Path("config.json"), kLimit).error(), ErrNotExist));
  EXPECT_TRUE(Is(CheckRegular(Path("config.json")), ErrNotExist));
  EXPECT_TRUE(Is(FileReader::Open(Path("config.json")).error(), ErrNotExist));
}

// What a reader refuses is kept aside as it is: the entry renamed, never
// what it leads to copied.
TEST_F(BaseFile, KeepAsideMovesTheEntryItself) {
  const std::string outside = Path("outside");
  testing::PutSecret(outside);
  for (const auto& h : testing::HostileEntries(outside, 16)) {
    SCOPED_TRACE(h.name);
    const std::string folder = Path("settings");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string p = folder + "/secrets.json";
    h.make(p);
    auto kept = KeepAside(p);
    ASSERT_TRUE(kept) << kept.error().Text();
    EXPECT_EQ(*kept, p + ".bad");
    EXPECT_TRUE(h.same(*kept));
    EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
    EXPECT_TRUE(testing::SecretUntouched(outside));
    EXPECT_FALSE(testing::HoldsSecret(folder));
  }
}

TEST_F(BaseFile, TheBoundIsExact) {
  const std::string p = Path("marks.json");
  ASSERT_FALSE(WriteFileAtomic(p, std::string(100, 'm')));
  EXPECT_EQ(ReadFile(p, 100).value_or("?").size(), 100u);
  EXPECT_TRUE(Is(ReadFile(p, 99).error(), ErrTooLarge));
  EXPECT_EQ(ReadFile(p, 0).error().Text(), "read " + p + ": larger than 0 bytes");
  ASSERT_FALSE(WriteFileAtomic(p, ""));
  EXPECT_EQ(ReadFile(p, 0).value_or("?"), "");
}

TEST_F(BaseFile, ReaderAndAppenderKeepTheirFile) {
  const std::string p = Path("events.jsonl");
  ASSERT_FALSE(AppendFile(p, "one\n"));
  auto r = FileReader::Open(p);
  ASSERT_TRUE(r) << r.error().Text();
  auto a = FileAppender::Open(p);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Size(), 4);
  EXPECT_EQ(a->Tail(2).value_or("?"), "e\n");
  EXPECT_EQ(a->Tail(100).value_or("?"), "one\n");
  ASSERT_FALSE(a->Write("two\n"));
  EXPECT_EQ(r->Info()->size, 8);
  // Moved away (a rotation), the open file still reads, in pieces.
  fs::rename(p, Path("events.1.jsonl"));
  char buf[3];
  EXPECT_EQ(r->ReadAt(0, buf, 3).value_or(0), 3u);
  EXPECT_EQ(std::string(buf, 3), "one");
  EXPECT_EQ(r->ReadAt(6, buf, 3).value_or(0), 2u);  // only two bytes are left
  EXPECT_EQ(std::string(buf, 2), "o\n");
  EXPECT_EQ(r->ReadAt(8, buf, 3).value_or(9), 0u);
  EXPECT_FALSE(a->Removed());  // renamed, not removed
  fs::remove(Path("events.1.jsonl"));
  EXPECT_TRUE(a->Removed());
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
