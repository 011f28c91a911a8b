// The system folder, from which the program starts cmd.exe, shutdown.exe and
// netsh.exe, is the one the system reports, whatever the environment says.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "internal/winsec/wide.h"

namespace orvane::winsec {
namespace {

// Sets an environment value for the life of the object, then puts back the
// one before.
class EnvValue {
 public:
  EnvValue(const wchar_t* name, const wchar_t* value) : name_(name) {
    std::wstring before(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(name, before.data(), static_cast<DWORD>(before.size()));
    had_ = n > 0 && n < before.size();
    before.resize(had_ ? n : 0);
    before_ = before;
    SetEnvironmentVariableW(name, value);
  }
  ~EnvValue() { SetEnvironmentVariableW(name_, had_ ? before_.c_str() : nullptr); }
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;

 private:
  const wchar_t* name_;
  std::wstring before_;
  bool had_ = false;
};

std::wstring Reported() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : L"";
}

TEST(SystemFolder, IsTheSystemsEvenWhenTheEnvironmentNamesAnother) {
  const std::wstring system = Reported();
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(SystemFolder(), system);
  const struct {
    const char* name;
    const wchar_t* value;
  } planted[] = {{"a user's folder", L"C:\\Users\\Public\\Planted"},
                 {"empty", L""},
                 {"a share", L"\\\\server\\share"}};
  for (const auto& p : planted) {
    SCOPED_TRACE(p.name);
    EnvValue root(L"SystemRoot", p.value);
    EnvValue windir(L"windir", p.value);
    EXPECT_EQ(SystemFolder(), system);
  }
}

}  // namespace
}  // namespace orvane::winsec
