// What the program prints reaches a console as the characters it wrote and a
// pipe as UTF-8 bytes, Vietnamese included, even when a character is cut
// between two writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cmd/orvane-ups/console.h"
#include "internal/base/handle_windows.h"

namespace orvane::cmd {
namespace {

const std::string kText = "Mất điện lưới: đã tắt máy an toàn\n";
const std::wstring kWide = L"M\u1ea5t \u0111i\u1ec7n l\u01b0\u1edbi: \u0111\u00e3 t\u1eaft m\u00e1y an to\u00e0n";

// Writes kText to standard output through the program's stream buffer, cut
// inside "ệ".
void WriteCut() {
  utf8Buf buf([](std::string_view b) { return writeStd(stdStream::out, b); });
  std::ostream os(&buf);
  const size_t cut = kText.find("\xE1\xBB\x87") + 1;
  os << kText.substr(0, cut);
  os.flush();
  os << kText.substr(cut);
  os.flush();
}

// Points standard output at h while alive.
struct StdOut {
  HANDLE old = ::GetStdHandle(STD_OUTPUT_HANDLE);
  explicit StdOut(HANDLE h) { ::SetStdHandle(STD_OUTPUT_HANDLE, h); }
  ~StdOut() { ::SetStdHandle(STD_OUTPUT_HANDLE, old); }
};

TEST(WinConsole, APipeGetsUtf8BytesWithCrLf) {
  base::Handle r, w;
  ASSERT_TRUE(::CreatePipe(r.Put(), w.Put(), nullptr, 1 << 16));
  {
    StdOut redirect(w.Get());
    WriteCut();
  }
  w.Reset();  // the reads below end where the writes did
  std::string got;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(r.Get(), buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  EXPECT_EQ(got, kText.substr(0, kText.size() - 1) + "\r\n");
}

TEST(WinConsole, AConsoleShowsTheCharacters) {
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << "no console: " << ::GetLastError();
  base::Handle con(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(con.Valid());
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(con.Get(), &info));
  {
    StdOut redirect(con.Get());
    WriteCut();
  }
  std::wstring shown(kWide.size(), L'?');
  DWORD n = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(con.Get(), shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, info.dwCursorPosition.Y}, &n));
  shown.resize(n);
  EXPECT_TRUE(shown == kWide) << "the console shows other characters";
  con.Reset();  // before the console it belongs to goes
  ::FreeConsole();
}

}  // namespace
}  // namespace orvane::cmd
