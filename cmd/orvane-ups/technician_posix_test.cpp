// The hook command run as an account without rights on its folder: POSIX
// accounts and modes (setpriv, chmod).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/orvane-ups/fakes_test.h"
#include "internal/base/file.h"

namespace orvane::cmd {
namespace {

using namespace std::chrono_literals;
using testing::Process;
using testing::TempDir;

// Every refused access of hook, whether it reads, clears or sets the file,
// ends with the hint to use an administrator console. The program runs as an
// account without rights on the folder: under root as nobody, else as this
// account on a folder and file it may not change or read.
TEST(Hook, EveryRefusedAccessGetsTheAdministratorHint) {
  TempDir dir("hook-denied");
  const std::string file = dir.path() + "/hook.json";
  ASSERT_FALSE(base::WriteFileAtomic(file, "{\"command\": \"sync\"}\n", {.owner_only = true}));
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", ORVANE_BINARY};
  } else {
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  }
  const std::string hint = "Only administrators may read or change this: use an administrator console.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"read", {"hook", "--dir", dir.path()}},
      {"clear", {"hook", "--clear", "--dir", dir.path()}},
      {"set", {"hook", "--set", "net stop db", "--dir", dir.path()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p(prefix.empty() ? ORVANE_BINARY : "/usr/bin/setpriv", args);
    EXPECT_EQ(p.Wait(30s), 1);
    EXPECT_EQ(p.Out(), "");
    EXPECT_TRUE(p.Err().starts_with("error: hook: ")) << p.Err();
    EXPECT_TRUE(p.Err().ends_with(hint)) << p.Err();
  }
  ::chmod(dir.path().c_str(), 0755);
  auto kept = base::ReadFile(file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "{\"command\": \"sync\"}\n") << "nothing was changed";
}

}  // namespace
}  // namespace orvane::cmd
