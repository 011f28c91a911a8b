/*
 * Races eight threads through one Folders object to show that SystemDrive is set a single time,
 * and before any known folder is asked for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/sysdir/sysdir.h"

namespace orvane::sysdir {
namespace {

// Counts the fixes of SystemDrive and whether a known folder was asked for
// before one.
class CountingPlatform : public Platform {
 public:
  std::atomic<int> sets{0};
  mutable std::atomic<bool> asked_before_fix{false};
  std::string SystemDirectory() const override { return "D:\\Windows\\System32"; }
  std::string KnownFolder(Folder) const override {
    if (sets.load() == 0) asked_before_fix = true;
    // An empty answer forces the fallback, so the expected paths also prove that drive D: was
    // derived from the system directory.
    return "";
  }
  std::optional<std::string> SystemDriveVariable() const override { return std::nullopt; }
  void SetSystemDriveVariable(const std::string&) override { sets.fetch_add(1); }
};

TEST(FoldersConcurrency, SystemDriveFixedOnce) {
  CountingPlatform p;
  Folders f(p);
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        if (f.ProgramData() != "D:\\ProgramData" || f.Public() != "D:\\Users\\Public") wrong.fetch_add(1);
      }
    });
  }
  // Destroying a jthread joins it, so the counters below are read after all threads have ended.
  threads.clear();
  EXPECT_EQ(p.sets.load(), 1);
  EXPECT_FALSE(p.asked_before_fix.load());
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvane::sysdir
