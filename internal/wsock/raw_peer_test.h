// A loopback peer of raw bytes for the WebSocket client's tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/peers/net.h"

namespace orvane::wsock::testing {

// Gives the Sec-WebSocket-Accept value for a client's key: the key and the protocol's fixed GUID
// joined, hashed with SHA-1 and written in base64. The 20 bytes of the hash become 28 characters,
// which fit in out with the closing NUL.
inline std::string Accept(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sha);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, sha, sizeof sha);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Builds one unmasked frame, as a server sends it. With fin false and a later frame of opcode 0, a
// test can send a message in fragments.
inline std::string Frame(int opcode, const std::string& payload, bool fin = true) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  size_t n = payload.size();
  // The length takes the shortest of three forms, high byte first: 125 is one byte, 300 becomes
  // 126, 1, 44, and 65536 becomes 127 and eight bytes.
  if (n <= 125) {
    f += static_cast<char>(n);
  } else if (n <= 65535) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  return f + payload;
}

// A loopback peer that speaks raw bytes: it answers the opening handshake
// with what the test asks for, then runs the test's script on the socket.
class RawPeer {
 public:
  using Script = std::function<void(RawPeer&)>;
  // With tls set, the peer speaks TLS on the socket; ip is where it listens.
  RawPeer(std::function<std::string(const std::string& accept)> answer, Script script, SSL_CTX* tls = nullptr,
          const char* ip = "127.0.0.1")
      : ip_(ip) {
    // Listening starts before the thread does, so port_ is filled and URL() can be used once the
    // constructor returns.
    lfd_ = peers::net::Listen(ip, &port_, 1);
    th_ = std::thread([this, answer, script, tls] {
      fd_ = peers::net::Accept(lfd_);
      if (fd_ == peers::net::kNoSocket) return;
      if (tls) {
        ssl_ = SSL_new(tls);
        // OpenSSL takes a Windows socket as an int too.
        SSL_set_fd(ssl_, static_cast<int>(fd_));
        if (SSL_accept(ssl_) != 1) return;
      }
      std::string req;
      // One byte at a time, so nothing past the blank line is taken: the script's first read
      // starts at the client's first frame.
      while (req.find("\r\n\r\n") == std::string::npos) {
        char c;
        if (Read(&c, 1) != 1) return;
        req += c;
      }
      request = req;
      size_t k = req.find("Sec-WebSocket-Key: ");
      // 19 is the length of "Sec-WebSocket-Key: " and 24 that of a 16-byte key in base64. The
      // search minds case.
      std::string key = k == std::string::npos ? "" : req.substr(k + 19, 24);
      Send(answer(Accept(key)));
      script(*this);
      peers::net::ShutdownBoth(fd_);
    });
  }
  ~RawPeer() {
    // The thread uses both sockets and ssl_, so it must end before they are freed. The destructor
    // therefore waits until the script returns.
    th_.join();
    if (ssl_) SSL_free(ssl_);
    peers::net::Close(fd_);
    peers::net::Close(lfd_);
  }
  std::string URL(const char* scheme = "ws") const {
    return std::string(scheme) + "://" + ip_ + ":" + std::to_string(port_) + "/v1/agent";
  }

  void Send(const std::string& b) {
    if (ssl_) {
      SSL_write(ssl_, b.data(), static_cast<int>(b.size()));
    } else {
      (void)peers::net::SendAll(fd_, b);
    }
  }
  long Read(char* p, size_t n) {
    if (ssl_) return SSL_read(ssl_, p, static_cast<int>(n));
    return peers::net::Recv(fd_, p, n);
  }
  // Loops because one read may bring fewer bytes than asked for. On false, out still has n bytes,
  // of which only the first ones were read.
  bool ReadN(size_t n, std::string& out) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
      long r = Read(out.data() + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // Reads one client frame: its opcode and unmasked payload; masked tells
  // whether the mask bit was set.
  bool ReadFrame(int& opcode, std::string& payload, bool& masked) {
    std::string h;
    if (!ReadN(2, h)) return false;
    opcode = h[0] & 0x0f;
    masked = (h[1] & 0x80) != 0;
    uint64_t n = h[1] & 0x7f;
    std::string ext;
    if (n == 126) {
      if (!ReadN(2, ext)) return false;
      // The casts keep a byte of 0x80 or more from being sign-extended: 0x01 0x2C gives 300.
      n = (static_cast<uint8_t>(ext[0]) << 8) | static_cast<uint8_t>(ext[1]);
    } else if (n == 127) {
      if (!ReadN(8, ext)) return false;
      n = 0;
      for (char c : ext) n = (n << 8) | static_cast<uint8_t>(c);
    }
    std::string mask;
    // The mask's four bytes come after the extended length and before the payload.
    if (masked && !ReadN(4, mask)) return false;
    if (!ReadN(n, payload)) return false;
    if (masked) {
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    }
    return true;
  }

  // The client's whole opening request. It is filled before the answer goes out, so a client that
  // has finished its handshake finds it complete.
  std::string request;

 private:
  std::string ip_;
  SSL* ssl_ = nullptr;
  peers::net::Socket lfd_ = peers::net::kNoSocket, fd_ = peers::net::kNoSocket;
  int port_ = 0;
  std::thread th_;
};

// The answer that accepts the upgrade. The client checks the accept value against its own key, so
// a test that passes another one sees the handshake refused.
inline std::string Switch(const std::string& accept) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept + "\r\n\r\n";
}

}  // namespace orvane::wsock::testing
