// The hook on this system's own files and shell: modes, links and /bin/sh.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/eventually_test.h"
#include "internal/base/file.h"
#include "internal/base/hostile_test.h"
#include "internal/base/tempdir_test.h"
#include "internal/hook/hook.h"

namespace orvane::hook {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

void WriteFileWithMode(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0600)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

std::string ReadFileText(const std::string& path) { return base::ReadFile(path).value_or(""); }

TEST(HookFileTest, SaveIsOwnerOnly) {
  TempDir dir;
  ASSERT_FALSE(Save(dir.str(), "stop", 30));
  EXPECT_EQ(fs::status(Path(dir.str())).permissions() & fs::perms::all, fs::perms(0600));
}

// The real file facts: links and group or world write access are refused
// also for root, who owns the file here in CI.
TEST(HookTrustTest, RealFileFacts) {
  {
    TempDir dir;
    ASSERT_FALSE(Save(dir.str(), "stop", 30));
    auto got = Load(dir.str());
    ASSERT_TRUE(got) << got.error().Text();  // saved by this account: trusted
  }
  struct Case {
    const char* name;
    fs::perms mode;
    const char* says;
  };
  const Case modes[] = {
      {"group write", fs::perms(0620), "may be written by group "},
      {"world write", fs::perms(0602), "may be written by everybody"},
      {"group read is fine", fs::perms(0644), nullptr},
  };
  for (const auto& c : modes) {
    TempDir dir;
    WriteFileWithMode(Path(dir.str()), R"({"command":"stop"})", c.mode);
    auto got = Load(dir.str());
    if (!c.says) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrUntrustedFile)) << c.name;
    EXPECT_NE(got.error().Text().find(c.says), std::string::npos) << got.error().Text();
  }
  {
    TempDir dir;
    WriteFileWithMode(dir.file("elsewhere.json"), R"({"command":"stop"})");
    fs::create_symlink(dir.file("elsewhere.json"), Path(dir.str()));
    auto got = Load(dir.str());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "hook: the file can be changed by somebody who is not an administrator (" +
                                      Path(dir.str()) + " is a link)");
  }
  {
    TempDir dir;
    WriteFileWithMode(dir.file("other-name.json"), R"({"command":"stop"})");
    fs::create_hard_link(dir.file("other-name.json"), Path(dir.str()));
    auto got = Load(dir.str());
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrUntrustedFile)) << got.error().Text();
  }
  {
    // A dangling link is refused as a link, not taken for a missing file.
    TempDir dir;
    fs::create_symlink(dir.file("nowhere.json"), Path(dir.str()));
    auto got = Load(dir.str());
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrUntrustedFile)) << got.error().Text();
  }
}

// hook.json as an entry that is no regular file, or past the bound: refused
// at once (a FIFO never makes the shutdown wait), nothing run, nothing it
// leads to read; the administrator's entry stays where it is.
TEST(HookTrustTest, HostileEntriesAreRefusedWithoutWaiting) {
  TempDir tmp;
  const std::string outside = tmp.file("outside");
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, kMaxFileBytes)) {
    SCOPED_TRACE(h.name);
    const std::string dir = tmp.file("settings");
    fs::remove_all(dir);
    fs::create_directories(dir);
    h.make(Path(dir));
    base::testing::WithoutWaitingOn(Path(dir), [&] {
      auto got = Load(dir);
      ASSERT_FALSE(got);
      const base::Error& err = got.error();
      EXPECT_TRUE(base::Is(err, ErrUntrustedFile) || base::Damaged(err)) << err.Text();
      EXPECT_EQ(base::Is(err, base::ErrTooLarge), h.too_large) << err.Text();
      std::vector<std::string> logged;
      EXPECT_EQ(BeforeShutdown(dir, base::Context::Background(), std::chrono::seconds(30),
                               [&](const std::string& l) { logged.push_back(l); }),
                "refused");
      EXPECT_EQ(logged.size(), 1u);
    });
    EXPECT_TRUE(h.same(Path(dir)));
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
  }
}

// ---- Running a real program through /bin/sh.

// Points this process's standard output and error at a file while alive.
class CaptureStdio {
 public:
  explicit CaptureStdio(const std::string& path) {
    fflush(stdout);
    fflush(stderr);
    out_ = ::dup(1);
    err_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CaptureStdio() {
    fflush(stdout);
    fflush(stderr);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_, err_;
};

TEST(HookShellTest, ExitCodes) {
  struct Case {
    const char* command;
    const char* status;
  };
  const Case cases[] = {
      {"exit 0", "ok"},
      {"true && test 1 -eq 1", "ok"},
      {"exit 1", "failed"},
      {"exit 3", "failed"},
      {"/nonexistent/program --flag", "failed"},
      {"kill -KILL $$", "failed"},
      {"cat", "ok"},  // standard input is the null device: it ends at once
      {"read line", "failed"},
      {"[ \"$ORVANE_HOOK_TEST\" = yes ]", "ok"},  // the agent's environment
      {"echo \"quote\" '&' | grep -q '&'", "ok"},
  };
  ::setenv("ORVANE_HOOK_TEST", "yes", 1);
  for (const auto& c : cases) {
    Outcome got = Hook{c.command, 10}.Run(base::Context::Background());
    EXPECT_EQ(got.Status, c.status) << c.command;
  }
}

TEST(HookShellTest, RunsInTheAgentsFolder) {
  const std::string cwd = fs::current_path().string();
  Outcome got = Hook{"[ \"$(pwd -P)\" = \"$(cd '" + cwd + "' && pwd -P)\" ]", 10}.Run(base::Context::Background());
  EXPECT_EQ(got.Status, "ok");
}

TEST(HookShellTest, OutputGoesNowhere) {
  TempDir dir;
  Outcome got;
  {
    CaptureStdio capture(dir.file("stdio.txt"));
    // Much more than a pipe holds: a program writing to a pipe nobody reads
    // would hang here.
    got = Hook{"echo to-stdout; echo to-stderr >&2; head -c 1000000 /dev/zero", 10}.Run(base::Context::Background());
  }
  EXPECT_EQ(got.Status, "ok");
  EXPECT_EQ(ReadFileText(dir.file("stdio.txt")), "");
}

TEST(HookShellTest, SlowFailureTakesItsSeconds) {
  Outcome got = Hook{"sleep 2; exit 1", 10}.Run(base::Context::Background());
  EXPECT_EQ(got.Status, "failed");
  EXPECT_GE(got.Seconds, 2);
}

bool Gone(pid_t pid) {
  // Killed processes may linger as zombies until their new parent reaps them.
  return base::testing::Eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  });
}

TEST(HookShellTest, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  const std::string pidfile = dir.file("child.pid");
  Outcome got = Hook{"sleep 30 & echo $! > '" + pidfile + "'; sleep 30", 1}.Run(base::Context::Background());
  EXPECT_EQ(got.Status, "timeout");
  EXPECT_GE(got.Seconds, 1);
  EXPECT_LT(got.Seconds, 30);
  const std::string text = ReadFileText(pidfile);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(Gone(static_cast<pid_t>(std::stol(text)))) << "the background program outlived the limit";
}

TEST(HookShellTest, CancelEndsTheProgram) {
  TempDir dir;
  const std::string started = dir.file("started");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread stopper([&, cancel = cancel] {
    (void)base::testing::Eventually([&] { return fs::exists(started); });
    cancel();
  });
  Outcome got = Hook{"touch '" + started + "'; sleep 30", 60}.Run(ctx);
  EXPECT_EQ(got.Status, "failed");
  EXPECT_LT(got.Seconds, 30);
}

TEST(HookShellTest, IgnoredSignalsAreNotPassedOn) {
  // A network program ignores SIGPIPE, and exec keeps ignored signals
  // ignored: the program must get SIGPIPE (bit 0x1000) in its default state.
  struct sigaction ignore {
  }, was{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &was), 0);
  Outcome got = Hook{"m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); [ $((0x$m & 0x1000)) -eq 0 ]", 10}.Run(
      base::Context::Background());
  sigaction(SIGPIPE, &was, nullptr);
  EXPECT_EQ(got.Status, "ok");
}

}  // namespace
}  // namespace orvane::hook
