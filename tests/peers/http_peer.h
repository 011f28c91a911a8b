// A small HTTP/1.1 server on 127.0.0.1 for tests: each request is handed to a
// handler on its own thread and answered with "Connection: close". Requests
// are kept for the test to look at. Header-only; tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::peers {

struct HttpPeerRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names lower-cased
};

struct HttpPeerReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Before answering, wait until the server stops or the client goes away
  // (bounded), to play a service that does not answer.
  bool hang = false;
  std::string location{};  // sent as a Location header when set
  // Sent as the Content-Length instead of the body's size; "none" sends no
  // length, and the body then ends with the connection.
  std::string content_length{};
};

// Holds connection c until the client closes its end or stopping is set,
// at most a minute: a service that never answers.
inline void HoldUntilGone(int c, const std::atomic<bool>& stopping) {
  for (int i = 0; i < 600 && !stopping; ++i) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char tmp[256];
      if (::recv(c, tmp, sizeof tmp, 0) <= 0) break;
    }
  }
}

// Hands each connection accepted on listening socket fd to serve, until
// stopping is set (and the socket shut down to wake the accept).
inline void AcceptUntilStopped(int fd, const std::atomic<bool>& stopping, const std::function<void(int)>& serve) {
  while (!stopping) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (stopping) return;
      continue;
    }
    serve(c);
  }
}

class HttpPeer {
 public:
  using Handler = std::function<HttpPeerReply(const HttpPeerRequest&)>;

  explicit HttpPeer(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~HttpPeer() { Stop(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<HttpPeerRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  // Waits (for real, bounded) until at least n requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  void AcceptLoop() {
    AcceptUntilStopped(fd_, stopping_, [this](int c) {
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, c] { Serve(c); });
    });
  }

  static bool ReadMore(int c, std::string& buf) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char tmp[8192];
    ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void Serve(int c) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(c, buf)) {
        ::close(c);
        return;
      }
    }
    HttpPeerRequest req;
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        req.headers[name] = line.substr(v);
      }
      pos = e + 2;
    }
    size_t want = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
    while (buf.size() < want) {
      if (!ReadMore(c, buf)) break;
    }
    req.body = buf.substr(0, want);
    HttpPeerReply reply = handler_(req);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      cv_.notify_all();
    }
    if (reply.hang) {
      HoldUntilGone(c, stopping_);
      ::close(c);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.content_type +
                      (reply.location.empty() ? "" : "\r\nLocation: " + reply.location) +
                      (reply.content_length == "none"
                           ? std::string()
                           : "\r\nContent-Length: " +
                                 (reply.content_length.empty() ? std::to_string(reply.body.size())
                                                               : reply.content_length)) +
                      "\r\nConnection: close\r\n\r\n" +
                      reply.body;
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    char tmp[256];
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) (void)::recv(c, tmp, sizeof tmp, 0);
    ::close(c);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> conns_;
  std::vector<HttpPeerRequest> requests_;
};

}  // namespace orvane::peers
