/*
 * Checks the file lock from its holder's side and from a rival's: within one process, across a
 * fork, and on paths that cannot be locked. Each test works in a temporary folder of its own, made
 * before it and removed after.
 */
#include "internal/base/lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/file.h"

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

class BaseLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; remove_all clears what an earlier run
    // with the same name left.
    dir_ = fs::temp_directory_path() / ("orvane-base-lock-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(BaseLock, OneHolderAtATimeAndTheFileStays) {
  const std::string path = Path("agent.lock");
  auto first = FileLock::Try(path);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(fs::exists(path));
  // Refused even in the same process, because each Try opens the file anew and flock belongs to
  // that opening.
  auto second = FileLock::Try(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrLocked)) << second.error().Text();
  EXPECT_EQ(second.error().Text(), "lock " + path + ": the file is locked by another process");
  first->reset();
  EXPECT_TRUE(fs::exists(path)) << "released, not removed";
  auto again = FileLock::Try(path);
  EXPECT_TRUE(again) << "free once the holder let go";
}

// A process that ends, however it ends, leaves the lock free.
TEST_F(BaseLock, TheLockEndsWithItsProcess) {
  const std::string path = Path("agent.lock");
  // The child reports through this pipe once it has tried for the lock; without it the parent
  // could try first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Taken after the fork, so the parent shares no descriptor that would keep the lock alive once
    // the child is gone.
    auto held = FileLock::Try(path);
    char c = held ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y');
  auto while_held = FileLock::Try(path);
  ASSERT_FALSE(while_held);
  EXPECT_TRUE(Is(while_held.error(), ErrLocked));
  ::kill(child, SIGKILL);
  int status = 0;
  // The kill does not wait for the child to end; waitpid does, so the lock is free before the next
  // Try.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto after = FileLock::Try(path);
  EXPECT_TRUE(after) << "a killed holder leaves no stale lock";
}

TEST_F(BaseLock, WhatCannotBeLocked) {
  // The target does not exist, so following the link with O_CREAT would create it, which the last
  // check would notice.
  fs::create_symlink(Path("elsewhere"), Path("link.lock"));
  fs::create_directory(Path("folder.lock"));
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"a missing folder", Path("missing/agent.lock")},
      {"a link, never followed", Path("link.lock")},
      {"a folder", Path("folder.lock")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FileLock::Try(c.path);
    ASSERT_FALSE(got);
    EXPECT_FALSE(Is(got.error(), ErrLocked)) << got.error().Text();
    EXPECT_TRUE(got.error().Text().starts_with("lock " + c.path + ": ")) << got.error().Text();
  }
  EXPECT_FALSE(fs::exists(Path("elsewhere"))) << "nothing was made where the link points";
}

}  // namespace
}  // namespace orvane::base
