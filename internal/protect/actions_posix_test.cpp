// The Linux platform beneath Host, on files and a terminal the test owns. The
// power program is a script that only records its arguments.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/protect/actions.h"

namespace orvane::protect {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with all it holds at the end of the scope. The process
// number and a random number keep runs at the same time apart.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("actions-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // With an error code remove_all reports a failed removal there instead of throwing from the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Only joins the path and creates nothing. An empty name gives the folder itself with a trailing
  // slash.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A file that does not exist reads as an empty string; the power test relies on this when no
// program was called.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Paths that lead only to the test's own files: nothing here can reach the
// real power programs.
SystemPaths TestPaths(const TempDir& dir) {
  // These are only names: a test that writes no sign-in records or no script gets the missing-file
  // case. The devices folder stays real because the pseudo-terminals live there.
  SystemPaths p;
  p.utmp = dir.file("utmp");
  p.devices = "/dev";
  p.console = dir.file("active");
  p.systemctl = dir.file("systemctl");
  return p;
}

// Clearing the whole record first gives the unused fields and the ends of short names known zero
// bytes. A name that fills its field has no terminator, which the reader allows for by bounding
// the length.
utmpx Record(short type, const char* user, const char* line, pid_t pid) {
  utmpx u;
  memset(&u, 0, sizeof u);
  u.ut_type = type;
  u.ut_pid = pid;
  strncpy(u.ut_user, user, sizeof u.ut_user);
  strncpy(u.ut_line, line, sizeof u.ut_line);
  return u;
}

// Writes the raw structures back to back, the layout that Sessions steps through by the size of
// one record.
void WriteRecords(const std::string& path, const std::vector<utmpx>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& r : records) out.write(reinterpret_cast<const char*>(&r), sizeof r);
}

// A process number that no process has now.
pid_t GonePid() {
  // The child ends at once and is then waited for. Without that wait it would stay a zombie, which
  // still answers signal 0 and would pass for a live process.
  pid_t pid = ::fork();
  // Leaves without running the exit handlers or flushing the buffers inherited from the test
  // process.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A pseudo-terminal owned by the test, with output passed through unchanged.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure slave_ stays -1, so ok() is false and the tests skip themselves.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    name_ = ::ptsname(master_);
    // Kept open for the life of the object, so the master side sees no hang-up when the platform
    // closes its own descriptor after writing.
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode stops the terminal from turning a line feed into carriage return and line feed, so
    // those the tests see come from the platform's own text.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // The prefix is checked because line() cuts exactly its five characters: "/dev/pts/3" becomes
  // "pts/3".
  bool ok() const { return slave_ >= 0 && name_.starts_with("/dev/"); }
  std::string line() const { return name_.substr(5); }  // "pts/3"

  // What was written to the terminal, waiting up to 5 s for the first bytes.
  std::string Drain() {
    std::string out;
    struct pollfd p = {master_, POLLIN, 0};
    int wait = 5000;
    char buf[4096];
    while (::poll(&p, 1, wait) > 0) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      // Once something has come, 100 ms of silence ends the reading; a message may arrive in
      // several pieces.
      wait = 100;
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

TEST(SystemPlatformTest, SessionsFromTheSignInRecords) {
  TempDir dir;
  const pid_t gone = GonePid();
  // Of the seven records two are kept. Three have another type, carol's line is a graphical
  // display and the last has no user. Bob's process is gone, so he is listed with state 1, which
  // Host passes over when it sends.
  WriteRecords(dir.file("utmp"), {
                                     Record(BOOT_TIME, "reboot", "~", 0),
                                     Record(LOGIN_PROCESS, "LOGIN", "tty1", ::getpid()),
                                     Record(USER_PROCESS, "alice", "pts/7", ::getpid()),
                                     Record(USER_PROCESS, "bob", "tty2", gone),
                                     Record(USER_PROCESS, "carol", ":0", ::getpid()),
                                     Record(DEAD_PROCESS, "", "pts/8", 0),
                                     Record(USER_PROCESS, "", "pts/9", ::getpid()),
                                 });
  auto platform = SystemPlatform(TestPaths(dir));
  auto sessions = platform->Sessions();
  ASSERT_TRUE(sessions) << sessions.error().Text();
  const std::vector<Session> want = {
      {static_cast<uint32_t>(::getpid()), kSessionActive, "pts/7"},
      {static_cast<uint32_t>(gone), 1, "tty2"},  // nobody sits there any more
  };
  EXPECT_EQ(*sessions, want);
}

TEST(SystemPlatformTest, NoRecordsIsAnErrorSoTheConsoleIsTried) {
  TempDir dir;
  auto platform = SystemPlatform(TestPaths(dir));
  EXPECT_FALSE(platform->Sessions());

  struct Case {
    const char* content;  // nullptr: no file
    std::optional<Session> want;
  };
  // The name must be "tty" and a number above 0, with or without a line break: "tty0" fails on the
  // number and "ttyS0" on the letter.
  const Case cases[] = {
      {"tty3\n", Session{3, kSessionActive, "tty3"}},
      {"tty12", Session{12, kSessionActive, "tty12"}},
      {"tty0\n", std::nullopt},
      {"ttyS0\n", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before, so that the nullptr case really finds none.
    fs::remove(dir.file("active"));
    if (c.content) std::ofstream(dir.file("active")) << c.content;
    EXPECT_EQ(platform->ConsoleSession(), c.want) << (c.content ? c.content : "(none)");
  }
}

TEST(SystemPlatformTest, MessageReachesTheTerminal) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
  TempDir dir;
  // The record carries the test's own process number, so the session counts as active and Host
  // sends to it.
  WriteRecords(dir.file("utmp"), {Record(USER_PROCESS, "alice", pty.line().c_str(), ::getpid())});
  auto platform = std::shared_ptr<Platform>(SystemPlatform(TestPaths(dir)));
  Host host(platform);
  // Runs the whole path: Host reads the records, picks the session and writes to its terminal.
  ASSERT_FALSE(host.Cancel());
  EXPECT_EQ(pty.Drain(),
            "\a\r\nOrvane UPS\r\n\r\n"
            "Điện đã có lại. Đã huỷ lệnh tắt máy.\r\n\r\nPower is back. The shutdown was cancelled.\r\n\r\n");
}

TEST(SystemPlatformTest, ControlBytesDoNotReachTheTerminal) {
  Pty pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
  TempDir dir;
  auto platform = SystemPlatform(TestPaths(dir));
  // The escape, bell and tab bytes are dropped, but the printable "]0;x" stays. The carriage
  // return is dropped too and the line feed becomes both, so one break comes out. The literal is
  // split after \x07 because a following "b" would be read as part of the hexadecimal escape.
  ASSERT_FALSE(platform->Send({1, kSessionActive, pty.line()}, "T",
                              "a\x1b]0;x\x07"
                              "b\tc\r\nd",
                              0));
  EXPECT_EQ(pty.Drain(), "\a\r\nT\r\n\r\na]0;xbc\r\nd\r\n\r\n");
}

TEST(SystemPlatformTest, RefusesLinesOutsideTheDevices) {
  TempDir dir;
  auto platform = SystemPlatform(TestPaths(dir));
  // Each is refused by its spelling, before anything is opened: two hold "..", one starts with a
  // slash, one is empty and one has a space.
  const char* lines[] = {"../tmp/x", "pts/../../etc/motd", "/etc/motd", "", "pts/9 x"};
  for (const char* line : lines) {
    EXPECT_TRUE(platform->Send({1, kSessionActive, line}, "T", "text", 0)) << line;
  }
  // A line that names no device.
  EXPECT_TRUE(platform->Send({1, kSessionActive, "pts/99999"}, "T", "text", 0));
  // A regular file under the devices folder is no terminal.
  SystemPaths paths = TestPaths(dir);
  paths.devices = dir.file("");
  // The name passes the spelling check and the file opens, so only the test for a character device
  // can refuse it. It must still be empty afterwards.
  std::ofstream(dir.file("notatty")) << "";
  EXPECT_TRUE(SystemPlatform(paths)->Send({1, kSessionActive, "notatty"}, "T", "text", 0));
  EXPECT_EQ(ReadText(dir.file("notatty")), "");
}

// The power program: a script that records its arguments and fails for the
// verbs listed in the file "fail".
void WriteFakeSystemctl(const TempDir& dir) {
  const std::string script = dir.file("systemctl");
  // Each call adds one line to "calls", every argument followed by a bar. grep matches the verb
  // against whole lines of "fail", and a match makes the script exit with 1. The stream is a
  // temporary, so the script is closed before anything runs it.
  std::ofstream(script) << "#!/bin/sh\n"
                           "printf '%s|' \"$@\" >> '"
                        << dir.file("calls") << "'\n"
                        << "echo >> '" << dir.file("calls") << "'\n"
                        << "grep -qx \"$1\" '" << dir.file("fail") << "' 2>/dev/null && exit 1\n"
                        << "exit 0\n";
  // Without the execute permission the program could not be started.
  fs::permissions(script, fs::perms(0700));
}

TEST(SystemPlatformTest, PowerGoesThroughSystemctl) {
  struct Case {
    const char* name;
    Action action;
    const char* fail;  // verbs the fake refuses
    const char* calls;
    bool error;
  };
  const char* poweroff = "poweroff|--check-inhibitors=no|--message=Orvane UPS: power failure|\n";
  const std::string hibernate_then_poweroff = std::string("hibernate|\n") + poweroff;
  // A refused hibernation leads to a power-off, and only the result of that decides: "no
  // hibernation" succeeds with two calls recorded, while "nothing works" fails.
  const Case cases[] = {
      {"shutdown", kShutdown, "", poweroff, false},
      {"shutdown refused", kShutdown, "poweroff", poweroff, true},
      {"hibernate", kHibernate, "", "hibernate|\n", false},
      {"no hibernation", kHibernate, "hibernate", hibernate_then_poweroff.c_str(), false},
      {"nothing works", kHibernate, "hibernate\npoweroff", hibernate_then_poweroff.c_str(), true},
      {"none", kNone, "", "", false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the calls of one are not read in the next.
    TempDir dir;
    WriteFakeSystemctl(dir);
    // An empty list writes a blank line, which matches no verb.
    std::ofstream(dir.file("fail")) << c.fail << "\n";
    Host host(SystemPlatform(TestPaths(dir)));
    base::Error err = host.Act(c.action);
    EXPECT_EQ(ReadText(dir.file("calls")), c.calls) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.error) << c.name << ": " << err.Text();
    // The text names the power-off alone, even where hibernation failed before it: the path and
    // arguments joined by spaces, then the exit status.
    if (c.error) {
      EXPECT_EQ(err.Text(), dir.file("systemctl") +
                                " poweroff --check-inhibitors=no --message=Orvane UPS: power failure: exit status 1");
    }
  }
}

TEST(SystemPlatformTest, MissingPowerProgramIsAnError) {
  TempDir dir;
  // The path leads into the empty folder, so starting the program fails and the system's own
  // message becomes part of the error.
  Host host(SystemPlatform(TestPaths(dir)));  // no script written
  base::Error err = host.Act(kShutdown);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("No such file or directory"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace orvane::protect
