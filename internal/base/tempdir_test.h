// A fresh folder in the temporary folder for one test, removed with all it
// holds afterwards. Its name is random, so parallel test programs and
// repeated runs never meet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace orvane::base::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "orvane-test") {
    std::random_device rd;
    do {
      const uint64_t tag = (static_cast<uint64_t>(rd()) << 32) | rd();
      path_ = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(tag));
    } while (!std::filesystem::create_directories(path_));
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string str() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::base::testing
