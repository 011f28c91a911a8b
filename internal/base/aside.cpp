#include "internal/base/aside.h"

#include <filesystem>

#include "internal/base/format.h"
#include "internal/base/u8path.h"

namespace orvane::base {

Result<std::string> KeepAside(const std::string& path) {
  constexpr int kNames = 100;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = path + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
    std::error_code ec;
    if (std::filesystem::symlink_status(U8Path(name), ec).type() != std::filesystem::file_type::not_found) continue;
    std::filesystem::rename(U8Path(path), U8Path(name), ec);
    if (ec) return Fail(Errorf("%s cannot be used and cannot be kept aside as %s: %s", path, name, ec.message()));
    return name;
  }
  return Fail(Errorf("%s cannot be used and %d copies are kept aside already; remove old ones", path, kNames));
}

}  // namespace orvane::base
