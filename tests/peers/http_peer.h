// A small HTTP/1.1 server on loopback for tests: each request is handed to a
// handler on its own thread and answered with "Connection: close". Requests
// are kept for the test to look at. Header-only; tests only.
#pragma once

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

#include "internal/base/names.h"
#include "tests/peers/net.h"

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
inline void HoldUntilGone(net::Socket c, const std::atomic<bool>& stopping) {
  for (int i = 0; i < 600 && !stopping; ++i) {
    if (net::WaitReadable(c, 100)) {
      char tmp[256];
      if (net::Recv(c, tmp, sizeof tmp) <= 0) break;
    }
  }
}

// Hands each connection accepted on listening socket fd to serve, until
// stopping is set. It looks at stopping every 100 ms: a shut-down listening
// socket wakes a waiting accept on Linux but not on Windows.
inline void AcceptUntilStopped(net::Socket fd, const std::atomic<bool>& stopping,
                               const std::function<void(net::Socket)>& serve) {
  while (!stopping) {
    if (!net::WaitReadable(fd, 100)) continue;
    net::Socket c = net::Accept(fd);
    if (c == net::kNoSocket) {
      if (stopping) return;
      continue;
    }
    serve(c);
  }
}

class HttpPeer {
 public:
  using Handler = std::function<HttpPeerReply(const HttpPeerRequest&)>;

  // On 127.0.0.1 at a free port, or on ip (an IPv4 or IPv6 literal) at
  // port; listening() tells whether that bind worked.
  explicit HttpPeer(Handler h, const std::string& ip = "127.0.0.1", int port = 0) : handler_(std::move(h)) {
    fd_ = net::Listen(ip, &port_, 64, port);
    if (fd_ != net::kNoSocket) accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~HttpPeer() { Stop(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
    if (fd_ == net::kNoSocket) return;
    net::ShutdownBoth(fd_);
    accept_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    net::Close(fd_);
  }

  int port() const { return port_; }
  bool listening() const { return fd_ != net::kNoSocket; }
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
    AcceptUntilStopped(fd_, stopping_, [this](net::Socket c) {
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, c] { Serve(c); });
    });
  }

  static bool ReadMore(net::Socket c, std::string& buf) {
    if (!net::WaitReadable(c, 10000)) return false;
    char tmp[8192];
    long n = net::Recv(c, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void Serve(net::Socket c) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(c, buf)) {
        net::Close(c);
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
        const std::string name = orvane::base::Lower(line.substr(0, colon));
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
      net::Close(c);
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
    net::SendAll(c, out);
    net::ShutdownWrite(c);
    char tmp[256];
    if (net::WaitReadable(c, 1000)) (void)net::Recv(c, tmp, sizeof tmp);
    net::Close(c);
  }

  Handler handler_;
  net::Socket fd_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> conns_;
  std::vector<HttpPeerRequest> requests_;
};

}  // namespace orvane::peers
