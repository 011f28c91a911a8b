/*
 * Runs whole install plans on a fake computer and checks the lines printed, the files, registry
 * values and service state left behind, then checks how the shortcuts follow a changed port. A
 * test first sets up the computer, then makes chosen calls fail through the platform's fail map or
 * swaps the dashboard's answer, and only then builds and runs the plan. The plan's clock moves
 * only when the plan sleeps, so waits of minutes are measured exactly and take no real time. The
 * printed lines hold step titles, notes and undo lines in the order they came, which is how the
 * tests see which undo steps ran and when.
 */
#include "internal/install/plan.h"

#include <gtest/gtest.h>

#include "internal/install/fake_test.h"
#include "internal/install/tray.h"
#include "internal/svc/svc.h"

namespace orvane::install {
namespace {

const std::string kDir = "C:\\Program Files\\Orvane UPS";
// Built from kDir, so it has to stay below it: constants in one file are initialised from top to
// bottom.
const std::string kExe = kDir + "\\orvane-ups.exe";
const std::string kData = "C:\\ProgramData\\DuraraRAV";
const std::string kSetup = "D:\\Downloads\\DuraraRAV-Setup-1.1.0.exe";
const std::string kStartMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Orvane UPS.url";
const std::string kDesktop = "C:\\Users\\Public\\Desktop\\Orvane UPS.url";

// One computer, the new program held from the start, and a dashboard that
// answers as answer() says, on a clock that moves when slept.
struct Computer {
  FakePlatform p;
  // The new and the old program differ in their text, so comparing the bytes of the installed file
  // tells which of the two is in place.
  std::string image = TestProgram(3, "new program");
  std::unique_ptr<HeldFile> held;
  base::Time now = base::Time::FromUnix(1772575567, 0, 7 * 3600);
  // Accepted by both waits at the first ask, so a test that leaves it alone spends no time
  // waiting.
  std::function<base::Result<agentAnswer>()> answer = [] { return agentAnswer{"1.1.0", "ok"}; };
  int asked = 0;
  std::vector<std::string> lines;

  Computer() {
    p.File(kSetup, image);
    // The setup file has to be on the fake disk before it can be held. The handle stays with this
    // object because Options carries only a bare pointer to it.
    held = std::move(*p.Hold(kSetup));
  }
  // An installed 1.0.0 with its settings, its service running.
  void Installed() {
    p.Dir(kDir);
    p.File(kExe, TestProgram(3, "old program"));
    // The entry gets a version but no UninstallString, so the install sees it as not there before.
    // It still survives a failed install, because the undo that deletes it also requires that the
    // program folder was not there.
    p.reg[Lower(kAppKey)]["DisplayVersion"] = "1.0.0";
    p.Dir(kData);
    p.File(kData + "\\config.json", "{\"port\":8765}");
    p.service = "running";
  }
  // PollSeconds keeps its default of 2, so the wait for a first reading is max(10, 3 * 2) = 10 s.
  // AllowDowngrade stays false, so a newer installed version stops the plan.
  Options Opts(bool update = false) {
    Options o;
    o.Source = kSetup;
    o.Image = held.get();
    o.Version = "1.1.0";
    o.Port = 8765;
    o.Update = update;
    o.Icon = "ICON";
    o.Contact = {"https://orvane.example/support", "0900 000 000"};
    return o;
  }
  std::shared_ptr<PlanResult> result;  // what the last plan recorded
  // The steps refer to this object's platform, clock and answer function, so they must not outlive
  // it, and it must not move while they are in use.
  std::vector<Step> Plan(const Options& o) {
    machine m{[this] { return p.StopService(); },
              [this](int64_t) {
                // Counted before the answer is made, so an answer function that looks at asked
                // sees 1 on the first request.
                ++asked;
                return answer();
              },
              [this](base::Duration d) { now = now.Add(d); }, [this] { return now; }};
    auto plan = installSteps(p, m, o, systemLayout(p));
    // Shared with the steps, not a snapshot: flags such as NoDashboard are set while the steps run
    // and can be read here afterwards.
    result = plan.Result;
    return plan.Steps;
  }
  base::Error Install(const Options& o) {
    return Run(Plan(o), false, [this](const std::string& l) { lines.push_back(l); });
  }
};

// With nothing installed before, there is no version to compare and no settings to copy, so the
// output is the twelve titles alone. Comparing the whole list also proves that no note and no undo
// line was printed.
TEST(InstallPlan, AFreshComputerGetsEveryPiece) {
  Computer c;
  base::Error err = c.Install(c.Opts());
  ASSERT_FALSE(err) << err.Text();
  const std::vector<std::string> want = {
      "1/12  Check the version installed now: an older one never replaces it without --allow-downgrade",
      "2/12  Stop the Orvane UPS service if it is running",
      "3/12  Close the Orvane UPS icon next to the clock, and any Orvane UPS command still running",
      "4/12  Make " + kData +
          " the folder for settings and history: only administrators may change it, and one that another account "
          "made is moved aside",
      "5/12  Keep a copy of the settings, as config.json.<version installed now>.bak in " + kData,
      "6/12  Copy the program to " + kDir,
      "7/12  Remove the firewall rules for viewing from a phone: the service makes them again while viewing from a "
      "phone is on, open on private and domain networks only",
      "8/12  Register the Orvane UPS service: starts with Windows, restarted after 5 s, 30 s, then every 1 min "
      "whenever it stops on its own, crashed or not",
      "9/12  Wait up to 60 s for the Orvane UPS dashboard to answer as version 1.1.0 on port 8765, then up to 10 s "
      "for its first reading of the UPS",
      "10/12  Add the Orvane UPS shortcut to the Start menu and the desktop",
      "11/12  List Orvane UPS under installed apps, so it can be removed from Settings",
      "12/12  Show the Orvane UPS icon next to the clock from the next sign-in on",
  };
  EXPECT_EQ(c.lines, want);
  EXPECT_EQ(c.p.Data(kExe), c.image);
  EXPECT_EQ(c.p.Data(kDir + "\\orvane-ups.ico"), "ICON");
  EXPECT_EQ(c.p.service, "running");
  EXPECT_TRUE(c.p.Has(kData));
  // Spelled out instead of calling shortcut(), so a change in the text it writes shows up here.
  // followPort recognises a shortcut only by an exact match with that text.
  const std::string url = "[InternetShortcut]\r\nURL=http://localhost:8765/\r\nIconFile=" + kDir +
                          "\\orvane-ups.ico\r\nIconIndex=0\r\n";
  EXPECT_EQ(c.p.Data("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Orvane UPS.url"), url);
  EXPECT_EQ(c.p.Data("C:\\Users\\Public\\Desktop\\Orvane UPS.url"), url);
  // EstimatedSize is the program's size in bytes divided by 1024 in whole numbers, so a program of
  // 400 bytes would be listed as 0.
  const std::pair<const char*, std::string> values[] = {
      {"DisplayName", "Orvane UPS"},
      {"Publisher", "Orvane"},
      {"DisplayVersion", "1.1.0"},
      {"InstallLocation", kDir},
      {"DisplayIcon", kDir + "\\orvane-ups.ico"},
      {"UninstallString", "\"" + kExe + "\" uninstall"},
      {"QuietUninstallString", "\"" + kExe + "\" uninstall --quiet"},
      {"URLInfoAbout", "https://orvane.example/support"},
      {"HelpLink", "https://orvane.example/support"},
      {"HelpTelephone", "0900 000 000"},
      {"NoModify", "dword:1"},
      {"NoRepair", "dword:1"},
      {"EstimatedSize", "dword:0"},
  };
  for (const auto& [name, value] : values) EXPECT_EQ(c.p.Reg(kAppKey, name), value) << name;
  // The tray copy is the program marked as a GUI program, started at sign-in.
  const std::string tray = c.p.Data(kDir + "\\orvane-ups-tray.exe");
  EXPECT_TRUE(isGUIProgram(tray));
  // From offset 328 on the copy must equal the program byte for byte, so marking it as a GUI
  // program may change only what lies before that.
  EXPECT_EQ(tray.substr(328), c.image.substr(328));
  EXPECT_EQ(c.p.Reg(kRunKey, kRunValue), "\"" + kDir + "\\orvane-ups-tray.exe\" tray");
}

TEST(InstallPlan, SameVersionUpgradeAndRefusedDowngrade) {
  {
    Computer c;
    c.Installed();
    c.p.reg[Lower(kAppKey)]["DisplayVersion"] = "1.1.0";
    ASSERT_FALSE(c.Install(c.Opts()));
    // The note of a step comes right after its title, so the version step's note is the second
    // line.
    EXPECT_EQ(c.lines[1], "      note: version 1.1.0 is installed; installing it again");
    // The one file is config.json itself: with the same version installed again, no .bak is
    // written beside it.
    EXPECT_EQ(c.p.Under(kData).size(), 1u);  // no settings copy
  }
  {
    Computer c;
    c.Installed();
    ASSERT_FALSE(c.Install(c.Opts()));
    EXPECT_EQ(c.lines[1], "      note: version 1.0.0 is installed; 1.1.0 replaces it");
    // The copy is named after the version being replaced, not the new one, and holds the settings
    // as they were.
    EXPECT_EQ(c.p.Data(kData + "\\config.json.1.0.0.bak"), "{\"port\":8765}");
    EXPECT_EQ(c.p.Data(kExe), c.image);
    EXPECT_EQ(c.p.Reg(kAppKey, "DisplayVersion"), "1.1.0");
  }
  {
    // No entry: the installed program itself tells its version.
    Computer c;
    c.Installed();
    // Without DisplayVersion, installedVersion falls back to asking the program in place, which
    // here answers with the text set below.
    c.p.reg.clear();
    c.p.versionOut = "orvane-ups 2.0.0\n";
    // Emptied right before the run, so the check at the end sees only what the install itself
    // called.
    c.p.calls.clear();
    base::Error err = c.Install(c.Opts());
    EXPECT_TRUE(base::Is(err, ErrNewerInstalled));
    EXPECT_EQ(err.Text(), "step 1 (Check the version installed now: an older one never replaces it without "
                          "--allow-downgrade): version 2.0.0 is installed, newer than this one (1.1.0); to go back to "
                          "it anyway: install --allow-downgrade");
    // Only the title of step 1 was printed. The service is stopped in step 2, so a refusal here
    // has nothing to undo.
    EXPECT_EQ(c.lines.size(), 1u);
    EXPECT_TRUE(c.p.calls.empty());  // nothing changed
    EXPECT_EQ(c.p.service, "running");
  }
}

// copyStep skips copying the program when its source is the installed file, but still writes the
// icon, and the later steps, such as the installed-apps entry, run as usual.
TEST(InstallPlan, RunFromTheInstalledProgramWritesOnlyTheIcon) {
  Computer c;
  c.Installed();
  Options o = c.Opts();
  // Another spelling of kExe: the case differs and there is a "." folder in it. The paths are
  // compared after Clean and without regard to case; a plain comparison would take this for
  // another file and try to copy the program over itself.
  o.Source = "c:\\program files\\orvane ups\\.\\ORVANE-UPS.EXE";
  o.Image = nullptr;  // not needed: nothing is copied
  o.Contact = {"http://plain.example", ""};
  // Left from an earlier install, so the check below proves a deletion. HelpLink is not set here,
  // so the step must also get through deleting a value that does not exist.
  c.p.reg[Lower(kAppKey)]["URLInfoAbout"] = "https://old.example";
  c.p.reg[Lower(kAppKey)]["HelpTelephone"] = "1";
  ASSERT_FALSE(c.Install(o));
  EXPECT_EQ(c.p.Data(kExe), TestProgram(3, "old program"));
  EXPECT_EQ(c.p.Data(kDir + "\\orvane-ups.ico"), "ICON");
  for (const char* gone : {"URLInfoAbout", "HelpLink", "HelpTelephone"}) EXPECT_EQ(c.p.Reg(kAppKey, gone), "<none>");
}

TEST(InstallPlan, AnUpdateThatDoesNotAnswerGoesBackToTheOldProgram) {
  struct Case {
    const char* name;
    std::function<base::Result<agentAnswer>()> answer;
    std::string detail;
  } cases[] = {
      {"another version", [] { return agentAnswer{"1.0.0", "ok"}; }, "it answered as version 1.0.0"},
      {"no dashboard", [] { return base::Result<agentAnswer>(base::Fail(base::Error::New("connection refused"))); },
       "connection refused"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Computer c;
    c.Installed();
    c.answer = cs.answer;
    const base::Time start = c.now;
    base::Error err = c.Install(c.Opts(true));
    ASSERT_TRUE(base::Is(err, ErrNoAnswer));
    EXPECT_EQ(err.Text(), "step 10 (Wait up to 180 s for the Orvane UPS service to answer as version 1.1.0 on port "
                          "8765; if it does not, go back to the program kept): the new version did not answer in "
                          "time (" + cs.detail + ")");
    // The wait ends at the first failed ask that finds the clock no longer before the deadline,
    // which is exactly at 180 s.
    EXPECT_EQ(c.now.Sub(start), std::chrono::seconds(180));
    // One ask at second 0 and one after each of the 180 sleeps of a second: 1 + 180 = 181, the
    // last of them at the deadline itself.
    EXPECT_EQ(c.asked, 181);
    // The old program is back and its service runs again.
    EXPECT_EQ(c.p.Data(kExe), TestProgram(3, "old program"));
    EXPECT_EQ(c.p.service, "running");
    // Undo runs from the latest step back, so the old program is put back before the service is
    // started. The other way round, the service would start on the new program.
    const std::vector<std::string> tail(c.lines.end() - 2, c.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "undo  Put the program kept as orvane-ups.exe.prev back, with the service stopped",
                        "undo  Start the Orvane UPS service again, so that this computer stays protected"}));
  }
  // One that answers after a while succeeds and keeps the old program.
  Computer c;
  c.Installed();
  // The first two asks are refused and the third succeeds, since asked already counts the current
  // one.
  c.answer = [&c]() -> base::Result<agentAnswer> {
    if (c.asked < 3) return base::Fail(base::Error::New("connection refused"));
    return agentAnswer{"1.1.0", "lost"};  // an update asks for the version alone
  };
  ASSERT_FALSE(c.Install(c.Opts(true)));
  EXPECT_EQ(c.p.Data(kExe + ".prev"), TestProgram(3, "old program"));
  EXPECT_EQ(c.p.Data(kExe), c.image);
  EXPECT_EQ(c.lines.size(), 15u);  // 13 steps, the version note and the settings copy
}

TEST(InstallPlan, EveryStepFailingInTurnUndoesWhatCanBeUndone) {
  // The call each changing step makes first, in plan order (an update); the
  // firewall step never fails.
  const std::pair<const char*, const char*> fails[] = {
      {"version", "regget"},     {"stop", "svcstop"},        {"close", "running"},    {"settings folder", "lock"},
      {"settings copy", "read"}, {"keep", "temp"},           {"copy", "mkdirs"},
      {"service", "svcinstall"}, {"shortcuts", "write"},     {"installed apps", "regset"},
      {"tray", "start"},
  };
  // The op is part of the error's text for each step, but it is the failing call only for steps
  // without a branch of their own below.
  for (const auto& [step, op] : fails) {
    SCOPED_TRACE(step);
    Computer c;
    c.Installed();
    base::Error boom = base::Error::New(std::string(op) + " broke");
    // Steps whose call is also made elsewhere name the exact target: the copy step writes a file
    // too, the icon, and would fail first. It is the Start menu shortcut because the result of
    // writing the desktop one is thrown away, so failing that would not fail the step.
    if (std::string(step) == "shortcuts") c.p.fail["write " + FakePlatform::Key(
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Orvane UPS.url")] = boom;
    else if (std::string(step) == "settings copy") c.p.fail["read " + FakePlatform::Key(kData + "\\config.json")] = boom;
    else if (std::string(step) == "installed apps") c.p.fail["regset " + FakePlatform::Key(std::string(kAppKey) + "\\DisplayName")] = boom;
    else if (std::string(step) == "tray") c.p.fail["regset " + FakePlatform::Key(std::string(kRunKey) + "\\DuraraRAV")] = boom;
    else if (std::string(step) == "version") c.p.fail["version"] = boom, c.p.reg.clear();
    else c.p.fail[op] = boom;
    base::Error err = c.Install(c.Opts(true));
    if (std::string(step) == "version") {
      // An unreadable version counts as unknown: the install goes on.
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err);
    // The cause must still be found under the step's title. For the service step this also shows
    // that registerFailure hands on an error it does not recognise as it came.
    EXPECT_TRUE(base::Is(err, boom)) << err.Text();
    // Whatever failed, this computer is protected again by the old program.
    EXPECT_EQ(c.p.service, "running");
    // A failure before the program is copied leaves the file alone; a later one relies on the keep
    // step's undo to copy it back from .prev.
    EXPECT_EQ(c.p.Data(kExe), TestProgram(3, "old program"));
    // When the tray step fails, the entry already says 1.1.0. It is right again only because the
    // keep step's undo writes 1.0.0 after copying the old program back.
    EXPECT_EQ(c.p.Reg(kAppKey, "DisplayVersion"), "1.0.0");
  }
}

// Whatever step fails after the program is copied, the entry names the
// program that stays: the new one of a plain reinstall, the old one an
// update puts back, or the new one when it could not be put back. A later
// installer's version check reads that entry.
TEST(InstallPlan, AFailedReinstallLeavesTheEntryNamingTheProgramInPlace) {
  const std::string tray = "regset " + FakePlatform::Key(std::string(kRunKey) + "\\DuraraRAV");
  const struct {
    const char* name;
    bool update;
    std::vector<std::string> fail;  // the calls that fail
    bool answers;
    bool oldBack;  // the old program is in place afterwards
  } cases[] = {
      {"plain, the service step", false, {"svcinstall"}, true, false},
      {"plain, the shortcuts", false, {"write " + FakePlatform::Key(kStartMenu)}, true, false},
      {"plain, after the entry", false, {tray}, true, false},
      {"update, after the entry", true, {tray}, true, true},
      {"update, no answer", true, {}, false, true},
      {"update, the old program cannot be put back", true, {"read " + FakePlatform::Key(kExe + ".prev")}, false,
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Computer c;
    c.Installed();
    // Failing the read of the .prev file hits only the undo: the keep step reads the installed
    // program and writes .prev. The undo then stops before it changes the version in the entry, so
    // the entry goes on naming the new program.
    for (const auto& f : k.fail) c.p.fail[f] = base::Error::New("broke");
    // An answer with the old version makes an update's wait run out, which starts the undo without
    // any call failing.
    if (!k.answers) c.answer = [] { return agentAnswer{"1.0.0", "ok"}; };
    ASSERT_TRUE(c.Install(c.Opts(k.update)));
    EXPECT_EQ(c.p.Data(kExe), k.oldBack ? TestProgram(3, "old program") : c.image);
    // This reads the entry first and asks the program only when the entry has no version. In the
    // plain service case the entry is already right, because copyStep set the version before the
    // service step failed.
    EXPECT_EQ(installedVersion(c.p, systemLayout(c.p)), k.oldBack ? "1.0.0" : "1.1.0");
  }
}

// Each step after the program is copied failing in turn on a computer that
// had nothing of it: what the install added goes again, the service first,
// so that nothing runs that Settings could not remove. Where an
// installation (program folder and service, no entry) was there before, it
// stays, and the entry that names it too.
TEST(InstallPlan, AFailedInstallLeavesTheComputerAsItWasOrRemovable) {
  // The calls are picked late within their step: the icon is written after the program, and
  // EstimatedSize after the other values of the entry. The step has then already left something
  // behind, so its own undo has to run too, not just those of the steps before it.
  const struct {
    const char* step;
    std::string fail;  // the call that fails
  } fails[] = {
      {"copy", "write " + FakePlatform::Key(kDir + "\\orvane-ups.ico")},
      {"service", "svcinstall"},
      {"shortcuts", "write " + FakePlatform::Key(kStartMenu)},
      {"installed apps", "regset " + FakePlatform::Key(std::string(kAppKey) + "\\EstimatedSize")},
      {"tray", "regset " + FakePlatform::Key(std::string(kRunKey) + "\\DuraraRAV")},
  };
  for (const auto& f : fails) {
    SCOPED_TRACE(f.step);
    base::Error boom = base::Error::New("broke");
    {
      Computer c;
      c.p.fail[f.fail] = boom;
      base::Error err = c.Install(c.Opts());
      ASSERT_TRUE(base::Is(err, boom)) << err.Text();
      EXPECT_EQ(c.p.service, "none");
      EXPECT_FALSE(c.p.Has(kDir)) << c.p.Under(kDir).size() << " files left";
      EXPECT_FALSE(c.p.Has(kStartMenu));
      EXPECT_FALSE(c.p.Has(kDesktop));
      // The whole key has to go, not only its values. Where the failure came before the entry step
      // there was nothing to delete, as copyStep does not create an entry.
      EXPECT_EQ(c.p.reg.count(Lower(kAppKey)), 0u);
      EXPECT_EQ(c.p.Reg(kRunKey, kRunValue), "<none>");
      EXPECT_TRUE(c.p.Has(kData));  // with the install log in it
    }
    {
      Computer c;
      // With the folder and the service there before the run, the undo steps for the folder, the
      // service and the entry are all skipped.
      c.p.Dir(kDir);
      c.p.File(kExe, TestProgram(3, "old program"));
      c.p.service = "running";
      // A desktop file from before the install, which the undo of the shortcuts must not delete.
      c.p.File(kDesktop, "mine");
      c.p.fail[f.fail] = boom;
      base::Error err = c.Install(c.Opts());
      ASSERT_TRUE(base::Is(err, boom)) << err.Text();
      EXPECT_EQ(c.p.service, "running");
      EXPECT_TRUE(c.p.Has(kExe));
      EXPECT_TRUE(c.p.Has(kDesktop));
      // An entry written before the failure stays, naming the program.
      const bool written = std::string(f.step) == "installed apps" || std::string(f.step) == "tray";
      // UninstallString is written before EstimatedSize, so it is there even when the entry step
      // itself fails on that last value.
      EXPECT_EQ(c.p.Reg(kAppKey, "UninstallString"), written ? "\"" + kExe + "\" uninstall" : "<none>");
    }
  }
}

TEST(InstallPlan, AFirstInstallNotesADashboardThatDoesNotAnswerAndAUPSThatIsNotRead) {
  const std::string wait = "9/12  Wait up to 60 s for the Orvane UPS dashboard to answer as version 1.1.0 on port "
                           "8765, then up to 10 s for its first reading of the UPS";
  struct Case {
    const char* name;
    // Gets the number of the current ask. The first one that returns the right version ends the
    // first wait, and the asks after it belong to the wait for a reading.
    std::function<base::Result<agentAnswer>(int asked)> answer;
    std::string note;  // empty: none
    bool noDashboard, noReading;
    // In the second case ask 1 settles the version, asks 2 to 4 still say "connecting" and are
    // each followed by a second's sleep, and ask 5 says "ok": 3 s. With nothing on the port the
    // reading is not waited for at all, so it stays at 60 s.
    int64_t waited;  // seconds
  } cases[] = {
      {"answers with a reading", [](int) { return agentAnswer{"1.1.0", "ok"}; }, "", false, false, 0},
      {"the first reading after two polls",
       [](int asked) { return agentAnswer{"1.1.0", asked < 5 ? "connecting" : "ok"}; }, "", false, false, 3},
      {"nothing on the port",
       [](int) { return base::Result<agentAnswer>(base::Fail(base::Error::New("connection refused"))); },
       "      note: the service runs, but its dashboard did not answer on port 8765 (connection refused): another "
       "program may hold that port",
       true, false, 60},
      {"no UPS on USB", [](int) { return agentAnswer{"1.1.0", "lost"}; },
       "      note: the service runs, but no UPS answers on USB yet (link: lost)", false, true, 10},
      {"the dashboard goes while waiting for a reading",
       [](int asked) -> base::Result<agentAnswer> {
         if (asked == 1) return agentAnswer{"1.1.0", "connecting"};
         return base::Fail(base::Error::New("connection refused"));
       },
       "      note: the service runs, but no UPS answers on USB yet (connection refused)", false, true, 10},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Computer c;
    c.answer = [&c, &cs] { return cs.answer(c.asked); };
    const base::Time start = c.now;
    ASSERT_FALSE(c.Install(c.Opts()));
    EXPECT_EQ(c.result->NoDashboard, cs.noDashboard);
    EXPECT_EQ(c.result->NoReading, cs.noReading);
    const auto at = std::find(c.lines.begin(), c.lines.end(), wait);
    ASSERT_NE(at, c.lines.end());
    // The line right after the wait's title is its note or, without one, the next step's title, so
    // this also catches a note that should not be there.
    EXPECT_EQ(at[1], cs.note.empty() ? "10/12  Add the Orvane UPS shortcut to the Start menu and the desktop" : cs.note);
    EXPECT_EQ(c.now.Sub(start), std::chrono::seconds(cs.waited));
    // The rest of the install goes on: the service runs, Settings lists it.
    EXPECT_EQ(c.p.Reg(kAppKey, "DisplayVersion"), "1.1.0");
    EXPECT_EQ(c.p.service, "running");
  }
  // Slower polls get three of them.
  Computer slow;
  slow.answer = [] { return agentAnswer{"1.1.0", "lost"}; };
  Options o = slow.Opts();
  o.PollSeconds = 20;
  const base::Time start = slow.now;
  ASSERT_FALSE(slow.Install(o));
  // Three polls of 20 s are 60 s, above the minimum of 10 s. The version is accepted at the first
  // ask and adds nothing.
  EXPECT_EQ(slow.now.Sub(start), std::chrono::seconds(60));
  EXPECT_NE(std::find(slow.lines.begin(), slow.lines.end(),
                      "9/12  Wait up to 60 s for the Orvane UPS dashboard to answer as version 1.1.0 on port 8765, "
                      "then up to 60 s for its first reading of the UPS"),
            slow.lines.end());
}

// At each start the service makes the shortcuts the install wrote follow the
// port of the settings, and only those.
TEST(FollowPort, TheInstallsShortcutsOpenTheDashboardOnTheSettingsPort) {
  // Must be the icon path of the layout, since followPort compares a shortcut with the full text
  // an install would write for that icon.
  const std::string icon = kDir + "\\orvane-ups.ico";
  const std::string ours = shortcut(8765, icon), moved = shortcut(8770, icon);
  struct Case {
    const char* name;
    std::string desktop, startMenu;  // "" for none
    std::string failWrite;           // the shortcut whose new copy cannot be made
    std::string wantDesktop, wantStartMenu;
    std::vector<std::string> rewritten;
    bool err;
  } cases[] = {
      {"both follow", ours, ours, "", moved, moved, {kDesktop, kStartMenu}, false},
      {"already there", moved, moved, "", moved, moved, {}, false},
      {"one the owner removed stays removed", "", ours, "", "<none>", moved, {kStartMenu}, false},
      {"one the owner changed stays", ours + "HotKey=0\r\n", ours, "", ours + "HotKey=0\r\n", moved, {kStartMenu},
       false},
      {"another program's icon", shortcut(8765, "C:\\Other\\x.ico"), ours, "",
       shortcut(8765, "C:\\Other\\x.ico"), moved, {kStartMenu}, false},
      {"too large to be ours", ours + std::string(5000, ' '), ours, "", ours + std::string(5000, ' '), moved,
       {kStartMenu}, false},
      {"a write that fails leaves the old one", ours, ours, kDesktop, ours, moved, {kStartMenu}, true},
  };
  // A shortcut of more than 4096 bytes is skipped without an error, like a missing one, while a
  // failed write is reported and the loop goes on to the other shortcut.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    if (!c.desktop.empty()) p.File(kDesktop, c.desktop);
    if (!c.startMenu.empty()) p.File(kStartMenu, c.startMenu);
    // The new text is first written to a temporary file in the shortcut's folder. Failing that
    // leaves the old shortcut untouched, still opening the old port.
    if (!c.failWrite.empty()) p.fail["temp " + FakePlatform::Key(Dir(c.failWrite))] = base::Error::New("denied");
    followed f = followPort(p, systemLayout(p), 8770);
    EXPECT_EQ(p.Data(kDesktop), c.wantDesktop);
    EXPECT_EQ(p.Data(kStartMenu), c.wantStartMenu);
    // The order counts: the desktop shortcut is handled before the Start menu one.
    EXPECT_EQ(f.rewritten, c.rewritten);
    EXPECT_EQ(static_cast<bool>(f.err), c.err) << f.err.Text();
    if (c.err) {
      EXPECT_NE(f.err.Text().find(kDesktop), std::string::npos) << f.err.Text();
    }
    // Nothing is left beside them.
    EXPECT_EQ(p.Under("C:\\Users\\Public\\Desktop").size(), c.desktop.empty() ? 0u : 1u);
    EXPECT_EQ(p.Under("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs").size(), 1u);
  }
}

// A service entry whose setup the system refuses in part, as Wine refuses
// the failure-actions flag.
class RefusingEntry final : public svc::Service {
 public:
  base::Result<svc::Config> QueryConfig() override { return svc::Config{}; }
  base::Error ChangeConfig(const svc::Config&) override { return {}; }
  base::Error SetRecoveryActions(const std::vector<svc::RecoveryAction>&, int64_t) override { return {}; }
  // The one call that fails, so the error Configure builds has a single part and the message a
  // single line.
  base::Error SetRecoveryActionsOnNonCrashFailures(bool) override {
    return base::Error::New("ChangeServiceConfig2W: Invalid level");
  }
  base::Error SetPreshutdownTimeout(uint32_t) override { return {}; }
  base::Error Start() override { return {}; }
  base::Error SendStop() override { return {}; }
  base::Result<int64_t> QueryState() override { return svc::kRunning; }
  base::Error Delete() override { return {}; }
};

// Each half of the failure box names the step and its cause in its own
// language, the system's words in parentheses; neither says the service is
// installed when its undo takes the service away. On a first install the
// undo lines name only what is undone: no service ran, none is started.
TEST(InstallPlan, AFailedServiceSetupIsToldInEachLanguageAndUndoneAsItWas) {
  Computer c;
  RefusingEntry entry;
  // Configure runs right here, and its error becomes the result of the install call. The step so
  // gets an error of the real shape, a mark paired with the system's error, which registerFailure
  // needs to find the wording.
  c.p.fail["svcinstall"] = svc::Configure(entry);
  base::Error err = c.Install(c.Opts());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "step 8 (Register the Orvane UPS service: starts with Windows, restarted after 5 s, 30 s, "
                        "then every 1 min whenever it stops on its own, crashed or not): the restart after an error "
                        "exit could not be set (ChangeServiceConfig2W: Invalid level)");
  EXPECT_EQ(InVietnamese(err), "bước 8 (Đăng ký dịch vụ Orvane UPS: chạy cùng Windows, và tự chạy lại mỗi khi nó dừng "
                               "ngoài ý muốn): không đặt được việc tự chạy lại dịch vụ khi nó thoát vì lỗi "
                               "(ChangeServiceConfig2W: Invalid level)");
  // The reworded error keeps the original as its cause, so callers can still test for the mark.
  EXPECT_TRUE(base::Is(err, svc::ErrRecoveryFlag));
  ASSERT_EQ(c.lines.size(), 10u);  // the eight steps, then the undo lines
  const std::vector<std::string> undos(c.lines.begin() + 8, c.lines.end());
  // The service goes before the folder that holds its program. There is no line about starting a
  // service, because none was running when the stop step looked.
  EXPECT_EQ(undos, (std::vector<std::string>{"undo  Remove the Orvane UPS service this install registered",
                                             "undo  Remove the program folder this install made"}));

  // Over an installation whose service ran, that service is started again.
  Computer d;
  d.Installed();
  // The desktop shortcut is written before this one fails, so the undo has something to remove.
  // The folder and the service were there before, so their undo steps print nothing.
  d.p.fail["write " + FakePlatform::Key(kStartMenu)] = base::Error::New("access denied");
  ASSERT_TRUE(d.Install(d.Opts()));
  std::vector<std::string> dUndos;
  std::copy_if(d.lines.begin(), d.lines.end(), std::back_inserter(dUndos),
               [](const std::string& l) { return l.starts_with("undo"); });
  EXPECT_EQ(dUndos, (std::vector<std::string>{
                        "undo  Remove the shortcuts this install added",
                        "undo  Start the Orvane UPS service again, so that this computer stays protected"}));
  EXPECT_EQ(d.p.service, "running");
}

TEST(InstallPlan, ATrayIconThatCannotBeClosedGetsANumberedCopy) {
  Computer c;
  c.Installed();
  const std::string tray = kDir + "\\orvane-ups-tray.exe";
  c.p.File(tray, TestProgram(2, "old tray"));
  c.p.procs[FakePlatform::Key(tray)] = {77};
  // A process listed here survives being closed, like an icon running in another account's
  // session.
  c.p.stubborn.insert(77);
  ASSERT_FALSE(c.Install(c.Opts()));
  // Index 4 because two notes are printed by then: title 1, the version note, title 2, title 3,
  // and this note.
  EXPECT_EQ(c.lines[4], "      note: 1 Orvane UPS program(s) are still running and could not be closed: the icon of "
                        "another account stays until that account signs out");
  EXPECT_EQ(c.lines.back(), "      note: an icon that could not be closed still runs from orvane-ups-tray.exe until "
                            "its account signs out; the new one is orvane-ups-tray-1.exe");
  // The sign-in value has to name the numbered copy, as the file under the usual name is still the
  // old one.
  EXPECT_EQ(c.p.Reg(kRunKey, kRunValue), "\"" + kDir + "\\orvane-ups-tray-1.exe\" tray");
  EXPECT_EQ(c.p.Data(tray), TestProgram(2, "old tray"));

  // A running installed program that cannot be closed fails the close step.
  Computer d;
  d.Installed();
  // A leftover icon only earns a note, but a process still running from the main program stops the
  // install at step 3, before that file would be replaced.
  d.p.procs[FakePlatform::Key(kExe)] = {78};
  d.p.stubborn.insert(78);
  base::Error err = d.Install(d.Opts());
  EXPECT_NE(err.Text().find("step 3 ("), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace orvane::install
