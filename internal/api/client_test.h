// A raw HTTP/1.1 client over a loopback socket, for tests that need to see
// the wire: chunked streams read as they come, several requests on one
// connection, clients that go away or stop reading. Tests only.
#pragma once

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "tests/peers/net.h"

namespace orvane::api::testing {

struct RawResponse {
  int status = 0;
  std::string head;                                 // the status line and header block as received
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;                                 // de-chunked
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  size_t count(const std::string& name) const { return headers.count(name); }
};

class RawConn {
 public:
  // addr: "127.0.0.1:port" or "[::1]:port".
  explicit RawConn(const std::string& addr) {
    bool v6 = addr.front() == '[';
    size_t colon = addr.rfind(':');
    std::string host = v6 ? addr.substr(1, colon - 2) : addr.substr(0, colon);
    fd_ = peers::net::Connect(host, peers::net::PortOf(addr));
    ok_ = fd_ != peers::net::kNoSocket;
  }
  ~RawConn() { Close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return ok_; }

  // A small receive buffer, for tests of a client that stops reading.
  void SmallReceiveBuffer() {
    peers::net::SetReceiveBuffer(fd_, 4096);
  }

  bool Send(const std::string& data) { return peers::net::SendAll(fd_, data); }

  // Reads until the buffer holds text (or the time is up, or the peer
  // closes); gives the buffer up to and including text, taken out.
  std::optional<std::string> ReadUntil(const std::string& text, std::chrono::milliseconds limit = kLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t at = buf_.find(text);
      if (at != std::string::npos) {
        std::string out = buf_.substr(0, at + text.size());
        buf_.erase(0, at + text.size());
        return out;
      }
      if (!fill(end)) return std::nullopt;
    }
  }

  std::optional<std::string> ReadN(size_t n, std::chrono::milliseconds limit = kLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (buf_.size() < n) {
      if (!fill(end)) return std::nullopt;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  // One whole answer; a HEAD request's answer has no body.
  std::optional<RawResponse> Read(bool head = false, std::chrono::milliseconds limit = kLimit) {
    auto h = ReadUntil("\r\n\r\n", limit);
    if (!h) return std::nullopt;
    RawResponse r;
    r.head = *h;
    size_t sp = h->find(' ');
    if (sp == std::string::npos) return std::nullopt;
    r.status = std::atoi(h->c_str() + sp + 1);
    size_t pos = h->find("\r\n") + 2;
    while (pos < h->size() - 2) {
      size_t eol = h->find("\r\n", pos);
      std::string line = h->substr(pos, eol - pos);
      pos = eol + 2;
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace(name, value);
    }
    if (head || r.status == 204 || r.status == 304 || r.status / 100 == 1) return r;
    if (r.header("transfer-encoding") == "chunked") {
      for (;;) {
        auto size = ReadUntil("\r\n", limit);
        if (!size) return std::nullopt;
        size_t n = std::stoul(*size, nullptr, 16);
        auto chunk = ReadN(n + 2, limit);
        if (!chunk) return std::nullopt;
        if (n == 0) break;
        r.body += chunk->substr(0, n);
      }
    } else if (r.count("content-length") > 0) {
      auto body = ReadN(std::stoul(r.header("content-length")), limit);
      if (!body) return std::nullopt;
      r.body = *body;
    } else {
      auto end = std::chrono::steady_clock::now() + limit;
      while (fill(end)) {
      }
      r.body = buf_;
      buf_.clear();
    }
    return r;
  }

  // True when the peer has closed the connection (read gives end of file or
  // an error) within the limit.
  bool Closed(std::chrono::milliseconds limit = kLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (fill(end)) {
    }
    return eof_;
  }

  // True when the peer ends the connection with a reset within the limit;
  // an orderly end is not one.
  bool Reset(std::chrono::milliseconds limit = kLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (fill(end)) {
    }
    return reset_;
  }

  void Close() {
    peers::net::Close(fd_);
    fd_ = peers::net::kNoSocket;
  }

  // Says that nothing more will be sent; answers can still be read.
  void CloseWrite() { peers::net::ShutdownWrite(fd_); }

  // Long enough for a sanitizer build on a loaded machine; a passing read
  // returns as soon as its data is there.
  static constexpr std::chrono::milliseconds kLimit{60000};

 private:
  // Reads what arrives before end; false on end of file, error or time-out.
  bool fill(std::chrono::steady_clock::time_point end) {
    if (eof_ || fd_ == peers::net::kNoSocket) {
      eof_ = true;
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!peers::net::WaitReadable(fd_, static_cast<int>(left.count()))) return false;
    char tmp[65536];
    long n = peers::net::Recv(fd_, tmp, sizeof tmp);
    if (n <= 0) {
      reset_ = n < 0 && peers::net::WasReset();
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  peers::net::Socket fd_ = peers::net::kNoSocket;
  bool ok_ = false;
  bool eof_ = false;
  bool reset_ = false;
  std::string buf_;
};

}  // namespace orvane::api::testing
