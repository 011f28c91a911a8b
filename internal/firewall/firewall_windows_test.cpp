// The program that changes the firewall rules (netsh.exe) is started with
// nothing of the service's but its output pipe: an inheritable handle, as
// every socket of the dashboard is, stays out of it. This test program plays
// the child.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/base/handle_windows.h"
#include "internal/base/tempdir_test.h"
#include "internal/firewall/firewall.h"

namespace orvane::firewall {
namespace {

std::wstring SelfPath() {
  std::wstring p(32768, L'\0');
  p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
  return p;
}

// "--holds <handle> <name>": ends 3, saying so, when the handle value is an
// open file whose name ends in name; else 0.
int Played() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 4 || std::wstring(argv[1]) != L"--holds") return -1;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(argv[2])));
  const std::wstring name = L"\\" + std::wstring(argv[3]);
  LocalFree(argv);
  std::wstring path(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
  path.resize(n < path.size() ? n : 0);
  if (path.ends_with(name)) {
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "inherited", 9, &put, nullptr);
    return 3;
  }
  return 0;
}

const int kPlayed = [] {
  int code = Played();
  if (code >= 0) ExitProcess(static_cast<UINT>(code));
  return 0;
}();

TEST(WinFirewall, TheRuleProgramInheritsOnlyItsOutput) {
  base::testing::TempDir dir("firewall-inherit");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const base::Handle secret(CreateFileW(std::filesystem::path(dir.file("secret")).wstring().c_str(),
                                        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(secret.Valid());
  auto self = std::filesystem::path(SelfPath()).string();
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(secret.Get()));
  EXPECT_EQ(runHidden(self, {"--holds", value, "secret"}).Text(), "<nil>");
}

TEST(WinFirewall, NetshIsTheSystemFoldersOwn) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::filesystem::path(netshPath()), std::filesystem::path(std::wstring(buf, n)) / "netsh.exe");
}

}  // namespace
}  // namespace orvane::firewall
