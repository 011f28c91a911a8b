// One UDP socket per interface on Windows, bound to the interface's own
// address on port 5353 and joined to 224.0.0.251 there: Windows hands a
// socket bound to an address the group's datagrams of that interface only,
// so no per-datagram interface check is needed. A socket waits on an event
// of its own and on a close event, which is how Close ends a blocked read.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "internal/base/adapters.h"
#include "internal/base/format.h"
#include "internal/base/ip.h"
#include "internal/base/utf16.h"
#include "internal/mdns/responder.h"

namespace orvane::mdns {

namespace {

// Reads the thread's last Winsock error, so it has to be called before any other socket call can
// replace that value.
base::Error SockError(const char* what) { return base::SystemError(what, static_cast<DWORD>(::WSAGetLastError())); }

// WSAStartup runs once, on the first call, and its outcome is kept for the life of the process:
// after a failed start later calls return false without a new attempt.
bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Owns the socket and both events from construction on. Close frees none of them: it signals, and
// the handles stay valid for a reader still inside Receive until the destructor runs, so the
// reader has to be done before the object is destroyed.
class UdpConn final : public Conn {
 public:
  UdpConn(SOCKET s, WSAEVENT readable, WSAEVENT closed) : s_(s), readable_(readable), closed_event_(closed) {}
  ~UdpConn() override {
    ::closesocket(s_);
    ::WSACloseEvent(readable_);
    ::WSACloseEvent(closed_event_);
  }

  void Send(const std::string& data, const Addr& to) override {
    // The copy below reads exactly four bytes; an address of another length is dropped without an
    // error.
    if (to.ip.size() != 4) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port);
    std::memcpy(&sa.sin_addr, to.ip.data(), 4);
    (void)::sendto(s_, data.data(), static_cast<int>(data.size()), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

  bool Receive(std::string& data, Addr& from) override {
    char buf[9000];
    for (;;) {
      // Tested on each round, because a socket with datagrams still queued does not reach the wait
      // below and would miss the close event.
      if (closed_) return false;
      sockaddr_in sa{};
      int len = sizeof sa;
      // The read comes before the wait. It also re-arms FD_READ, so a datagram that arrives
      // between WSAEWOULDBLOCK and the wait sets the event and is not lost.
      int n = ::recvfrom(s_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
      if (n == SOCKET_ERROR) {
        int e = ::WSAGetLastError();
        if (e == WSAEWOULDBLOCK) {
          // The wait reports the lowest signalled index, so with the close event first, closing
          // wins over a datagram that arrives at the same time.
          WSAEVENT events[2] = {closed_event_, readable_};
          DWORD r = ::WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
          if (r == WSA_WAIT_EVENT_0 || r == WSA_WAIT_FAILED) return false;
          WSANETWORKEVENTS ne{};
          ::WSAEnumNetworkEvents(s_, readable_, &ne);  // resets the event
          continue;
        }
        // A cut datagram (WSAEMSGSIZE) or the report of an earlier send's
        // failure (WSAECONNRESET) is skipped; a socket that is gone ends it.
        if (e == WSAENOTSOCK || e == WSAEINVAL || e == WSAEFAULT || e == WSANOTINITIALISED) return false;
        continue;
      }
      // In UDP zero bytes mean an empty datagram, not the end of a stream, so reading goes on.
      if (n == 0) continue;
      data.assign(buf, static_cast<size_t>(n));
      from.ip.assign(reinterpret_cast<const char*>(&sa.sin_addr), 4);
      from.port = ntohs(sa.sin_port);
      return true;
    }
  }

  void Close() override {
    // The flag stops a reader that is busy with datagrams, the event one that waits. The event is
    // manual-reset and stays set, so later calls to Receive return false as well.
    closed_ = true;
    ::WSASetEvent(closed_event_);
  }

  SOCKET Socket() const { return s_; }

 private:
  SOCKET s_;
  WSAEVENT readable_;
  WSAEVENT closed_event_;
  std::atomic<bool> closed_{false};
};

// Success gives the empty error, which lets the caller join the results of several options and
// test them once.
base::Error Opt(SOCKET s, int level, int name, DWORD value, const char* what) {
  if (::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) return SockError(what);
  return {};
}

// Takes four address bytes in network order. The order of steps matters: address reuse has to be
// set before bind to have an effect on it, and the group is joined on the interface that owns
// addr.
base::Result<std::unique_ptr<UdpConn>> OpenSocket(const unsigned char* addr) {
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Fail(SockError("socket"));
  WSAEVENT readable = ::WSACreateEvent();
  WSAEVENT closed = ::WSACreateEvent();
  auto fail = [&](const char* what) {
    // The error is taken first, since closing the handles may overwrite it.
    base::Error err = SockError(what);
    ::closesocket(s);
    if (readable != WSA_INVALID_EVENT) ::WSACloseEvent(readable);
    if (closed != WSA_INVALID_EVENT) ::WSACloseEvent(closed);
    return base::Fail(err);
  };
  if (readable == WSA_INVALID_EVENT || closed == WSA_INVALID_EVENT) return fail("event");
  // Other responders (the system's own) listen on 5353 too.
  BOOL one = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one) != 0) {
    return fail("reuse address");
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5353);
  std::memcpy(&sa.sin_addr, addr, 4);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  ip_mreq mreq{};
  ::inet_pton(AF_INET, "224.0.0.251", &mreq.imr_multiaddr);
  std::memcpy(&mreq.imr_interface, addr, 4);
  if (::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&mreq), sizeof mreq) != 0) {
    return fail("join group");
  }
  // Without this, the system would choose the interface for outgoing group datagrams, which need
  // not be the one this socket is bound to.
  if (::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&mreq.imr_interface),
                   sizeof mreq.imr_interface) != 0) {
    return fail("multicast interface");
  }
  // Makes the socket non-blocking; reads wait on the event instead.
  if (::WSAEventSelect(s, readable, FD_READ) != 0) return fail("event select");
  // From here the UdpConn owns all three handles, and fail must not be used any more.
  return std::make_unique<UdpConn>(s, readable, closed);
}

}  // namespace

// Gives one link for each interface that could be opened. A failure on one interface is logged and
// the others are still tried, so the list may be short or empty.
std::vector<Link> OpenLinks(const base::LogFunc& log) {
  std::vector<Link> links;
  if (!WinsockReady()) {
    base::Logf(log, "mdns: %v", base::Error::New("sockets are not available"));
    return links;
  }
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buf;
  ULONG rc = base::ReadAdapterList(AF_INET, kFlags, buf);
  if (rc != NO_ERROR) return links;
  // The entries and the strings they point to lie inside buf, which therefore has to outlive the
  // loop.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    if ((a->Flags & IP_ADAPTER_NO_MULTICAST) != 0) continue;
    std::string name = a->AdapterName != nullptr ? a->AdapterName : "";
    // The friendly name replaces the adapter name when it converts to non-empty text.
    if (a->FriendlyName != nullptr) {
      if (auto n = base::Narrow(a->FriendlyName); n && !n->empty()) name = *n;
    }
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      unsigned char ip[4];
      std::memcpy(ip, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
      if (!base::IPv4(ip).IsPrivateV4()) continue;
      unsigned char mask[4] = {0, 0, 0, 0};
      // The cap at 32 keeps b / 8 within the four mask bytes. A prefix of 20 fills two bytes and
      // sets 0x80, 0x40, 0x20 and 0x10 in the third: 255.255.240.0.
      const unsigned bits = u->OnLinkPrefixLength <= 32 ? u->OnLinkPrefixLength : 32;
      for (unsigned b = 0; b < bits; ++b) mask[b / 8] |= static_cast<unsigned char>(0x80u >> (b % 8));
      auto conn = OpenSocket(ip);
      if (!conn) {
        base::Logf(log, "mdns: %s: %v", name, conn.error());
        break;
      }
      // A failure here is logged but the link is kept, unlike a failure in OpenSocket.
      base::Error err = base::Join({Opt((*conn)->Socket(), IPPROTO_IP, IP_MULTICAST_TTL, 255, "multicast TTL"),
                                    Opt((*conn)->Socket(), IPPROTO_IP, IP_TTL, 255, "TTL"),
                                    Opt((*conn)->Socket(), IPPROTO_IP, IP_MULTICAST_LOOP, 1, "multicast loopback")});
      if (err) base::Logf(log, "mdns: %s: %v", name, err);
      Link l;
      l.conn = std::move(*conn);
      l.ip.assign(reinterpret_cast<char*>(ip), 4);
      l.mask.assign(reinterpret_cast<char*>(mask), 4);
      l.name = name;
      links.push_back(std::move(l));
      break;  // one private address per interface, as elsewhere
    }
  }
  return links;
}

}  // namespace orvane::mdns
