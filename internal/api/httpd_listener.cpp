// The listen addresses: their endpoints, the acceptors opened on them, and
// the listener's own address as given back.
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "internal/api/httpd_core.h"
#include "internal/api/listen.h"
#include "internal/api/netaddr.h"

namespace orvane::api {

const base::Error ErrAddressInUse = base::Error::New("address already in use");
const base::Error ErrNoAddress = base::Error::New("no such address on this computer");

namespace {

// The failure of one call on a listen address; a taken address, and an
// address or family the computer does not have, can be told by identity.
base::Error listenFailure(const std::string& address, const char* call, const boost::system::error_code& ec) {
  if (addressTaken(ec.value())) return base::Errorf("listen tcp %s: %s: %w", address, call, ErrAddressInUse);
  // Not taken for a while but kept for good: said as such, and not tried
  // again every second as a taken one is.
  if (addressReserved(ec.value()))
    return base::Errorf("listen tcp %s: %s: %s: %s", address, call, LowerFirst(ec.message()), reservedText());
  std::string text = base::Format("listen tcp %s: %s: %s", address, call, LowerFirst(ec.message()));
  if (ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available) {
    return base::Error::Wrap(std::move(text), {ErrNoAddress});
  }
  return base::Error::New(std::move(text));
}

// The endpoints of a listen address; a host name is looked up.
base::Result<std::vector<tcp::endpoint>> ListenEndpoints(asio::io_context& ioc, const std::string& address) {
  auto hp = SplitHostPort(address);
  if (!hp) return base::Fail(base::Errorf("listen tcp %s: missing or bad port in address", address));
  const auto& [host, portText] = *hp;
  int port = 0;
  if (!portText.empty()) {
    for (char c : portText) {
      if (c < '0' || c > '9') return base::Fail(base::Errorf("listen tcp %s: unknown port", address));
    }
    if (portText.size() > 5 || std::stoi(portText) > 65535) {
      return base::Fail(base::Errorf("listen tcp %s: invalid port", address));
    }
    port = std::stoi(portText);
  }
  auto p = static_cast<unsigned short>(port);
  if (host.empty()) return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), p), tcp::endpoint(tcp::v4(), p)};
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(addr, p)};
  tcp::resolver resolver(ioc);
  auto found = resolver.resolve(host, portText, ec);
  if (ec || found.empty()) {
    return base::Fail(base::Errorf("listen tcp %s: lookup %s: %s", address, host, LowerFirst(ec.message())));
  }
  // Like the standard listener: one address of the name, IPv4 first.
  tcp::endpoint pick = found.begin()->endpoint();
  for (const auto& e : found) {
    if (e.endpoint().address().is_v4()) {
      pick = e.endpoint();
      break;
    }
  }
  return std::vector<tcp::endpoint>{pick};
}

// Opens a listening acceptor on the first endpoint that works.
base::Result<std::unique_ptr<tcp::acceptor>> OpenAcceptor(asio::io_context& ioc, const std::string& address) {
  auto eps = ListenEndpoints(ioc, address);
  if (!eps) return base::Fail(eps.error());
  base::Error last;
  for (const auto& ep : *eps) {
    auto acc = std::make_unique<tcp::acceptor>(ioc);
    boost::system::error_code ec;
    int code = 0;
    const std::uintptr_t s = openListener(ep.protocol().family(), &code);
    if (s == kNoListener) {
      last = listenFailure(address, "socket", boost::system::error_code(code, asio::error::get_system_category()));
      continue;
    }
    acc->assign(ep.protocol(), static_cast<tcp::acceptor::native_handle_type>(s), ec);
    if (ec) {
      dropListener(s);
      last = listenFailure(address, "socket", ec);
      continue;
    }
    claimAddress(static_cast<std::uintptr_t>(acc->native_handle()));
    if (ep.address().is_v6() && ep.address().is_unspecified()) acc->set_option(asio::ip::v6_only(false), ec);
    acc->bind(ep, ec);
    if (ec) {
      last = listenFailure(address, "bind", ec);
      // Without IPv6 the unspecified IPv4 address is the fallback; any other
      // failure of the dual-stack address is the answer.
      if (ec != asio::error::address_family_not_supported && ec != boost::system::errc::address_not_available) break;
      continue;
    }
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = listenFailure(address, "listen", ec);
      break;
    }
    return acc;
  }
  return base::Fail(last);
}

}  // namespace

std::string EndpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

base::Result<std::string> HttpServer::Listen(const std::string& address) {
  {
    base::MutexLock lock(impl_->mu);
    if (impl_->closed) return base::Fail(base::Errorf("listen tcp %s: server closed", address));
  }
  auto acc = OpenAcceptor(*impl_->ioc, address);
  if (!acc) return base::Fail(acc.error());
  std::shared_ptr<tcp::acceptor> shared = std::move(*acc);
  boost::system::error_code ec;
  auto local = shared->local_endpoint(ec);
  std::string text = EndpointText(local);
  if (local.address().is_v6() && local.address().is_unspecified()) text = "[::]:" + std::to_string(local.port());
  {
    base::MutexLock lock(impl_->mu);
    if (impl_->closed) return base::Fail(base::Errorf("listen tcp %s: server closed", address));
    impl_->acceptors.push_back(shared);
  }
  asio::post(*impl_->ioc, [impl = impl_.get(), shared] { impl->accept(shared); });
  return text;
}

base::Error ListenFailure(const std::string& address, const std::string& call, int code) {
  return listenFailure(address, call.c_str(), boost::system::error_code(code, asio::error::get_system_category()));
}

base::Error TryListen(const std::string& address) {
  asio::io_context ioc;
  auto acc = OpenAcceptor(ioc, address);
  if (!acc) return acc.error();
  boost::system::error_code ec;
  (*acc)->close(ec);
  return {};
}

}  // namespace orvane::api
