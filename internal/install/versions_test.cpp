/*
 * Tests the parts of an install that deal with versions, kept settings and the program copy, plus
 * the action a PlanResult holds back. Many of these functions have three outcomes, and the tests
 * tell them apart: no error, a Note that is only printed, and a real error that stops a run. In a
 * plan the version check runs first and leaves what it found in a shared slot, from which the
 * later settings copy takes its file name.
 */
#include <gtest/gtest.h>

#include "internal/install/fake_test.h"
#include "internal/install/steps.h"

namespace orvane::install {
namespace {

// 1.0 and dev cannot be compared with 1.0.0, so they are replaced with a remark. A release counts
// as newer than its own candidate, so 1.0.0 to 1.0.0-rc.1 is refused just as 1.1.0 to 1.0.0 is. A
// leading v makes no difference.
TEST(CheckVersion, EverySituationOfTheInstalledVersion) {
  struct Case {
    const char *installed, *version;
    bool allow;
    const char* note;  // nullptr: no remark; "" with refused
    bool refused;
  } cases[] = {
      {"", "1.0.0", false, nullptr, false},
      {"1.0", "1.0.0", false, "version 1.0 is installed; 1.0.0 cannot be compared with it and replaces it", false},
      {"dev", "1.0.0", false, "version dev is installed; 1.0.0 cannot be compared with it and replaces it", false},
      {"1.1.0", "1.0.0", false, "", true},
      {"1.0.0", "1.0.0-rc.1", false, "", true},
      {"1.1.0", "1.0.0", true, "version 1.1.0 is installed; going back to 1.0.0 as asked (--allow-downgrade)", false},
      {"1.0.0", "1.1.0", false, "version 1.0.0 is installed; 1.1.0 replaces it", false},
      {"v1.0.0", "1.0.0", false, "version v1.0.0 is installed; installing it again", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " -> " + c.version);
    base::Error err = checkVersion(c.installed, c.version, c.allow);
    // Looked at before note, because a refused case has an empty note and not a null one.
    if (c.refused) {
      EXPECT_FALSE(IsNote(err));
      EXPECT_TRUE(base::Is(err, ErrNewerInstalled));
      EXPECT_EQ(err.Text(), std::string("version ") + c.installed + " is installed, newer than this one (" + c.version +
                                "); to go back to it anyway: install --allow-downgrade");
      // Wrapped by the runner, the refusal and its versions are still found.
      base::Error wrapped = base::Errorf("step 1 (x): %w", err);
      // Stops the test here when nothing is found, since the next lines dereference the result.
      ASSERT_TRUE(FindNewerInstalled(wrapped));
      EXPECT_EQ(FindNewerInstalled(wrapped)->Installed, c.installed);
      EXPECT_EQ(FindNewerInstalled(wrapped)->Version, c.version);
    } else if (!c.note) {
      EXPECT_FALSE(err);
    } else {
      EXPECT_TRUE(IsNote(err));
      EXPECT_EQ(err.Text(), c.note);
    }
  }
  EXPECT_FALSE(FindNewerInstalled(base::Error::New("other")));
}

// The first word has to be orvane-ups and the second is the version; tabs, line ends and further
// words do not matter.
TEST(VersionFromOutput, OnlyTheProgramsOwnFirstWord) {
  EXPECT_EQ(versionFromOutput("orvane-ups 1.2.3\r\n"), "1.2.3");
  EXPECT_EQ(versionFromOutput("  orvane-ups\t1.2.3 extra"), "1.2.3");
  EXPECT_EQ(versionFromOutput("orvane-ups"), "");
  EXPECT_EQ(versionFromOutput("other 1.2.3"), "");
  EXPECT_EQ(versionFromOutput(""), "");

  FakePlatform p;
  p.versionOut = "orvane-ups 0.9.0\n";
  EXPECT_EQ(programVersion(p, "C:\\x.exe"), "");  // no such file: never run
  p.File("C:\\x.exe", "MZ");
  EXPECT_EQ(programVersion(p, "C:\\x.exe"), "0.9.0");
  p.fail["version"] = base::Error::New("timed out");
  // A program that fails to answer gives the same empty version as a missing one, which
  // checkVersion lets pass without a remark.
  EXPECT_EQ(programVersion(p, "C:\\x.exe"), "");
}

TEST(BackupConfig, CopiesTheOldSettingsUnderAFileSafeName) {
  // The slash is replaced, so a version text cannot lead to another folder; dots stay, except a
  // leading one.
  EXPECT_EQ(fileSafe("1.2.0/../x"), "1.2.0_.._x");
  EXPECT_EQ(fileSafe(".hidden"), "_hidden");
  EXPECT_EQ(fileSafe("1.0.0-rc.1"), "1.0.0-rc.1");
  // The plus sign gives one underscore and the two UTF-8 bytes of the letter one each, three in
  // all.
  EXPECT_EQ(fileSafe("1.0.0+ü"), "1.0.0___");  // each byte of a non-ASCII letter
  // Longer texts are cut at 40 characters.
  EXPECT_EQ(fileSafe(std::string(50, '9')), std::string(40, '9'));

  FakeFiles p;
  const std::string data = "C:\\ProgramData\\DuraraRAV";
  p.Dir(data);
  // No settings yet, or nothing to tell apart: no copy, no note.
  EXPECT_FALSE(backupConfig(p, data, "1.0.0", "1.1.0"));
  p.File(data + "\\config.json", "{\"port\":9000}");
  EXPECT_FALSE(backupConfig(p, data, "", "1.1.0"));
  EXPECT_FALSE(backupConfig(p, data, "1.1.0", "1.1.0"));
  // Still only config.json: neither call left a copy.
  EXPECT_EQ(p.Under(data).size(), 1u);

  base::Error n = backupConfig(p, data, "1.2.0/../x", "1.3.0");
  EXPECT_TRUE(IsNote(n));
  // The note quotes the version as it was given; only the file name uses the cleaned form.
  EXPECT_EQ(n.Text(), "the settings of version 1.2.0/../x are kept as config.json.1.2.0_.._x.bak");
  EXPECT_EQ(p.Data(data + "\\config.json.1.2.0_.._x.bak"), "{\"port\":9000}");

  p.fail["read " + FakeFiles::Key(data + "\\config.json")] = base::Error::New("sharing violation");
  base::Error e = backupConfig(p, data, "1.0.0", "1.3.0");
  // Settings that cannot be read are a real error, not a note, so a run would stop here.
  EXPECT_FALSE(IsNote(e));
  EXPECT_EQ(e.Text(), "sharing violation");
}

TEST(VersionSteps, TheCopyUsesTheVersionTheCheckFound) {
  FakePlatform p;
  const std::string data = "C:\\ProgramData\\DuraraRAV";
  p.Dir(data);
  p.File(data + "\\config.json", "old");
  // Written by the first step and read by the second, so it is shared and still empty while the
  // steps are built.
  auto slot = std::make_shared<std::string>();
  auto steps = versionSteps(p, "1.1.0", false, data, [] { return std::string("1.0.0"); }, slot);
  ASSERT_EQ(steps.size(), 2u);
  // The title is made before the check has run, hence the placeholder in place of a version.
  EXPECT_EQ(steps[1].What, "Keep a copy of the settings, as config.json.<version installed now>.bak in " + data);
  std::vector<std::string> lines;
  EXPECT_FALSE(install::Run(steps, false, [&](const std::string& l) { lines.push_back(l); }));
  EXPECT_EQ(*slot, "1.0.0");
  EXPECT_EQ(p.Data(data + "\\config.json.1.0.0.bak"), "old");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1/2  Check the version installed now: an older one never replaces it without --allow-downgrade",
                       "      note: version 1.0.0 is installed; 1.1.0 replaces it", "2/2  " + steps[1].What,
                       "      note: the settings of version 1.0.0 are kept as config.json.1.0.0.bak"}));
}

TEST(CopyProgram, OnlyHeldBytesAndNeverAHalfWrittenFile) {
  FakeFiles p;
  p.Dir("C:\\Program Files\\Orvane UPS");
  const std::string exe = "C:\\Program Files\\Orvane UPS\\orvane-ups.exe";
  p.File(exe, "old");

  // Without a held file the copy is refused and the installed program stays as it was.
  base::Error refused = copyProgram(p, exe, "D:\\setup.exe", nullptr);
  EXPECT_EQ(refused.Text(), "D:\\setup.exe was not held open from the start: it is not copied");
  EXPECT_EQ(p.Data(exe), "old");

  p.File("D:\\setup.exe", "new");
  auto held = p.Hold("D:\\setup.exe");
  ASSERT_TRUE(held);
  p.File("D:\\setup.exe", "changed after the start");  // the held bytes count
  // Each way out of the copy leaves the old program and no temporary file.
  for (const char* op : {"write", "rename"}) {
    SCOPED_TRACE(op);
    // Fails one operation at a time: writing the new content, then renaming it into place.
    p.fail[op] = base::Error::New(std::string(op) + " failed");
    EXPECT_EQ(copyProgram(p, exe, "D:\\setup.exe", held->get()).Text(), std::string(op) + " failed");
    p.fail.clear();
    EXPECT_EQ(p.Data(exe), "old");
    EXPECT_EQ(p.Under("C:\\Program Files\\Orvane UPS").size(), 1u);
  }
  // The same held file serves again after two failed copies and must still give its whole content.
  EXPECT_FALSE(copyProgram(p, exe, "D:\\setup.exe", held->get()));
  EXPECT_EQ(p.Data(exe), "new");
  EXPECT_EQ(p.Under("C:\\Program Files\\Orvane UPS").size(), 1u);
}

// The first action armed wins, and Finish() lets go of it, so a second call neither runs it again
// nor repeats its error.
TEST(Finish, RunsTheArmedActionOnce) {
  PlanResult result;
  EXPECT_FALSE(result.Finish());
  int runs = 0;
  result.Arm([&] {
    ++runs;
    return base::Error::New("remover did not start");
  });
  result.Arm([&] { return base::Error::New("second arm ignored"); });
  EXPECT_EQ(result.Finish().Text(), "remover did not start");
  EXPECT_FALSE(result.Finish());
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace orvane::install
