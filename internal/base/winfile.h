// File calls shared by the Windows sides of the packages (Windows only).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "internal/base/error.h"

namespace orvane::base {

// Renames from over to, replacing it, through the wide long-path names of
// both. A target that a reader holds open (sharing deletion, as every file
// of this program is opened) is replaced too, with the newer system's
// POSIX-style rename; where that is missing, MoveFileExW with write-through,
// retried for a moment while a scanner holds the target.
Error ReplaceFile(const std::string& from, const std::string& to, const std::string& op);

// This process's account as its token tells it.
struct ProcessAccount {
  bool Elevated = false;
  std::string UserSid;  // S-1-... text
};
Result<ProcessAccount> ThisAccount();

// The descriptor that owner-only files (folder false) and folders (true)
// are made with: PrivateSDDL (internal/base/sddl.h) for this process.
Result<std::string> OwnerOnlySDDL(bool folder);
// The owner everything this process makes is given: OwnerSDDL
// (internal/base/sddl.h) for this process.
Result<std::string> ThisOwnerSDDL();

// The security a new file or folder of this process is made with, as
// CreateFileW and CreateDirectoryW take it; it always names the owner.
class NewSecurity {
 public:
  enum class Kind {
    kInherited,      // the owner alone: the access list comes from the folder
    kPrivateFile,    // OwnerOnlySDDL(false)
    kPrivateFolder,  // OwnerOnlySDDL(true)
  };
  static Result<NewSecurity> For(Kind kind);
  // Any descriptor text; one that names no owner is refused.
  static Result<NewSecurity> FromSDDL(const std::string& sddl);
  NewSecurity(NewSecurity&&) noexcept;
  NewSecurity& operator=(NewSecurity&&) noexcept;
  ~NewSecurity();

  // A SECURITY_ATTRIBUTES* (its handle not inherited by child processes).
  void* Attributes() const;
  const std::string& Text() const;

 private:
  struct Data;
  explicit NewSecurity(std::unique_ptr<Data> d);
  std::unique_ptr<Data> d_;
};

// This thread, while the object lives, as this process with the named
// privileges (such as L"SeRestorePrivilege") enabled where the process's
// token has them. Only this thread's own copy of the token changes: no other
// thread of the process gains them, even for a moment.
class ThreadPrivileges {
 public:
  explicit ThreadPrivileges(std::initializer_list<const wchar_t*> names);
  ThreadPrivileges(const ThreadPrivileges&) = delete;
  ThreadPrivileges& operator=(const ThreadPrivileges&) = delete;
  ~ThreadPrivileges();
  // Whether every one of them is enabled.
  bool Held() const { return held_; }

 private:
  bool impersonating_ = false;
  bool held_ = false;
};

// Gives path the owner and the protected access list of sddl, which must
// name both (the list then passes on to what a folder holds, as its entries
// say). An owner other than this process's own account needs the restore
// privilege, and an object whose list does not grant this process the right
// to change its owner needs the take-ownership privilege: this thread holds
// both, where the process's token has them, for the call alone. When the
// owner cannot be set, nothing is changed and the error says so.
Error SetOwnerAndList(const std::string& path, const std::string& sddl);

// What an entry is when it is no regular file, told by its attributes and
// the type of a handle on it (GetFileType): "a link" for any reparse point
// (a symbolic link, a junction, a mount point), "a folder", "a device" for a
// device, a pipe or a console; nullptr for a regular file on a disk.
const char* NotRegularKind(unsigned long attrs, unsigned long file_type);

}  // namespace orvane::base
