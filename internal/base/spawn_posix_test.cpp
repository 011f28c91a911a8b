// A quiet child: what it inherits, checked by the shell from /proc.
#include "internal/base/spawn_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace orvane::base {
namespace {

// The shell's exit status, or -1 when it did not exit.
int RunShell(const std::string& script, bool own_group, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"sh", "-c", script, "sh"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_t pid = 0;
  if (SpawnQuiet("/bin/sh", argv, own_group, &pid) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SpawnQuiet, WhatTheChildInherits) {
  // What the agent has that a child must not get: a descriptor without
  // close-on-exec, blocked termination signals and an ignored signal.
  int leaked = ::fcntl(2, F_DUPFD, 50);
  ASSERT_GE(leaked, 50);
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  struct sigaction ignore {}, was {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &was), 0);

  struct Case {
    const char* name;
    std::string script;
    bool own_group;
    std::vector<std::string> extra;
  };
  const std::string group = "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"${1:-$$}\" ]";
  const Case cases[] = {
      {"null device in and out",
       "for n in 0 1 2; do [ \"$(readlink /proc/$$/fd/$n)\" = /dev/null ] || exit 1; done",
       false,
       {}},
      {"no other descriptor", "[ ! -e /proc/$$/fd/" + std::to_string(leaked) + " ]", false, {}},
      // Signals 1 to 28, the last seven hex digits: the C library's own
      // (32, 33) are beyond any program's reach and may stay ignored. Read
      // by the shell itself, with builtins only: dash blocks every signal
      // for a moment around each fork, so a child reading the shell's
      // status (awk, grep) may catch it then.
      {"no signal blocked or ignored",
       "while read -r k v; do case $k in SigBlk:|SigIgn:) case $v in *0000000) ;; *) exit 1 ;; esac ;; esac; "
       "done </proc/$$/status",
       false,
       {}},
      {"a group of its own", group, true, {}},
      {"the caller's group", group, false, {std::to_string(::getpgrp())}},
  };
  for (const auto& c : cases) EXPECT_EQ(RunShell(c.script, c.own_group, c.extra), 0) << c.name;

  ::sigaction(SIGUSR1, &was, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaked);
}

TEST(SpawnQuiet, MissingProgram) {
  pid_t pid = -7;
  EXPECT_EQ(SpawnQuiet("/nonexistent/program", {"program"}, false, &pid), ENOENT);
  EXPECT_EQ(pid, -7);
}

}  // namespace
}  // namespace orvane::base
