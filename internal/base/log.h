// The one printf-style logging function handed to every part at start-up.
#pragma once

#include <functional>
#include <string>

#include "internal/base/format.h"

namespace orvane::base {

// Receives one finished line without its line feed, beginning with the area
// ("dashboard: listening on 127.0.0.1:8765").
using LogFunc = std::function<void(const std::string& line)>;

template <typename... A>
void Logf(const LogFunc& log, std::string_view fmt, const A&... args) {
  if (log) log(Format(fmt, args...));
}

}  // namespace orvane::base
