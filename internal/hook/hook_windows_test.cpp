// The pre-shutdown program run for real through cmd.exe: its outcomes, the
// time limit ending it and what it started, and a helper it leaves running
// at a normal end. The test program plays the programs the hook starts (the
// modes below run before the tests).
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/base/eventually_test.h"
#include "internal/base/handle_windows.h"
#include "internal/base/played_windows_test.h"
#include "internal/hook/hook.h"

namespace orvane::hook {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::Put;
using base::testing::SelfPath;
using base::testing::Slurp;

std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The modes in which this program plays a hook's programs; each ends the
// process.
//   --helper <dir>: writes <dir>\helper with its process id, waits for
//     <dir>\go (at most a minute), then writes <dir>\outlived.
//   --spawn <dir>: starts this program as --helper <dir>, waits until the
//     helper has written its id, and exits 0.
//   --hang <dir>: starts the helper as --spawn does, writes <dir>\hung with
//     its own id, then sleeps for ten minutes.
int Play(const std::wstring& mode, const fs::path& dir) {
  if (mode == L"--helper") {
    Put(dir / "helper", std::to_string(GetCurrentProcessId()));
    for (int i = 0; i < 600 && !fs::exists(dir / "go"); ++i) Sleep(100);
    Put(dir / "outlived", "yes");
    return 0;
  }
  if (mode == L"--spawn" || mode == L"--hang") {
    const std::wstring self = SelfPath();
    std::wstring line = L"\"" + self + L"\" --helper \"" + dir.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
      return 3;
    // Not waited on: both let go at once.
    base::Handle(pi.hThread).Reset();
    base::Handle(pi.hProcess).Reset();
    for (int i = 0; i < 600 && !fs::exists(dir / "helper"); ++i) Sleep(100);
    if (mode == L"--spawn") return 0;
    Put(dir / "hung", std::to_string(GetCurrentProcessId()));
    Sleep(600000);
    return 0;
  }
  return -1;
}

const int kPlayed = base::testing::Played(Play);

class HookDir : public base::testing::TempFolder {
 public:
  HookDir() : TempFolder("orvane-hook-") {}
};

// Waits for the process whose id is in file to end; false when it still
// runs after a minute.
bool Ends(const fs::path& file) {
  const std::string id = Slurp(file);
  if (id.empty()) return false;
  const base::Handle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
  if (!h.Valid()) return true;  // gone already
  return WaitForSingleObject(h.Get(), 60000) == WAIT_OBJECT_0;
}

TEST(WinHook, OutcomesThroughTheCommandInterpreter) {
  struct Case {
    const char* command;
    const char* status;
  };
  const Case cases[] = {
      {"exit 0", "ok"},
      {"exit /b 0", "ok"},
      {"echo done", "ok"},
      {"exit 3", "failed"},
      {"exit /b 1", "failed"},
      {"orvane-no-such-program-here", "failed"},
      {"\"C:\\orvane no such folder\\program.exe\" /x", "failed"},
      // Quotes and the operators of cmd reach it as they were written.
      {"if \"a b\"==\"a b\" (exit 0) else (exit 4)", "ok"},
      {"exit 0 & exit 5", "ok"},
      {"cmd /c exit 6 || exit 7", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = Hook{c.command, 60}.Run(base::Context::Background());
    EXPECT_EQ(o.Status, c.status);
  }
}

TEST(WinHook, AHelperLeftRunningOutlivesANormalEnd) {
  HookDir dir;
  const std::string command =
      "\"" + Narrow(SelfPath()) + "\" --spawn \"" + Narrow(dir.path().wstring()) + "\"";
  Outcome o = Hook{command, 60}.Run(base::Context::Background());
  EXPECT_EQ(o.Status, "ok");
  ASSERT_TRUE(fs::exists(dir.path() / "helper"));
  // The helper goes on after the program's end, until it is told to stop.
  Put(dir.path() / "go", "");
  EXPECT_TRUE(Eventually([&] { return fs::exists(dir.path() / "outlived"); }))
      << "the helper was ended with the program";
  EXPECT_TRUE(Ends(dir.path() / "helper"));
}

std::string HangCommand(const HookDir& dir) {
  return "\"" + Narrow(SelfPath()) + "\" --hang \"" + Narrow(dir.path().wstring()) + "\"";
}

TEST(WinHook, TheTimeLimitEndsTheProgram) {
  HookDir dir;
  Outcome o = Hook{HangCommand(dir), 3}.Run(base::Context::Background());
  EXPECT_EQ(o.Status, "timeout");
  EXPECT_GE(o.Seconds, 3);
  // Whatever had started by then was ended with it.
  if (fs::exists(dir.path() / "hung")) {
    EXPECT_TRUE(Ends(dir.path() / "hung"));
  }
  if (fs::exists(dir.path() / "helper")) {
    EXPECT_TRUE(Ends(dir.path() / "helper"));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "outlived"));
}

TEST(WinHook, AnEndedRunEndsEverythingTheProgramStarted) {
  HookDir dir;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Outcome o;
  std::thread run([&, c = ctx] { o = Hook{HangCommand(dir), 600}.Run(c); });
  // Ended once both the program and its helper run.
  const bool started = Eventually([&] { return fs::exists(dir.path() / "hung"); });
  cancel();
  run.join();
  ASSERT_TRUE(started) << "the program did not start";
  EXPECT_EQ(o.Status, "failed");
  EXPECT_TRUE(Ends(dir.path() / "hung"));
  EXPECT_TRUE(Ends(dir.path() / "helper"));
  EXPECT_FALSE(fs::exists(dir.path() / "outlived"));
}

TEST(WinHook, NothingStartsWhenTheRunHasEnded) {
  HookDir dir;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const std::string command =
      "\"" + Narrow(SelfPath()) + "\" --spawn \"" + Narrow(dir.path().wstring()) + "\"";
  Outcome o = Hook{command, 60}.Run(ctx);
  EXPECT_NE(o.Status, "ok");
  EXPECT_FALSE(fs::exists(dir.path() / "helper"));
}

}  // namespace
}  // namespace orvane::hook
