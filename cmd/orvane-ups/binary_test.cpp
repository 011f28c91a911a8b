// The real program, started as a process: what its streams and exit code
// show for command lines that never reach a command's body.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "cmd/orvane-ups/commands.h"

extern char** environ;

namespace orvane::cmd {
namespace {

struct Outcome {
  std::string out, err;
  int code = -1;
};

// Runs program with args, stdin closed to /dev/null; killed after 30 s.
Outcome Start(const std::string& program, const Args& args) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome o;
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << program << ": " << rc;
    close(out_pipe[0]);
    close(err_pipe[0]);
    return o;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the program did not end within 30 s";
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

Outcome Start(const Args& args) { return Start(ORVANE_BINARY, args); }

TEST(CmdBinary, Version) {
  Outcome r = Start({"version"});
  EXPECT_EQ(r.out, "orvane-ups 1.0.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
}

TEST(CmdBinary, NoArgumentsPrintTheUsage) {
  Outcome r = Start({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usageText());
  EXPECT_TRUE(r.err.starts_with("orvane-ups 1.0.0\n\nusage: orvane-ups <command> [flags]\n"));
  EXPECT_EQ(r.code, 2);
}

TEST(CmdBinary, UnknownCommand) {
  Outcome r = Start({"Status"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown command \"Status\"\n\n" + usageText());
  EXPECT_EQ(r.code, 2);
}

TEST(CmdBinary, BadFlagValue) {
  Outcome r = Start({"events", "--limit", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("error: invalid value \"x\" for flag -limit: not a whole number\n"
                        "usage: orvane-ups events [flags]\n"
                        "\n"
                        "flags:\n"
                        "  -dir text (default \""))
      << r.err;
  EXPECT_TRUE(
      r.err.ends_with("\n"
                      "        folder holding the data\n"
                      "  -limit integer (default 20)\n"
                      "        how many of the most recent events to print\n"))
      << r.err;
  EXPECT_EQ(r.code, 2);
}

TEST(CmdBinary, HelpOfRunListsItsFlags) {
  Outcome r = Start({"run", "-h"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(
      r.err.starts_with("usage: orvane-ups run [flags]\n\nflags:\n"
                        "  -as-remote boolean (default false)\n"
                        "        development: treat this computer like a phone on the network (PIN, view "
                        "only)\n"))
      << r.err;
  for (const char* line : {"  -for duration (default 0s)\n        stop after this long (0 = until interrupted)\n",
                           "  -grace integer (default -1)\n        override: seconds of warning before acting\n",
                           "  -sim-model text (default \"KO1000S\")\n        simulator: the unit it answers as, "
                           "KO1000S (online, 36 V) or KL650 (line-interactive, 12 V)\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  }
}

TEST(CmdBinary, SetupNamedCopyRunsInstall) {
  // The program finds its own file through the system, which resolves links:
  // a copy under the setup name is needed.
  auto dir = std::filesystem::temp_directory_path() / ("orvane-cmd-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto copy = dir / "DuraraRAV-Setup-1.0.0";
  std::filesystem::copy_file(ORVANE_BINARY, copy, std::filesystem::copy_options::overwrite_existing);
  Outcome help = Start(copy.string(), {"-h"});
  Outcome version = Start(copy.string(), {"version"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(help.code, 2);
  EXPECT_TRUE(help.err.starts_with("usage: orvane-ups install [flags]\n")) << help.err;
  EXPECT_EQ(version.out, "orvane-ups 1.0.0\n");
  EXPECT_EQ(version.code, 0);
}

}  // namespace
}  // namespace orvane::cmd
