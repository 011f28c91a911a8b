// This process's account, read from its token, and the owner-only access
// lists that follow from it.
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/sddl.h"
#include "internal/base/utf16.h"
#include "internal/base/winfile.h"

namespace orvane::base {

// Reads two facts from the process token: whether it is elevated, which has a fixed size, and the
// user's SID, whose length varies and so takes two calls. Any failing step fails the whole result.
Result<ProcessAccount> ThisAccount() {
  Handle t;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, t.Put())) {
    return Fail(SystemError("OpenProcessToken", GetLastError()));
  }
  ProcessAccount a;
  TOKEN_ELEVATION e{};
  DWORD size = sizeof e;
  if (!GetTokenInformation(t.Get(), TokenElevation, &e, size, &size)) {
    return Fail(SystemError("GetTokenInformation", GetLastError()));
  }
  a.Elevated = e.TokenIsElevated != 0;
  size = 0;
  // Without a buffer this call is expected to fail; its use is the needed length it writes to
  // size. Only a size still 0 means that the query itself went wrong.
  GetTokenInformation(t.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return Fail(SystemError("GetTokenInformation", GetLastError()));
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(t.Get(), TokenUser, buf.data(), size, &size)) {
    return Fail(SystemError("GetTokenInformation", GetLastError()));
  }
  // The SID lies inside buf, which must stay alive until it has been turned into text.
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    return Fail(SystemError("ConvertSidToStringSid", GetLastError()));
  }
  Result<std::string> sid = Narrow(text);
  // Windows allocated the text, and Narrow has made its own string by now. Freeing before the
  // check covers the failure path too.
  LocalFree(text);
  if (!sid) return Fail(sid.error());
  a.UserSid = *sid;
  return a;
}

namespace {

// A token's elevation and user never change while the process runs.
const Result<ProcessAccount>& Account() {
  // Set once, even when several threads arrive together. A failure is kept as well: later callers
  // get the same error and no new attempt is made.
  static const Result<ProcessAccount> account = ThisAccount();
  return account;
}

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

// Parses SDDL text into one block that the returned pointer owns. Owner and access list are read
// as pointers into that block, so it must outlive them.
Result<LocalPtr> Descriptor(const std::string& sddl) {
  Result<std::wstring> w = Widen(sddl);
  if (!w) return Fail(w.error());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(w->c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return Fail(SystemError("ConvertStringSecurityDescriptorToSecurityDescriptor", ::GetLastError()));
  }
  return LocalPtr(sd);
}

// Null both when the call fails and when the descriptor has no owner. The result points into sd
// and must not be freed by itself.
PSID OwnerOf(PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(sd, &owner, &defaulted)) return nullptr;
  return owner;
}

}  // namespace

// Gives the thread its own copy of the process token and enables the named privileges there, so
// other threads keep the rights they had.
ThreadPrivileges::ThreadPrivileges(std::initializer_list<const wchar_t*> names) {
  if (!::ImpersonateSelf(SecurityImpersonation)) return;
  impersonating_ = true;
  Handle token;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, token.Put())) return;
  // TOKEN_PRIVILEGES already has room for one entry, so two names get space for three.
  std::vector<unsigned char> buf(sizeof(TOKEN_PRIVILEGES) + names.size() * sizeof(LUID_AND_ATTRIBUTES));
  auto* want = reinterpret_cast<TOKEN_PRIVILEGES*>(buf.data());
  want->PrivilegeCount = 0;
  for (const wchar_t* name : names) {
    // PrivilegeCount is both the next free index and the final count. An unknown name returns
    // before anything is adjusted, so none of the privileges is enabled.
    LUID_AND_ATTRIBUTES& p = want->Privileges[want->PrivilegeCount];
    if (!::LookupPrivilegeValueW(nullptr, name, &p.Luid)) return;
    p.Attributes = SE_PRIVILEGE_ENABLED;
    ++want->PrivilegeCount;
  }
  // It succeeds also when the token lacks some: only the last error tells.
  if (::AdjustTokenPrivileges(token.Get(), FALSE, want, 0, nullptr, nullptr)) {
    held_ = ::GetLastError() == ERROR_SUCCESS;
  }
}

ThreadPrivileges::~ThreadPrivileges() {
  // Reverting drops the thread's token along with its privileges. It acts on the calling thread,
  // so the object must be destroyed on the thread that made it.
  if (impersonating_) ::RevertToSelf();
}

Result<std::string> OwnerOnlySDDL(bool folder) {
  const Result<ProcessAccount>& account = Account();
  if (!account) return Fail(account.error());
  return PrivateSDDL(account->Elevated, account->UserSid, folder);
}

Result<std::string> ThisOwnerSDDL() {
  const Result<ProcessAccount>& account = Account();
  if (!account) return Fail(account.error());
  return OwnerSDDL(account->Elevated, account->UserSid);
}

// Kept on the heap so that sa stays at one address when the NewSecurity is moved. sa only borrows
// the descriptor, which sd owns.
struct NewSecurity::Data {
  std::string text;
  LocalPtr sd;
  SECURITY_ATTRIBUTES sa{};
};

NewSecurity::NewSecurity(std::unique_ptr<Data> d) : d_(std::move(d)) {}
NewSecurity::NewSecurity(NewSecurity&&) noexcept = default;
NewSecurity& NewSecurity::operator=(NewSecurity&&) noexcept = default;
// Defined here, where Data is complete, because destroying it needs the full type.
NewSecurity::~NewSecurity() = default;

Result<NewSecurity> NewSecurity::For(Kind kind) {
  Result<std::string> text = kind == Kind::kInherited ? ThisOwnerSDDL() : OwnerOnlySDDL(kind == Kind::kPrivateFolder);
  if (!text) return Fail(text.error());
  return FromSDDL(*text);
}

Result<NewSecurity> NewSecurity::FromSDDL(const std::string& sddl) {
  Result<LocalPtr> sd = Descriptor(sddl);
  if (!sd) return Fail(sd.error());
  // Without an owner in the descriptor, Windows would give new objects the token's default owner.
  if (OwnerOf(sd->get()) == nullptr) return Fail(Error::New("the security descriptor " + sddl + " names no owner"));
  auto d = std::make_unique<Data>();
  d->text = sddl;
  d->sd = std::move(*sd);
  d->sa.nLength = sizeof d->sa;
  d->sa.lpSecurityDescriptor = d->sd.get();
  d->sa.bInheritHandle = FALSE;
  return NewSecurity(std::move(d));
}

// Valid only while the Data lives, so the NewSecurity must outlast the call that is given this
// pointer.
void* NewSecurity::Attributes() const { return &d_->sa; }
const std::string& NewSecurity::Text() const { return d_->text; }

// Replaces the owner and the access list of an existing file or folder. Both point into sd, which
// therefore stays in scope until the call is done.
Error SetOwnerAndList(const std::string& path, const std::string& sddl) {
  Result<LocalPtr> sd = Descriptor(sddl);
  if (!sd) return sd.error();
  PSID owner = OwnerOf(sd->get());
  if (owner == nullptr) return Error::New("the security descriptor " + sddl + " names no owner");
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  // A list that is present but null grants everyone full access, so it is refused just like a
  // missing one.
  if (!::GetSecurityDescriptorDacl(sd->get(), &present, &list, &defaulted) || !present || list == nullptr) {
    return Error::New("the security descriptor " + sddl + " holds no access list");
  }
  Result<std::wstring> wide = WidePath(path);
  if (!wide) return Errorf("set the owner of %s: %w", path, wide.error());
  // Restore sets any owner; take-ownership opens an object whose list does
  // not grant changing its owner.
  ThreadPrivileges privileges({L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"});
  // The protected flag keeps entries of the parent folder from being inherited into the list. The
  // privileges object above must still be alive here. The error code is the return value, not
  // GetLastError.
  const DWORD rc =
      ::SetNamedSecurityInfoW(wide->data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              owner, nullptr, list, nullptr);
  if (rc == ERROR_SUCCESS) return {};
  // The hint is added only when the refusal fits a lack of rights and the privileges were not all
  // held; other errors stand alone.
  const bool refused = rc == ERROR_INVALID_OWNER || rc == ERROR_ACCESS_DENIED || rc == ERROR_PRIVILEGE_NOT_HELD;
  return Errorf("set the owner and access list of %s: %w%s", path, SystemError("SetNamedSecurityInfo", rc),
                refused && !privileges.Held()
                    ? " (this account may not give it that owner: it keeps the owner and list it had)"
                    : "");
}

}  // namespace orvane::base
