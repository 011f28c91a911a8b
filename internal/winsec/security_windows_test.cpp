// Every access list the program gives what it writes, made by the system from
// its SDDL text and judged by the settings folder's own trust rule: what the
// service or an elevated installer writes must never make the next install
// move the folder aside.
#include <gtest/gtest.h>

#include <string>

#include "internal/base/sddl.h"
#include "internal/base/winfile.h"
#include "internal/hook/hook.h"
#include "internal/winsec/security.h"

namespace orvane::winsec {
namespace {

constexpr char kUser[] = "S-1-5-21-1-2-3-1001";

TEST(Descriptors, WhatTheProgramWritesPassesItsOwnTrustCheck) {
  struct Case {
    std::string name, sddl;
    bool others;            // the trust rule finds another account that may write
    bool stranger = false;  // one that is neither the administrators nor the saving user
  };
  auto owner_only = [](bool folder) {
    auto s = base::OwnerOnlySDDL(folder);
    return s ? *s : "error: " + s.error().Text();
  };
  auto account = base::ThisAccount();
  ASSERT_TRUE(account) << account.error().Text();
  const Case cases[] = {
      {"the settings folder", kFolderSDDL, false},
      {"an owner-only file of an elevated process", base::PrivateSDDL(true, kUser, false), false},
      {"an owner-only folder of an elevated process", base::PrivateSDDL(true, kUser, true), false},
      {"hook.json of an elevated saver", hook::privateSDDL(true, kUser), false},
      // A user's own run keeps its files its own: the service refuses them.
      {"an owner-only file of a user's run", base::PrivateSDDL(false, kUser, false), true},
      {"an owner-only folder of a user's run", base::PrivateSDDL(false, kUser, true), true},
      {"hook.json of a user", hook::privateSDDL(false, kUser), true},
      // What this process writes, as it would write it now.
      {"this process's owner-only file", owner_only(false), !account->Elevated},
      {"this process's owner-only folder", owner_only(true), !account->Elevated},
      // The rule itself: the owner-rights account is somebody else.
      {"full control for the owner rights", "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.sddl);
    auto d = DescribeSDDL(c.sddl);
    ASSERT_TRUE(d) << d.error().Text();
    ASSERT_TRUE(d->HasList);
    EXPECT_EQ(OthersMayWrite(*d), c.others);
    // Nobody but SYSTEM, the administrators and the saving user may write.
    const Ace* writer = Writer(*d, kFolderWriteRights, [&](const std::string& sid) {
      return sid == kSystemSid || sid == kAdministratorsSid || sid == kUser || sid == account->UserSid;
    });
    EXPECT_EQ(writer != nullptr, c.stranger) << (writer ? writer->Who.Sid : "");
  }
}

}  // namespace
}  // namespace orvane::winsec
