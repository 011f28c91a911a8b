// The Windows side of the file calls, the zone and the wide conversions,
// against the real system (run under Wine in CI).
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/handle_windows.h"
#include "internal/base/time.h"
#include "internal/base/utf16.h"

namespace orvane::base {
namespace {

std::filesystem::path U8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

// A fresh folder with a Vietnamese name in the temporary folder.
class WinFiles : public testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir_ = TempDir() + "\\orvane thư mục " + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++n);
    ASSERT_FALSE(MakeDirs(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(U8(dir_), ec);
  }
  std::string dir_;
};

TEST_F(WinFiles, AtomicReplaceKeepsOneWholeFile) {
  const std::string path = dir_ + "\\cấu hình.json";
  ASSERT_FALSE(WriteFileAtomic(path, "cũ"));
  // A reader holding the file open (sharing deletion): Windows 10 replaces
  // it anyway with the POSIX-style rename. Wine 8 has no such rename and
  // refuses with access denied: then the old file must be whole, with no
  // temporary file left, and the replace must work once the reader is gone.
  Handle reader(::CreateFileW(WidePath(path)->c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.Valid());
  Error err = WriteFileAtomic(path, "mới, dài hơn", {.owner_only = true});
  reader.Reset();
  if (err) {
    EXPECT_TRUE(Is(err, ErrPermission)) << err.Text();
    EXPECT_TRUE(err.Text().starts_with("rename " + path + ".tmp: ")) << err.Text();
    EXPECT_EQ(ReadFile(path).value_or("?"), "cũ");
    EXPECT_FALSE(std::filesystem::exists(U8(path + ".tmp")));
    err = WriteFileAtomic(path, "mới, dài hơn", {.owner_only = true});
  }
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ReadFile(path).value_or("?"), "mới, dài hơn");
  EXPECT_FALSE(std::filesystem::exists(U8(path + ".tmp")));
  // A stale temporary file from a crash is replaced, not appended to.
  ASSERT_FALSE(AppendFile(path + ".tmp", "rác"));
  ASSERT_FALSE(WriteFileAtomic(path, "ba"));
  EXPECT_EQ(ReadFile(path).value_or("?"), "ba");
  EXPECT_EQ(FileSize(path).value_or(-1), 2);
}

TEST_F(WinFiles, AppendsAndErrors) {
  const std::string log = dir_ + "\\nhật ký.log";
  ASSERT_FALSE(AppendFile(log, "một\n"));
  ASSERT_FALSE(AppendFile(log, "hai\n"));
  EXPECT_EQ(ReadFile(log).value_or("?"), "một\nhai\n");

  auto missing = ReadFile(dir_ + "\\không có.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().Text();
  auto size = FileSize(dir_ + "\\không có.json");
  ASSERT_FALSE(size);
  EXPECT_TRUE(Is(size.error(), ErrNotExist));
  // A name that is not UTF-8 is refused before the system sees it.
  Error bad = WriteFileAtomic(dir_ + "\\bad\xc0\xaf.json", "x");
  ASSERT_TRUE(bad);
  EXPECT_NE(bad.Text().find("not valid UTF-8"), std::string::npos) << bad.Text();
}

TEST_F(WinFiles, PathsPastTheOldLimit) {
  std::string deep = dir_;
  while (deep.size() < 400) deep += "\\thư mục con dài";
  ASSERT_FALSE(MakeDirs(deep, true));
  const std::string path = deep + "/lịch sử.csv";  // a slash too
  ASSERT_GT(ToUtf16(path)->size(), 260u);
  ASSERT_FALSE(WriteFileAtomic(path, "dữ liệu"));
  ASSERT_FALSE(AppendFile(path, "+"));
  EXPECT_EQ(ReadFile(path).value_or("?"), "dữ liệu+");
  EXPECT_EQ(FileSize(path).value_or(-1), static_cast<int64_t>(std::string("dữ liệu+").size()));
}

TEST(WinZone, LocalOffsetIsTheSystemsOwn) {
  EXPECT_EQ(Local().Name(), "Local");
  // The system's own view of now: UTC and local time read one after the other.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME utc{}, local{};
    ::GetSystemTime(&utc);
    ::GetLocalTime(&local);
    FILETIME fu{}, fl{};
    ASSERT_TRUE(::SystemTimeToFileTime(&utc, &fu));
    ASSERT_TRUE(::SystemTimeToFileTime(&local, &fl));
    auto ticks = [](FILETIME f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    const int64_t system_offset = (ticks(fl) - ticks(fu)) / 10000000;
    const int64_t unix = ticks(fu) / 10000000 - 11644473600;
    const int32_t ours = Local().OffsetAt(unix);
    // Whole minutes: the two readings can be a moment apart.
    if ((system_offset + 30) / 60 == (ours + 30) / 60) return;
    if (attempt == 2) {
      EXPECT_EQ(ours, system_offset);
    }
  }
}

TEST(WinText, WideConversionsAtTheSeam) {
  auto w = Widen("Điện lưới mất 🔋");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, L"Điện lưới mất 🔋");
  EXPECT_EQ(Narrow(*w).value_or("?"), "Điện lưới mất 🔋");
  EXPECT_FALSE(Widen("\xed\xa0\x80"));
  EXPECT_FALSE(Narrow(std::wstring(1, static_cast<wchar_t>(0xdc00))));
  Error e = SystemError("open x", ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Is(e, ErrNotExist));
  EXPECT_TRUE(e.Text().starts_with("open x: ")) << e.Text();
  EXPECT_TRUE(Is(SystemError("open x", ERROR_ACCESS_DENIED), ErrPermission));
}

}  // namespace
}  // namespace orvane::base
