// A small multicast-DNS responder: one name under ".local" on this
// computer's private IPv4 networks, answered with the address of the asker's
// network.
#pragma once

#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/log.h"

namespace orvane::mdns {

// Claims base + ".local" (or the first free of base-2 ... base-9), announces it
// and answers queries until ctx ends. onName gets the claimed name, and the
// empty text after stopping when a name had been claimed.
void Serve(const base::Context& ctx, const std::string& base, const std::function<void(const std::string&)>& onName,
           const base::LogFunc& log);

}  // namespace orvane::mdns
