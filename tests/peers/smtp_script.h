// A scripted SMTP peer on 127.0.0.1 for error cases: the test's script
// plays the server side of one connection, line by line. Reads are bounded;
// the peer stops when the test is done. Header-only; tests only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/net.h"

namespace orvane::peers {

class SmtpSession {
 public:
  explicit SmtpSession(net::Socket fd) : fd_(fd) {}
  void Send(const std::string& line) { (void)net::SendAll(fd_, line + "\r\n"); }
  // The client's next line without its line end; empty at the end of the
  // stream or when nothing comes within ten seconds.
  std::string Read() {
    while (true) {
      if (auto nl = buf_.find("\r\n"); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        std::lock_guard lock(mu_);
        seen_.push_back(line);
        return line;
      }
      if (!net::WaitReadable(fd_, 10000)) return "";
      char tmp[4096];
      long n = net::Recv(fd_, tmp, sizeof tmp);
      if (n <= 0) return "";
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // Reads lines until one is exactly line; false when the stream ends.
  bool ReadUntil(const std::string& line) {
    while (true) {
      std::string l = Read();
      if (l == line) return true;
      if (l.empty() && closed()) return false;
    }
  }
  bool closed() {
    if (!net::WaitReadable(fd_, 0)) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }
  // Waits until the client closes (bounded).
  void WaitClose() {
    for (int i = 0; i < 100; ++i) {
      if (net::WaitReadable(fd_, 100)) {
        char tmp[256];
        if (net::Recv(fd_, tmp, sizeof tmp) <= 0) return;
      }
    }
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  net::Socket fd_;
  std::string buf_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class SmtpScript {
 public:
  using Script = std::function<void(SmtpSession&)>;
  explicit SmtpScript(Script script) {
    fd_ = net::Listen("127.0.0.1", &port_, 4);
    thread_ = std::thread([this, script = std::move(script)] {
      // A listening socket cannot be shut down on every system, so the wait
      // for the one client looks at the stop flag between short waits.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!net::WaitReadable(fd_, 100)) {
        if (stopping_ || std::chrono::steady_clock::now() >= until) return;
      }
      net::Socket c = net::Accept(fd_);
      if (c == net::kNoSocket) return;
      session_ = std::make_unique<SmtpSession>(c);
      script(*session_);
      net::ShutdownBoth(c);
      net::Close(c);
    });
  }
  ~SmtpScript() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    net::Close(fd_);
  }
  int port() const { return port_; }
  // The client's lines, once the script has ended.
  std::vector<std::string> Seen() {
    if (thread_.joinable()) thread_.join();
    return session_ ? session_->seen() : std::vector<std::string>{};
  }

 private:
  net::Socket fd_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::unique_ptr<SmtpSession> session_;
};

}  // namespace orvane::peers
