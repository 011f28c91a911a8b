// A loopback server that plays a scripted answer on each connection, over
// TLS when given a certificate, for reply shapes and failures that a
// well-behaved server never plays. Connections are served one after
// another. Header-only; tests only.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/http_peer.h"

namespace orvane::peers {

// One thread does the serving: it accepts a client, reads up to the blank line that ends the
// request head, hands the head to the script and writes back the bytes it returns. The test's own
// thread reads the recorded heads and counts under mu_. The script runs on the serving thread, so
// what it shares with the test needs its own guard.
class RawPeer {
 public:
  struct Answer {
    std::string bytes;
    bool stall = false;  // after the bytes, hold the connection until the client leaves
  };
  using Script = std::function<Answer(const std::string& head)>;

  RawPeer(Script script, std::string ip = "127.0.0.1", const std::string& cert = "", const std::string& key = "")
      : script_(std::move(script)), ip_(std::move(ip)) {
    if (!cert.empty()) {
      tls_ = SSL_CTX_new(TLS_server_method());
      // A certificate or key that fails to load leaves ok_ false with no socket opened and no
      // thread started, so a test checks ok() before using port().
      if (SSL_CTX_use_certificate_chain_file(tls_, cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return;
      }
    }
    fd_ = net::Listen(ip_, &port_, 16);
    if (fd_ == net::kNoSocket) return;
    ok_ = true;
    thread_ = std::thread([this] { Loop(); });
  }
  ~RawPeer() {
    // The flag is set before the listening socket is shut down, and the thread is joined before
    // the socket is closed and the TLS context freed, because Loop and Serve still use both.
    stopping_ = true;
    net::ShutdownBoth(fd_);
    if (thread_.joinable()) thread_.join();
    net::Close(fd_);
    if (tls_) SSL_CTX_free(tls_);
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }
  size_t connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // Waits (bounded) until n answers have gone out whole.
  bool WaitAnswered(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answered_ >= n; });
  }

 private:
  // Reads some bytes within ten seconds; false at the end or on failure.
  bool ReadSome(net::Socket c, SSL* ssl, std::string& buf) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so waiting there
    // could time out with data at hand; SSL_pending is asked first.
    if (!(ssl && SSL_pending(ssl) > 0) && !net::WaitReadable(c, 10000)) return false;
    char tmp[4096];
    int n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : static_cast<int>(net::Recv(c, tmp, sizeof tmp));
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void Serve(net::Socket c) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, static_cast<int>(c));
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    std::string buf;
    while (buf.find("\r\n\r\n") == std::string::npos) {
      if (!ReadSome(c, ssl, buf)) break;
    }
    // If the client ends or goes quiet before the blank line, find gives npos and the head is
    // whatever arrived, perhaps nothing. The script is still asked.
    std::string head = buf.substr(0, buf.find("\r\n\r\n"));
    Answer a = script_(head);
    {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
    size_t off = 0;
    // A write may take only part of the bytes, so off moves on by what went out: 10 bytes with 4
    // taken leaves 6 to send from offset 4.
    while (off < a.bytes.size()) {
      int n = ssl ? SSL_write(ssl, a.bytes.data() + off, static_cast<int>(a.bytes.size() - off))
                  : static_cast<int>(net::Send(c, a.bytes.data() + off, a.bytes.size() - off));
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    {
      std::lock_guard lock(mu_);
      ++answered_;
      cv_.notify_all();
    }
    if (a.stall) {
      HoldUntilGone(c, stopping_);
    } else if (ssl) {
      SSL_shutdown(ssl);
    }
    if (ssl) SSL_free(ssl);
  }

  void Loop() {
    AcceptUntilStopped(fd_, stopping_, [this](net::Socket c) {
      {
        std::lock_guard lock(mu_);
        ++connections_;
      }
      Serve(c);
      net::ShutdownBoth(c);
      net::Close(c);
    });
  }

  Script script_;
  std::string ip_;
  SSL_CTX* tls_ = nullptr;
  net::Socket fd_ = net::kNoSocket;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> heads_;
  size_t connections_ = 0;
  size_t answered_ = 0;
};

}  // namespace orvane::peers
