// The protective actions' platform on Linux: messages go to the terminals of
// the signed-in users as wall writes them (the sign-in records of user
// processes, each written to /dev/<line>); power goes through systemctl.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <string_view>
#include <vector>

#include "internal/base/fd.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/base/spawn_posix.h"
#include "internal/protect/actions.h"

namespace orvane::protect {

namespace {

// How long one terminal may hold up a message: the agent holds its mutex
// while it warns, and a stuck terminal must not stall it.
constexpr int kTerminalWaitMillis = 1000;

std::string Field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// A terminal line of a sign-in record names a device under /dev; refuse
// anything that could point elsewhere.
bool SafeLine(const std::string& line) {
  if (line.empty() || line[0] == '/' || line.find("..") != std::string::npos) return false;
  for (char c : line) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.')) return false;
  }
  return true;
}

// The text as a terminal shows it: line breaks become carriage return and
// line feed (the terminal may be in raw mode), other control bytes are
// dropped.
std::string TerminalText(const std::string& title, const std::string& text) {
  std::string out = "\a\r\n" + title + "\r\n\r\n";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\r\n";
    } else if (u >= 0x20 && u != 0x7f) {
      out += c;
    }
  }
  out += "\r\n\r\n";
  return out;
}

base::Error WriteTerminal(const std::string& path, const std::string& data) {
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return base::Error::New("open " + path + ": " + strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISCHR(st.st_mode)) return base::Error::New(path + ": not a terminal");
  std::string_view rest = data;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminalWaitMillis);
  base::Error err;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.Get(), rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      err = base::Error::New("write " + path + ": " + strerror(errno));
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    struct pollfd p = {fd.Get(), POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      err = base::Error::New("write " + path + ": the terminal does not take the message");
      break;
    }
  }
  return err;
}

// Runs a program directly (no shell) with the null device for its input and
// outputs, and waits for it.
base::Error RunProgram(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  int err = base::SpawnQuiet(path, argv, false, &pid);
  std::string what = path;
  for (const auto& a : args) what += " " + a;
  if (err != 0) return base::Error::New("start " + what + ": " + strerror(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Error::New("wait for " + what + ": " + strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return base::Errorf("%s: exit status %d", what, WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return base::Errorf("%s: ended by signal %d", what, WTERMSIG(status));
  return base::Error::New(what + ": ended abnormally");
}

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(SystemPaths paths) : paths_(std::move(paths)) {}

  base::Result<std::vector<Session>> Sessions() override {
    auto data = base::ReadFile(paths_.utmp);
    if (!data) return base::Fail(data.error());
    std::vector<Session> out;
    const size_t n = data->size() / sizeof(struct utmpx);
    for (size_t i = 0; i < n; ++i) {
      struct utmpx u;
      memcpy(&u, data->data() + i * sizeof u, sizeof u);
      if (u.ut_type != USER_PROCESS || u.ut_user[0] == 0) continue;
      std::string line = Field(u.ut_line, sizeof u.ut_line);
      if (line.empty() || line[0] == ':') continue;  // a graphical display, no terminal
      // A record whose process has gone is a session nobody sits at.
      out.push_back({static_cast<uint32_t>(u.ut_pid), Alive(u.ut_pid) ? kSessionActive : 1u, line});
    }
    return out;
  }

  std::optional<Session> ConsoleSession() override {
    std::ifstream in(paths_.console);
    std::string name;
    if (!(in >> name) || !name.starts_with("tty")) return std::nullopt;
    uint32_t number = 0;
    for (char c : name.substr(3)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0) return std::nullopt;
    return Session{number, kSessionActive, name};
  }

  base::Error Send(const Session& session, const std::string& title, const std::string& text,
                   int64_t /*timeout_seconds: a written line cannot be taken back*/) override {
    if (!SafeLine(session.Terminal)) return base::Errorf("not a terminal: %q", session.Terminal);
    return WriteTerminal(paths_.devices + "/" + session.Terminal, TerminalText(title, text));
  }

  base::Error Shutdown(const std::string& comment) override {
    return RunProgram(paths_.systemctl, {"poweroff", "--check-inhibitors=no", "--message=" + comment});
  }

  base::Error Hibernate() override { return RunProgram(paths_.systemctl, {"hibernate"}); }

 private:
  SystemPaths paths_;
};

}  // namespace

std::shared_ptr<Platform> SystemPlatform(const SystemPaths& paths) { return std::make_shared<PosixPlatform>(paths); }

}  // namespace orvane::protect
