/*
 * Finds the IPv4 address this computer would send from toward its default route, by connecting a
 * datagram socket to a documentation address and reading back the socket's own end.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "internal/api/settings_doc.h"

namespace orvane::api {

std::optional<base::IP> defaultRouteIP() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Connecting a datagram socket only picks the route; nothing is sent.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  // Stays empty when connect finds no route or getsockname fails.
  std::optional<base::IP> out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0 && self.sin_family == AF_INET) {
      out = base::IPv4(&self.sin_addr);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace orvane::api
