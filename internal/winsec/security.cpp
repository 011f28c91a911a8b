/*
 * Judges, from facts already read, whether only administrators can change a path, and deletes
 * trees without entering links. FolderReason walks depth first with its own stack and hands what
 * it finds to Foreign; the first objection ends the walk, and an empty string means there is none.
 * DeleteTree recurses instead. Both reach the file system only through what the caller passes in.
 */
#include "internal/winsec/security.h"

#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::winsec {

std::string Shown(const std::optional<Account>& who) {
  if (!who) return "nobody";
  return who->Name.empty() ? who->Sid : who->Name;
}

bool Administrator(const std::optional<Account>& who) {
  return who && (who->Sid == kSystemSid || who->Sid == kAdministratorsSid);
}

// The result points into d.Entries, so it is good only while d lives and its entries are not
// changed.
const Ace* Writer(const Descriptor& d, uint32_t rights, const std::function<bool(const std::string& sid)>& trusted) {
  for (const Ace& a : d.Entries) {
    if (a.Type != kAccessAllowed || (a.Flags & kInheritOnly) != 0) continue;
    if ((a.Mask & rights) != 0 && !trusted(a.Who.Sid)) return &a;
  }
  return nullptr;
}

bool OthersMayWrite(const Descriptor& d) {
  if (!d.HasList) return true;
  for (const Ace& a : d.Entries) {
    if (a.Type == kAccessDenied) continue;
    if (a.Type != kAccessAllowed) return true;
    // Inherit-only entries count here, unlike in Writer: a grant for children opens what the
    // folder holds.
    if ((a.Mask & kFolderWriteRights) != 0 && !Administrator(a.Who)) return true;
  }
  return false;
}

std::string Foreign(const Entry& e, const std::string& path) {
  if (e.Link) return path + " is a link to somewhere else";
  if (!Administrator(e.Security.Owner)) return path + " belongs to another account";
  if (!e.Dir && e.Links > 1) return path + " is also a file somewhere else (a hard link)";
  if (OthersMayWrite(e.Security)) return "accounts other than the administrators may write in " + path;
  return "";
}

std::string FolderReason(Tree& tree, const std::string& path) {
  base::Result<Entry> top = tree.Inspect(path);
  if (!top) return base::Format("%s cannot be read: %v", path, top.error());
  if (top->Link) return path + " is a link to somewhere else";
  if (!Administrator(top->Security.Owner)) return path + " belongs to another account";
  if (top->Dir && OthersMayWrite(top->Security)) return "accounts other than the administrators may write in " + path;
  if (!top->Dir && top->Links > 1) return path + " is also a file somewhere else (a hard link)";
  if (!top->Dir) return path + " is not a folder";

  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    // A copy, because pop_back destroys the element.
    const std::string dir = stack.back();
    stack.pop_back();
    base::Result<std::vector<std::string>> names = tree.List(dir);
    if (!names) return base::Format("%s cannot be listed: %v", dir, names.error());
    for (const std::string& p : *names) {
      base::Result<Entry> e = tree.Inspect(p);
      if (!e) return base::Format("%s cannot be read: %v", p, e.error());
      if (std::string why = Foreign(*e, p); !why.empty()) return why;
      if (e->Dir) stack.push_back(p);
    }
  }
  return "";
}

base::Error DeleteTree(Tree& tree, const std::function<base::Error(const std::string&)>& remove,
                       const std::string& path) {
  base::Result<Entry> e = tree.Inspect(path);
  if (!e) return base::Is(e.error(), base::ErrNotExist) ? base::Error{} : e.error();
  base::Error first;
  // A junction reports both Dir and Link, so testing Dir alone would descend into its target.
  if (e->Dir && !e->Link) {
    base::Result<std::vector<std::string>> names = tree.List(path);
    if (!names) return names.error();
    for (const std::string& child : *names) {
      if (base::Error err = DeleteTree(tree, remove, child); err && !first) first = err;
    }
  }
  // Comes after the children because a folder must be empty to go. A path that vanished since
  // Inspect counts as removed, and an earlier failure is kept over this one.
  if (base::Error err = remove(path); err && !base::Is(err, base::ErrNotExist) && !first) first = err;
  return first;
}

}  // namespace orvane::winsec
