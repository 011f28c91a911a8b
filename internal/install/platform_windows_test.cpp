// The uninstall's removal of the program folder on the system itself: the
// remover started hidden waits for the uninstalling program to end, then
// deletes the folder; what cannot go now is marked for the next restart in
// the session manager's pending list. The test program plays the
// uninstalling program (the mode below runs before the tests).
#include <windows.h>
// after windows.h, which it needs
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/eventually_test.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/played_windows_test.h"
#include "internal/base/u8path.h"
#include "internal/base/wine_test.h"
#include "internal/install/plan.h"
#include "internal/install/platform.h"
#include "internal/install/steps.h"

namespace orvane::install {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::SelfPath;

// --wait <file>: runs until <file> exists (at most two minutes).
const int kPlayed = base::testing::Played([](const std::wstring& mode, const fs::path& go) {
  if (mode != L"--wait") return -1;
  for (int i = 0; i < 1200 && !fs::exists(go); ++i) Sleep(100);
  return 0;
});

// "version", as the installer asks an installed program: prints whether
// the handle named in ORVANE_TEST_HANDLE came with the start (it is the
// file "secret").
const int kVersion = [] {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool asked = argv && argc == 2 && std::wstring(argv[1]) == L"version";
  if (argv) LocalFree(argv);
  if (!asked) return 0;
  wchar_t value[64] = {};
  const DWORD n = GetEnvironmentVariableW(L"ORVANE_TEST_HANDLE", value, 64);
  bool inherited = false;
  if (n > 0 && n < 64) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value, nullptr, 10)));
    std::wstring path(32768, L'\0');
    const DWORD len = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
    path.resize(len < path.size() ? len : 0);
    inherited = path.size() >= 7 && path.compare(path.size() - 7, 7, L"\\secret") == 0;
  }
  const char* out = inherited ? "orvane-ups inherited\n" : "orvane-ups clean\n";
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out, static_cast<DWORD>(strlen(out)), &wrote, nullptr);
  ExitProcess(0);
}();

class TempDir : public base::testing::TempFolder {
 public:
  TempDir() : TempFolder("orvane-install-") {}
  std::string text(const fs::path& p) const { return base::PathText(p); }
};

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(WinRemover, DeletesTheFolderOnceTheProgramHasEnded) {
  // Wine 8's cmd.exe cannot parse the remover's line (a block with && and ||
  // inside a for loop: "Can't recognize ')'"), and its tasklist.exe lists no
  // process at all, so the wait cannot be seen there.
  if (base::UnderWine())
    GTEST_SKIP() << "Wine's cmd.exe does not parse the remover's loop, and Wine's tasklist lists no process";
  TempDir base;
  const fs::path dir = base.path() / "Orvane UPS";
  fs::create_directories(dir / "web");
  Put(dir / "orvane-ups.exe", "MZ");
  Put(dir / "web" / "index.html", "<html>");
  const fs::path go = base.path() / "go";

  // The uninstalling program, still running when the remover starts.
  const std::wstring self = SelfPath();
  std::wstring line = L"\"" + self + L"\" --wait \"" + go.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi))
      << GetLastError();
  const base::Handle process(pi.hProcess), thread(pi.hThread);

  Platform& p = SystemPlatform();
  const fs::path marker = base::U8Path(p.TempFolder()) / base::Format("orvane-ups-remove-%d.txt", pi.dwProcessId);
  base::Error err = startRemover(p, base.text(dir), pi.dwProcessId);
  ASSERT_FALSE(err) << err.Text();
  // The remover looks for the program; while it runs the folder stays.
  EXPECT_TRUE(Eventually([&] { return fs::exists(marker); })) << "the remover did not look for the program";
  EXPECT_TRUE(fs::exists(dir / "orvane-ups.exe")) << "the folder went while its program still ran";

  Put(go, "");
  EXPECT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(Eventually([&] { return !fs::exists(dir); }, std::chrono::seconds(120))) << "the folder stayed";
  EXPECT_TRUE(Eventually([&] { return !fs::exists(marker); })) << "the remover left its marker";
  EXPECT_TRUE(fs::exists(base.path())) << "the remover went beyond its folder";
}

// The installed program asked for its version gets the pipe it answers on
// and no other handle of the installer's (the service's sockets among them).
TEST(WinRunVersion, TheProgramInheritsOnlyItsOutput) {
  TempDir base;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  base::Handle secret(CreateFileW((base.path() / "secret").wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ, &sa, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(secret.Valid());
  SetEnvironmentVariableW(L"ORVANE_TEST_HANDLE", std::to_wstring(reinterpret_cast<uintptr_t>(secret.Get())).c_str());
  auto out = SystemPlatform().RunVersion(base.text(fs::path(SelfPath())));
  SetEnvironmentVariableW(L"ORVANE_TEST_HANDLE", nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(versionFromOutput(*out), "clean") << *out;
}

// The pending list of the session manager as (from, to) pairs.
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames() {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return out;
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, buf.data(),
                   &size) != ERROR_SUCCESS)
    return out;
  std::vector<std::wstring> items;
  // Empty strings are the "to" of a deletion: split by hand, keeping them.
  const size_t n = size / sizeof(wchar_t);
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] != L'\0') continue;
    items.emplace_back(buf.data() + start, i - start);
    start = i + 1;
  }
  for (size_t i = 0; i + 1 < items.size(); i += 2) out.emplace_back(items[i], items[i + 1]);
  return out;
}

TEST(WinRemover, WhatCannotGoNowIsDeletedAtTheRestart) {
  TempDir base;
  const fs::path file = base.path() / "orvane-ups.exe";
  const fs::path folder = base.path() / "web";
  Put(file, "MZ");
  fs::create_directories(folder);
  Platform& p = SystemPlatform();
  for (const fs::path& path : {file, folder}) {
    SCOPED_TRACE(base.text(path));
    base::Error err = p.DeleteAtReboot(base.text(path));
    ASSERT_FALSE(err) << err.Text();
    bool listed = false;
    for (const auto& [from, to] : PendingRenames()) {
      if (from.size() >= path.wstring().size() &&
          _wcsicmp(from.c_str() + from.size() - path.wstring().size(), path.wstring().c_str()) == 0) {
        listed = to.empty();
      }
    }
    EXPECT_TRUE(listed) << "not marked for deletion at the restart";
    // Only marked: it is still there until then.
    EXPECT_TRUE(fs::exists(path));
  }
  // The marks of this test go again, so the list does not grow run by run.
  std::wstring kept;
  for (const auto& [from, to] : PendingRenames()) {
    if (from.find(base.path().filename().wstring()) != std::wstring::npos) continue;
    kept += from + L'\0' + to + L'\0';
  }
  kept += L'\0';
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_SET_VALUE, &k),
            ERROR_SUCCESS);
  RegSetValueExW(k, L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                 static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  RegCloseKey(k);
}

// Everything under dir, as paths relative to it, in order.
std::vector<std::string> Under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(base::PathText(fs::relative(it->path(), dir)));
  std::sort(out.begin(), out.end());
  return out;
}

// Makes link a junction (a mount point) to the folder target; false where
// the system makes none.
bool Junction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return false;
  base::Handle h(CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valid()) return false;
  const std::wstring sub = L"\\??\\" + fs::absolute(target).wstring(), print = fs::absolute(target).wstring();
  // The mount-point form of the system's reparse data.
  std::vector<unsigned char> buf(8 + 8 + (sub.size() + print.size() + 2) * sizeof(wchar_t));
  auto u16 = [&buf](size_t at, size_t v) { buf[at] = v & 0xff, buf[at + 1] = (v >> 8) & 0xff; };
  const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  u16(4, buf.size() - 8);
  u16(8, 0);
  u16(10, sub.size() * sizeof(wchar_t));
  u16(12, (sub.size() + 1) * sizeof(wchar_t));
  u16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buf.data() + 16, sub.c_str(), (sub.size() + 1) * sizeof(wchar_t));
  std::memcpy(buf.data() + 16 + (sub.size() + 1) * sizeof(wchar_t), print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  DWORD got = 0;
  const bool made = DeviceIoControl(h.Get(), FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()),
                                    nullptr, 0, &got, nullptr);
  h.Reset();
  const DWORD attrs = GetFileAttributesW(link.wstring().c_str());
  return made && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct PurgeTree {
  TempDir top;
  fs::path tree = top.path() / "DuraraRAV.untrusted-20260304-050607";
  fs::path outside = top.path() / "elsewhere";
  PurgeTree() {
    fs::create_directories(tree / "sub" / "deep");
    fs::create_directories(outside / "inner");
    Put(tree / "a.txt", "a");
    Put(tree / "sub" / "b.txt", "b");
    Put(tree / "sub" / "deep" / "c.txt", "c");
    Put(outside / "precious.txt", "p");
    Put(outside / "inner" / "keep.txt", "k");
  }
};

// The settings folder and the folders moved aside from it go by handle:
// read-only and hidden entries too, and nothing beside them.
TEST(WinDeleteTree, EverythingInTheTreeGoesAndNothingBeside) {
  PurgeTree t;
  Put(t.tree / "sub" / "locked.txt", "r");
  SetFileAttributesW((t.tree / "sub" / "locked.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((t.tree / "sub" / "deep").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  Put(t.top.path() / "DuraraRAV.untrusted-20260304-050607.txt", "beside");
  std::vector<std::string> seen;
  base::Error err = DeleteTreeByHandle(t.top.text(t.tree), [&](const std::string& p) {
    seen.push_back(base::PathText(fs::relative(base::U8Path(p), t.tree)));
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(fs::exists(t.tree));
  EXPECT_TRUE(fs::exists(t.top.path() / "DuraraRAV.untrusted-20260304-050607.txt"));
  EXPECT_EQ(Under(t.outside), (std::vector<std::string>{"inner", "inner\\keep.txt", "precious.txt"}));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "sub", "sub\\b.txt", "sub\\deep", "sub\\deep\\c.txt",
                                             "sub\\locked.txt"}));
  EXPECT_FALSE(DeleteTreeByHandle(t.top.text(t.tree))) << "nothing there is nothing to do";
}

// A writer swaps a folder that was listed for a junction to another folder
// before it is opened: the junction goes itself, and what it leads to stays.
TEST(WinDeleteTree, AJunctionSwappedInForAFolderIsNeverEntered) {
  {
    TempDir probe;
    fs::create_directories(probe.path() / "target");
    if (!Junction(probe.path() / "link", probe.path() / "target"))
      GTEST_SKIP() << "this system makes no junctions (Wine 8 has no reparse points): only a real PC shows this";
  }
  PurgeTree t;
  bool swapped = false;
  base::Error err = DeleteTreeByHandle(t.top.text(t.tree), [&](const std::string& p) {
    if (swapped || base::U8Path(p).filename() != "sub") return;
    swapped = true;
    fs::rename(t.tree / "sub", t.top.path() / "moved-sub");
    ASSERT_TRUE(Junction(t.tree / "sub", t.outside));
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.tree)));
  EXPECT_EQ(Under(t.outside), (std::vector<std::string>{"inner", "inner\\keep.txt", "precious.txt"}));
  EXPECT_TRUE(fs::exists(t.top.path() / "moved-sub" / "b.txt")) << "what was moved out of the tree stays";

  // A junction in place of the tree itself goes as itself.
  ASSERT_TRUE(Junction(t.tree, t.outside));
  EXPECT_FALSE(DeleteTreeByHandle(t.top.text(t.tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.tree)));
  EXPECT_EQ(Under(t.outside), (std::vector<std::string>{"inner", "inner\\keep.txt", "precious.txt"}));
}

}  // namespace
}  // namespace orvane::install
