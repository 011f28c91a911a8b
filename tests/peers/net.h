// The few socket calls the test peers make, the same on Linux and Windows:
// listen on a loopback address, accept, read with a deadline, write, close.
// Header-only; tests only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

namespace orvane::peers::net {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline const Socket kNoSocket = -1;
#endif

// Winsock wants its start-up call once per process before any socket.
inline void Start() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
#endif
}

inline void Close(Socket s) {
  if (s == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

inline void ShutdownWrite(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_SEND);
#else
  ::shutdown(s, SHUT_WR);
#endif
}

inline void ShutdownBoth(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

// True when s has bytes (or its end) to read within ms milliseconds.
inline bool WaitReadable(Socket s, int ms) {
#ifdef _WIN32
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms) > 0;
#else
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
#endif
}

// Whether the last call of this thread that failed on a socket failed
// because the peer reset the connection.
inline bool WasReset() {
#ifdef _WIN32
  return ::WSAGetLastError() == WSAECONNRESET;
#else
  return errno == ECONNRESET;
#endif
}

inline long Recv(Socket s, char* buf, size_t n) {
  return static_cast<long>(::recv(s, buf, static_cast<int>(n), 0));
}

// Never raises SIGPIPE on a peer that has gone.
inline long Send(Socket s, const char* buf, size_t n) {
#ifdef _WIN32
  return static_cast<long>(::send(s, buf, static_cast<int>(n), 0));
#else
  return static_cast<long>(::send(s, buf, n, MSG_NOSIGNAL));
#endif
}

// Writes all of data; false when the peer went away first.
inline bool SendAll(Socket s, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    long n = Send(s, data.data() + off, data.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

inline Socket Accept(Socket s) {
#ifdef _WIN32
  return ::accept(s, nullptr, nullptr);
#else
  return ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

// Fills *ss with ip (an IPv4 or IPv6 literal) and port; the address's
// length, or 0 when ip is no address.
inline socklen_t Address(const std::string& ip, int port, sockaddr_storage* ss) {
  *ss = {};
  if (ip.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<unsigned short>(port));
    if (::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) return 0;
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<unsigned short>(port));
  if (::inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) return 0;
  return sizeof *a;
}

// Whether a socket with no option set can bind ip:port now: none of the
// system's sockets, connections waiting out their close included, holds it.
inline bool Bindable(const std::string& ip, int port) {
  Start();
  sockaddr_storage ss;
  socklen_t len = Address(ip, port, &ss);
  if (len == 0) return false;
#ifdef _WIN32
  Socket s = ::WSASocketW(ss.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  Socket s = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  if (s == kNoSocket) return false;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  Close(s);
  return bound;
}

// A listening socket on ip (an IPv4 or IPv6 literal) at port at, or at a
// free port when at is 0; the port lands in *port. kNoSocket when ip is no
// address or the bind fails.
inline Socket Listen(const std::string& ip, int* port, int backlog = 64, int at = 0) {
  Start();
  sockaddr_storage ss;
  socklen_t len = Address(ip, at, &ss);
  if (len == 0) return kNoSocket;
  bool v6 = ss.ss_family == AF_INET6;
#ifdef _WIN32
  Socket s = ::WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  Socket s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A port a closed test just used may be taken again at once. Windows would
  // let another process take it over with the same option, so not there.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  if (s == kNoSocket) return kNoSocket;
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, backlog) != 0) {
    Close(s);
    return kNoSocket;
  }
  ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

// Holds ip:port (at, or a free port when at is 0) with a bound socket that
// does not listen, for as long as it lives: no other socket can listen
// there, and a connection there is refused. Not held when ip is no address
// of this computer or another socket has the port there (inUse()).
class Hold {
 public:
  explicit Hold(const std::string& ip, int at = 0) {
    Start();
    sockaddr_storage ss;
    socklen_t len = Address(ip, at, &ss);
    if (len == 0) return;
#ifdef _WIN32
    s_ = ::WSASocketW(ss.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // Without it, a socket of another program that asks to reuse the
    // address could still take the port from under the hold.
    BOOL one = TRUE;
    if (s_ != kNoSocket)
      ::setsockopt(s_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
#else
    s_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    if (s_ == kNoSocket) return;
    if (::bind(s_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
#ifdef _WIN32
      inUse_ = ::WSAGetLastError() == WSAEADDRINUSE;
#else
      inUse_ = errno == EADDRINUSE;
#endif
      Release();
      return;
    }
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Hold() { Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  bool held() const { return s_ != kNoSocket; }
  bool inUse() const { return inUse_; }
  int port() const { return port_; }
  // Lets the address go, for a peer of the test to listen there at once.
  void Release() {
    Close(s_);
    s_ = kNoSocket;
  }

 private:
  Socket s_ = kNoSocket;
  int port_ = 0;
  bool inUse_ = false;
};

// A port held on both loopback addresses (on 127.0.0.1 alone where this
// computer has no [::1]) from the start: no program of a test running beside
// this one can listen on either while it lives. A test frees the address
// where its own peer is to listen.
class LoopbackPort {
 public:
  LoopbackPort() {
    // A port another program holds on [::1] alone is passed over.
    do {
      v4_ = std::make_unique<Hold>("127.0.0.1");
      v6_ = std::make_unique<Hold>("::1", v4_->port());
    } while (v4_->held() && v6_->inUse());
  }
  int port() const { return v4_->port(); }
  // Lets ip (127.0.0.1 or ::1) go.
  void Free(const std::string& ip) { (ip.find(':') != std::string::npos ? v6_ : v4_)->Release(); }

 private:
  std::unique_ptr<Hold> v4_, v6_;
};

inline void SetReceiveBuffer(Socket s, int bytes) {
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// A connection to ip:port, or kNoSocket. A receive buffer (in bytes) is set
// before connecting, for tests of a peer that stops reading.
inline Socket Connect(const std::string& ip, int port, int receive_buffer = 0) {
  Start();
  sockaddr_storage ss;
  socklen_t len = Address(ip, port, &ss);
  if (len == 0) return kNoSocket;
#ifdef _WIN32
  Socket s = ::WSASocketW(ss.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  Socket s = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
  if (s == kNoSocket) return kNoSocket;
  if (receive_buffer > 0) SetReceiveBuffer(s, receive_buffer);
  if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    Close(s);
    return kNoSocket;
  }
  return s;
}

// A connection to 127.0.0.1:port, or kNoSocket.
inline Socket ConnectLoopback(int port) { return Connect("127.0.0.1", port); }

// The port of a "host:port" or "[v6]:port" address.
inline int PortOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

}  // namespace orvane::peers::net
