/*
 * Checks the settings file in both directions: the text ExportFile writes, against a golden file
 * and a list of words it must not hold, and the bodies ImportChange takes or refuses. Sample
 * supplies settings with values in the groups the file carries and in those it leaves out, so both
 * a lost value and a leaked one show. Imported follows the path of a real import: ImportChange
 * yields a change, applyChange lays it over the current settings, and applyNotify does the same
 * for the notify part. The times come from fixed instants, which keeps the exported text the same
 * from run to run.
 */
#include "internal/api/export_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "internal/base/file.h"

namespace orvane::api {
namespace {

// 2024-05-06 10:02:30 +07:00.
const base::Time kNow = base::Time::FromUnix(1714964550, 0, 7 * 3600);

config::Config Sample() {
  config::Config c = config::Default();
  c.RetentionDays = 60;
  c.LAN = true;
  c.PINHash = "pbkdf2-sha256$200000$c2FsdA$a2V5";
  c.Protect.GraceSeconds = 90;
  c.Protect.Action = "hibernate";
  c.Battery.Model = "KL1200";
  c.Battery.Installed = "2023-03-04";
  // Accented letters and angle brackets bring the writer's handling of such characters into the
  // golden comparison.
  c.Support = {"Cửa hàng <An>", "0901 234 567", "0901234567", "an@example.com", "Giờ làm việc 8-17"};
  c.Schedule.Week.Enabled = true;
  c.Schedule.Week.Days[5] = {"22:30", "07:00"};
  schedule::Rule r;
  r.Enabled = true;
  r.Action = "test";
  r.Repeat = "monthly";
  r.Day = 1;
  r.Time = "09:00";
  r.Test = "quick";
  r.Date = "2024-01-01";  // does not apply to a monthly rule: trimmed
  c.Schedule.Special.push_back(r);
  c.Alerts = {195, 245};
  c.Notify.Language = "en";
  c.Notify.Reports = {true, false, 7};
  c.Notify.Zalo = {true, {{"z1", "An"}}};
  // Switched on here, though the file carries no mail switch; the round trip below relies on that
  // to see it arrive switched off.
  c.Notify.Email = {true, "smtp.example.com", 465, "ups@example.com", "ups@example.com", {"owner@example.com"}};
  c.Remote.Enabled = true;
  c.Warranty.UPSBought = "2023-01-01";
  return c;
}

TEST(Export, GoldenFile) {
  std::string got = ExportFile(Sample(), "1.2.3", kNow);
  const std::string path = std::string(ORVANE_TESTDATA) + "/settings_export.json";
  // With the variable set, the golden file is rewritten from the current output and then read
  // back, so the comparison passes by itself and the file's diff has to be read instead. Binary
  // mode keeps line feeds as they are on Windows.
  if (std::getenv("ORVANE_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << got;
  auto want = base::ReadFile(path);
  ASSERT_TRUE(want) << path;
  EXPECT_EQ(got, *want);
  EXPECT_EQ(ExportFileName(kNow), "orvane-ups-settings-2024-05-06.json");
  // This instant is already midnight of 6 May at +07:00 but still 5 May in UTC, which shows that
  // the name takes its date from the offset of the time it is given.
  EXPECT_EQ(ExportFileName(base::Time::FromUnix(1714928400)), "orvane-ups-settings-2024-05-05.json");  // 17:00 UTC
}

TEST(Export, NeverCarriesWhatBelongsToThisComputer) {
  config::Config c = Sample();
  // Sample has no paired phone, so one is added; otherwise the search for phone data would have
  // nothing to find.
  c.Remote.Phones.push_back({"phone-id", std::string(65, '\4'), "Phone", kNow});
  std::string got = ExportFile(c, "1.2.3", kNow);
  // Other groups have an "enabled" of their own, so the mail switch is searched for together with
  // the "host" that would follow it. The six spaces are the indent of a member three levels deep,
  // at two spaces a level; a change of the indent or of the member order would make this search
  // miss.
  for (const char* word :
       {"pbkdf2", "pinHash", "\"lan\"", "z1", "\"zalo\": {", "telegram", "remote", "phones", "warranty", "upsBought",
        "password", "enabled\": true,\n      \"host", "pollSeconds", "port\": 8765"}) {
    EXPECT_EQ(got.find(word), std::string::npos) << word;
  }
  auto empty = ExportFile(config::Default(), "1.2.3", kNow);
  // With no recipients the member is still written, as an empty list on one line.
  EXPECT_NE(empty.find("\"to\": []"), std::string::npos);
}

// The settings an imported file leads to over the current ones.
config::Config Imported(const std::string& file, const config::Config& current) {
  auto change = ImportChange(file);
  EXPECT_TRUE(change.has_value()) << file;
  // Returns the current settings after a refusal, so that the caller's checks still run without
  // reading an empty result.
  if (!change) return current;
  Applied a = applyChange(kNow, current, *change);
  // Field names the member that was refused; an empty one means the whole change was taken.
  EXPECT_EQ(a.Field, "") << file;
  config::Config c = a.Settings;
  // applyChange leaves the notify part to applyNotify, which also works on the secrets. It starts
  // here from empty secrets, so no mail password is present.
  if (change->Notify) {
    secret::Secrets s;
    NotifyApplied n = applyNotify(s, *change->Notify, c.Notify);
    EXPECT_EQ(n.Field, "") << file;
    c.Notify = n.Settings;
  }
  return c;
}

TEST(Import, ExportedFileComesBack) {
  config::Config from = Sample();
  std::string file = ExportFile(from, "1.2.3", kNow);
  config::Config to = Imported(file, config::Default());
  EXPECT_EQ(to.Protect, from.Protect);
  EXPECT_EQ(to.RetentionDays, from.RetentionDays);
  EXPECT_EQ(to.Battery.Model, from.Battery.Model);
  EXPECT_EQ(to.Support, from.Support);
  // The export writes the trimmed schedule, so the monthly rule comes back without its Date and
  // would not equal the untrimmed original.
  EXPECT_EQ(to.Schedule, from.Schedule.Trimmed());
  EXPECT_EQ(to.Alerts, from.Alerts);
  EXPECT_EQ(to.Notify.Language, "en");
  EXPECT_EQ(to.Notify.Reports, from.Notify.Reports);
  EXPECT_EQ(to.Notify.Email.Host, "smtp.example.com");
  EXPECT_EQ(to.Notify.Email.To, from.Notify.Email.To);
  // What the file does not carry stays as it was here.
  EXPECT_FALSE(to.Notify.Email.Enabled);
  EXPECT_FALSE(to.LAN);
  EXPECT_EQ(to.Warranty, config::Default().Warranty);
  EXPECT_TRUE(to.Notify.Zalo.Recipients.empty());

  // An editor's byte-order mark and text after the value are fine.
  EXPECT_TRUE(ImportChange("\xEF\xBB\xBF" + file + "\n{garbage"));
}

// The cases run from bodies that are not JSON, through a missing or inexact mark, to unknown
// members, wrong types and the notify members a file may not carry. The mark's value must match
// exactly, so "Settings" and "settings " both fail. A warranty group is refused although the
// form's change knows one. The last body is two of the three bytes of a byte-order mark: it is not
// dropped and does not parse.
TEST(Import, FilesThatAreRefusedWhole) {
  for (const char* file : {
           "",
           "not json",
           "[]",
           R"({"version":"1.2.3"})",
           R"({"duraraRav":"Settings"})",
           R"({"duraraRav":"settings "})",
           R"({"duraraRav":1})",
           R"({"duraraRav":"settings","warranty":{}})",
           R"({"duraraRav":"settings","pinHash":"x"})",
           R"({"duraraRav":"settings","protect":{"colour":1}})",
           R"({"duraraRav":"settings","protect":{"graceSeconds":"60"}})",
           R"({"duraraRav":"settings","battery":{"va":1}})",
           R"({"duraraRav":"settings","retentionDays":"90"})",
           R"({"duraraRav":"settings","exported":"yesterday"})",
           R"({"duraraRav":"settings","notify":{"zalo":{}}})",
           R"({"duraraRav":"settings","notify":{"email":{"host":"h","password":"pw"}}})",
           R"({"duraraRav":"settings","notify":{"email":{"host":"h","enabled":true}}})",
           R"({"duraraRav":"settings","notify":{"reports":{"hour":"8"}}})",
           "\xEF\xBB",
       }) {
    EXPECT_FALSE(ImportChange(file).has_value()) << file;
  }
  // Member names, unlike the mark's value, match in any case. The import also removes these header
  // members ignoring case, or ParseChange would meet them as unknown ones.
  EXPECT_TRUE(ImportChange(R"({"DURARARAV":"settings","Version":"9"})"));
}

// A section its group's reader refuses: a save names it in the commit's
// order (after the faults of the sections before it), an import refuses the
// file whole for it before any value is looked at.
TEST(Import, RefusedSectionsAnswerAsASaveDoes) {
  struct Case {
    const char* sections;  // the members of a change and of a file
    const char* saved;     // the commit's word for the change
    const char* imported;  // the word the import refuses the file with
  };
  // The last two cases show the order. With unreadable alerts and a grace of 601, a save reaches
  // protect first and names protect.graceSeconds, while an import refuses for alerts without
  // weighing the 601. With schedule, battery and support all unreadable, both name battery,
  // because the fixed order of the groups counts and not the order in the body.
  for (const Case& c : {
           Case{R"("protect":{"graceSeconds":"60"})", "protect", "protect"},
           Case{R"("battery":{"watts":1.5})", "battery", "battery"},
           Case{R"("support":{"name":5})", "support", "support"},
           Case{R"("schedule":{"week":{"days":[{},{},{},{},{},{}]}})", "schedule", "schedule"},
           Case{R"("alerts":{"inputLow":"200"})", "alerts", "alerts"},
           Case{R"("alerts":{"inputLow":"200"},"protect":{"graceSeconds":601})", "protect.graceSeconds", "alerts"},
           Case{R"("schedule":{"week":[]},"battery":{"va":1},"support":{"note":false})", "battery", "battery"},
       }) {
    const std::string body = std::string("{") + c.sections + "}";
    // Parsing succeeds even with an unreadable section: the refusal is kept inside that section
    // and comes out only when the change is applied or imported.
    auto change = ParseChange(nlohmann::json::parse(body));
    ASSERT_TRUE(change.has_value()) << body;
    EXPECT_EQ(applyChange(kNow, config::Default(), *change).Field, c.saved) << body;

    auto file = ImportChange(std::string(R"({"duraraRav":"settings",)") + c.sections + "}");
    ASSERT_FALSE(file.has_value()) << body;
    // The refused word comes last in the error text, after a colon, as in "dashboard: not a
    // settings file of this program: battery".
    EXPECT_TRUE(file.error().Text().ends_with(std::string(": ") + c.imported)) << file.error().Text();
  }
}

TEST(Import, MissingGroupsKeepTheirValues) {
  config::Config here = Sample();
  here.Protect.Enabled = true;
  here.RetentionDays = 400;
  here.Schedule = here.Schedule.Trimmed();  // as stored
  struct Case {
    const char* file;
    std::function<void(const config::Config&)> check;
  };
  // A group present in part differs by kind: protect with only graceSeconds keeps its other
  // current values, while an empty schedule object clears the schedule.
  for (const Case& c : {
           Case{R"({"duraraRav":"settings"})", [&](const config::Config& got) { EXPECT_EQ(got, here); }},
           // Without protect, protection is never switched off; without
           // retentionDays the history is never pruned short.
           Case{R"({"duraraRav":"settings","battery":{"model":"KL2000"}})",
                [&](const config::Config& got) {
                  EXPECT_EQ(got.Protect, here.Protect);
                  EXPECT_EQ(got.RetentionDays, 400);
                  EXPECT_EQ(got.Battery.Model, "KL2000");
                  EXPECT_EQ(got.Battery.Installed, here.Battery.Installed);
                }},
           Case{R"({"duraraRav":"settings","protect":{"graceSeconds":30}})",
                [&](const config::Config& got) {
                  EXPECT_TRUE(got.Protect.Enabled);
                  EXPECT_EQ(got.Protect.GraceSeconds, 30);
                  EXPECT_EQ(got.Protect.Action, here.Protect.Action);
                  EXPECT_EQ(got.Support, here.Support);
                  EXPECT_EQ(got.Schedule, here.Schedule);
                  EXPECT_EQ(got.Alerts, here.Alerts);
                }},
           Case{R"({"duraraRav":"settings","schedule":{}})",
                [&](const config::Config& got) { EXPECT_EQ(got.Schedule, schedule::Schedule{}); }},
           // An empty mail server leaves the mail settings alone; a server
           // replaces them.
           Case{R"({"duraraRav":"settings","notify":{"email":{"host":"","port":25,"to":[]}}})",
                [&](const config::Config& got) { EXPECT_EQ(got.Notify, here.Notify); }},
           Case{R"({"duraraRav":"settings","notify":{"email":{"host":"mail.example.net","port":587,"user":"",)"
                R"("from":"ups@example.net","to":["a@example.net"]}}})",
                [&](const config::Config& got) {
                  EXPECT_EQ(got.Notify.Email.Host, "mail.example.net");
                  EXPECT_EQ(got.Notify.Email.Port, 587);
                  EXPECT_EQ(got.Notify.Email.User, "");
                  EXPECT_EQ(got.Notify.Email.From, "ups@example.net");
                  EXPECT_EQ(got.Notify.Email.To, std::vector<std::string>{"a@example.net"});
                  EXPECT_FALSE(got.Notify.Email.Enabled);  // the account moved without its password
                  EXPECT_EQ(got.Notify.Language, here.Notify.Language);
                }},
           // Nothing of the old server stays beside a new one.
           Case{R"({"duraraRav":"settings","notify":{"email":{"host":"mail.example.net"}}})",
                [&](const config::Config& got) {
                  // Port 587 is the default of EmailSettings, filled in because the file names a
                  // server without a port. Had the old values been kept, port 465 and the old
                  // user, sender and recipient would show here.
                  EXPECT_EQ(got.Notify.Email, (notify::EmailSettings{false, "mail.example.net", 587, "", "", {}}));
                }},
           Case{R"({"duraraRav":"settings","notify":{"email":{"host":"mail.example.net","port":null,"user":null}}})",
                [&](const config::Config& got) {
                  // A null member counts as a missing one, so the result is the same as in the
                  // case before.
                  EXPECT_EQ(got.Notify.Email, (notify::EmailSettings{false, "mail.example.net", 587, "", "", {}}));
                }},
       }) {
    // Imported works on copies and leaves here untouched, so each case starts from the same
    // settings.
    c.check(Imported(c.file, here));
  }
}

}  // namespace
}  // namespace orvane::api
