// Stand-ins for the commands' tests: a clock whose waits pass at once, a
// scripted UPS link, and a small HTTP server on loopback playing the agent's
// dashboard. Tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/transport/transport.h"

extern char** environ;

namespace orvane::cmd::testing {

// Every wait passes at once and moves the time on; the waits are counted.
class StepClock final : public base::Clock {
 public:
  explicit StepClock(base::Time start = base::Time::FromUnix(1781254087)) : now_(start) {}
  base::Time Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool Sleep(const base::Context& ctx, base::Duration d) const override {
    std::lock_guard lock(mu_);
    if (ctx.Done()) return false;
    now_ = now_.Add(d);
    waits_.push_back(d);
    return true;
  }
  std::vector<base::Duration> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  mutable base::Time now_;
  mutable std::vector<base::Duration> waits_;
};

// A UPS link that answers each index from its script, in turn; the last
// answer of an index repeats. An answer beginning with "!" is an error with
// the rest as its text ("!short" is the USB link's short-answer error).
class ScriptedLink final : public transport::Transport {
 public:
  std::map<int, std::deque<std::string>> script;
  std::vector<std::pair<int, int64_t>> asked;  // index, length
  int closed = 0;

  base::Result<std::string> Query(uint8_t index, int64_t length) override {
    std::lock_guard lock(mu_);
    asked.emplace_back(index, length);
    auto it = script.find(index);
    if (it == script.end() || it->second.empty()) return base::Fail(base::Error::New("no answer scripted"));
    std::string a = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    if (a == "!short") return base::Fail(transport::ErrShort);
    if (a.starts_with("!")) return base::Fail(base::Error::New(a.substr(1)));
    return a;
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    ++closed;
    return {};
  }

 private:
  std::mutex mu_;
};

// One request as the fake agent saw it.
struct SeenRequest {
  std::string method, path, contentType, body;
};

struct Answer {
  int status = 200;
  std::string body;
};

// An HTTP/1.1 server on 127.0.0.1 at a free port: one request per
// connection, answered by the handler. Stops (and joins) when destroyed.
class FakeAgent {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;
  explicit FakeAgent(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeAgent() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  std::string URL() const { return base::Format("http://127.0.0.1:%d", port_); }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        want = head_end + 4 + contentLength(in.substr(0, head_end));
      }
      if (head_end != std::string::npos && in.size() >= want) break;
    }
    if (head_end == std::string::npos) return;
    SeenRequest r;
    std::string head = in.substr(0, head_end);
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.contentType = header(head, "content-type");
    r.body = in.substr(head_end + 4);
    {
      std::lock_guard lock(mu_);
      seen_.push_back(r);
    }
    Answer a = handler_(r);
    std::string out = base::Format(
        "HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n", a.status,
        a.body.size());
    out += a.body;
    for (size_t off = 0; off < out.size();) {
      ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  static std::string header(const std::string& head, const std::string& name) {
    std::string lower;
    for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t from = at + name.size() + 3, to = head.find("\r\n", from);
    std::string v = head.substr(from, to - from);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
  static size_t contentLength(const std::string& head) {
    std::string v = header(head, "content-length");
    return v.empty() ? 0 : std::stoul(v);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// Pins the local zone (TZ) for as long as it lives.
class PinZone {
 public:
  explicit PinZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~PinZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A fresh folder under the temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    path_ =
        (std::filesystem::temp_directory_path() / ("orvane-cmd-" + name + "-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Writes config.json with the dashboard's port (and any other members).
  void WritePort(int port, const std::string& more = "") const {
    (void)base::WriteFileAtomic(path_ + "/config.json", base::Format("{\"port\": %d%s}\n", port, more));
  }

 private:
  std::string path_;
};

// A port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The real program started in the background, its outputs collected as they
// come. Destroying it kills a program still running.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    reader_ = std::thread([this, o = out[0], e = err[0]] { read(o, e); });
  }
  ~Process() {
    if (pid_ > 0 && code_ < 0) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  bool Started() const { return pid_ > 0; }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit code (128 + the signal for a killed program), or -1 when it has
  // not ended within the time; then it is killed.
  int Wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (code_ < 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        code_ = 128 + SIGKILL;
        if (reader_.joinable()) reader_.join();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reader_.joinable()) reader_.join();
    return code_;
  }
  // Waits until standard output holds text; false when the time passed first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos || closed_; }) &&
           out_.find(text) != std::string::npos;
  }
  std::string Out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void read(int o, int e) {
    pollfd fds[2] = {{o, POLLIN, 0}, {e, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, 200) < 0) continue;
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
        std::lock_guard lock(mu_);
        if (n > 0) {
          (k == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        } else {
          ::close(fds[k].fd);
          fds[k].fd = -1;
          --open;
        }
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int code_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool closed_ = false;
};

}  // namespace orvane::cmd::testing
