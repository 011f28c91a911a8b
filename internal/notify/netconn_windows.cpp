// The mail sender's TCP connection on Windows: a non-blocking socket whose
// readiness is an event, waited on together with a wake event that
// Interrupt sets, so another thread can end a blocked read or write at once.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/names.h"
#include "internal/base/utf16.h"
#include "internal/notify/netconn_system.h"

namespace orvane::notify {

namespace {

// The system's text with a small first letter, as the other system's reads.
std::string ErrText(int code) {
  std::string s = base::SystemError("", static_cast<DWORD>(code)).Text();
  if (s.starts_with(": ")) s.erase(0, 2);
  return base::LowerFirst(std::move(s));
}

// WSAStartup runs once, on the first call, and its outcome holds for the life of the process, a
// failure included.
bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Owns the socket, both events and the address list that addrs_ points into. Read and Write try
// the socket first and call Wait only on WSAEWOULDBLOCK; Connect calls Wait until the connect has
// an outcome. Neither the flag nor the event that Interrupt sets is ever reset, so it ends later
// calls too.
class WindowsConn final : public systemConn {
 public:
  explicit WindowsConn(ADDRINFOW* list) : list_(list), wake_(::WSACreateEvent()), ready_event_(::WSACreateEvent()) {
    for (ADDRINFOW* ai = list; ai; ai = ai->ai_next) addrs_.push_back(ai);
  }
  ~WindowsConn() override {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    if (wake_ != WSA_INVALID_EVENT) ::WSACloseEvent(wake_);
    if (ready_event_ != WSA_INVALID_EVENT) ::WSACloseEvent(ready_event_);
    if (list_) ::FreeAddrInfoW(list_);
  }

  bool ready() const { return wake_ != WSA_INVALID_EVENT && ready_event_ != WSA_INVALID_EVENT; }

  size_t Addresses() const override { return addrs_.size(); }
  base::Error Connect(size_t i, base::SteadyTime until) override {
    const ADDRINFOW* ai = addrs_[i];
    // ready_event_ serves all addresses in turn; it is reset below so that a signal left by a
    // failed one is not taken for this one's.
    SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return base::Error::New("socket: " + ErrText(::WSAGetLastError()));
    ::WSAResetEvent(ready_event_);
    // This also makes the socket non-blocking, so connect, recv and send return WSAEWOULDBLOCK
    // instead of waiting.
    if (::WSAEventSelect(s, ready_event_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      int e = ::WSAGetLastError();
      ::closesocket(s);
      return base::Error::New("socket: " + ErrText(e));
    }
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
      // Kept before closesocket, which may set an error of its own.
      int e = ::WSAGetLastError();
      if (e != WSAEWOULDBLOCK) {
        ::closesocket(s);
        return connectError(ErrText(e), e == WSAECONNREFUSED);
      }
      for (;;) {
        if (base::Error w = Wait(until, "connect")) {
          ::closesocket(s);
          return w;
        }
        // s_ is still unset here, so Wait leaves the events unread, and FD_CONNECT with its error
        // code is picked up at this point. Without FD_CONNECT among them, the wait goes on.
        WSANETWORKEVENTS ne{};
        ::WSAEnumNetworkEvents(s, ready_event_, &ne);
        if ((ne.lNetworkEvents & FD_CONNECT) == 0) continue;
        if (int err = ne.iErrorCode[FD_CONNECT_BIT]; err != 0) {
          ::closesocket(s);
          return connectError(ErrText(err), err == WSAECONNREFUSED);
        }
        break;
      }
    }
    s_ = s;
    return {};
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    // recv takes an int length, and 1 GiB fits.
    if (n > 1u << 30) n = 1u << 30;
    for (;;) {
      if (interrupted_) return base::Fail(closedError("read"));
      // Tried before any wait: FD_READ is signalled again only after a recv, so waiting first
      // could sleep while data is already there.
      int got = ::recv(s_, buf, static_cast<int>(n), 0);
      if (got >= 0) return static_cast<size_t>(got);
      int e = ::WSAGetLastError();
      if (e != WSAEWOULDBLOCK) return base::Fail(tcpError("read", ErrText(e)));
      if (base::Error w = Wait(deadline_, "read")) return base::Fail(w);
    }
  }

  base::Error Write(std::string_view data) override {
    size_t off = 0;
    while (off < data.size()) {
      if (interrupted_) return closedError("write");
      // At most 1 MiB a call, to fit send's int: 2.5 MiB goes out in at least three.
      const int chunk = static_cast<int>(std::min<size_t>(data.size() - off, 1u << 20));
      int put = ::send(s_, data.data() + off, chunk, 0);
      if (put >= 0) {
        off += static_cast<size_t>(put);
        continue;
      }
      int e = ::WSAGetLastError();
      if (e != WSAEWOULDBLOCK) return tcpError("write", ErrText(e));
      // The send that would have blocked is what makes the system signal FD_WRITE later, so the
      // wait has to follow it.
      if (base::Error w = Wait(deadline_, "write")) return w;
    }
    return {};
  }

  void SetDeadline(base::SteadyTime t) override { deadline_ = t; }

  void Interrupt() override {
    // Set before the event, so that the thread it wakes finds the flag.
    interrupted_ = true;
    ::WSASetEvent(wake_);
  }

 private:
  // Waits for the socket's event (a retry follows: its events only say
  // that trying again may succeed), the time or Interrupt.
  base::Error Wait(base::SteadyTime until, const char* op) {
    for (;;) {
      if (interrupted_) return closedError(op);
      const int64_t left = waitMillis(until);
      if (left == 0) return timeoutError(op);
      const DWORD ms = left < 0 ? WSA_INFINITE : static_cast<DWORD>(left);
      // wake_ comes first: with both signalled the lowest index is returned, so an interrupt wins
      // over a ready socket.
      WSAEVENT events[2] = {wake_, ready_event_};
      DWORD r = ::WSAWaitForMultipleEvents(2, events, FALSE, ms, FALSE);
      // Back to waitMillis, which tells whether the deadline has passed or just the minute a
      // single wait may last.
      if (r == WSA_WAIT_TIMEOUT) continue;
      if (r == WSA_WAIT_FAILED) return tcpError(op, ErrText(::WSAGetLastError()));
      if (r == WSA_WAIT_EVENT_0) continue;  // interrupted: reported above
      if (s_ != INVALID_SOCKET) {
        // WSACreateEvent makes manual-reset events: left set, this one would end the next Wait at
        // once, with nothing new to read.
        WSANETWORKEVENTS ne{};
        ::WSAEnumNetworkEvents(s_, ready_event_, &ne);  // resets the event
      }
      return {};
    }
  }

  ADDRINFOW* list_;
  std::vector<const ADDRINFOW*> addrs_;
  SOCKET s_ = INVALID_SOCKET;
  WSAEVENT wake_;
  WSAEVENT ready_event_;
  std::atomic<bool> interrupted_{false};
  base::SteadyTime deadline_{};
};

}  // namespace

base::Result<std::unique_ptr<systemConn>> resolveTCP(const std::string& host, const std::string& port) {
  // Winsock must be up before GetAddrInfoW and before the events that WindowsConn creates.
  if (!WinsockReady()) return base::Fail(base::Error::New("sockets are not available"));
  auto whost = base::Widen(host);
  auto wport = base::Widen(port);
  if (!whost || !wport) return base::Fail(lookupError(host, "not a valid name"));

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  if (int rc = ::GetAddrInfoW(whost->c_str(), wport->c_str(), &hints, &list); rc != 0) {
    return base::Fail(lookupError(host, ErrText(rc)));
  }
  // conn owns list from here, so a failed ready() below still frees it.
  auto conn = std::make_unique<WindowsConn>(list);
  if (!conn->ready()) return base::Fail(base::Error::New("event: " + ErrText(::WSAGetLastError())));
  return std::unique_ptr<systemConn>(std::move(conn));
}

}  // namespace orvane::notify
