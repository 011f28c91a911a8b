// The stamp in this system's temporary folder ($TMPDIR), and files there
// that only POSIX makes: links anybody may plant, and named pipes.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "internal/transport/stamp.h"
#include "internal/transport/stamp_test.h"

namespace orvane::transport {
namespace {

namespace fs = std::filesystem;

TEST_F(StampTest, PathIsInTheTemporaryFolder) {
  const char* old = ::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.str().c_str(), 1);
  EXPECT_EQ(stampPath(), path("orvane-ups.usb-stamp"));
  touchStamp();
  EXPECT_TRUE(fs::is_regular_file(path("orvane-ups.usb-stamp")));
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(StampTest, TouchNeverFollowsALink) {
  const std::string target = path("target");
  write(target, "secret");
  setTime(target, 1000000000);
  const std::string link = path("stamp");
  fs::create_symlink(target, link);
  touchFile(link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "secret");
  EXPECT_EQ(modTime(target)->Unix(), 1000000000);

  // A dangling link does not create its target either.
  const std::string dangling = path("dangling");
  fs::create_symlink(path("missing"), dangling);
  touchFile(dangling);
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(StampTest, TouchDoesNotHangOnAFifo) {
  const std::string p = path("fifo");
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  setTime(p, 1000000000);
  touchFile(p);  // would block for ever in a plain open for writing
  SUCCEED();
}

}  // namespace
}  // namespace orvane::transport
