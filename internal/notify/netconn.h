// A byte connection for the mail sender, with a deadline and a way to end
// blocked reads and writes from another thread; and the dialer that opens
// one over TCP.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace orvane::notify {

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads 1 to n bytes; 0 at the end of the stream. Fails when the deadline
  // passes, after Interrupt, or when the connection breaks.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Writes all of data, under the same rules.
  virtual base::Error Write(std::string_view data) = 0;
  virtual void SetDeadline(base::SteadyTime t) = 0;
  // Ends blocked and later reads and writes at once; callable from any
  // thread while another one reads or writes.
  virtual void Interrupt() = 0;
};

// Opens a connection to address ("host:port", "[v6]:port") for network
// ("tcp").
using DialFunc = std::function<base::Result<std::unique_ptr<Conn>>(const base::Context& ctx, std::string_view network,
                                                                   std::string_view address)>;

// A TCP connection, trying each address of the host in turn, within
// timeout and the context.
base::Result<std::unique_ptr<Conn>> DialTCP(const base::Context& ctx, std::string_view address, base::Duration timeout);

}  // namespace orvane::notify
