// The Megatec requests and orders as methods over one Transport; every
// method is a single exchange (Read makes three).
#pragma once

#include <cstdint>
#include <memory>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/megatec/megatec.h"
#include "internal/transport/transport.h"
#include "internal/ups/snapshot.h"

namespace orvane::ups {

// "ups: the UPS interface is still warming up (empty reading)"
extern const base::Error ErrEmpty;

class Client {
 public:
  Client() = default;
  explicit Client(std::shared_ptr<transport::Transport> t) : T(std::move(t)) {}

  // The transport's error unchanged, else the parser's.
  base::Result<megatec::Status> Status();
  base::Result<megatec::Rating> Rating();
  base::Result<megatec::Info> Info();
  // Orders: the reply is not looked at.
  base::Error ToggleBeeper();
  base::Error Test10s();
  base::Error TestMinutes(int64_t minutes);  // encoder errors send nothing
  base::Error CancelTest();
  // Shutdown after delay minutes; restore 0 = no restore. The USB link's
  // short-answer error counts as sent.
  base::Error CutOutput(int64_t delay, int64_t restore);

  // Status, rating and information read at time t; a blank status or rating
  // is ErrEmpty, other errors are "status: %w", "rating: %w", "info: %w".
  base::Result<Snapshot> Read(base::Time t);

  std::shared_ptr<transport::Transport> T;

 private:
  base::Result<std::string> ask(megatec::Request r);
};

}  // namespace orvane::ups
