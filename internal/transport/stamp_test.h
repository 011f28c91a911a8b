// The stamp tests' fixture, shared by the portable and the POSIX cases.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/file.h"
#include "internal/base/tempdir_test.h"

namespace orvane::transport {

// A temporary folder per test, and files in it with given times.
class StampTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  static void write(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  static std::string read(const std::string& p) { return base::ReadFile(p).value_or(""); }
  // Sets a regular file's modification time.
  static void setTime(const std::string& p, int64_t unix) {
    std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix))));
  }

  base::testing::TempDir dir_{"stamp-test"};
};

}  // namespace orvane::transport
