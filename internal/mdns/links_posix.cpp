// One UDP socket per interface, joined to 224.0.0.251 there.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "internal/base/fd.h"
#include "internal/base/format.h"
#include "internal/base/ip.h"
#include "internal/mdns/responder.h"

namespace orvane::mdns {

namespace {

// Owns the socket. Close() may come from another thread while Receive() blocks, so it only shuts
// the socket down; the descriptor is closed in the destructor, which must not run before Receive()
// has returned.
class UdpConn final : public Conn {
 public:
  UdpConn(int fd, unsigned ifindex) : fd_(fd), ifindex_(ifindex) {}
  ~UdpConn() override { ::close(fd_); }

  // Best effort: a failed send is dropped, and an address that is not four bytes is ignored. The
  // bytes of ip are in network order already, the port is in host order.
  void Send(const std::string& data, const Addr& to) override {
    if (to.ip.size() != 4) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port);
    memcpy(&sa.sin_addr, to.ip.data(), 4);
    (void)::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

  // Blocks until a datagram for this interface arrives. False means that reading is over for good.
  bool Receive(std::string& data, Addr& from) override {
    char buf[9000];
    char control[256];
    for (;;) {
      // Set up afresh in each round, because recvmsg overwrites the lengths and flags in msg.
      sockaddr_in sa{};
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_name = &sa;
      msg.msg_namelen = sizeof sa;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fd_, &msg, 0);
      // Only Close ends the reading (its shutdown wakes recvmsg). An empty or
      // cut datagram is anybody's to send and is skipped, as are the passing
      // errors a UDP socket reports; an error that says the socket itself is
      // gone ends it too, since it would never read again.
      if (closed_) return false;
      if (n < 0) {
        if (errno == EBADF || errno == ENOTSOCK || errno == EFAULT || errno == EINVAL) return false;
        continue;
      }
      if (n == 0 || (msg.msg_flags & MSG_TRUNC) != 0) continue;
      // Every socket on port 5353 hears every interface: keep only our own.
      unsigned arrived = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          // Copied out, since the control data need not be aligned for in_pktinfo.
          memcpy(&info, CMSG_DATA(c), sizeof info);
          arrived = static_cast<unsigned>(info.ipi_ifindex);
        }
      }
      // Without packet info arrived stays 0 and the datagram is accepted.
      if (arrived != 0 && arrived != ifindex_) continue;
      data.assign(buf, static_cast<size_t>(n));
      // Same form as Send() expects, so a reply can go straight back to from.
      from.ip.assign(reinterpret_cast<const char*>(&sa.sin_addr), 4);
      from.port = ntohs(sa.sin_port);
      return true;
    }
  }

  void Close() override {
    // Set before the shutdown, or the woken reader could still find it false and go on reading.
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  unsigned ifindex_;
  std::atomic<bool> closed_{false};
};

// Returns the failure for the caller to log; unlike the options in OpenSocket, these do not cost
// the link.
base::Error Opt(int fd, int level, int name, int value, const char* what) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
    return base::Error::New(base::Format("%s: %s", what, strerror(errno)));
  return {};
}

// addr is four bytes in network order. On each failing return owned closes the socket, but only
// after fail() has read errno.
base::Result<int> OpenSocket(unsigned ifindex, const unsigned char* addr) {
  base::Fd owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!owned.Valid()) return base::Fail(base::Error::New(base::Format("socket: %s", strerror(errno))));
  const int fd = owned.Get();
  auto fail = [](const char* what) {
    return base::Fail(base::Error::New(base::Format("%s: %s", what, strerror(errno))));
  };
  int one = 1, zero = 0;
  // Both reuse options must precede bind, so that the port can be shared with the sockets of the
  // other interfaces and with other responders.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("reuse address");
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return fail("reuse port");
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0) return fail("packet info");
  // By default Linux also delivers groups that other sockets on the machine have joined; 0 limits
  // this socket to its own.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero) != 0) return fail("multicast all");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5353);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  ip_mreqn mreq{};
  inet_pton(AF_INET, "224.0.0.251", &mreq.imr_multiaddr);
  memcpy(&mreq.imr_address, addr, 4);
  mreq.imr_ifindex = static_cast<int>(ifindex);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return fail("join group");
  // The same structure picks the interface for outgoing multicast, which would otherwise follow
  // the routing table.
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq) != 0) return fail("multicast interface");
  return owned.Release();
}

}  // namespace

// Gives one link per interface that is up, can multicast, is not loopback and has a private IPv4
// address. An interface whose socket fails is logged and left out.
std::vector<Link> OpenLinks(const base::LogFunc& log) {
  std::vector<Link> links;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return links;
  std::set<std::string> done;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_name || done.count(i->ifa_name)) continue;
    unsigned flags = i->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
    unsigned char ip[4], mask[4] = {255, 255, 255, 255};
    if (i->ifa_addr->sa_family == AF_INET) {
      memcpy(ip, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      if (i->ifa_netmask) memcpy(mask, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      auto* a6 = &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(a6)) continue;
      memcpy(ip, a6->s6_addr + 12, 4);
      if (i->ifa_netmask) memcpy(mask, reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr.s6_addr + 12, 4);
    } else {
      continue;
    }
    if (!base::IPv4(ip).IsPrivateV4()) continue;
    // Marked only after the private check, so a public address does not hide a later private one;
    // marked before opening, so a failing interface is not tried again for its next address.
    done.insert(i->ifa_name);
    unsigned ifindex = if_nametoindex(i->ifa_name);
    auto fd = OpenSocket(ifindex, ip);
    if (!fd) {
      base::Logf(log, "mdns: %s: %v", std::string(i->ifa_name), fd.error());
      continue;
    }
    // Multicast DNS asks for a TTL of 255. The loopback lets other programs on this machine hear
    // what is sent.
    base::Error err = base::Join({Opt(*fd, IPPROTO_IP, IP_MULTICAST_TTL, 255, "multicast TTL"),
                                  Opt(*fd, IPPROTO_IP, IP_TTL, 255, "TTL"),
                                  Opt(*fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1, "multicast loopback")});
    if (err) base::Logf(log, "mdns: %s: %v", std::string(i->ifa_name), err);
    Link l;
    // From here on the connection owns the descriptor.
    l.conn = std::make_unique<UdpConn>(*fd, ifindex);
    l.ip.assign(reinterpret_cast<char*>(ip), 4);
    l.mask.assign(reinterpret_cast<char*>(mask), 4);
    l.name = i->ifa_name;
    links.push_back(std::move(l));
  }
  ::freeifaddrs(list);
  return links;
}

}  // namespace orvane::mdns
