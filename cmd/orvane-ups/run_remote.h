// The relay client of remote viewing as start-up builds it.
#pragma once

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/remote/client.h"

namespace orvane::cmd {

// The client for the relay address; host is the computer's name as the
// notifier shows it. The address's error ends the start-up.
base::Result<std::unique_ptr<remote::Client>> newRelayClient(const std::string& url, const std::string& host,
                                                             const base::LogFunc& log);

}  // namespace orvane::cmd
