// Paths are UTF-8 text inside the program. std::filesystem on Windows reads
// a plain string in the ANSI code page, which loses Vietnamese letters, so
// paths go through char8_t on the way in and out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::base {

inline std::filesystem::path U8Path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string PathText(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// dir / name, as UTF-8 text.
inline std::string JoinPath(std::string_view dir, std::string_view name) {
  return PathText(std::filesystem::path(std::u8string(dir.begin(), dir.end())) /
                  std::filesystem::path(std::u8string(name.begin(), name.end())));
}

}  // namespace orvane::base
