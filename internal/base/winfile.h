// File calls shared by the Windows sides of the packages (Windows only).
#pragma once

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

// The access list that owner-only files (folder false) and folders (true)
// are made with: PrivateSDDL (internal/base/sddl.h) for this process.
Result<std::string> OwnerOnlySDDL(bool folder);

// What an entry is when it is no regular file, told by its attributes and
// the type of a handle on it (GetFileType): "a link" for any reparse point
// (a symbolic link, a junction, a mount point), "a folder", "a device" for a
// device, a pipe or a console; nullptr for a regular file on a disk.
const char* NotRegularKind(unsigned long attrs, unsigned long file_type);

}  // namespace orvane::base
