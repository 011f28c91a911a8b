// This process's account, read from its token, and the owner-only access
// lists that follow from it.
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <vector>

#include "internal/base/sddl.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"

namespace orvane::base {

namespace {

struct TokenHandle {
  HANDLE h = nullptr;
  ~TokenHandle() {
    if (h != nullptr) CloseHandle(h);
  }
};

}  // namespace

Result<ProcessAccount> ThisAccount() {
  TokenHandle t;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t.h)) {
    return Fail(SystemError("OpenProcessToken", GetLastError()));
  }
  ProcessAccount a;
  TOKEN_ELEVATION e{};
  DWORD size = sizeof e;
  if (!GetTokenInformation(t.h, TokenElevation, &e, size, &size)) {
    return Fail(SystemError("GetTokenInformation", GetLastError()));
  }
  a.Elevated = e.TokenIsElevated != 0;
  size = 0;
  GetTokenInformation(t.h, TokenUser, nullptr, 0, &size);
  if (size == 0) return Fail(SystemError("GetTokenInformation", GetLastError()));
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(t.h, TokenUser, buf.data(), size, &size)) {
    return Fail(SystemError("GetTokenInformation", GetLastError()));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    return Fail(SystemError("ConvertSidToStringSid", GetLastError()));
  }
  Result<std::string> sid = Narrow(text);
  LocalFree(text);
  if (!sid) return Fail(sid.error());
  a.UserSid = *sid;
  return a;
}

Result<std::string> OwnerOnlySDDL(bool folder) {
  // A token's elevation and user never change while the process runs.
  static const Result<ProcessAccount> account = ThisAccount();
  if (!account) return Fail(account.error());
  return PrivateSDDL(account->Elevated, account->UserSid, folder);
}

}  // namespace orvane::base
