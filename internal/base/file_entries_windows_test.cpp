// Entries that are no regular file, as Windows has them, against the real
// system (run under Wine in CI): a folder, a device, a pipe and a file past
// the bound are refused by every way in, at once; and the kinds told from
// what the system says of an entry, for the reparse points (links,
// junctions) that Wine cannot make.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/handle_windows.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"

namespace orvane::base::file_entries_test {

std::filesystem::path U8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

class WinEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir_ = TempDir() + "\\orvane mục lạ " + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++n);
    ASSERT_FALSE(MakeDirs(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(U8(dir_), ec);
  }
  std::string dir_;
};

TEST_F(WinEntries, EntriesThatAreNoRegularFileAreRefused) {
  constexpr int64_t kLimit = 4096;
  const std::string pipe = "\\\\.\\pipe\\orvane-entries-" + std::to_string(::GetCurrentProcessId());
  // One instance of the pipe for each open below: a client's open takes one.
  std::vector<Handle> instances;
  for (int i = 0; i < 5; ++i) {
    Handle h(::CreateNamedPipeW(WidePath(pipe)->c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                512, 512, 0, nullptr));
    ASSERT_TRUE(h.Valid()) << ::GetLastError();
    instances.push_back(std::move(h));
  }
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the entry's name
    const char* kind;                    // said in the error; nullptr: too large
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         const std::string p = dir_ + "\\cấu hình.json";
         EXPECT_FALSE(MakeDirs(p + "\\bên trong"));
         return p;
       },
       "a folder"},
      {"the null device", [] { return std::string("\\\\.\\NUL"); }, "a device"},
      {"a named pipe", [&] { return pipe; }, "a device"},
      {"a file past the bound",
       [&] {
         const std::string p = dir_ + "\\lớn.json";
         EXPECT_FALSE(WriteFileAtomic(p, std::string(kLimit + 1, ' ')));
         return p;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = c.make();
    auto bounded = ReadFile(p, kLimit);
    ASSERT_FALSE(bounded);
    EXPECT_TRUE(Damaged(bounded.error())) << bounded.error().Text();
    if (c.kind == nullptr) {
      EXPECT_TRUE(Is(bounded.error(), ErrTooLarge)) << bounded.error().Text();
      EXPECT_FALSE(CheckRegular(p));
      EXPECT_TRUE(FileReader::Open(p));
      continue;
    }
    EXPECT_NE(bounded.error().Text().find(std::string("(") + c.kind + ")"), std::string::npos)
        << bounded.error().Text();
    for (const Error& err : {ReadFile(p).error(), FileReader::Open(p).error(), FileAppender::Open(p).error(),
                             AppendFile(p, "dòng\n")}) {
      EXPECT_TRUE(Is(err, ErrNotRegular)) << err.Text();
    }
  }
  instances.clear();
  // The folder is left as it was, nothing written into it.
  EXPECT_TRUE(std::filesystem::is_directory(U8(dir_ + "\\cấu hình.json\\bên trong")));
  EXPECT_TRUE(Is(CheckRegular(dir_ + "\\cấu hình.json"), ErrNotRegular));
  EXPECT_TRUE(Is(CheckRegular(dir_ + "\\không có"), ErrNotExist));
}

// What the system says of an entry, as a reparse point that Wine cannot
// make would say it too: any reparse point is a link, whatever else it is.
TEST(WinEntryKinds, FromAttributesAndHandleType) {
  struct Case {
    const char* name;
    DWORD attrs;
    DWORD type;
    const char* kind;  // nullptr: a regular file
  };
  const Case cases[] = {
      {"a plain file", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK, nullptr},
      {"an archived, hidden, read-only file", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY,
       FILE_TYPE_DISK, nullptr},
      {"a sparse, compressed file", FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED, FILE_TYPE_DISK, nullptr},
      {"a symbolic link to a file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, FILE_TYPE_DISK, "a link"},
      {"a junction or a link to a folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK,
       "a link"},
      {"a folder", FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK, "a folder"},
      {"a device by its attributes", FILE_ATTRIBUTE_DEVICE, FILE_TYPE_DISK, "a device"},
      {"a character device", 0, FILE_TYPE_CHAR, "a device"},
      {"a pipe", 0, FILE_TYPE_PIPE, "a device"},
      {"a handle of no known type", FILE_ATTRIBUTE_NORMAL, FILE_TYPE_UNKNOWN, "a device"},
  };
  for (const Case& c : cases) {
    const char* got = NotRegularKind(c.attrs, c.type);
    EXPECT_EQ(got == nullptr ? std::string("a regular file") : std::string(got),
              c.kind == nullptr ? std::string("a regular file") : std::string(c.kind))
        << c.name;
  }
}

}  // namespace orvane::base::file_entries_test
