// Security descriptors through the Windows security API. Every string that
// crosses it is UTF-16, converted here.
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/winfile.h"
#include "internal/winsec/security.h"
#include "internal/winsec/wide.h"

namespace orvane::winsec {

namespace {

// The security API calls used here return memory that must go back through LocalFree; delete or
// free would be the wrong heap call.
struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalDeleter>;

// An empty result means that the SID could not be turned into text. It equals neither well-known
// SID, so such an account is not taken for an administrator.
std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "";
  LocalPtr keep(text);
  auto s = Narrow(text);
  return s ? *s : "";
}

// The SID and "DOMAIN\name" of an account; the SID text stands for the name
// when the lookup fails.
Account Describe(PSID sid) {
  Account a;
  a.Sid = SidText(sid);
  wchar_t name[256], domain[256];
  DWORD nameLen = 256, domainLen = 256;
  SID_NAME_USE use;
  // On success both lengths are set to the characters written without the terminator, so the views
  // below cover exactly the text. A name too long for its buffer makes the call fail, and the SID
  // text is used instead.
  if (LookupAccountSidW(nullptr, sid, name, &nameLen, domain, &domainLen, &use)) {
    auto n = Narrow(std::wstring_view(name, nameLen));
    auto d = Narrow(std::wstring_view(domain, domainLen));
    // Some well-known accounts have no domain; they get the bare name without a leading backslash.
    if (n && d) a.Name = d->empty() ? *n : *d + "\\" + *n;
  }
  if (a.Name.empty()) a.Name = a.Sid;
  return a;
}

base::Error LastError(const std::string& op) { return SystemError(op, GetLastError()); }

// The owner and the discretionary list of a descriptor, as the rules read
// them.
base::Result<Descriptor> Read(PSECURITY_DESCRIPTOR sd) {
  Descriptor d;
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  if (GetSecurityDescriptorOwner(sd, &owner, &owner_defaulted) && owner && IsValidSid(owner)) d.Owner = Describe(owner);
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  // A missing list, a null list and a failed call all leave HasList false, which OthersMayWrite
  // takes as open to everybody. A list that is present but has no entries is different: it sets
  // HasList and grants nothing.
  if (GetSecurityDescriptorDacl(sd, &present, &list, &defaulted) && present && list) {
    d.HasList = true;
    for (DWORD i = 0; i < list->AceCount; ++i) {
      void* raw = nullptr;
      // Gives up on the whole descriptor, since leaving out one entry could hide a write grant.
      if (!GetAce(list, i, &raw)) return base::Fail(LastError("GetAce"));
      auto* header = static_cast<ACE_HEADER*>(raw);
      Ace a;
      a.Type = header->AceType;
      a.Flags = header->AceFlags;
      // Allowed and denied entries share one layout: header, mask, SID.
      if (a.Type == ACCESS_ALLOWED_ACE_TYPE || a.Type == ACCESS_DENIED_ACE_TYPE) {
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        a.Mask = ace->Mask;
        // The SID lies inside the entry, starting at SidStart, so this pointer depends on sd.
        // Describe turns it into strings, and the result can outlive the descriptor.
        a.Who = Describe(reinterpret_cast<PSID>(&ace->SidStart));
      }
      // Other entry types are kept too, with mask 0 and no account: OthersMayWrite must see them
      // to refuse them.
      d.Entries.push_back(std::move(a));
    }
  }
  return d;
}

}  // namespace

base::Result<Descriptor> DescribeHandle(void* handle) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                             &sd);
  // This call returns its error code directly, so GetLastError would not be the place to look.
  if (rc != ERROR_SUCCESS) return base::Fail(SystemError("GetSecurityInfo", rc));
  LocalPtr keep(sd);
  return Read(sd);
}

base::Result<Entry> Inspect(const std::string& path) {
  auto wide = WidePath(path);
  if (!wide) return base::Fail(wide.error());
  // Backup semantics are needed to open a folder at all, and the reparse point flag opens a link
  // itself instead of its target. Sharing everything lets files that others have open for reading,
  // writing or deleting be inspected too.
  const base::Handle f(CreateFileW(wide->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.Valid()) return base::Fail(LastError("open " + path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.Get(), &info)) return base::Fail(LastError("GetFileInformationByHandle"));
  Entry e;
  e.Dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.Link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  e.Links = info.nNumberOfLinks;
  // Read through the same handle as the attributes, so both describe one object even if the path
  // is replaced meanwhile.
  auto d = DescribeHandle(f.Get());
  if (!d) return base::Fail(d.error());
  e.Security = std::move(*d);
  return e;
}

base::Result<std::string> ProcessUser() {
  auto a = base::ThisAccount();
  if (!a) return base::Fail(a.error());
  return a->UserSid;
}

base::Result<bool> Elevated() {
  auto a = base::ThisAccount();
  if (!a) return base::Fail(a.error());
  return a->Elevated;
}

namespace {

base::Result<LocalPtr> FromSDDL(const std::string& sddl) {
  auto w = Widen(sddl);
  if (!w) return base::Fail(w.error());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(w->c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return base::Fail(LastError("ConvertStringSecurityDescriptorToSecurityDescriptor"));
  }
  return LocalPtr(sd);
}

}  // namespace

base::Result<Descriptor> DescribeSDDL(const std::string& sddl) {
  auto sd = FromSDDL(sddl);
  if (!sd) return base::Fail(sd.error());
  // sd keeps the descriptor alive during Read, whose result holds copies.
  return Read(sd->get());
}

namespace {

class systemTree final : public Tree {
 public:
  base::Result<Entry> Inspect(const std::string& path) override { return winsec::Inspect(path); }

  base::Result<std::vector<std::string>> List(const std::string& path) override {
    auto pattern = WidePath(path + "\\*");
    if (!pattern) return base::Fail(pattern.error());
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // Even an empty folder normally matches with its "." entry, so finding nothing is treated as a
    // failure.
    if (find == INVALID_HANDLE_VALUE) return base::Fail(LastError("list " + path));
    std::vector<std::string> names;
    base::Error err;
    do {
      std::wstring_view name(data.cFileName);
      // In a do loop continue jumps to the condition, so the next entry is still fetched.
      if (name == L"." || name == L"..") continue;
      auto n = Narrow(name);
      if (!n) {
        err = n.error();
        break;
      }
      names.push_back(*n);
    } while (FindNextFileW(find, &data));
    // Taken before FindClose, which may overwrite it. It matters only when the loop ran to its
    // end; after a break err is already set.
    DWORD code = GetLastError();
    FindClose(find);
    if (!err && code != ERROR_NO_MORE_FILES) err = SystemError("list " + path, code);
    if (err) return base::Fail(err);
    // The file system decides the order in which names arrive, so sorting is what makes the walk
    // repeatable.
    std::sort(names.begin(), names.end());
    for (std::string& n : names) n = path + "\\" + n;
    return names;
  }
};

}  // namespace

Tree& SystemTree() {
  static systemTree tree;
  return tree;
}

base::Error RemoveTree(const std::string& path) {
  // DeleteTree calls this for a folder only after trying its children, as RemoveDirectoryW refuses
  // a folder that is not empty.
  return DeleteTree(SystemTree(), [](const std::string& p) -> base::Error {
    auto wide = WidePath(p);
    if (!wide) return wide.error();
    // Of the name itself: a link reads as what it is, never as its target.
    const DWORD a = GetFileAttributesW(wide->c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastError("remove " + p);
    // A folder link goes as a folder does, leaving its target alone.
    const BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide->c_str()) : DeleteFileW(wide->c_str());
    if (!ok) return LastError("remove " + p);
    return {};
  }, path);
}

base::Error SetProtectedList(const std::string& path, const std::string& sddl) {
  return base::SetOwnerAndList(path, sddl);
}

base::Error CreateFolder(const std::string& path, const std::string& sddl) {
  auto sec = base::NewSecurity::FromSDDL(sddl);
  if (!sec) return base::Errorf("creating %s: %w", path, sec.error());
  auto wide = WidePath(path);
  if (!wide) return base::Errorf("creating %s: %w", path, wide.error());
  // The security goes in with the creation, so the folder does not exist for a moment with an
  // inherited list.
  if (!CreateDirectoryW(wide->c_str(), static_cast<SECURITY_ATTRIBUTES*>(sec->Attributes())))
    return base::Errorf("creating %s: %w", path, LastError("CreateDirectory"));
  return {};
}

}  // namespace orvane::winsec
