// The USB stamp: an empty file whose modification time is when a link to the
// UPS was last closed by any process of the program. Opening waits until
// some time has passed since then, because the UPS's USB interface needs a
// moment between a close and the next request. Errors of the file are
// ignored: without a readable stamp nobody waits.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internal/base/time.h"

namespace orvane::transport {

inline constexpr base::Duration kSettle = std::chrono::milliseconds(1500);

// stampFolder() joined with "orvane-ups.usb-stamp".
std::string stampPath();
// Sets the stamp's times to now, creating it empty when it is missing.
void touchStamp();
// Sleeps for settleWait of the stamp's time; nothing when it cannot be read.
void settle();

// kSettle less the time since the stamp, kept within 0..kSettle (a stamp in
// the future waits kSettle, not longer).
base::Duration settleWait(base::Time stamp, base::Time now);
// settle with the stamp at path and the given clock and sleep.
void settleAt(const std::string& path, const std::function<base::Time()>& now,
              const std::function<void(base::Duration)>& sleep);

// The file operations behind the stamp (the platform's part). stampFolder is
// where every process of the program on this computer finds the stamp: the
// shared temporary folder on Linux; on Windows, where each account has a
// temporary folder of its own (and C:\Windows\Temp, the service's, lets users
// plant files), the default settings folder, which the service and an
// administrator's console alike can write and nobody else. touchFile never
// follows a link at path and never truncates an existing file.
std::string stampFolder();
void touchFile(const std::string& path);
std::optional<base::Time> modTime(const std::string& path);

}  // namespace orvane::transport
