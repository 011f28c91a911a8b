// The pre-shutdown program on Linux: file facts from the descriptor that is
// read, and /bin/sh -c in a process group of its own.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "internal/base/fd.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/spawn_posix.h"
#include "internal/hook/hook.h"

namespace orvane::hook {

namespace {

base::Error SysError(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + strerror(err);
  if (err == ENOENT) return base::Error::Wrap(text, {base::ErrNotExist});
  if (err == EACCES || err == EPERM) return base::Error::Wrap(text, {base::ErrPermission});
  return base::Error::New(text);
}

base::Error TooLarge(const std::string& path) {
  return base::Error::Wrap(base::Format("read %s: larger than %d bytes", path, kMaxFileBytes), {base::ErrTooLarge});
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buf(16384);
  struct group gr {};
  struct group* found = nullptr;
  if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found && found->gr_name) return found->gr_name;
  return std::to_string(gid);
}

// Waits for the child through a pidfd; returns false when pidfds are not
// available here. Sets *exited once the child has ended (not yet reaped).
bool WaitPidfd(pid_t pid, const base::Context& ctx, bool* exited) {
  base::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.Valid()) return false;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  base::Fd wake_read(wake[0]), wake_write(wake[1]);
  {
    const int wfd = wake_write.Get();
    auto reg = ctx.OnDone([wfd] {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(wfd, &c, 1);
    });
    struct pollfd fds[2] = {{pidfd.Get(), POLLIN, 0}, {wake_read.Get(), POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (fds[0].revents) {
        *exited = true;
        return true;
      }
      if (fds[1].revents) break;
    }
  }
  // The context ended (or poll failed): kill the whole group, then give the
  // interpreter at most 2 s more to go.
  ::kill(-pid, SIGKILL);
  struct pollfd fd = {pidfd.Get(), POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    int n = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    *exited = n > 0;
    return true;
  }
}

// The same wait without pidfds, by looking every 20 ms.
void WaitPolling(pid_t pid, const base::Context& ctx, bool* exited, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      *exited = r == pid;
      if (r < 0) *status = -1;
      return;
    }
    if (ctx.WaitFor(std::chrono::milliseconds(20))) break;
  }
  ::kill(-pid, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) {
      *exited = true;
      return;
    }
    if (r < 0 && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *exited = false;
}

class PosixSystem final : public System {
 public:
  base::Result<File> Read(const std::string& path) override {
    base::Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!f.Valid()) {
      int err = errno;
      struct stat st {};
      if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        File link;
        link.Info.Link = true;
        link.Info.Owner = st.st_uid;
        link.Info.OwnerName = UserName(st.st_uid);
        return link;
      }
      return base::Fail(SysError("open", path, err));
    }
    struct stat st {};
    if (::fstat(f.Get(), &st) != 0) return base::Fail(SysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) {
      return base::Fail(base::Error::Wrap("read " + path + ": not a regular file", {base::ErrNotRegular}));
    }
    if (st.st_size > kMaxFileBytes) return base::Fail(TooLarge(path));
    File out;
    out.Info.Link = st.st_nlink > 1;
    out.Info.Owner = st.st_uid;
    out.Info.OwnerName = UserName(st.st_uid);
    out.Info.Group = st.st_gid;
    out.Info.GroupName = GroupName(st.st_gid);
    // With an access list on the file, the group bits are its mask: a named
    // entry can write only when they allow it.
    out.Info.GroupWrite = (st.st_mode & S_IWGRP) != 0;
    out.Info.OtherWrite = (st.st_mode & S_IWOTH) != 0;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(f.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(SysError("read", path, errno));
      if (n == 0) break;
      out.Data.append(buf, static_cast<size_t>(n));
      if (static_cast<int64_t>(out.Data.size()) > kMaxFileBytes) return base::Fail(TooLarge(path));
    }
    return out;
  }

  uint32_t Account() override { return ::geteuid(); }

  base::SteadyTime Now() override { return std::chrono::steady_clock::now(); }

  base::Result<int> Shell(const std::string& command, const base::Context& ctx) override {
    // A group of its own, so that the limit ends everything it started.
    pid_t pid = 0;
    int err = base::SpawnQuiet("/bin/sh", {"sh", "-c", command}, true, &pid);
    if (err != 0) return base::Fail(base::Error::New(std::string("hook: start /bin/sh: ") + strerror(err)));

    bool exited = false;
    int status = 0;
    if (WaitPidfd(pid, ctx, &exited)) {
      if (exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
    } else {
      WaitPolling(pid, ctx, &exited, &status);
    }
    if (!exited) return base::Fail(base::Error::New("hook: the program did not end after it was killed"));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return base::Fail(base::Errorf("hook: the program ended by signal %d", WTERMSIG(status)));
    return base::Fail(base::Error::New("hook: the program ended abnormally"));
  }
};

}  // namespace

System& OS() {
  static PosixSystem sys;
  return sys;
}

// Save writes the file owner-only already; there is no access list to close.
base::Error closeToOthers(const std::string&) { return {}; }

}  // namespace orvane::hook
