// On Windows every account has a temporary folder of its own: the stamp lies
// in the default settings folder instead, the same for the service and for a
// console tool of any account.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/u8path.h"
#include "internal/sysdir/sysdir.h"
#include "internal/transport/stamp.h"

namespace orvane::transport {
namespace {

// The temporary folder another account would have: TMP and TEMP, set for
// the life of the object.
class TempFolderOf {
 public:
  explicit TempFolderOf(const wchar_t* folder) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      std::wstring v(32768, L'\0');
      DWORD n = GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size()));
      v.resize(n < v.size() ? n : 0);
      saved_.push_back({name, v, n > 0});
      SetEnvironmentVariableW(name, folder);
    }
  }
  ~TempFolderOf() {
    for (const auto& s : saved_) SetEnvironmentVariableW(s.name, s.had ? s.value.c_str() : nullptr);
  }
  TempFolderOf(const TempFolderOf&) = delete;
  TempFolderOf& operator=(const TempFolderOf&) = delete;

 private:
  struct Saved {
    const wchar_t* name;
    std::wstring value;
    bool had;
  };
  std::vector<Saved> saved_;
};

TEST(WinStamp, EveryAccountFindsTheSameStampInTheSettingsFolder) {
  const std::string want = base::JoinPath(base::JoinPath(sysdir::ProgramData(), "DuraraRAV"), "orvane-ups.usb-stamp");
  EXPECT_EQ(stampPath(), want);
  for (const wchar_t* temp : {L"C:\\Windows\\Temp", L"C:\\Users\\alice\\AppData\\Local\\Temp"}) {
    TempFolderOf account(temp);
    EXPECT_EQ(stampPath(), want);
  }
}

}  // namespace
}  // namespace orvane::transport
