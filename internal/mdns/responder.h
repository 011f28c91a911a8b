// The responder over its links; the sockets themselves are in links_posix.cpp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/mutex.h"

namespace orvane::mdns {

// An IPv4 address (4 bytes, network order; empty when missing) and a port.
struct Addr {
  std::string ip;
  uint16_t port = 0;
};

std::string IPText(const std::string& ip);

// One UDP socket joined to the group on one interface.
class Conn {
 public:
  virtual ~Conn() = default;
  // Failures are not reported.
  virtual void Send(const std::string& data, const Addr& to) = 0;
  // One datagram of this interface; false once the socket is closed or fails.
  virtual bool Receive(std::string& data, Addr& from) = 0;
  // Ends a blocked Receive.
  virtual void Close() = 0;
};

struct Link {
  std::unique_ptr<Conn> conn;
  std::string ip;    // this computer's address on the network
  std::string mask;  // its network mask
  std::string name;  // the interface's name, for log lines
};

// The interfaces that are up, multicast-capable, not loopback and hold a
// private IPv4 address, each with its socket.
std::vector<Link> OpenLinks(const base::LogFunc& log);

class Responder {
 public:
  Responder(std::string base, std::vector<Link> links, base::LogFunc log, const base::Clock& clock,
            base::Duration probeWait);
  void Run(const base::Context& ctx, const std::function<void(const std::string&)>& onName);
  void Handle(size_t link, std::string_view data, const Addr& from);

 private:
  std::string Claim(const base::Context& ctx);
  std::string AddressFor(size_t link, const Addr& from) const;
  void Note(const Addr& from, const std::string& name, const std::string& ip, bool direct);
  void SendAll(const std::string& data);

  const std::string base_;
  std::vector<Link> links_;
  const base::LogFunc log_;
  const base::Clock& clock_;
  const base::Duration probeWait_;
  const Addr group_;

  base::Mutex mu_;
  std::string name_ GUARDED_BY(mu_);
  std::string trying_ GUARDED_BY(mu_);
  bool taken_ GUARDED_BY(mu_) = false;
  std::map<std::string, base::Time> told_ GUARDED_BY(mu_);
};

}  // namespace orvane::mdns
