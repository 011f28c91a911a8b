// Every descriptor the program gives what it writes, made by the system from
// its SDDL text and judged by the settings folder's own trust rule, owner and
// access list both: what the service or an elevated installer writes must
// never make the next start move the folder aside. (Wine stores no owner or
// list on a file, so what a file gets is judged here, from the text.)
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "internal/base/sddl.h"
#include "internal/base/tempdir_test.h"
#include "internal/base/winfile.h"
#include "internal/hook/hook.h"
#include "internal/winsec/security.h"

namespace orvane::winsec {
namespace {

constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
// What a file or folder made in the settings folder with the owner alone
// inherits from it.
constexpr char kInheritedList[] = "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";

TEST(Descriptors, WhatTheProgramWritesPassesItsOwnTrustCheck) {
  const std::string owned = " belongs to another account";
  const std::string written = "accounts other than the administrators may write in ";
  struct Case {
    std::string name, sddl;
    bool folder;
    std::string why;        // the trust rule's reason, for the path "p"; empty when trusted
    bool others;            // another account than SYSTEM and the administrators may write
    bool stranger = false;  // one that is neither those nor the saving user
  };
  auto text = [](const base::Result<std::string>& s) { return s ? *s : "error: " + s.error().Text(); };
  auto made = [](base::NewSecurity::Kind kind) {
    auto s = base::NewSecurity::For(kind);
    return s ? s->Text() : "error: " + s.error().Text();
  };
  auto account = base::ThisAccount();
  ASSERT_TRUE(account) << account.error().Text();
  const bool admin = account->Elevated;
  const std::string installer = base::OwnerSDDL(true, kUser), service = base::OwnerSDDL(true, kSystemSid);
  const Case cases[] = {
      {"the settings folder the installer makes", FolderSDDL(installer), true, "", false},
      {"the settings folder the service makes", FolderSDDL(service), true, "", false},
      {"a file the installer makes there (a settings copy, install.log)", installer + kInheritedList, false, "", false},
      {"a file the service makes there", service + kInheritedList, false, "", false},
      {"an owner-only file of an elevated process", base::PrivateSDDL(true, kUser, false), false, "", false},
      {"an owner-only folder of an elevated process", base::PrivateSDDL(true, kUser, true), true, "", false},
      {"an owner-only file of the service", base::PrivateSDDL(true, kSystemSid, false), false, "", false},
      {"hook.json of an elevated saver", hook::privateSDDL(true, kUser), false, "", false},
      {"hook.json of the service", hook::privateSDDL(true, kSystemSid), false, "", false},
      // A user's own run keeps its files its own: the service refuses them.
      {"an owner-only file of a user's run", base::PrivateSDDL(false, kUser, false), false, "p" + owned, true},
      {"an owner-only folder of a user's run", base::PrivateSDDL(false, kUser, true), true, "p" + owned, true},
      {"hook.json of a user", hook::privateSDDL(false, kUser), false, "p" + owned, true},
      // What this process makes, as it would make it now.
      {"this process's owner-only file", text(base::OwnerOnlySDDL(false)), false, admin ? "" : "p" + owned, !admin},
      {"this process's owner-only folder", text(base::OwnerOnlySDDL(true)), true, admin ? "" : "p" + owned, !admin},
      {"this process's new file in the settings folder", made(base::NewSecurity::Kind::kInherited) + kInheritedList,
       false, admin ? "" : "p" + owned, false},
      {"this process's new private file", made(base::NewSecurity::Kind::kPrivateFile), false, admin ? "" : "p" + owned,
       !admin},
      // The rule itself: no owner named is somebody else's (the token's
      // default, the administrator's own account under the policy "Object
      // creator"), and so is the owner-rights account.
      {"a list without an owner", "D:P(A;;FA;;;SY)(A;;FA;;;BA)", false, "p" + owned, false},
      {"full control for the owner rights", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", false, written + "p", true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.sddl);
    auto d = DescribeSDDL(c.sddl);
    ASSERT_TRUE(d) << d.error().Text();
    ASSERT_TRUE(d->HasList);
    EXPECT_EQ(Foreign(Entry{c.folder, false, 1, *d}, "p"), c.why) << Shown(d->Owner);
    EXPECT_EQ(OthersMayWrite(*d), c.others);
    // Nobody but SYSTEM, the administrators and the saving user may write.
    const Ace* writer = Writer(*d, kFolderWriteRights, [&](const std::string& sid) {
      return sid == kSystemSid || sid == kAdministratorsSid || sid == kUser || sid == account->UserSid;
    });
    EXPECT_EQ(writer != nullptr, c.stranger) << (writer ? writer->Who.Sid : "");
  }
}

// Setting a descriptor takes the owner with the list, or nothing: a text
// that names no owner is refused, before anything is changed.
TEST(Descriptors, SettingAListNamesItsOwner) {
  base::testing::TempDir dir("orvane-owner");
  const std::string file = dir.file("hook.json");
  std::ofstream(file) << "{}";
  const base::Error none = SetProtectedList(file, "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_NE(none.Text().find("names no owner"), std::string::npos) << none.Text();
  auto mine = base::OwnerOnlySDDL(false);
  ASSERT_TRUE(mine) << mine.error().Text();
  EXPECT_FALSE(SetProtectedList(file, *mine)) << "this process may give its files its own owner";
  EXPECT_NE(CreateFolder(dir.file("data"), kFolderSDDL).Text().find("names no owner"), std::string::npos);
  auto owner = base::ThisOwnerSDDL();
  ASSERT_TRUE(owner) << owner.error().Text();
  EXPECT_FALSE(CreateFolder(dir.file("data"), FolderSDDL(*owner)));
}

}  // namespace
}  // namespace orvane::winsec
