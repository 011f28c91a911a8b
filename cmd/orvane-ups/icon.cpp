#include "cmd/orvane-ups/icon.h"

#include <cstddef>

namespace orvane::cmd {

namespace icon {
// In the source the build generates (cmd/orvane-ups/icon/make_icon.cpp).
extern const unsigned char kFile[];
extern const size_t kSize;
}  // namespace icon

std::string_view programIcon() { return {reinterpret_cast<const char*>(icon::kFile), icon::kSize}; }

}  // namespace orvane::cmd
