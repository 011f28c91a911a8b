/*
 * Exercises the uninstall plan against a fake platform that keeps files, registry values,
 * processes and a log of calls. Computer sets up an installed machine, builds the plan with
 * uninstallSteps and runs it; the tests then read the outcome from the fake's state, the printed
 * lines and the plan's Result. Work put off until the command ends only starts with
 * Result->Finish(), so it is checked separately from the run. The name guards, the firewall step
 * and the remover's command line are tested by direct calls.
 */
#include <gtest/gtest.h>

#include "internal/firewall/firewall.h"
#include "internal/install/fake_test.h"
#include "internal/install/plan.h"

namespace orvane::install {
namespace {

// These paths have to match what systemLayout gives for the fake: Installed() creates the files
// here, while the steps delete by the layout.
const std::string kDir = "C:\\Program Files\\Orvane UPS";
const std::string kExe = kDir + "\\orvane-ups.exe";
const std::string kTray = kDir + "\\orvane-ups-tray.exe";
const std::string kData = "C:\\ProgramData\\DuraraRAV";
const std::string kMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Orvane UPS.url";

// The steps and the armed remover hold p by reference, so p is declared before plan and outlives
// it.
struct Computer {
  FakePlatform p;
  Plan plan;  // the last one run
  std::vector<std::string> lines;
  // Adds no process, so nothing keeps a file in the program folder in use until a test fills
  // p.procs.
  void Installed() {
    p.Dir(kDir);
    p.File(kExe, "exe");
    p.File(kDir + "\\orvane-ups.ico", "ico");
    p.File(kTray, "tray");
    p.Dir(kDir + "\\logs");
    p.File(kDir + "\\logs\\a.txt", "a");
    p.File(kMenu, "url");
    p.File("C:\\Users\\Public\\Desktop\\Orvane UPS.url", "url");
    // The fake's registry is filled under lowered key names, while value names keep their case.
    p.reg[Lower(kAppKey)]["DisplayVersion"] = "1.0.0";
    p.reg[Lower(kRunKey)][kRunValue] = "\"" + kTray + "\" tray";
    p.Dir(kData);
    p.File(kData + "\\config.json", "{}");
    p.service = "running";
  }
  // source decides whether a remover is armed: only a path inside the program folder does that.
  // Notes land in lines and leave the result empty; a real error is returned. plan is kept because
  // Finish() and Deleted are read after the run.
  base::Error Uninstall(const std::string& source, bool purge) {
    Options o;
    o.Source = source;
    o.Purge = purge;
    plan = uninstallSteps(p, o, systemLayout(p));
    return Run(plan.Steps, false, [this](const std::string& l) { lines.push_back(l); });
  }
};

// The running program cannot be deleted, so deleteTree fails on it and removeProgram falls back to
// leaveForReboot, which renames the file and marks it for the restart.
TEST(UninstallPlan, FromTheInstalledProgramEverythingButItselfGoesAtOnce) {
  Computer c;
  c.Installed();
  c.p.procs[FakePlatform::Key(kExe)] = {c.p.SelfPid()};  // this very process
  ASSERT_FALSE(c.Uninstall(kExe, false));
  // No note follows 6/6: the one file left is the source itself, and removeProgram leaves that out
  // of the names it reports.
  EXPECT_EQ(c.lines, (std::vector<std::string>{
                         "1/6  Stop and remove the Orvane UPS service",
                         "2/6  Remove the Orvane UPS icon next to the clock",
                         "3/6  Remove the firewall rule for viewing from a phone",
                         "4/6  Remove the shortcuts and the entry under installed apps",
                         "5/6  Keep settings and history in " + kData + " (to delete them too: uninstall --purge)",
                         "6/6  Remove the program folder " + kDir,
                     }));
  EXPECT_EQ(c.p.service, "none");
  EXPECT_EQ(c.p.Reg(kRunKey, kRunValue), "<none>");
  EXPECT_EQ(c.p.Reg(kAppKey, "DisplayVersion"), "<none>");
  EXPECT_FALSE(c.p.Has(kMenu));
  EXPECT_NE(std::find(c.p.calls.begin(), c.p.calls.end(), "firewall"), c.p.calls.end());
  EXPECT_EQ(c.p.Data(kData + "\\config.json"), "{}");
  // Only the running program is left, renamed and marked for the restart.
  EXPECT_EQ(c.p.Under(kDir), std::vector<std::string>{kExe + ".removed-4242"});
  EXPECT_NE(std::find(c.p.calls.begin(), c.p.calls.end(), "reboot " + kExe + ".removed-4242"), c.p.calls.end());
  // The folder is marked after the file in it, since at the restart it can only be deleted once it
  // is empty.
  EXPECT_EQ(c.p.calls.back(), "reboot " + kDir);
  // The remover starts when the command finishes.
  EXPECT_TRUE(c.p.started.empty());
  EXPECT_FALSE(c.plan.Result->Finish());
  ASSERT_EQ(c.p.started.size(), 1u);
  // The source lies under the folder, so startRemover was armed with this process's id; the
  // command waits for that process before it deletes the folder.
  EXPECT_NE(c.p.started[0].find("\"PID eq 4242\""), std::string::npos);
}

// Process 90 refuses to close, so its file stays in use. That is a note in step 2 and again in
// step 6, and neither stops the plan.
TEST(UninstallPlan, AnIconOfAnotherUserStaysForTheRestart) {
  Computer c;
  c.Installed();
  c.p.procs[FakePlatform::Key(kTray)] = {90};
  c.p.stubborn.insert(90);
  ASSERT_FALSE(c.Uninstall("D:\\copy\\orvane-ups.exe", false));
  EXPECT_EQ(c.lines[2], "      note: 1 Orvane UPS program(s) are still running and could not be closed; their files "
                        "go at the next restart of Windows");
  // The file has been renamed with the .removed- suffix by now; leaveForReboot returns the names
  // from before, so the user reads the familiar one.
  EXPECT_EQ(c.lines.back(), "      note: orvane-ups-tray.exe still in use: removed at the next restart of Windows");
  EXPECT_FALSE(c.plan.Result->Finish());  // run from outside the folder: nothing armed
  EXPECT_TRUE(c.p.started.empty());
}

TEST(UninstallPlan, FromOutsideWithNothingRunningTheFolderGoesAtOnce) {
  Computer c;
  c.Installed();
  ASSERT_FALSE(c.Uninstall("D:\\copy\\orvane-ups.exe", false));
  EXPECT_FALSE(c.p.Has(kDir));
  EXPECT_FALSE(c.plan.Result->Finish());
  EXPECT_TRUE(c.p.started.empty());

  // Nothing installed: every step succeeds.
  Computer empty;
  // Purge is on so that the deleting steps meet missing folders too: deleteTree and
  // removeMovedAside take those as done, and the service step drops ErrNotInstalled.
  EXPECT_FALSE(empty.Uninstall("D:\\copy\\orvane-ups.exe", true));
}

TEST(UninstallPlan, PurgeRemovesLinksWithoutEnteringThem) {
  Computer c;
  c.Installed();
  c.p.Dir(kData + "\\data");
  c.p.File(kData + "\\data\\history.csv", "h");
  // A junction to a folder elsewhere: what shows through it is not ours.
  c.p.Dir(kData + "\\data\\elsewhere").link = true;
  c.p.File(kData + "\\data\\elsewhere\\precious.txt", "p");
  base::Error err = c.Uninstall(kExe, true);
  ASSERT_FALSE(err) << err.Text();
  // Index 4 is step 5 only because none of the first four steps printed a note.
  EXPECT_EQ(c.lines[4], "5/6  Delete settings and history in " + kData);
  EXPECT_FALSE(c.p.Has(kData + "\\data\\elsewhere"));
  EXPECT_FALSE(c.p.Has(kData + "\\config.json"));
  EXPECT_FALSE(c.p.Has(kData));
  EXPECT_NE(std::find(c.p.calls.begin(), c.p.calls.end(), "deltree " + kData), c.p.calls.end()) << "not by handle";
  // A recorded call naming this file would mean that the deletion went through the junction.
  for (const auto& call : c.p.calls) EXPECT_EQ(call.find("precious"), std::string::npos) << call;
}

// Walks movedAsideName through its edges, with and without a purge. After the lead, 15 characters
// must follow with a dash at index 8, then nothing or a number from 2 to 99.
TEST(UninstallPlan, PurgeAlsoRemovesTheFoldersAnInstallMovedAside) {
  struct Case {
    std::string name;
    // Whether a purge is to delete the folder; without one it stays.
    bool removed;
  };
  // Traced: 2026034-050607 has 14 characters and fails the length check. 20260304-0506078 leaves
  // "8" as the number, too short to be a dash and a digit. -1 is below 2, -02 starts with a zero,
  // and -100 is four characters where three are the limit.
  const std::vector<Case> cases = {
      {"DuraraRAV.untrusted-20260304-050607", true},
      {"DuraraRAV.untrusted-20251231-235959", true},
      {"DuraraRAV.untrusted-2026034-050607", false},   // a digit short
      {"DuraraRAV.untrusted-20260304-0506078", false},  // a digit more
      {"DuraraRAV.untrusted-20260304_050607", false},
      {"DuraraRAV.untrusted-20260304-050607-2", true},  // a second in the same second
      {"DuraraRAV.untrusted-20260304-050607-99", true},
      {"DuraraRAV.untrusted-20260304-050607-1", false},
      {"DuraraRAV.untrusted-20260304-050607-100", false},
      {"DuraraRAV.untrusted-20260304-050607-02", false},
      {"DuraraRAV.untrusted-20260304-050607-", false},
      {"DuraraRAV.untrusted-20260304-050607-x", false},
      {"DuraraRAV.untrusted-2026030x-050607", false},
      {"DuraraRAV.old", false},
      {"Other.untrusted-20260304-050607", false},
  };
  for (bool purge : {true, false}) {
    Computer c;
    c.Installed();
    for (const auto& k : cases) {
      c.p.Dir("C:\\ProgramData\\" + k.name);
      c.p.File("C:\\ProgramData\\" + k.name + "\\config.json", "{}");
    }
    // One moved aside as a junction: the link goes, never what it shows.
    c.p.Dir("C:\\ProgramData\\DuraraRAV.untrusted-20260101-000000").link = true;
    c.p.File("C:\\ProgramData\\DuraraRAV.untrusted-20260101-000000\\precious.txt", "p");
    base::Error err = c.Uninstall(kExe, purge);
    ASSERT_FALSE(err) << err.Text();
    for (const auto& k : cases) {
      EXPECT_EQ(c.p.Has("C:\\ProgramData\\" + k.name), !(purge && k.removed)) << k.name << " purge " << purge;
      // Others may write in them while they go: never by path, always by
      // handle.
      const bool byHandle =
          std::find(c.p.calls.begin(), c.p.calls.end(), "deltree C:\\ProgramData\\" + k.name) != c.p.calls.end();
      // Checked in both directions: a folder whose name only resembles the pattern must not reach
      // DeleteTree either.
      EXPECT_EQ(byHandle, purge && k.removed) << k.name;
    }
    EXPECT_EQ(c.p.Has("C:\\ProgramData\\DuraraRAV.untrusted-20260101-000000"), !purge);
    for (const auto& call : c.p.calls) EXPECT_EQ(call.find("precious"), std::string::npos) << call;
    // What went is recorded for the closing words, the settings folder first.
    const std::vector<std::string> deleted = {kData, "C:\\ProgramData\\DuraraRAV.untrusted-20251231-235959",
                                              "C:\\ProgramData\\DuraraRAV.untrusted-20260101-000000",
                                              "C:\\ProgramData\\DuraraRAV.untrusted-20260304-050607",
                                              "C:\\ProgramData\\DuraraRAV.untrusted-20260304-050607-2",
                                              "C:\\ProgramData\\DuraraRAV.untrusted-20260304-050607-99"};
    // settingsFolders takes its list before anything is deleted, and the step records those that
    // no longer exist. Without a purge step 5 has no action, so nothing is recorded.
    EXPECT_EQ(c.plan.Result->Deleted, purge ? deleted : std::vector<std::string>{});
  }
}

// A moved-aside folder that cannot go is said, and the purge goes on to the
// program folder; the settings folder itself failing still stops it.
TEST(UninstallPlan, AMovedAsideFolderThatStaysIsOnlyANote) {
  const std::string aside = "C:\\ProgramData\\DuraraRAV.untrusted-20260304-050607";
  // The first pass lets only the moved-aside folder fail, the second the settings folder as well.
  for (const bool settingsFail : {false, true}) {
    SCOPED_TRACE(settingsFail);
    Computer c;
    c.Installed();
    c.p.Dir(aside);
    c.p.File(aside + "\\history.csv", "h");
    // The failure sits on a file inside, so deleting the folder reports it and the folder stays.
    c.p.fail[Lower("remove " + aside + "\\history.csv")] = base::Error::New("in use");
    if (settingsFail) c.p.fail[Lower("remove " + kData + "\\config.json")] = base::Error::New("locked");
    base::Error err = c.Uninstall(kExe, true);
    if (settingsFail) {
      // The error of removeFolder is passed on as it is, not as a Note, so the run stops at step 5
      // and step 6 never touches the program folder.
      EXPECT_TRUE(err.Text().starts_with("step 5 (Delete settings and history in " + kData + "): ")) << err.Text();
      EXPECT_TRUE(c.p.Has(kDir));
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(),
                        "      note: in use; delete what is left of it by hand"),
              c.lines.end());
    EXPECT_FALSE(c.p.Has(kData));
    EXPECT_FALSE(c.p.Has(kDir));
    EXPECT_TRUE(c.p.Has(aside + "\\history.csv"));
    EXPECT_EQ(c.plan.Result->Deleted, std::vector<std::string>{kData});  // not the one that stays
  }
}

TEST(UninstallPlan, NameGuardsRefuseOtherFolders) {
  FakePlatform p;
  p.Dir("C:\\ProgramData\\Other");
  // %q quotes the path and doubles its backslashes, hence four of them in the literal.
  EXPECT_EQ(removeFolder(p, "C:\\ProgramData\\Other", "DuraraRAV").Text(),
            "refusing to delete \"C:\\\\ProgramData\\\\Other\": not a DuraraRAV folder");
  // The name is compared with its case, although Windows itself would take both spellings for the
  // same folder.
  EXPECT_EQ(removeFolder(p, "C:\\ProgramData\\duraraRAV", "DuraraRAV").Text(),
            "refusing to delete \"C:\\\\ProgramData\\\\duraraRAV\": not a DuraraRAV folder");
  EXPECT_TRUE(removeFolder(p, "C:\\DuraraRAV", "DuraraRAV"));  // a parent too short to be a real folder
  layout l = systemLayout(p);
  l.dir = "C:\\Program Files";
  PlanResult result;
  // removeProgram and startRemover compare with a fixed name, and do so before they delete, arm or
  // start anything.
  EXPECT_EQ(removeProgram(p, "x", l, result).Text(), "refusing to delete \"C:\\\\Program Files\"");
  EXPECT_EQ(startRemover(p, "C:\\Windows", 1).Text(), "refusing to delete \"C:\\\\Windows\"");
  EXPECT_TRUE(p.Has("C:\\Program Files"));
}

TEST(UninstallPlan, TheFirewallStepRemovesBothRules) {
  std::vector<std::string> ran;
  // The runner is shared by the whole process and this one refers to the local ran, so the
  // previous one has to be put back before the test ends.
  auto before = firewall::SetRunner([&ran](const firewall::Args& a) {
    std::string line;
    for (const auto& w : a) line += (line.empty() ? "" : " ") + w;
    ran.push_back(line);
    return base::Error::New("no such rule");  // netsh fails for a rule that is not there
  });
  Computer c;
  c.Installed();
  auto steps = uninstallSteps(c.p, Options{}, systemLayout(c.p)).Steps;
  // The step calls the layer, and the system's layer runs both removals.
  EXPECT_EQ(steps[2].What, "Remove the firewall rule for viewing from a phone");
  EXPECT_FALSE(steps[2].Do());
  EXPECT_EQ(c.p.calls.back(), "firewall");
  // The fake only records the call, so the real layer is called here to reach the runner. Both
  // lines in ran show that the second removal is tried although the first one failed.
  SystemPlatform().RemoveFirewallRules();
  firewall::SetRunner(before);
  EXPECT_EQ(ran, (std::vector<std::string>{"advfirewall firewall delete rule name=Orvane UPS dashboard",
                                           "advfirewall firewall delete rule name=Orvane UPS name"}));
}

// Each of up to 120 rounds writes the task list for the process id to the marker file. While find
// sees the id there, ping waits about a second; once it does not, the variable is set and the
// remaining rounds do nothing. Then the marker goes, and rmdir is tried up to ten times while the
// folder exists. The if not defined test is evaluated in each round, where a %VAR% would be
// expanded once for the whole line.
TEST(RemoveCommand, WaitsForTheProcessThenDeletesTheFolder) {
  const std::string got =
      removeCommand("C:\\Windows\\System32", kDir, 4242, "C:\\Temp\\orvane-ups-remove-4242.txt");
  // The command holds a parenthesis followed by a quote, which would end a plain raw string, hence
  // the x delimiter.
  const std::string want =
      R"x(cmd.exe /d /c "(for /l %i in (1,1,120) do @if not defined ORVANE_UPS_ENDED ()x"
      R"x("C:\Windows\System32\tasklist.exe" /nh /fi "PID eq 4242" >"C:\Temp\orvane-ups-remove-4242.txt" 2>nul & )x"
      R"x("C:\Windows\System32\find.exe" "4242" "C:\Temp\orvane-ups-remove-4242.txt" >nul && )x"
      R"x("C:\Windows\System32\ping.exe" -n 2 127.0.0.1 >nul || set ORVANE_UPS_ENDED=1)))x"
      R"x( & del "C:\Temp\orvane-ups-remove-4242.txt" 2>nul)x"
      R"x( & (for /l %i in (1,1,10) do @if exist "C:\Program Files\Orvane UPS" (rmdir /s /q "C:\Program Files\Orvane UPS" 2>nul & if exist "C:\Program Files\Orvane UPS" "C:\Windows\System32\ping.exe" -n 2 127.0.0.1 >nul))")x";
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvane::install
