// The store's file calls, and base's readers and appenders it writes and
// reads with, on the real Windows system (run under Wine in CI).
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/store/files.h"

namespace orvane::store {
namespace {

std::filesystem::path U8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

class WinStoreFiles : public testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir_ = base::TempDir() + "\\orvane dữ liệu " + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++n);
    ASSERT_FALSE(base::MakeDirs(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(U8(dir_), ec);
  }
  std::string dir_;
};

TEST_F(WinStoreFiles, AppenderWritesAtTheEndAndReadsItsTail) {
  const std::string path = dir_ + "\\lịch sử.csv";
  {
    auto a = base::FileAppender::Open(path);
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->Size(), 0);
    ASSERT_FALSE(a->Write("một\n"));
  }
  auto a = base::FileAppender::Open(path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Size(), static_cast<int64_t>(std::string("một\n").size()));
  EXPECT_EQ(a->Tail(2).value_or("?"), "t\n");
  EXPECT_EQ(a->Tail(1000).value_or("?"), "một\n");
  // Another writer appending meanwhile: neither line lands inside the other.
  ASSERT_FALSE(base::AppendFile(path, "hai\n"));
  ASSERT_FALSE(a->Write("ba\n"));
  EXPECT_EQ(base::ReadFile(path).value_or("?"), "một\nhai\nba\n");
  auto r = base::FileReader::Open(path);
  ASSERT_TRUE(r) << r.error().Text();
  auto info = r->Info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, static_cast<int64_t>(std::string("một\nhai\nba\n").size()));
  // Modification times are in nanoseconds since 1970: after 2020.
  EXPECT_GT(info->mod_ns, int64_t{1577836800} * 1000000000);
}

TEST_F(WinStoreFiles, ReaderSeesItsSnapshotWhileTheFileIsReplaced) {
  const std::string path = dir_ + "\\sự kiện.csv";
  ASSERT_FALSE(base::WriteFileAtomic(path, "cũ\n"));
  auto r = base::FileReader::Open(path);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_FALSE(base::AppendFile(path, "thêm\n"));
  // The store's rename over a file that a reader holds open: done on
  // Windows 10; refused by Wine 8 (no POSIX-style rename), leaving both
  // files as they were.
  ASSERT_FALSE(base::WriteFileAtomic(dir_ + "\\mới.csv", "mới\n"));
  base::Error err = Rename(dir_ + "\\mới.csv", path);
  const bool replaced = !err;
  if (err) {
    EXPECT_TRUE(base::Is(err, base::ErrPermission)) << err.Text();
    EXPECT_EQ(base::ReadFile(dir_ + "\\mới.csv").value_or("?"), "mới\n");
  }
  // Read up to its size at opening.
  std::string got(std::string("cũ\n").size(), '?');
  auto n = r->ReadAt(0, got.data(), got.size());
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(got.substr(0, *n), "cũ\n");
  EXPECT_EQ(base::ReadFile(path).value_or("?"), replaced ? "mới\n" : "cũ\nthêm\n");
}

TEST_F(WinStoreFiles, ListRemoveAndMissing) {
  ASSERT_FALSE(base::WriteFileAtomic(dir_ + "\\bản ghi 2.csv", "x"));
  ASSERT_FALSE(base::WriteFileAtomic(dir_ + "\\bản ghi 1.csv", "y"));
  ASSERT_FALSE(base::MakeDirs(dir_ + "\\thư mục con"));
  auto names = ListDir(dir_);
  ASSERT_TRUE(names) << names.error().Text();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"bản ghi 1.csv", "bản ghi 2.csv", "thư mục con"}));
  EXPECT_FALSE(Remove(dir_ + "\\bản ghi 1.csv"));
  EXPECT_FALSE(Remove(dir_ + "\\thư mục con"));  // an empty folder ("con" alone is a device name)
  EXPECT_EQ(ListDir(dir_).value_or(std::vector<std::string>{}), std::vector<std::string>{"bản ghi 2.csv"});

  const std::string gone = dir_ + "\\không có.csv";
  EXPECT_TRUE(base::Is(base::FileReader::Open(gone).error(), base::ErrNotExist));
  EXPECT_TRUE(base::Is(base::ReadFile(gone).error(), base::ErrNotExist));
  EXPECT_TRUE(base::Is(Rename(gone, dir_ + "\\x"), base::ErrNotExist));
  EXPECT_TRUE(Remove(gone));
  EXPECT_FALSE(ListDir(dir_ + "\\không có"));
}

}  // namespace
}  // namespace orvane::store
