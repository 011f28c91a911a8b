// Who owns a file or folder on Windows and who may change it: the facts read
// from its security descriptor, the rules that judge them, and the calls that
// read them and give a path a protected access list. The rules are plain
// code over the facts, so they run (and are tested) on every system; reading
// and setting are the system's, in security_windows.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace orvane::winsec {

// Well-known accounts, as S-1-... text.
inline constexpr char kSystemSid[] = "S-1-5-18";
inline constexpr char kAdministratorsSid[] = "S-1-5-32-544";

// Access-list entry types and flags, as Windows numbers them.
inline constexpr uint8_t kAccessAllowed = 0;
inline constexpr uint8_t kAccessDenied = 1;
inline constexpr uint8_t kInheritOnly = 0x08;

// Rights that let somebody change a program file: generic write and all,
// write-owner, write-permissions, delete, write data and append data.
inline constexpr uint32_t kProgramWriteRights = 0x500D0006;
// Rights that let somebody change a folder or what it holds: the program
// rights and also writing attributes and extended attributes and deleting
// children.
inline constexpr uint32_t kFolderWriteRights = 0x500D0156;

// The protected list the settings folder gets: full control for SYSTEM and
// Administrators, read and execute for Users, inherited by everything in it.
// Its owner comes first (FolderSDDL).
inline constexpr char kFolderSDDL[] = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// The settings folder's whole descriptor as a process makes it: its owner
// (base::OwnerSDDL, such as "O:BA") and kFolderSDDL.
inline std::string FolderSDDL(const std::string& owner) { return owner + kFolderSDDL; }

struct Account {
  std::string Sid;   // S-1-... text
  std::string Name;  // "DOMAIN\name", or the SID text when it has no name
};

struct Ace {
  uint8_t Type = kAccessAllowed;
  uint8_t Flags = 0;
  uint32_t Mask = 0;
  Account Who;
};

struct Descriptor {
  std::optional<Account> Owner;  // none when it cannot be read
  // False when the access list cannot be read, is not present or is a null
  // list: all of these let everybody do everything.
  bool HasList = false;
  std::vector<Ace> Entries;  // in order; empty with HasList: nobody may do anything
};

// What one path is, read without following a link.
struct Entry {
  bool Dir = false;
  bool Link = false;   // a reparse point: symbolic link, junction, mount point
  uint32_t Links = 1;  // hard links of the file
  Descriptor Security;
};

// The name shown for an account: "nobody" for none.
std::string Shown(const std::optional<Account>& who);

// SYSTEM or the built-in Administrators group.
bool Administrator(const std::optional<Account>& who);

// The first access-allowed entry that applies to the object itself (not
// inherit-only) and grants any of rights to an account trusted refuses;
// none when no such entry exists. Deny and other entries are passed over.
const Ace* Writer(const Descriptor& d, uint32_t rights, const std::function<bool(const std::string& sid)>& trusted);

// Whether accounts other than SYSTEM and Administrators may change a folder
// or a file in it: a missing or null list, an entry of an unknown type, or an
// allowed entry granting a folder write right to another account.
bool OthersMayWrite(const Descriptor& d);

// Why an entry found in the settings folder is not the administrators'
// alone; empty when it is.
std::string Foreign(const Entry& e, const std::string& path);

// The file-system calls the folder rules use.
class Tree {
 public:
  virtual ~Tree() = default;
  // As Inspect below.
  virtual base::Result<Entry> Inspect(const std::string& path) = 0;
  // The full paths of the folder's entries, in name order.
  virtual base::Result<std::vector<std::string>> List(const std::string& path) = 0;
};

// Why the settings folder at path may not be believed: it or anything in it
// is a link, a hard-linked file, owned by an account other than SYSTEM and
// the Administrators, or writable by another account; or it cannot be read
// or is not a folder. Empty when it is the administrators' alone. Links are
// never entered.
std::string FolderReason(Tree& tree, const std::string& path);

// The real file system (Windows; elsewhere every call fails).
Tree& SystemTree();

// Deletes path with everything in it, through tree and remove (which removes
// one file, one empty folder or one link itself). A link (symbolic link,
// junction, mount point) is removed itself and never entered, so nothing
// outside path is reached through it. A missing path is no error. Goes on
// past failures; the first one is the result.
base::Error DeleteTree(Tree& tree, const std::function<base::Error(const std::string&)>& remove,
                       const std::string& path);
// DeleteTree on the real file system. Elsewhere than Windows the standard
// library's remove_all, which never follows a link there (mingw's does).
base::Error RemoveTree(const std::string& path);

// ---- The system's side (Windows; elsewhere "not supported on this system").

// Reads a path without following a link. A missing path gives an error that
// Is(base::ErrNotExist).
base::Result<Entry> Inspect(const std::string& path);
// The owner and access list of an open file (a HANDLE).
base::Result<Descriptor> DescribeHandle(void* handle);
// The descriptor that SDDL text makes, read as the rules read a file's.
base::Result<Descriptor> DescribeSDDL(const std::string& sddl);
// The user account of this process's token, as S-1-... text.
base::Result<std::string> ProcessUser();
// Whether this process's token is elevated.
base::Result<bool> Elevated();
// Sets the owner and the access list of sddl (which must name both) on path,
// the list as its protected discretionary list, leaving group and audit list
// as they are: base::SetOwnerAndList.
base::Error SetProtectedList(const std::string& path, const std::string& sddl);
// Creates the one folder path (its parent must exist) with the security of
// sddl, which must name the owner.
base::Error CreateFolder(const std::string& path, const std::string& sddl);

}  // namespace orvane::winsec
