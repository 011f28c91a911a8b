/*
 * Drives prepareData over an in-memory FakeFiles and checks its three outcomes: a missing folder
 * is created, a trusted one locked again, an untrusted one renamed and replaced. The fake records
 * changes in calls and fails an operation on request through fail, either everywhere by its name
 * or for one path by name and key. The exact notes, errors and MovedAside are compared, because
 * they tell the user where the old settings went.
 */
#include "internal/install/trust.h"

#include <gtest/gtest.h>

#include "internal/install/fake_test.h"
#include "internal/install/steps.h"

namespace orvane::install {
namespace {

const std::string kData = "C:\\ProgramData\\DuraraRAV";
// 2026-03-04 05:06:07 local time.
const base::Time kNow = base::Time::FromUnix(1772575567, 0, 7 * 3600);
// An ordinary account, used as an owner who makes a folder untrusted.
const winsec::Account kUser{"S-1-5-21-1-2-3-1001", "PC\\an"};
// The built-in Users group, whose identifier is the same on every Windows computer.
const winsec::Account kUsers{"S-1-5-32-545", "BUILTIN\\Users"};

TEST(PrepareData, AMissingFolderIsCreatedAndATrustedOneLockedAgain) {
  PlanResult result;
  FakeFiles p;
  EXPECT_FALSE(prepareData(p, kData, kNow, result));
  EXPECT_TRUE(p.Has(kData));
  // The missing folder is created and nothing more: no lock follows.
  EXPECT_EQ(p.calls, std::vector<std::string>{"create " + kData});

  // A trusted folder, whose list got an inherited entry: locked again, not moved.
  p.calls.clear();
  p.fs[FakeFiles::Key(kData)].sec.Entries.push_back({winsec::kAccessAllowed, 0x10, 0x1200a9, kUsers});
  // The file inside has an extra entry for Users as well. Neither entry allows writing, so the
  // folder still counts as trusted.
  p.File(kData + "\\config.json", "{}").sec.Entries.push_back({winsec::kAccessAllowed, 0, 0x1200a9, kUsers});
  EXPECT_FALSE(prepareData(p, kData, kNow, result));
  EXPECT_EQ(p.calls, std::vector<std::string>{"lock " + kData});
  // Three entries are what the list holds once it has been locked.
  EXPECT_EQ(p.fs[FakeFiles::Key(kData)].sec.Entries.size(), 3u);
  EXPECT_TRUE(trustedData(p, kData));

  FakeFiles q;
  q.fail["create"] = base::Error::New("access denied");
  EXPECT_EQ(prepareData(q, kData, kNow, result).Text(), "creating " + kData + ": access denied");
  // The same result went through all three calls, so this covers the created and the locked folder
  // too.
  EXPECT_EQ(result.MovedAside, "") << "nothing was moved aside";
}

TEST(PrepareData, AnythingAnotherAccountCouldChangeMovesTheFolderAside) {
  struct Case {
    const char* name;
    std::function<void(FakeFiles&)> make;
    std::string reason;
  } cases[] = {
      {"owned by a user", [](FakeFiles& p) { p.Dir(kData).sec.Owner = kUser; },
       kData + " belongs to another account"},
      {"Users may modify it",
       [](FakeFiles& p) { p.Dir(kData).sec.Entries.push_back({winsec::kAccessAllowed, 3, 0x1301bf, kUsers}); },
       "accounts other than the administrators may write in " + kData},
      {"no access list at all", [](FakeFiles& p) { p.Dir(kData).sec.HasList = false; },
       "accounts other than the administrators may write in " + kData},
      {"a junction in its place", [](FakeFiles& p) { p.Dir(kData).link = true; },
       kData + " is a link to somewhere else"},
      {"a file in its place", [](FakeFiles& p) { p.File(kData, "x"); }, kData + " is not a folder"},
      {"a hard-linked file deep inside",
       [](FakeFiles& p) {
         p.Dir(kData);
         p.Dir(kData + "\\data");
         // A second link means the same file has another name somewhere, which the folder's own
         // access list does not govern.
         p.File(kData + "\\data\\events.log", "").links = 2;
       },
       kData + "\\data\\events.log is also a file somewhere else (a hard link)"},
      {"a link inside",
       [](FakeFiles& p) {
         p.Dir(kData);
         // The link sits one level down, so the check must look inside the folder and not just at
         // its top.
         p.Dir(kData + "\\data").link = true;
       },
       kData + "\\data is a link to somewhere else"},
      {"a subfolder owned by a user",
       [](FakeFiles& p) {
         p.Dir(kData);
         p.Dir(kData + "\\data").sec.Owner = kUser;
       },
       kData + "\\data belongs to another account"},
      {"a subfolder that cannot be listed",
       [](FakeFiles& p) {
         p.Dir(kData);
         p.Dir(kData + "\\data");
         // The key names one path, so the listing fails for the subfolder alone. What cannot be
         // looked into is not trusted.
         p.fail["list " + FakeFiles::Key(kData + "\\data")] = base::Error::New("access denied");
       },
       kData + "\\data cannot be listed: access denied"},
      {"a file inside that Users may write",
       [](FakeFiles& p) {
         p.Dir(kData);
         // The folder itself is in order here; a single entry on one file is enough to move all of
         // it aside.
         p.File(kData + "\\config.json", "{}").sec.Entries.push_back({winsec::kAccessAllowed, 0, 0x2, kUsers});
       },
       "accounts other than the administrators may write in " + kData + "\\config.json"},
      {"a folder that cannot be read",
       [](FakeFiles& p) {
         p.Dir(kData);
         // The error is not ErrNotExist, so prepareData must not take the folder for a missing
         // one.
         p.fail["inspect " + FakeFiles::Key(kData)] = base::Error::New("sharing violation");
       },
       kData + " cannot be read: sharing violation"},
  };
  // kNow is 22:06:07 UTC on 3 March; seven hours east of that it is 05:06:07 on the 4th, the local
  // time the name carries.
  const std::string aside = kData + ".untrusted-20260304-050607";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles p;
    c.make(p);
    PlanResult result;
    // Asked before prepareData changes anything, so both are seen to judge the same folder alike.
    EXPECT_FALSE(trustedData(p, kData));
    base::Error n = prepareData(p, kData, kNow, result);
    ASSERT_TRUE(IsNote(n)) << n.Text();
    EXPECT_EQ(n.Text(), kData + " was not the administrators' alone (" + c.reason + "): it was moved aside to " +
                            aside + ", and a new one made");
    // The caller gets the same path that the note shows.
    EXPECT_EQ(result.MovedAside, aside);
    // The old folder is kept whole under its new name; the new one is empty.
    EXPECT_TRUE(p.Has(aside));
    EXPECT_TRUE(p.Has(kData));
    EXPECT_TRUE(p.Under(kData).empty());
    // Matters for the case of a file in the folder's place: what stands there now must be a
    // folder.
    EXPECT_TRUE(p.fs[FakeFiles::Key(kData)].dir);
  }
}

// Moved aside twice in one second (the install, then the service's start
// under Wine, which keeps no owners): the second takes the next free number
// and the first stays whole.
TEST(PrepareData, AFolderMovedAsideInTheSameSecondTakesTheNextNumber) {
  const std::string stamped = kData + ".untrusted-20260304-050607";
  FakeFiles p;
  p.Dir(stamped);
  p.File(stamped + "\\config.json", "first");
  p.Dir(stamped + "-2");
  // The plain stamp and "-2" are taken, so the first round gets "-3". That folder then stands in
  // the way of the second round, which gets "-4".
  for (int round : {3, 4}) {
    SCOPED_TRACE(round);
    // The round before left a new folder here; giving it to a user makes it untrusted again.
    p.Dir(kData).sec.Owner = kUser;
    PlanResult result;
    const std::string want = stamped + "-" + std::to_string(round);
    base::Error n = prepareData(p, kData, kNow, result);
    ASSERT_TRUE(IsNote(n)) << n.Text();
    EXPECT_EQ(result.MovedAside, want);
    EXPECT_TRUE(p.Has(want));
    EXPECT_EQ(p.Data(stamped + "\\config.json"), "first");
  }
}

TEST(PrepareData, AFolderThatCanNeitherBeMovedNorMadeFailsTheStep) {
  PlanResult result;
  FakeFiles p;
  p.Dir(kData).sec.Owner = kUser;
  // The rename fails before anything has changed, so the untrusted folder stays where it was and
  // no new one is attempted.
  p.fail["rename"] = base::Error::New("in use");
  EXPECT_EQ(prepareData(p, kData, kNow, result).Text(), kData + " may not be used (" + kData +
                                                    " belongs to another account), and it could not be moved aside: "
                                                    "in use");
  EXPECT_EQ(result.MovedAside, "") << "nothing was moved";
  // The folder is still there and still owned by the user, so this second call gets past the
  // rename and fails at the creation instead.
  p.fail.clear();
  p.fail["create"] = base::Error::New("disk full");
  EXPECT_EQ(prepareData(p, kData, kNow, result).Text(), "creating " + kData + ": disk full");
  EXPECT_EQ(result.MovedAside, kData + ".untrusted-20260304-050607") << "moved, though no new one was made";
}

}  // namespace
}  // namespace orvane::install
