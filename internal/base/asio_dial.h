// Resolve-and-connect of the Asio clients (the HTTP client and the WebSocket
// client). It includes Asio, so only the .cpp files that run Asio include it.
#pragma once

#include <utility>  // before Boost: Asio misses it under C++23

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace orvane::base {

// Which step of a dial a code belongs to.
enum class DialStep { Lookup, Connect };

// Resolves host and the port number, then connects socket to the first of
// the addresses that answers. Between the two, connecting() may set the
// socket's deadline, or stop the dial by answering false. done(ec, step)
// gets the code and the step it came from.
template <class Socket, class Connecting, class Done>
void AsyncDial(boost::asio::ip::tcp::resolver& resolver, Socket& socket, const std::string& host,
               const std::string& port, Connecting connecting, Done done) {
  using tcp = boost::asio::ip::tcp;
  resolver.async_resolve(
      host, port, tcp::resolver::numeric_service,
      [&socket, connecting = std::move(connecting), done = std::move(done)](
          const boost::system::error_code& ec, tcp::resolver::results_type found) mutable {
        if (ec || !connecting()) {
          done(ec, DialStep::Lookup);
          return;
        }
        socket.async_connect(found, [found, done = std::move(done)](const boost::system::error_code& ec,
                                                                     const tcp::endpoint&) mutable {
          done(ec, DialStep::Connect);
        });
      });
}

}  // namespace orvane::base
