/*
 * Hands out the icon files built into the program as views over static arrays, so nothing is
 * copied and a view stays valid while the program runs.
 */
#include "cmd/orvane-ups/icon.h"

#include <cstddef>

namespace orvane::cmd {

namespace icon {
// In the source the build generates (cmd/orvane-ups/icon/make_icon.cpp).
extern const unsigned char kFile[];
// The arrays are declared without a length, so sizeof cannot give it here.
extern const size_t kSize;
extern const unsigned char kBattery[];
extern const size_t kBatterySize;
extern const unsigned char kOff[];
extern const size_t kOffSize;
}  // namespace icon

std::string_view programIcon() { return {reinterpret_cast<const char*>(icon::kFile), icon::kSize}; }
std::string_view batteryIcon() { return {reinterpret_cast<const char*>(icon::kBattery), icon::kBatterySize}; }
std::string_view offIcon() { return {reinterpret_cast<const char*>(icon::kOff), icon::kOffSize}; }

}  // namespace orvane::cmd
