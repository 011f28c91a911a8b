// The service's own settings folder at each start: made as the installer
// makes it, and moved aside when another account could have prepared what it
// holds, before the service reads or writes anything there.
#include "cmd/orvane-ups/run_service.h"

#include <gtest/gtest.h>

#include "internal/install/fake_test.h"

namespace orvane::cmd {
namespace {

using install::FakeFiles;

const std::string kData = "C:\\ProgramData\\DuraraRAV";
// 2026-03-04 05:06:07 local time.
const base::Time kNow = base::Time::FromUnix(1772575567, 0, 7 * 3600);
// An ordinary account: a folder it owns gets moved aside, unless guardFolder is called with
// trusted set.
const winsec::Account kUser{"S-1-5-21-1-2-3-1001", "PC\\an"};

// A missing folder takes two calls: MakeDirs for the parent alone, then a create for the folder
// itself. Were the folder part of the MakeDirs path, it would exist before its protected list did.
TEST(ServiceFolder, MadeWithTheProtectedListWhenMissing) {
  struct Case {
    std::string dir;
    std::vector<std::string> calls;
  } cases[] = {
      {kData, {"mkdirs C:\\ProgramData", "create " + kData}},
      {"C:\\Data\\Orvane\\DuraraRAV", {"mkdirs C:\\Data\\Orvane", "create C:\\Data\\Orvane\\DuraraRAV"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // A new fake for each case, so that calls holds the calls of that case alone.
    FakeFiles p;
    auto note = guardFolder(p, c.dir, kNow, false);
    ASSERT_TRUE(note) << note.error().Text();
    EXPECT_EQ(*note, "");
    // Made as the installer makes it (its protected list), not plainly.
    EXPECT_EQ(p.calls, c.calls);
  }
}

// The exact call list is the proof here: a lock and neither a rename nor a create, so the settings
// written beforehand are still readable afterwards.
TEST(ServiceFolder, ATrustedOneIsLockedAgainAndKept) {
  FakeFiles p;
  p.Dir(kData);
  p.File(kData + "\\config.json", "{\"port\": 8770}");
  auto note = guardFolder(p, kData, kNow, false);
  ASSERT_TRUE(note) << note.error().Text();
  EXPECT_EQ(*note, "");
  EXPECT_EQ(p.calls, (std::vector<std::string>{"mkdirs C:\\ProgramData", "lock " + kData}));
  EXPECT_EQ(p.Data(kData + "\\config.json"), "{\"port\": 8770}");
}

// Covers both grounds for distrust: the owner of the top folder, and a link two levels below a
// folder that is itself in order. Either one moves the whole folder.
TEST(ServiceFolder, WhatAnotherAccountCouldHavePlantedIsMovedAside) {
  // The suffix is kNow in its own zone: 1772575567 is 22:06:07 UTC on 3 March, and seven hours
  // more give 20260304-050607.
  const std::string aside = kData + ".untrusted-20260304-050607";
  struct Case {
    const char* name;
    std::function<void(FakeFiles&)> plant;
    std::string reason;
  } cases[] = {
      {"a folder a user made, with settings of his",
       [](FakeFiles& p) {
         p.Dir(kData).sec.Owner = kUser;
         p.File(kData + "\\config.json", "{\"protect\": {\"enabled\": false}}");
       },
       kData + " belongs to another account"},
      {"a junction under updates",
       [](FakeFiles& p) {
         p.Dir(kData);
         p.Dir(kData + "\\updates");
         p.Dir(kData + "\\updates\\1.0.0").link = true;
       },
       kData + "\\updates\\1.0.0 is a link to somewhere else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles p;
    c.plant(p);
    auto note = guardFolder(p, kData, kNow, false);
    ASSERT_TRUE(note) << note.error().Text();
    EXPECT_EQ(*note, kData + " was not the administrators' alone (" + c.reason + "): it was moved aside to " + aside +
                         ", and a new one made");
    EXPECT_TRUE(p.Has(aside));
    EXPECT_TRUE(p.Under(kData).empty()) << "the new folder holds nothing of the old one";
    // The create must come last: the old folder has to leave the name before a new one can take
    // it.
    EXPECT_EQ(p.calls.back(), "create " + kData);
  }

  // A folder that can be neither moved nor trusted stops the start.
  FakeFiles p;
  // The failed rename must come back as an error, not as a note, since serviceRun goes on after a
  // note.
  p.Dir(kData).sec.Owner = kUser;
  p.fail["rename"] = base::Error::New("in use");
  auto refused = guardFolder(p, kData, kNow, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), kData + " may not be used (" + kData +
                                        " belongs to another account), and it could not be moved aside: in use");
}

// The owner is the same foreign account that gets a folder moved aside above; with trusted set it
// is not looked at, and an existing folder is locked where it stands.
TEST(ServiceFolder, TheTestCopyUnderWineOnlyLocksIt) {
  FakeFiles p;
  p.Dir(kData).sec.Owner = kUser;
  auto note = guardFolder(p, kData, kNow, true);
  ASSERT_TRUE(note) << note.error().Text();
  EXPECT_EQ(*note, "");
  EXPECT_EQ(p.calls, (std::vector<std::string>{"mkdirs C:\\ProgramData", "lock " + kData}));
  // With no folder in the fake, Inspect reports ErrNotExist, and the trusted path creates the
  // folder instead of locking it.
  FakeFiles q;
  ASSERT_TRUE(guardFolder(q, kData, kNow, true));
  EXPECT_EQ(q.calls, (std::vector<std::string>{"mkdirs C:\\ProgramData", "create " + kData}));
}

}  // namespace
}  // namespace orvane::cmd
