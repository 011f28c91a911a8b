// Stand-ins for the commands' tests: a clock whose waits pass at once, a
// scripted UPS link, and a small HTTP server on loopback playing the agent's
// dashboard. Tests only.
#pragma once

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
#include "internal/base/names.h"
#include "internal/transport/transport.h"
#include "tests/peers/child.h"
#include "tests/peers/net.h"
#include "tests/peers/os.h"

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

// An HTTP/1.1 server on 127.0.0.1 at a free port (or on ip at port): one
// request per connection, answered by the handler. Stops (and joins) when
// destroyed.
class FakeAgent {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;
  explicit FakeAgent(Handler h, std::string ip = "127.0.0.1", int port = 0) : handler_(std::move(h)), ip_(std::move(ip)) {
    fd_ = peers::net::Listen(ip_, &port_, 16, port);
    if (fd_ != peers::net::kNoSocket) thread_ = std::thread([this] { loop(); });
  }
  ~FakeAgent() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    peers::net::Close(fd_);
  }
  int Port() const { return port_; }
  bool Listening() const { return fd_ != peers::net::kNoSocket; }
  std::string URL() const {
    return ip_.find(':') != std::string::npos ? base::Format("http://[%s]:%d", ip_, port_)
                                              : base::Format("http://%s:%d", ip_, port_);
  }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      if (!peers::net::WaitReadable(fd_, 50)) continue;
      peers::net::Socket c = peers::net::Accept(fd_);
      if (c == peers::net::kNoSocket) continue;
      serve(c);
      peers::net::Close(c);
    }
  }
  void serve(peers::net::Socket c) {
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!peers::net::WaitReadable(c, 50)) continue;
      char buf[4096];
      long n = peers::net::Recv(c, buf, sizeof buf);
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
    (void)peers::net::SendAll(c, out);
  }
  static std::string header(const std::string& head, const std::string& name) {
    size_t at = base::Lower(head).find("\r\n" + name + ":");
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
  std::string ip_;
  peers::net::Socket fd_ = peers::net::kNoSocket;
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
    saved_ = peers::os::GetEnv("TZ");
    peers::os::SetEnv("TZ", zone);
    peers::os::ReadZone();
  }
  ~PinZone() {
    peers::os::SetEnv("TZ", saved_);
    peers::os::ReadZone();
  }

 private:
  std::optional<std::string> saved_;
};

// A fresh folder under the temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    path_ =
        (std::filesystem::temp_directory_path() / ("orvane-cmd-" + name + "-" + std::to_string(peers::os::ProcessId()))).string();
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
  int port = 0;
  peers::net::Close(peers::net::Listen("127.0.0.1", &port));
  return port;
}

// The real program started in the background, its outputs collected as they
// come. Destroying it kills a program still running.
using Process = peers::Child;

}  // namespace orvane::cmd::testing
