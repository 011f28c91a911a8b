// What tests ask of the system besides sockets, the same on Linux and
// Windows: this process's id, environment variables, and a fresh folder of
// a test's own under the temporary folder. Header-only; tests only.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <unistd.h>

#include <cstdlib>
#endif

#include <atomic>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/base/file.h"
#include "internal/base/u8path.h"

namespace orvane::peers::os {

inline long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(::GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

inline std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Sets (or, for nothing, removes) a variable of this process's environment;
// the C library's copy changes too, so getenv and the time zone see it.
inline void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable there: that is the only way.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

// Pins the zone that local times are shown in to Vietnam's (+07:00, no
// summer time). On Windows the system's zone stays, so the stage running the
// tests there gives its processes TZ before they start.
// The C library reads TZ again.
inline void ReadZone() {
#ifdef _WIN32
  ::_tzset();
#else
  ::tzset();
#endif
}

inline void PinZone() {
  SetEnv("TZ", "Asia/Ho_Chi_Minh");
  ReadZone();
}

// A folder under the temporary folder named prefix-<process>-<count>, new
// and empty (what a crashed run left there is removed first).
inline std::filesystem::path FreshFolder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  auto dir = base::U8Path(base::TempDir()) /
             base::U8Path(prefix + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace orvane::peers::os
