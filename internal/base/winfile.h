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

}  // namespace orvane::base
