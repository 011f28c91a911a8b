// For Windows tests whose program also plays the programs a test starts:
// its own path, the modes it runs in before the tests, temporary folders and
// files written whole for the other side to poll.
#pragma once

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace orvane::base::testing {

inline std::wstring SelfPath() {
  std::wstring p(32768, L'\0');
  p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
  return p;
}

// Runs play(mode, dir) when the program was started with exactly those two
// arguments; a result of 0 or more ends the process with it before the tests.
inline int Played(const std::function<int(const std::wstring& mode, const std::filesystem::path& dir)>& play) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 0;
  const bool two = argc == 3;
  const std::wstring mode = two ? argv[1] : L"";
  const std::filesystem::path dir = two ? argv[2] : L"";
  LocalFree(argv);
  if (!two) return 0;
  const int code = play(mode, dir);
  if (code >= 0) ExitProcess(static_cast<UINT>(code));
  return 0;
}

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Whole or not at all: the other side polls for the file.
inline void Put(const std::filesystem::path& p, const std::string& text) {
  const std::filesystem::path tmp = p.wstring() + L".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  std::error_code ec;
  std::filesystem::rename(tmp, p, ec);
}

// A fresh folder in the temporary folder, removed with everything in it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            (prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::base::testing
