// The system's folders as the real Windows system (or Wine) gives them.
#include <windows.h>

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/names.h"
#include "internal/sysdir/sysdir.h"

namespace orvane::sysdir {
namespace {

// The bytes are passed as char8_t so that path reads them as UTF-8 rather than in the process's
// code page; with ec, a failed lookup gives false instead of throwing.
bool IsFolder(const std::string& s) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(std::u8string(s.begin(), s.end())), ec);
}

using base::Lower;

TEST(WinSysdir, TheSystemsOwnFoldersExistOnTheSystemDrive) {
  Platform& p = SystemPlatform();
  const std::string sys = p.SystemDirectory();
  ASSERT_FALSE(sys.empty());
  EXPECT_TRUE(Lower(sys).ends_with("\\system32")) << sys;
  EXPECT_TRUE(IsFolder(sys)) << sys;
  for (Folder f : {Folder::ProgramData, Folder::ProgramFiles, Folder::Public}) {
    const std::string dir = p.KnownFolder(f);
    // Stops the test before dir[1] and dir[2] are read from too short a string.
    ASSERT_GE(dir.size(), 3u) << static_cast<int>(f);
    EXPECT_EQ(dir[1], ':') << dir;
    EXPECT_EQ(dir[2], '\\') << dir;
    EXPECT_TRUE(IsFolder(dir)) << dir;
  }
  Folders folders(p);
  EXPECT_EQ(folders.SystemDrive(), sys.substr(0, 2));
  EXPECT_EQ(Lower(folders.ProgramData()), Lower(p.KnownFolder(Folder::ProgramData)));
}

TEST(WinSysdir, SystemDriveVariableRoundTrip) {
  Platform& p = SystemPlatform();
  const auto before = p.SystemDriveVariable();
  p.SetSystemDriveVariable("Q:");
  // "?" stands for an unset variable, so a lost write cannot pass as "Q:".
  EXPECT_EQ(p.SystemDriveVariable().value_or("?"), "Q:");
  // Puts the variable back for later tests in this process; if it was unset, it ends as "C:".
  p.SetSystemDriveVariable(before.value_or("C:"));
  EXPECT_EQ(p.SystemDriveVariable().value_or("?"), before.value_or("C:"));
}

}  // namespace
}  // namespace orvane::sysdir
