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

#include <cstddef>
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

// A listening socket on ip (an IPv4 or IPv6 literal) at a free port, which
// lands in *port; kNoSocket when ip is no address or the bind fails.
inline Socket Listen(const std::string& ip, int* port, int backlog = 64) {
  Start();
  bool v6 = ip.find(':') != std::string::npos;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) return kNoSocket;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) return kNoSocket;
    len = sizeof *a;
  }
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

// A connection to 127.0.0.1:port, or kNoSocket.
inline Socket ConnectLoopback(int port) {
  Start();
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Close(s);
    return kNoSocket;
  }
  return s;
}

}  // namespace orvane::peers::net
