/*
 * Runs the install and uninstall fronts against an in-memory platform and a fixed clock, and
 * checks what a user would meet: exit code, console text, closing box and log. Each run goes from
 * an argument list through the real parser into installWith or uninstallWith, with a setupEnv
 * whose callbacks lead back into the fixture. Install runs a plan made of the fixture's own steps,
 * while uninstall runs its real steps on the fake platform. A test sets the platform's flags and
 * the steps first, then runs, then reads the outcome. Only the log is written to the real disk.
 */
#include "cmd/orvane-ups/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/orvane-ups/commands.h"
#include "internal/install/fake_test.h"

namespace orvane::cmd {
namespace {

namespace fs = std::filesystem;

// The fixture puts a file at this path, and the log test spells the path out in full, so a change
// here must be made there too.
const std::string kSelf = "C:\\Users\\an\\Downloads\\DuraraRAV-Setup-1.0.0.exe";

// The two streams stay apart so that a test can tell a step line or closing text from an error
// line.
struct Outcome {
  int code;
  std::string out, err;
};

// The front over an in-memory computer and a plan of the test's own steps.
struct Front {
  // Tests set elevated, console and the like before a run, and read told and calls after it.
  install::FakePlatform p;
  // 1772575567 is 22:06:07 UTC on 3 March 2026; the offset of seven hours makes it 05:06:07 on 4
  // March, the local time the log lines are expected to carry.
  base::FakeClock clock{base::Time::FromUnix(1772575567, 0, 7 * 3600)};
  // One step that succeeds, shown as "1/1" in the output. Tests replace its Do to fail or to
  // record something, and must do so before the run, because the plan takes a copy of this vector.
  std::vector<install::Step> steps{{"Do the one thing", [] { return base::Error{}; }, nullptr}};
  // Shared with the plan through the pointer, not copied: what a step writes here while it runs is
  // what the front finds when it picks the closing texts.
  std::shared_ptr<install::PlanResult> result = std::make_shared<install::PlanResult>();  // what the steps record
  std::vector<std::string> recorded;
  // Named after the running test, so a Front can only be made inside a test body. Two Fronts of
  // one test get the same folder.
  fs::path temp = fs::temp_directory_path() /
                  ("install-front-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  // Emptied first, since a log left by a run that was cut short would be read as this one's.
  // Pointing p.temp here is what brings the log to this folder, and the file at kSelf is needed
  // because an install that cannot hold its own program stops before the first step.
  Front() {
    fs::remove_all(temp);
    fs::create_directories(temp);
    p.temp = temp.string();
    p.File(kSelf, install::TestProgram(3, "this program"));
  }
  // As Fronts of one test share the folder, read the log of one before the next is made or
  // destroyed: both the constructor and the destructor delete it.
  ~Front() { fs::remove_all(temp); }
  // The result refers to p and clock and its callbacks capture this, so it must not outlive the
  // Front. The plan callback ignores the options, so flags that would only change the plan's steps
  // show no effect here.
  setupEnv Env() {
    return setupEnv{p, kSelf, clock,
                    [this](const install::Options&) { return install::Plan{steps, result}; },
                    [this](const std::string& data, const std::string& detail) {
                      // Folder and detail are joined by a space, for example
                      // "C:\ProgramData\DuraraRAV 1.0.0: no_answer". Returning an empty error
                      // tells the front that the event was written.
                      recorded.push_back(data + " " + detail);
                      return base::Error{};
                    }};
  }
  // A command line the parser refuses ends here with kExitUsage and the parser's message;
  // installWith is never reached.
  Outcome Install(const Args& args) {
    std::ostringstream out, err;
    auto o = parseInstall(args, err);
    if (!o) return {kExitUsage, out.str(), err.str()};
    int code = installWith(*o, Env(), out, err);
    return {code, out.str(), err.str()};
  }
  // The steps and result of the Front play no part here: the output ends with a step "6/6", not
  // "1/1".
  Outcome Uninstall(const Args& args) {
    std::ostringstream out, err;
    auto o = parseUninstall(args, err);
    if (!o) return {kExitUsage, out.str(), err.str()};
    int code = uninstallWith(*o, Env(), out, err);
    return {code, out.str(), err.str()};
  }
  // Returns the first entry the folder iterator gives, in no set order, so it suits a Front that
  // has made one logged run. The marker text keeps an absent log apart from an empty one.
  std::string Log() const {
    for (const auto& e : fs::directory_iterator(temp)) {
      std::ifstream f(e.path());
      std::stringstream s;
      s << f.rdbuf();
      return s.str();
    }
    return "<no log>";
  }
};

// The refused downgrade shows that the cause survives wrapping: the error reaches the front behind
// "step 1 (Do the one thing): ", yet the code is still 4 and not the 1 of a plain failure.
TEST(InstallFront, OutcomesAndExitCodes) {
  const base::Error boom = base::Error::New("boom");
  // stepErr is what the single step returns, and an empty one means success. out is only the
  // expected beginning of the output, while err must match whole.
  struct Case {
    const char* name;
    Args args;
    bool elevated;
    base::Error stepErr;
    int code;
    std::string out, err;
  } cases[] = {
      {"done", {}, true, {}, 0,
       "1/1  Do the one thing\nOrvane UPS is installed and running. Dashboard: http://localhost:8765\n"
       "Choose the UPS model you bought: http://localhost:8765/#model\nLog: ",
       ""},
      {"dry run needs no rights", {"--dry-run"}, false, {}, 0,
       "1/1  Do the one thing\ndry run: nothing was changed\n", ""},
      {"quiet without rights", {"/S"}, false, {}, 3, "",
       "error: administrator rights are required: run it from an administrator console, or as SYSTEM\n"},
      {"a failed step", {"--quiet"}, true, boom, 1, "1/1  Do the one thing\n",
       "error: step 1 (Do the one thing): boom\n"},
      {"a refused downgrade", {"--quiet"}, true, install::NewerInstalled{"2.0.0", "1.0.0"}.Err(), 4,
       "1/1  Do the one thing\n",
       "error: step 1 (Do the one thing): version 2.0.0 is installed, newer than this one (1.0.0); to go back to it "
       "anyway: install --allow-downgrade\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Front for each case, so that told and calls hold nothing from the case before.
    Front f;
    f.p.elevated = c.elevated;
    base::Error se = c.stepErr;
    f.steps[0].Do = [se] { return se; };
    Outcome r = f.Install(c.args);
    EXPECT_EQ(r.code, c.code);
    // A prefix, because the "done" output goes on after "Log: " with a path that differs between
    // machines.
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(f.p.told.empty());  // nobody double-clicked
    EXPECT_EQ(std::count(f.p.calls.begin(), f.p.calls.end(), "hideconsole"), 0);
  }
}

TEST(InstallFront, TheLogHoldsEveryLineOfTheRun) {
  Front f;
  Outcome r = f.Install({"--quiet"});
  ASSERT_EQ(r.code, 0);
  // Read now, before the next Front below empties the shared folder.
  const std::string log = f.Log();
  EXPECT_NE(log.find("2026-03-04 05:06:07  install 1.0.0: started from C:\\Users\\an\\Downloads\\DuraraRAV-Setup-1.0.0.exe\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  1/1  Do the one thing\n"), std::string::npos);
  EXPECT_NE(log.find("  install: completed\n"), std::string::npos);
  EXPECT_NE(r.out.find("Log: " + f.temp.string()), std::string::npos);

  Front dry;
  EXPECT_EQ(dry.Install({"--dry-run"}).code, 0);
  EXPECT_EQ(dry.Log(), "<no log>");

  // The program's own file could not be held: nothing runs.
  Front gone;
  // Erased through Key, the form under which the fake files its paths; the constructor had put the
  // file there.
  gone.p.fs.erase(install::FakePlatform::Key(kSelf));
  Outcome g = gone.Install({"--quiet"});
  EXPECT_EQ(g.code, 1);
  EXPECT_EQ(g.out, "");
  // A run that ends before its first step still leaves a log with the reason.
  EXPECT_NE(gone.Log().find("install: FAILED: " + kSelf + ": file does not exist\n"), std::string::npos);
}

TEST(InstallFront, WithoutRightsAnElevatedCopyRunsTheSameCommand) {
  Front f;
  f.p.elevated = false;
  f.p.console = true;  // double-clicked
  // A code other than 0, so that the result can only match if the copy's code is handed on.
  f.p.elevateCode = 4;
  Outcome r = f.Install({"--allow-downgrade"});
  EXPECT_EQ(r.code, 4);  // the elevated copy's code, passed on
  // The whole list is compared: the console is hidden before the consent prompt, and the copy gets
  // the command word and the flags as they were typed.
  EXPECT_EQ(f.p.calls, (std::vector<std::string>{"hideconsole", "elevate install --allow-downgrade"}));
  EXPECT_NE(f.Log().find("install: the copy with administrator rights ended with code 4"), std::string::npos);

  // A refused consent prompt: 3, and the box says why.
  Front g;
  g.p.elevated = false;
  g.p.console = true;
  // Wrapped with %w, so the front still recognises ErrAdminRequired behind the added words and
  // ends with 3.
  g.p.elevateErr = base::Errorf("%w: they were not granted", install::ErrAdminRequired);
  Outcome refused = g.Install({});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err, "error: administrator rights are required: they were not granted\n");
  ASSERT_EQ(g.p.told.size(), 1u);
  EXPECT_TRUE(g.p.told[0].starts_with("Chưa hoàn tất: cần quyền quản trị viên (administrator rights are required: they "
                                      "were not granted)\n\n"
                                      "Not completed: administrator rights are required: they were not granted"));
}

// The detail is the version, then a fixed word: no_answer when the step's error wraps ErrNoAnswer,
// install_failed otherwise. The system's own words, such as "connection refused", are left out of
// it. A run refused for missing rights is recorded as well.
TEST(InstallFront, AFailedUpdateIsRecorded) {
  struct Case {
    const char* name;
    bool elevated;
    base::Error stepErr;
    std::string detail;
    int code;
  } cases[] = {
      {"no answer", true, base::Errorf("%w (connection refused)", install::ErrNoAnswer), "1.0.0: no_answer", 1},
      {"another failure", true, base::Error::New("disk full"), "1.0.0: install_failed", 1},
      {"quiet without rights", false, {}, "1.0.0: install_failed", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Front f;
    f.p.elevated = c.elevated;
    base::Error se = c.stepErr;
    f.steps[0].Do = [se] { return se; };
    EXPECT_EQ(f.Install({"/S", "--update"}).code, c.code);
    // Comparing the whole vector also proves that the failure is recorded once.
    EXPECT_EQ(f.recorded, std::vector<std::string>{"C:\\ProgramData\\DuraraRAV " + c.detail});
    // Without --update nothing is recorded.
    Front g;
    // The same failure as above, so the flag is the only difference between the two runs.
    g.p.elevated = c.elevated;
    g.steps[0].Do = [se] { return se; };
    (void)g.Install({"/S"});
    EXPECT_TRUE(g.recorded.empty());
  }
}

// The moved-aside folder is told after a success and after a failure, but the armed action runs
// only after a success. Its own error is printed without changing the exit code: the good run
// gives code 0, finished 1 and an error line; the failed one gives code 1, finished 0 and no such
// line.
TEST(InstallFront, WhatThePlanRecordedIsToldAndItsActionRunsAfterASuccess) {
  const std::string aside = "C:\\ProgramData\\DuraraRAV.untrusted-20260304-050607";
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "succeeded");
    Front f;
    int finished = 0;
    f.steps[0].Do = [&f, &finished, aside, fails] {
      f.result->MovedAside = aside;
      // Arm only stores the action; finished stays 0 while the step itself runs.
      f.result->Arm([&finished] {
        ++finished;
        return base::Error::New("the remover did not start");
      });
      return fails ? base::Error::New("disk full") : base::Error{};
    };
    Outcome r = f.Install({"--quiet"});
    EXPECT_EQ(r.code, fails ? 1 : 0);
    std::string told = movedAsideText(aside);
    // Drops the line breaks at the front of the text, so the search does not depend on the blank
    // lines around it in the console.
    told.erase(0, told.find_first_not_of('\n'));
    EXPECT_NE(r.out.find(told + "\n"), std::string::npos) << r.out;
    EXPECT_NE(f.Log().find("install: Orvane UPS chạy với cài đặt mặc định"), std::string::npos) << f.Log();
    EXPECT_EQ(finished, fails ? 0 : 1);
    EXPECT_EQ(r.err.find("error: the remover did not start\n") != std::string::npos, !fails) << r.err;
  }
}

TEST(InstallFront, ADoubleClickedRunEndsWithABox) {
  Front f;
  f.p.console = true;
  ASSERT_EQ(f.Install({}).code, 0);
  ASSERT_EQ(f.p.told.size(), 1u);
  EXPECT_NE(f.p.told[0].find("Orvane UPS is installed: this computer is protected."), std::string::npos);
  EXPECT_NE(f.p.told[0].find("\n\nNhật ký / Log: " + f.temp.string()), std::string::npos);

  Front n;
  n.p.console = true;
  // For this error the box has its own wording with both versions, unlike the console, which names
  // the failed step.
  n.steps[0].Do = [] { return install::NewerInstalled{"2.0.0", "1.0.0"}.Err(); };
  ASSERT_EQ(n.Install({}).code, 4);
  ASSERT_EQ(n.p.told.size(), 1u);
  EXPECT_TRUE(n.p.told[0].find("Orvane UPS 2.0.0 is on this computer, newer than this installer (1.0.0)") !=
              std::string::npos)
      << n.p.told[0];
}

TEST(InstallFront, AServiceWhoseDashboardDoesNotAnswerIsSaidSo) {
  for (bool console : {false, true}) {
    SCOPED_TRACE(console);
    Front f;
    f.p.console = console;
    f.steps[0].Do = [&f] {
      f.result->NoDashboard = true;
      // A Note travels as an error value but does not fail the plan, so the run ends with 0. The
      // closing text is chosen by the NoDashboard flag set above.
      return install::Note("the service runs, but its dashboard did not answer on port 8765 (connection refused)");
    };
    Outcome r = f.Install(console ? Args{} : Args{"--quiet"});
    ASSERT_EQ(r.code, 0);  // installed: the service protects without its dashboard
    EXPECT_EQ(r.out.find("installed and running"), std::string::npos) << r.out;
    // In both languages, as the box.
    EXPECT_NE(r.out.find("\nĐã cài Orvane UPS và dịch vụ của nó đang chạy, nhưng bảng điều khiển không dùng được cổng "
                         "8765.\n"
                         "Để chọn cổng khác, đặt \"port\" (từ 1024 đến 65535) trong "
                         "C:\\ProgramData\\DuraraRAV\\config.json, rồi khởi động lại máy tính.\n\n"
                         "Orvane UPS is installed and its service runs, but its dashboard could not take port 8765.\n"
                         "To choose another port, set \"port\" (1024 to 65535) in "
                         "C:\\ProgramData\\DuraraRAV\\config.json, then restart the computer.\n"),
              std::string::npos)
        << r.out;
    // Only the run with its own console ends with a box; the quiet one has nothing further to
    // check.
    if (!console) continue;
    ASSERT_EQ(f.p.told.size(), 1u);
    const std::string& box = f.p.told[0];
    // Vietnamese, a blank line, English; never "protected".
    EXPECT_TRUE(box.starts_with("Đã cài Orvane UPS và dịch vụ của nó đang chạy, nhưng bảng điều khiển không dùng "
                                "được cổng 8765"))
        << box;
    EXPECT_NE(box.find(".\n\nOrvane UPS is installed and its service runs, but its dashboard could not take port "
                       "8765"),
              std::string::npos)
        << box;
    EXPECT_EQ(box.find("protected"), std::string::npos) << box;
    EXPECT_EQ(box.find("được bảo vệ"), std::string::npos) << box;
  }
}

// The dashboard answered, but the agent reads no UPS yet: installed and
// running, never "protected", and what to do about it, in both languages;
// with Wattrix running its note comes too, as it may be why.
TEST(InstallFront, NoUPSYetIsNeverCalledProtected) {
  for (bool console : {false, true}) {
    SCOPED_TRACE(console);
    Front f;
    f.p.console = console;
    // Makes the fake report this program as running, which adds the Wattrix note to the box
    // checked below.
    f.p.names.insert("wattrix.exe");
    f.steps[0].Do = [&f] {
      f.result->NoReading = true;
      return install::Note("the service runs, but no UPS answers on USB yet (link: lost)");
    };
    Outcome r = f.Install(console ? Args{} : Args{"--quiet"});
    ASSERT_EQ(r.code, 0);
    // The console form is shorter than the box's and ends with the dashboard's address.
    EXPECT_NE(r.out.find("\nOrvane UPS is installed and its service runs, but no UPS answers on USB yet: connect the "
                         "UPS's USB cable, and the dashboard shows it once found. Dashboard: http://localhost:8765\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("installed and running"), std::string::npos) << r.out;
    if (!console) continue;
    ASSERT_EQ(f.p.told.size(), 1u);
    const std::string& box = f.p.told[0];
    EXPECT_TRUE(box.starts_with("Đã cài Orvane UPS và dịch vụ của nó đang chạy, nhưng chưa có UPS nào trả lời qua "
                                "USB: hãy cắm cáp USB của UPS"))
        << box;
    EXPECT_NE(box.find("\n\nOrvane UPS is installed and its service runs, but no UPS answers on USB yet: connect the "
                       "UPS's USB cable to this computer, and the dashboard shows the UPS once it is found.\n"),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("Wattrix is running and holds the UPS"), std::string::npos) << box;
    EXPECT_EQ(box.find("protected"), std::string::npos) << box;
    EXPECT_EQ(box.find("được bảo vệ"), std::string::npos) << box;
    EXPECT_EQ(f.p.warned, std::vector<bool>{true});
  }
}

// Each half names the step and its cause in its own language; the system's
// words, which have no Vietnamese, only in parentheses.
TEST(InstallFront, AFailedStepIsNamedInBothHalvesOfTheBox) {
  // The Bilingual error brings its own Vietnamese cause. The plain one has none, so the Vietnamese
  // half falls back to a general phrase with the original words in parentheses.
  const struct {
    base::Error err;
    std::string box;
  } cases[] = {
      {install::Bilingual("the folder could not be made (access denied)",
                          "không tạo được thư mục (access denied)"),
       "Chưa hoàn tất: bước 1 (Làm một việc): không tạo được thư mục (access denied)\n\n"
       "Not completed: step 1 (Do the one thing): the folder could not be made (access denied)"},
      {base::Error::New("access denied"),
       "Chưa hoàn tất: bước 1 (Làm một việc): không thực hiện được (access denied)\n\n"
       "Not completed: step 1 (Do the one thing): access denied"},
  };
  for (const auto& c : cases) {
    Front f;
    f.p.console = true;
    // The step's Vietnamese name, used in the first half of the box; the English half keeps the
    // name given in steps.
    f.steps[0].Vi = "Làm một việc";
    f.steps[0].Do = [e = c.err] { return e; };
    ASSERT_EQ(f.Install({}).code, 1);
    ASSERT_EQ(f.p.told.size(), 1u);
    EXPECT_TRUE(f.p.told[0].starts_with(c.box + "\n\nNhật ký / Log: ")) << f.p.told[0];
  }
}

// The program folder or the installed-apps entry alone is enough to count as installed. With
// neither, the six steps still run and the code is still 0; only the closing text differs.
TEST(UninstallFront, TextsAndRights) {
  struct Case {
    const char* name;
    bool folder, entry;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"installed", true, true, "Orvane UPS has been removed."},
      {"only the program folder", true, false, "Orvane UPS has been removed."},
      {"only the installed-apps entry", false, true, "Orvane UPS has been removed."},
      {"nothing installed", false, false, "Orvane UPS was not installed on this computer."},
  };
  for (const auto& c : cases) {
    Front f;
    if (c.folder) {
      f.p.Dir("C:\\Program Files\\Orvane UPS");
      f.p.File("C:\\Program Files\\Orvane UPS\\orvane-ups.exe", "exe");
    }
    // Written straight into the fake's registry, so the key has to be lowered by hand to be found.
    if (c.entry) f.p.reg[install::Lower(install::kAppKey)]["DisplayVersion"] = "1.0.0";
    Outcome r = f.Uninstall({"--quiet"});
    EXPECT_EQ(r.code, 0) << c.name;
    // The closing text must follow the last step line directly, which is why both are searched for
    // as one string.
    EXPECT_NE(r.out.find("6/6  Remove the program folder C:\\Program Files\\Orvane UPS\n" + c.text + "\n"),
              std::string::npos)
        << c.name << ": " << r.out;
    EXPECT_FALSE(f.p.Has("C:\\Program Files\\Orvane UPS")) << c.name;
  }
  // The box of a double click says the same.
  Front n;
  n.p.console = true;
  ASSERT_EQ(n.Uninstall({}).code, 0);
  ASSERT_EQ(n.p.told.size(), 1u);
  // rfind with position 0 can only match at the start, so this checks how the box begins.
  EXPECT_EQ(n.p.told[0].rfind("Orvane UPS chưa được cài trên máy tính này.\n\nOrvane UPS was not installed on this "
                              "computer.\n\nNhật ký / Log: ",
                              0),
            0u)
      << n.p.told[0];
  Front g;
  g.p.elevated = false;
  EXPECT_EQ(g.Uninstall({"/quiet", "--purge"}).code, 3);
  // The stray word is refused by the parser, so the code is 2 although this Front also lacks
  // administrator rights.
  EXPECT_EQ(g.Uninstall({"--purge", "extra"}).code, 2);
}

// A purge says which settings folders it deleted, also when nothing else
// was installed any more (a purge after a plain uninstall).
TEST(UninstallFront, APurgeSaysWhatItDeleted) {
  // The second folder is one that an install moved aside; a purge deletes it too and lists it
  // after the current one.
  const std::string data = "C:\\ProgramData\\DuraraRAV", aside = data + ".untrusted-20260304-050607";
  const struct {
    const char* name;
    bool installed;
    std::string console, box;
  } cases[] = {
      {"after a plain uninstall", false,
       "Orvane UPS was not installed on this computer; its settings and history were deleted:\n  " + data + "\n  " +
           aside + "\n",
       "Orvane UPS chưa được cài trên máy tính này; đã xoá cài đặt và lịch sử của nó:\n  " + data + "\n  " + aside +
           "\n\nOrvane UPS was not installed on this computer; its settings and history were deleted:\n  " + data +
           "\n  " + aside + "\n\n"},
      {"installed", true,
       "Orvane UPS has been removed, with its settings and history:\n  " + data + "\n  " + aside + "\n",
       "Đã gỡ Orvane UPS khỏi máy tính này, cùng cài đặt và lịch sử của nó:\n  " + data + "\n  " + aside +
           "\n\nOrvane UPS has been removed from this computer, with its settings and history:\n  " + data +
           "\n  " + aside + "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Front f;
    f.p.console = true;
    // The entry alone, without a program folder, is enough to get the "has been removed" wording.
    if (c.installed) f.p.reg[install::Lower(install::kAppKey)]["DisplayVersion"] = "1.0.0";
    for (const auto& d : {data, aside}) {
      f.p.Dir(d);
      // A file in each folder, so the purge has to delete folders that are not empty.
      f.p.File(d + "\\config.json", "{}");
    }
    Outcome r = f.Uninstall({"--purge"});
    EXPECT_EQ(r.code, 0);
    // The line break in front and "Log: " behind pin the text to its place: it starts its own line
    // and nothing comes between the list of folders and the log's path.
    EXPECT_NE(r.out.find("\n" + c.console + "Log: "), std::string::npos) << r.out;
    ASSERT_EQ(f.p.told.size(), 1u);
    EXPECT_TRUE(f.p.told[0].starts_with(c.box + "Nhật ký / Log: ")) << f.p.told[0];
  }
}

// A port other than 8765 shows that the address comes from the config. Once a model is set,
// modelPage is empty and the console text loses its "Choose the UPS model" line. second is the
// console text, first the box's.
TEST(InstallTexts, ModelPageOnlyWhileNoModelIsChosen) {
  config::Config c = config::Default();
  c.Port = 9000;
  EXPECT_EQ(modelPage(c), "http://localhost:9000/#model");
  c.Battery.Model = "KO1000S";
  EXPECT_EQ(modelPage(c), "");
  EXPECT_EQ(installTexts(c).second, "Orvane UPS is installed and running. Dashboard: http://localhost:9000");
  EXPECT_EQ(installTexts(c, false).second,
            "Orvane UPS is installed and its service runs, but no UPS answers on USB yet: connect the UPS's USB "
            "cable, and the dashboard shows it once found. Dashboard: http://localhost:9000");
  // Keys match in any letter case, values lose the spaces around them, and a key it has no use for
  // does no harm. Bytes that are not JSON give an empty contact instead of a failure.
  EXPECT_EQ(contactFrom(R"({"Website":" https://x.example ","PHONE":"1 2","name":"n"})").Website, "https://x.example");
  EXPECT_EQ(contactFrom(R"({"Website":" https://x.example ","PHONE":"1 2"})").Phone, "1 2");
  EXPECT_EQ(contactFrom("not json").Website, "");
}

}  // namespace
}  // namespace orvane::cmd
