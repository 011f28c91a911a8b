/*
 * Tests the folder rules of Folders against a fake platform, so that no real system answer
 * matters. Each test sets the fake's answers, calls Folders, then compares the paths or the
 * recorded calls. The call log holds only known-folder requests and variable writes; reads of the
 * system directory and of the variable are not logged.
 */
#include "internal/sysdir/sysdir.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace orvane::sysdir {
namespace {

// A Windows-like platform whose answers a test chooses; it records what it
// is asked in order.
class FakePlatform : public Platform {
 public:
  std::string system_dir;
  std::map<Folder, std::string> known;  // missing: the request fails
  std::optional<std::string> drive_var;
  // Mutable because KnownFolder is const but must still log its call.
  mutable std::vector<std::string> calls;

  std::string SystemDirectory() const override { return system_dir; }
  std::string KnownFolder(Folder f) const override {
    calls.push_back("known");
    auto it = known.find(f);
    return it == known.end() ? "" : it->second;
  }
  std::optional<std::string> SystemDriveVariable() const override { return drive_var; }
  void SetSystemDriveVariable(const std::string& drive) override {
    calls.push_back("set " + drive);
    // Stored as a real environment would, so a later read sees the new drive.
    drive_var = drive;
  }
};

TEST(Folders, SystemDirectoryAndDrive) {
  struct Case {
    std::string system_dir, want_dir, want_drive;
  };
  // The last two rows keep their directory unchanged while the drive falls back to "C:": a share
  // has no colon in second place, and "1" is not a letter.
  const Case cases[] = {
      {"C:\\Windows\\System32", "C:\\Windows\\System32", "C:"},
      {"D:\\WINNT\\system32", "D:\\WINNT\\system32", "D:"},
      {"e:\\w\\s", "e:\\w\\s", "e:"},
      {"", "C:\\Windows\\System32", "C:"},                         // the request failed
      {"\\\\server\\share\\sys", "\\\\server\\share\\sys", "C:"},  // no drive letter
      {"1:\\x", "1:\\x", "C:"},
  };
  for (const auto& c : cases) {
    FakePlatform p;
    p.system_dir = c.system_dir;
    Folders f(p);
    EXPECT_EQ(f.System32(), c.want_dir) << c.system_dir;
    EXPECT_EQ(f.SystemDrive(), c.want_drive) << c.system_dir;
  }
}

TEST(Folders, KnownFoldersAndFallbacks) {
  FakePlatform p;
  p.system_dir = "D:\\Windows\\System32";
  p.drive_var = "D:";
  p.known[Folder::ProgramFiles] = "D:\\Programs";
  Folders f(p);
  // The failed requests fall back onto the system drive.
  EXPECT_EQ(f.ProgramData(), "D:\\ProgramData");
  EXPECT_EQ(f.ProgramFiles(), "D:\\Programs");
  EXPECT_EQ(f.Public(), "D:\\Users\\Public");
  // Folders keeps no answers: the same object returns the new paths as soon as the platform gives
  // them.
  p.known[Folder::ProgramData] = "D:\\Data";
  p.known[Folder::Public] = "D:\\Shared";
  EXPECT_EQ(f.ProgramData(), "D:\\Data");
  EXPECT_EQ(f.Public(), "D:\\Shared");

  // The empty system directory becomes "C:\Windows\System32", whose drive "C:" then prefixes each
  // fallback.
  FakePlatform none;  // nothing can be asked for
  Folders g(none);
  EXPECT_EQ(g.ProgramData(), "C:\\ProgramData");
  EXPECT_EQ(g.ProgramFiles(), "C:\\Program Files");
  EXPECT_EQ(g.Public(), "C:\\Users\\Public");
}

TEST(Folders, SystemDriveFixedOnceBeforeTheFirstRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> var;
    bool set;
  };
  const Case cases[] = {
      {"unset", std::nullopt, true},
      {"another drive", "C:", true},
      {"empty", "", true},
      {"same drive", "D:", false},
      {"same drive in another case", "d:", false},
  };
  for (const auto& c : cases) {
    FakePlatform p;
    p.system_dir = "D:\\Windows\\System32";
    p.drive_var = c.var;
    Folders f(p);
    f.ProgramData();
    f.Public();
    // A later change of the variable is not undone: the fix runs once.
    p.drive_var = "Z:";
    // With "Z:" in place, a check on every request would log a second "set D:" here and break the
    // comparison.
    f.ProgramFiles();
    std::vector<std::string> want;
    if (c.set) want.push_back("set D:");
    // The three requests follow the optional write, so the comparison checks order as well as
    // count.
    want.insert(want.end(), {"known", "known", "known"});
    EXPECT_EQ(p.calls, want) << c.name;
  }
}

TEST(Folders, System32AloneLeavesTheVariable) {
  FakePlatform p;
  // drive_var stays unset, so a single known-folder request would log a write.
  p.system_dir = "D:\\Windows\\System32";
  Folders f(p);
  f.System32();
  f.SystemDrive();
  EXPECT_TRUE(p.calls.empty());
}

}  // namespace
}  // namespace orvane::sysdir
