// A scripted SMTP peer on 127.0.0.1 for error cases: the test's script
// plays the server side of one connection, line by line. Reads are bounded;
// the peer stops when the test is done. Header-only; tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::peers {

class SmtpSession {
 public:
  explicit SmtpSession(int fd) : fd_(fd) {}
  void Send(const std::string& line) {
    std::string out = line + "\r\n";
    (void)::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }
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
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "";
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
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
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }
  // Waits until the client closes (bounded).
  void WaitClose() {
    for (int i = 0; i < 100; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char tmp[256];
        if (::recv(fd_, tmp, sizeof tmp, 0) <= 0) return;
      }
    }
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  int fd_;
  std::string buf_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class SmtpScript {
 public:
  using Script = std::function<void(SmtpSession&)>;
  explicit SmtpScript(Script script) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      session_ = std::make_unique<SmtpSession>(c);
      script(*session_);
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    });
  }
  ~SmtpScript() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The client's lines, once the script has ended.
  std::vector<std::string> Seen() {
    if (thread_.joinable()) thread_.join();
    return session_ ? session_->seen() : std::vector<std::string>{};
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<SmtpSession> session_;
};

}  // namespace orvane::peers
