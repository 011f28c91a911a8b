/*
 * Exercises the trust rules and the tree deletion on made-up facts, so no real file system is
 * touched. Protected supplies a descriptor that passes the rules, and the cases spoil one thing at
 * a time to see which reason comes out. fakeTree serves entries and listings from maps and records
 * which folders were listed, which is how the tests show that links are not entered.
 */
#include "internal/winsec/security.h"

#include <map>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/format.h"

namespace orvane::winsec {
namespace {

const Account kSystem{kSystemSid, "NT AUTHORITY\\SYSTEM"};
const Account kAdmins{kAdministratorsSid, "BUILTIN\\Administrators"};
const Account kUsers{"S-1-5-32-545", "BUILTIN\\Users"};
const Account kEveryone{"S-1-1-0", "\\Everyone"};
const Account kAlice{"S-1-5-21-1-2-3-1001", "PC\\alice"};

constexpr uint32_t kFullControl = 0x1F01FF;
constexpr uint32_t kReadExecute = 0x1200A9;

// The extra entries go after the three standard ones, so a case shows that the whole list is
// searched and not just its start. Read and execute for Users passes because 0x1200A9 & 0x500D0156
// is 0.
Descriptor Protected(std::vector<Ace> extra = {}) {
  Descriptor d;
  d.Owner = kAdmins;
  d.HasList = true;
  d.Entries = {{kAccessAllowed, 0, kFullControl, kSystem},
               {kAccessAllowed, 0, kFullControl, kAdmins},
               {kAccessAllowed, 0, kReadExecute, kUsers}};
  d.Entries.insert(d.Entries.end(), extra.begin(), extra.end());
  return d;
}

TEST(FolderTrust, WhoMayWrite) {
  struct Case {
    const char* name;
    Descriptor d;
    bool others;
  };
  Descriptor noList = Protected();
  // The entries stay in place on purpose: without a list they must not be looked at, and the
  // answer is still true.
  noList.HasList = false;
  Descriptor empty = Protected();
  empty.Entries.clear();
  // Each single right below is one bit of kFolderWriteRights, whose low part 0x156 is 0x100, 0x40,
  // 0x10, 0x4 and 0x2. The read-only case uses 0x89, which shares no bit with it. The entry of
  // type 0x11 has an empty mask, so its type alone must decide.
  const Case cases[] = {
      {"the protected list", Protected(), false},
      {"an empty list: nobody may do anything", empty, false},
      {"no list, or a null one", noList, true},
      {"users may append data", Protected({{kAccessAllowed, 0, 0x4, kUsers}}), true},
      {"users may delete children", Protected({{kAccessAllowed, 0, 0x40, kUsers}}), true},
      {"users may write attributes", Protected({{kAccessAllowed, 0, 0x100, kUsers}}), true},
      {"everyone has generic write", Protected({{kAccessAllowed, 0, 0x40000000, kEveryone}}), true},
      {"a user may change the list", Protected({{kAccessAllowed, 0, 0x40000, kAlice}}), true},
      {"even for children only", Protected({{kAccessAllowed, kInheritOnly | 0x3, 0x2, kUsers}}), true},
      {"a deny entry is passed over", Protected({{kAccessDenied, 0, kFullControl, kEveryone}}), false},
      {"an entry of another type", Protected({{0x11, 0, 0, kUsers}}), true},
      {"users may read only", Protected({{kAccessAllowed, 0, 0x80 | 0x8 | 0x1, kEveryone}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(OthersMayWrite(c.d), c.others) << c.name;
}

TEST(FolderTrust, ForeignReasons) {
  struct Case {
    const char* name;
    Entry e;
    std::string reason;
  };
  // The owner argument replaces the one Protected set, even when it is nullopt, so a case can vary
  // the owner and the access list separately.
  auto entry = [](bool dir, bool link, uint32_t links, std::optional<Account> owner, Descriptor d = Protected()) {
    d.Owner = std::move(owner);
    return Entry{dir, link, links, d};
  };
  const std::string p = "C:\\ProgramData\\DuraraRAV\\config.json";
  const Case cases[] = {
      {"SYSTEM's file", entry(false, false, 1, kSystem), ""},
      {"the Administrators' folder", entry(true, false, 1, kAdmins), ""},
      {"a link, whoever owns it", entry(false, true, 1, kAdmins), p + " is a link to somewhere else"},
      {"a user's file", entry(false, false, 1, kAlice), p + " belongs to another account"},
      {"no owner", entry(false, false, 1, std::nullopt), p + " belongs to another account"},
      {"a hard-linked file", entry(false, false, 2, kAdmins), p + " is also a file somewhere else (a hard link)"},
      {"users may write", entry(false, false, 1, kAdmins, Protected({{kAccessAllowed, 0, 0x2, kUsers}})),
       "accounts other than the administrators may write in " + p},
  };
  // The reasons are compared whole, which also fixes the order of the checks: a path with several
  // faults reports just the first.
  for (const Case& c : cases) EXPECT_EQ(Foreign(c.e, p), c.reason) << c.name;
}

// A folder tree as the fake file system holds it: path -> entry, and the
// entries of each folder.
class fakeTree final : public Tree {
 public:
  std::map<std::string, base::Result<Entry>> entries;
  std::map<std::string, base::Result<std::vector<std::string>>> lists;
  std::vector<std::string> listed;

  base::Result<Entry> Inspect(const std::string& path) override {
    auto it = entries.find(path);
    // This error does not wrap ErrNotExist, so DeleteTree would report it as a failure. A test
    // that wants a missing path must store such an error itself.
    if (it == entries.end()) return base::Fail(base::Error::New("open " + path + ": not found"));
    return it->second;
  }
  base::Result<std::vector<std::string>> List(const std::string& path) override {
    // Recorded before the lookup, so an attempt to enter a folder shows up even when the listing
    // then fails.
    listed.push_back(path);
    auto it = lists.find(path);
    // A folder without a listing counts as empty, which saves the tests from spelling that out.
    if (it == lists.end()) return std::vector<std::string>{};
    return it->second;
  }
};

TEST(FolderTrust, ScansTheWholeTree) {
  const std::string top = "C:\\ProgramData\\DuraraRAV";
  auto folder = [] { return Entry{true, false, 1, Protected()}; };
  auto file = [] { return Entry{false, false, 1, Protected()}; };
  // Makes a fresh tree for each case, so one case's change cannot leak into the next. The variable
  // does not hide the namespace base, since lookup of a name before :: passes over variables.
  auto base = [&] {
    auto t = std::make_unique<fakeTree>();
    t->entries = {{top, folder()},
                  {top + "\\config.json", file()},
                  {top + "\\history", folder()},
                  {top + "\\history\\2026-12.csv", file()}};
    t->lists = {{top, std::vector<std::string>{top + "\\config.json", top + "\\history"}},
                {top + "\\history", std::vector<std::string>{top + "\\history\\2026-12.csv"}}};
    return t;
  };
  // The file two levels down: a fault here is found only if the walk goes on into subfolders.
  const std::string deep = top + "\\history\\2026-12.csv";
  struct Case {
    const char* name;
    std::function<void(fakeTree&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the administrators' alone", [](fakeTree&) {}, ""},
      {"a file deep inside owned by a user", [&](fakeTree& t) { t.entries[deep]->Security.Owner = kAlice; },
       deep + " belongs to another account"},
      {"users may write in a subfolder",
       [&](fakeTree& t) {
         t.entries[top + "\\history"]->Security.Entries.push_back({kAccessAllowed, 0, 0x2, kUsers});
       },
       "accounts other than the administrators may write in " + top + "\\history"},
      {"a junction inside is reported, not entered",
       [&](fakeTree& t) {
         // Dir stays true, as for a real junction. Should the walk enter it, the listing would
         // fail with "entered" and the reason would no longer match.
         t.entries[top + "\\history"]->Link = true;
         t.lists[top + "\\history"] = base::Result<std::vector<std::string>>(base::Fail(base::Error::New("entered")));
       },
       top + "\\history is a link to somewhere else"},
      {"a hard-linked file", [&](fakeTree& t) { t.entries[deep]->Links = 3; },
       deep + " is also a file somewhere else (a hard link)"},
      {"the folder itself is a link", [&](fakeTree& t) { t.entries[top]->Link = true; },
       top + " is a link to somewhere else"},
      {"the folder belongs to a user", [&](fakeTree& t) { t.entries[top]->Security.Owner = kAlice; },
       top + " belongs to another account"},
      {"everyone may write the folder",
       [&](fakeTree& t) {
         t.entries[top]->Security.Entries.push_back({kAccessAllowed, 0, 0x40000000, kEveryone});
       },
       "accounts other than the administrators may write in " + top},
      {"a file where the folder should be", [&](fakeTree& t) { t.entries[top] = file(); }, top + " is not a folder"},
      {"missing", [&](fakeTree& t) { t.entries.erase(top); }, top + " cannot be read: open " + top + ": not found"},
      {"a folder that cannot be listed",
       [&](fakeTree& t) {
         // Inspect still succeeds for this folder, so the failure appears only once the walk takes
         // it off the stack and lists it.
         t.lists[top + "\\history"] =
             base::Result<std::vector<std::string>>(base::Fail(base::Error::New("Access is denied")));
       },
       top + "\\history cannot be listed: Access is denied"},
  };
  for (const Case& c : cases) {
    auto t = base();
    c.change(*t);
    // The tree is scanned from the top each time; an untouched tree must give the empty string.
    EXPECT_EQ(FolderReason(*t, top), c.reason) << c.name;
  }
}

TEST(DeleteTree, LinksGoThemselvesAndAreNeverEntered) {
  const std::string top = "C:\\ProgramData\\DuraraRAV\\updates";
  fakeTree t;
  auto folder = [] { return Entry{true, false, 1, Protected()}; };
  auto file = [] { return Entry{false, false, 1, Protected()}; };
  // Both a folder and a link, the combination in which checking only Dir would lead DeleteTree
  // outside the tree.
  Entry junction = folder();
  junction.Link = true;
  t.entries = {{top, folder()},
               {top + "\\1.0.0", folder()},
               {top + "\\1.0.0\\setup.exe", file()},
               {top + "\\1.0.0\\stuck.part", file()},
               {top + "\\planted", junction}};
  t.lists = {{top, std::vector<std::string>{top + "\\1.0.0", top + "\\planted"}},
             {top + "\\1.0.0", std::vector<std::string>{top + "\\1.0.0\\setup.exe", top + "\\1.0.0\\stuck.part"}},
             // What the junction points to: never to be listed, let alone deleted.
             {top + "\\planted", std::vector<std::string>{"C:\\Windows\\System32\\kernel32.dll"}}};
  std::vector<std::string> removed;
  auto remove = [&](const std::string& p) -> base::Error {
    // Fails for one file in the middle of the walk, so the test can see that its siblings and
    // parents are still tried. The fake does not check that folders are empty, which is why 1.0.0
    // counts as removed although stuck.part remains.
    if (p.ends_with("stuck.part")) return base::Error::New("remove " + p + ": in use");
    removed.push_back(p);
    return {};
  };
  // The later removals succeed, and they must not wipe out the error kept from the stuck file.
  EXPECT_EQ(DeleteTree(t, remove, top).Text(), "remove " + top + "\\1.0.0\\stuck.part: in use");
  // The planted junction is missing from this list, so its target was never even looked up.
  EXPECT_EQ(t.listed, (std::vector<std::string>{top, top + "\\1.0.0"}));
  // Past the failure the rest still goes, each folder after what it held.
  EXPECT_EQ(removed,
            (std::vector<std::string>{top + "\\1.0.0\\setup.exe", top + "\\1.0.0", top + "\\planted", top}));

  // Only the top is left and it reports ErrNotExist, so DeleteTree returns before it lists or
  // removes anything.
  t.entries.clear();
  t.entries[top] = base::Result<Entry>(base::Fail(base::Errorf("open %s: %w", top, base::ErrNotExist)));
  EXPECT_FALSE(DeleteTree(t, remove, top)) << "nothing there is nothing to do";
}

TEST(ProgramTrust, WriterSkipsInheritOnlyAndTrustedAccounts) {
  auto trusted = [](const std::string& sid) { return sid == kSystemSid || sid == kAdministratorsSid; };
  // The folder-only rights (delete child, attributes) do not make a program
  // file writable; inherit-only entries do not apply to the file itself.
  Descriptor d = Protected({{kAccessAllowed, kInheritOnly, 0x2, kUsers}, {kAccessAllowed, 0, 0x140, kUsers}});
  // Neither added entry counts: the first is inherit-only, and for the second 0x140 & 0x500D0006
  // is 0.
  EXPECT_EQ(Writer(d, kProgramWriteRights, trusted), nullptr);
  d.Entries.push_back({kAccessAllowed, 0, 0x10000, kAlice});  // delete
  // Also a program write right, but placed after the delete right of the other account, so the
  // result shows that the first match wins.
  d.Entries.push_back({kAccessAllowed, 0, 0x4, kUsers});
  // Taken after the last push_back, because growing the vector would leave the pointer dangling.
  const Ace* w = Writer(d, kProgramWriteRights, trusted);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Who.Name, "PC\\alice");
  EXPECT_EQ(Shown(std::nullopt), "nobody");
  EXPECT_EQ(Shown(Account{"S-1-5-21-9", ""}), "S-1-5-21-9");
}

}  // namespace
}  // namespace orvane::winsec
