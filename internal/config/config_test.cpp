/*
 * Runs the settings code against real files and checks what Load returns and Save writes. Most
 * tests write JSON text into a fresh folder, load it, and compare the result with Default() after
 * a small function has applied the expected differences. The golden tests go the other way: they
 * save a Config and compare the bytes with stored files. Values of the wrong type refuse the whole
 * file, while values out of range are put right without an error, and the tables below keep these
 * two apart. Full() is the shared fixture for the round trip and has to stay within the bounds
 * that Sanitized() enforces.
 */
#include "internal/config/config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/u8path.h"
#include "internal/config/disk.h"
#include "internal/tunnel/ids.h"
#include "tests/peers/os.h"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;

// Owns one fresh folder for the life of the object. The table tests make one per row, so nothing
// that a load or save leaves in the folder can reach the next row.
class TempDir {
 public:
  TempDir() {
    path_ = base::PathText(peers::os::FreshFolder("config-test"));
  }
  ~TempDir() {
    // The overload with an error code does not throw when removal fails; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(base::U8Path(path_), ec);
  }
  const std::string& path() const { return path_; }
  // As the settings code names it: the platform's separator.
  std::string file(const std::string& name) const { return base::JoinPath(path_, name); }

 private:
  // Held as text because Load and Save take the folder as a string; U8Path turns it back into a
  // path for the standard library.
  std::string path_;
};

// Binary mode keeps Windows from turning "\n" into "\r\n", so the bytes under test are exactly the
// ones given. The stream closes on return, before a test calls Load.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(base::U8Path(path), std::ios::binary | std::ios::trunc);
  out << data;
}

// A read that fails gives a marker text instead of an error, so a comparison fails with a readable
// message and no empty result is dereferenced.
std::string ReadAll(const std::string& path) {
  auto data = base::ReadFile(path);
  return data ? *data : "<missing>";
}

// ORVANE_TESTDATA is a folder name set by the build. The file is read as raw bytes, so the
// comparison covers spacing, member order and line ends too.
std::string Golden(const std::string& name) { return ReadAll(std::string(ORVANE_TESTDATA) + "/" + name); }

// A fixed phone: the key of the private value d, its phone ID and a name.
RemotePhone Phone(uint8_t d, std::string name, base::Time paired = {}) {
  // Only the last of the 32 bytes is set: d = 1 gives 31 zero bytes and then 0x01. A fixed input
  // keeps the key and the ID the same from run to run, which the golden file depends on.
  std::string raw(32, '\0');
  raw[31] = static_cast<char>(d);
  auto id = tunnel::ParseIdentity(raw);
  EXPECT_TRUE(id.has_value());
  std::string pub = id->Public();
  // The ID is derived from the same public key that is stored beside it, so the two agree in the
  // fixture.
  return RemotePhone{tunnel::PhoneID(pub).String(), pub, std::move(name), paired};
}

// Every group away from its defaults.
Config Full() {
  // Starting from the defaults leaves unset fields valid. Each value set below must survive
  // sanitizing unchanged, because Save sanitizes before it writes and the round trip would
  // otherwise differ.
  Config c = Default();
  c.PollSeconds = 5;
  c.HistorySeconds = 60;
  c.RetentionDays = 365;
  c.Port = 9000;
  // The switch lasts only together with a PIN hash; without the next line sanitizing would turn it
  // off again.
  c.LAN = true;
  c.PINHash = "pbkdf2-sha256$200000$c2FsdHNhbHRzYWx0c2E$a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U";
  c.Protect.OnBatterySeconds = 600;
  c.Protect.GraceSeconds = 30;
  c.Protect.Action = "hibernate";
  c.Protect.NoticeRepeatSeconds = 900;
  c.Protect.CutOutput = true;
  c.Protect.CutDelayMinutes = 3;
  c.Protect.RestoreMinutes = 15;
  c.Notify.Language = "en";
  // Accented letters, angle brackets and an ampersand are characters that JSON writers treat
  // differently, so the golden file fixes how they are written.
  c.Notify.Telegram = {true, {{"123456789", "Chủ nhà <Owner> & co"}}};
  c.Notify.Zalo = {false, {{"zl-8842", ""}}};
  c.Notify.Email = {true, "smtp.example.com", 465, "ups@example.com", "ups@example.com", {"owner@example.com"}};
  c.Notify.Reports = {true, true, 7};
  c.Battery = {"OV-1000", 9, 600, "2024-03-01", 0.8, 0};
  // The note also holds an en dash and U+2028, a line separator that some JSON writers escape.
  // Unlike a plain newline, it is kept in a note.
  c.Support = {"Cửa hàng Điện Minh", "+84 (28) 3822-1234", "0901 234 567", "shop@example.vn",
               "Mở cửa 8:00\u201317:00\u2028Chủ nhật nghỉ"};
  c.Schedule.Week.Enabled = true;
  c.Schedule.Week.Days[1] = {"22:30", "06:00"};
  schedule::Rule test;
  test.Enabled = true;
  test.Action = "test";
  test.Repeat = "monthly";
  test.Day = 1;
  test.Time = "10:00";
  test.Test = "quick";
  c.Schedule.Special.push_back(test);
  c.Remote.Enabled = true;
  // The zone is 7 * 3600 = 25200 seconds east and the fraction is 600000000 nanoseconds, so the
  // time reads back as 03:04:05.6+07:00. The second phone keeps an empty pairing time, which
  // covers that case as well.
  c.Remote.Phones = {Phone(1, "Lan's phone", base::FixedZone(7 * 3600)->Date(2025, 1, 2, 3, 4, 5, 600000000)),
                     Phone(2, "máy tính bảng")};
  // The largest unsigned 64-bit value. It would not survive a detour through a signed integer or a
  // double.
  c.Remote.Version = 18446744073709551615u;
  // The length is given because the second byte is zero; without it the string would end after one
  // byte. Four raw bytes and the seven of " signed" make 11.
  c.Remote.List = std::string("\x01\x00\xfe\xff signed", 11);
  // The low limit must stay below the high one, or sanitizing brings both defaults back.
  c.Alerts = {190, 250};
  c.Warranty = {"2024-02-15", 24, 12, 48};
  return c;
}

// Policies are compared as JSON text, so a mismatch prints both of them in full.
std::string PolicyJson(const protect::Policy& p) {
  base::JsonWriter w;
  p.WriteJson(w);
  return w.Text();
}

// Out-of-range values are handled in two ways. The fields in seconds go to the nearest bound, so
// 601 seconds of grace becomes 600. The fields in minutes go to a fixed value instead, so a cut
// delay of 11 becomes 2 and not 10.
TEST(Sanitize, ProtectionPolicy) {
  using protect::kHibernate, protect::kNone, protect::kShutdown, protect::Policy;
  // The defaults must pass unchanged, since the expected policy of each row below is built from
  // them.
  EXPECT_EQ(SanitizedPolicy(protect::DefaultPolicy()), protect::DefaultPolicy());
  // Used both as the input and as the expectation, so the switches have to come out as set, even
  // with cutting the output on while the policy itself is off.
  auto switches = [](Policy& p) {
    p.Enabled = false;
    p.OnLowBattery = false;
    p.DryRun = true;
    p.OutageNotice = false;
    p.CutOutput = true;
  };
  struct Case {
    const char* name;
    std::function<void(Policy&)> in;
    std::function<void(Policy&)> want;
  };
  // The notice repeat has a gap in its range: 0 and below mean off, 1 to 59 go up to 60, and
  // anything over 3600 comes down to 3600.
  const std::vector<Case> cases = {
      {"on-battery over the top", [](Policy& p) { p.OnBatterySeconds = 200000; },
       [](Policy& p) { p.OnBatterySeconds = 172800; }},
      {"on-battery negative", [](Policy& p) { p.OnBatterySeconds = -1; }, [](Policy& p) { p.OnBatterySeconds = 0; }},
      {"on-battery bounds stay", [](Policy& p) { p.OnBatterySeconds = 172800; },
       [](Policy& p) { p.OnBatterySeconds = 172800; }},
      {"grace over the top", [](Policy& p) { p.GraceSeconds = 601; }, [](Policy& p) { p.GraceSeconds = 600; }},
      {"grace negative", [](Policy& p) { p.GraceSeconds = -3; }, [](Policy& p) { p.GraceSeconds = 0; }},
      {"action in another case", [](Policy& p) { p.Action = "Shutdown"; }, [](Policy& p) { p.Action = kShutdown; }},
      {"action unknown", [](Policy& p) { p.Action = "reboot"; }, [](Policy& p) { p.Action = kShutdown; }},
      {"action empty", [](Policy& p) { p.Action = ""; }, [](Policy& p) { p.Action = kShutdown; }},
      {"action none stays", [](Policy& p) { p.Action = kNone; }, [](Policy& p) { p.Action = kNone; }},
      {"action hibernate stays", [](Policy& p) { p.Action = kHibernate; }, [](Policy& p) { p.Action = kHibernate; }},
      {"repeat below the floor", [](Policy& p) { p.NoticeRepeatSeconds = 30; },
       [](Policy& p) { p.NoticeRepeatSeconds = 60; }},
      {"repeat over the top", [](Policy& p) { p.NoticeRepeatSeconds = 5000; },
       [](Policy& p) { p.NoticeRepeatSeconds = 3600; }},
      {"repeat negative is off", [](Policy& p) { p.NoticeRepeatSeconds = -5; },
       [](Policy& p) { p.NoticeRepeatSeconds = 0; }},
      {"repeat 1 goes up", [](Policy& p) { p.NoticeRepeatSeconds = 1; }, [](Policy& p) { p.NoticeRepeatSeconds = 60; }},
      {"cut delay 0", [](Policy& p) { p.CutDelayMinutes = 0; }, [](Policy& p) { p.CutDelayMinutes = 2; }},
      {"cut delay 11", [](Policy& p) { p.CutDelayMinutes = 11; }, [](Policy& p) { p.CutDelayMinutes = 2; }},
      {"cut delay 10 stays", [](Policy& p) { p.CutDelayMinutes = 10; }, [](Policy& p) { p.CutDelayMinutes = 10; }},
      {"restore 10000", [](Policy& p) { p.RestoreMinutes = 10000; }, [](Policy& p) { p.RestoreMinutes = 1; }},
      {"restore 0", [](Policy& p) { p.RestoreMinutes = 0; }, [](Policy& p) { p.RestoreMinutes = 1; }},
      {"restore 9999 stays", [](Policy& p) { p.RestoreMinutes = 9999; }, [](Policy& p) { p.RestoreMinutes = 9999; }},
      {"switches are kept", switches, switches},
  };
  // Input and expectation both begin as the default policy, so a row names just the fields it
  // touches and a change to another written field fails it.
  for (const auto& c : cases) {
    Policy in = protect::DefaultPolicy(), want = protect::DefaultPolicy();
    c.in(in);
    c.want(want);
    EXPECT_EQ(PolicyJson(SanitizedPolicy(in)), PolicyJson(want)) << c.name;
  }
}

// A first start without a settings file is a normal case: the defaults come back and there is no
// error.
TEST(Defaults, MissingFile) {
  TempDir dir;
  auto [c, err] = Load(dir.path());
  EXPECT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(c, Default());
  // The numbers are spelled out because the comparison with Default() would still hold if a
  // default changed by accident.
  EXPECT_EQ(c.PollSeconds, 2);
  EXPECT_EQ(c.HistorySeconds, 30);
  EXPECT_EQ(c.RetentionDays, 90);
  EXPECT_EQ(c.Port, 8765);
  EXPECT_FALSE(c.LAN);
  EXPECT_EQ(c.Notify.Email.Port, 587);
  EXPECT_EQ(c.Notify.Reports.Hour, 8);
  EXPECT_EQ(c.Alerts.InputLow, 198);
  EXPECT_EQ(c.Alerts.InputHigh, 242);
  // If the defaults were out of bounds, saving them would write something other than what the
  // program runs with.
  EXPECT_EQ(c.Sanitized(), c);
  // A folder that does not exist is the same as a missing file.
  auto [d, err2] = Load(dir.file("none/deeper"));
  EXPECT_TRUE(err2.ok());
  EXPECT_EQ(d, Default());
}

// Any change to a default, a member name or the layout of the file shows up here as a difference
// in bytes.
TEST(File, GoldenDefaults) {
  TempDir dir;
  ASSERT_TRUE(Save(dir.path(), Default()).ok());
  EXPECT_EQ(ReadAll(dir.file("config.json")), Golden("default.json"));
}

TEST(File, GoldenFullRoundTrip) {
  const Config full = Full();
  ASSERT_EQ(full.Sanitized(), full) << "the fixture must already be within bounds";
  TempDir dir;
  ASSERT_TRUE(Save(dir.path(), full).ok());
  const std::string written = ReadAll(dir.file("config.json"));
  EXPECT_EQ(written, Golden("full.json"));
  auto [back, err] = Load(dir.path());
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(back, full);
  // Checks the text of the time, so that the fraction and the zone offset are seen to come back
  // and not only the instant.
  EXPECT_EQ(back.Remote.Phones[0].Paired.RFC3339(), "2025-01-02T03:04:05.6+07:00");
  // Saving what was read gives the same bytes again.
  ASSERT_TRUE(Save(dir.path(), back).ok());
  EXPECT_EQ(ReadAll(dir.file("config.json")), written);
}

// One bad member refuses the whole file: even where a valid port comes first, the result is the
// plain defaults and nothing is half applied.
TEST(Load, BadFilesGiveDefaultsAndNameTheFile) {
  // Whole numbers must be written as such, so 2.0 and 1e2 are refused, and 9223372036854775808 is
  // one past the largest signed 64-bit value. In the last row the stray byte inside the name would
  // be accepted; the one after the closing brace is what spoils the file.
  const char* cases[] = {
      "",
      "   \n",
      "[]",
      "null",
      "\"settings\"",
      R"({"pollSeconds":"2"})",
      R"({"pollSeconds":2.0})",
      R"({"retentionDays":1e2})",
      R"({"port":9223372036854775808})",
      R"({"lan":"true"})",
      R"({"pinHash":5})",
      R"({"port":8000} {"port":9000})",
      R"({"port":8000}x)",
      R"({"port":8000,})",
      R"({port:8000})",
      R"({"protect":{"graceSeconds":"60"}})",
      R"({"protect":[]})",
      R"({"notify":{"email":{"port":"587"}}})",
      R"({"battery":{"watts":1.5}})",
      R"({"support":{"name":5}})",
      R"({"schedule":{"week":{"days":[{},{},{}]}}})",
      R"({"remote":{"version":-1}})",
      R"({"remote":{"version":1.5}})",
      R"({"remote":{"list":"not base64!"}})",
      R"({"remote":{"phones":[{"public":"AAE"}]}})",
      R"({"remote":{"phones":[{"paired":"yesterday"}]}})",
      R"({"remote":{"phones":{}}})",
      R"({"alerts":{"inputLow":"198"}})",
      R"({"warranty":{"upsMonths":1.5}})",
      "{\"support\":{\"name\":\"a\xff\"}} \xff",
  };
  for (const char* text : cases) {
    // A new folder for each text, since a refused file may be kept beside the original under a
    // ".bad" name.
    TempDir dir;
    const std::string path = dir.file("config.json");
    WriteFile(path, text);
    auto [c, err] = Load(dir.path());
    EXPECT_EQ(c, Default()) << text;
    ASSERT_FALSE(err.ok()) << text;
    // The path is built with JoinPath, so the expected message has the same separator as the one
    // Load puts in.
    EXPECT_TRUE(err.Text().starts_with("config: " + path + ": ")) << err.Text();
  }
}

// These texts have the right types, so loading reports no error even when a value has to be
// corrected.
TEST(Load, Sanitizes) {
  struct Case {
    const char* json;
    std::function<void(Config&)> want;  // applied to the defaults
  };
  // A port outside 1024 to 65535 returns to 8765, while the poll interval is held between 2 and
  // 60, so 61 becomes 60. Rows with an empty function expect the plain defaults: LAN without a
  // PIN, limits in the wrong order, or February 30. In the last row the name is trimmed, but a
  // note with a newline is dropped whole.
  const Case cases[] = {
      {R"({"port":80})", [](Config& c) { c.Port = 8765; }},
      {R"({"port":1024})", [](Config& c) { c.Port = 1024; }},
      {R"({"port":65535})", [](Config& c) { c.Port = 65535; }},
      {R"({"port":65536})", [](Config& c) { c.Port = 8765; }},
      {R"({"port":-1})", [](Config& c) { c.Port = 8765; }},
      {R"({"pollSeconds":1})", [](Config& c) { c.PollSeconds = 2; }},
      {R"({"pollSeconds":61})", [](Config& c) { c.PollSeconds = 60; }},
      {R"({"pollSeconds":60})", [](Config& c) { c.PollSeconds = 60; }},
      {R"({"historySeconds":5})", [](Config& c) { c.HistorySeconds = 10; }},
      {R"({"historySeconds":4000})", [](Config& c) { c.HistorySeconds = 3600; }},
      {R"({"retentionDays":0})", [](Config& c) { c.RetentionDays = 1; }},
      {R"({"retentionDays":4000})", [](Config& c) { c.RetentionDays = 3650; }},
      {R"({"lan":true})", [](Config&) {}},
      {R"({"lan":true,"pinHash":"h"})",
       [](Config& c) {
         c.LAN = true;
         c.PINHash = "h";
       }},
      {R"({"protect":{"action":"Shutdown"}})", [](Config& c) { c.Protect.Action = "shutdown"; }},
      {R"({"protect":{"action":"reboot"}})", [](Config& c) { c.Protect.Action = "shutdown"; }},
      {R"({"protect":{"action":"none"}})", [](Config& c) { c.Protect.Action = "none"; }},
      {R"({"protect":{"action":"hibernate"}})", [](Config& c) { c.Protect.Action = "hibernate"; }},
      {R"({"protect":{"noticeRepeatSeconds":30}})", [](Config& c) { c.Protect.NoticeRepeatSeconds = 60; }},
      {R"({"protect":{"noticeRepeatSeconds":5000}})", [](Config& c) { c.Protect.NoticeRepeatSeconds = 3600; }},
      {R"({"protect":{"noticeRepeatSeconds":-5}})", [](Config& c) { c.Protect.NoticeRepeatSeconds = 0; }},
      {R"({"protect":{"cutDelayMinutes":0}})", [](Config& c) { c.Protect.CutDelayMinutes = 2; }},
      {R"({"protect":{"cutDelayMinutes":11}})", [](Config& c) { c.Protect.CutDelayMinutes = 2; }},
      {R"({"protect":{"restoreMinutes":10000}})", [](Config& c) { c.Protect.RestoreMinutes = 1; }},
      {R"({"protect":{"onBatterySeconds":200000}})", [](Config& c) { c.Protect.OnBatterySeconds = 172800; }},
      {R"({"protect":{"onBatterySeconds":-1}})", [](Config& c) { c.Protect.OnBatterySeconds = 0; }},
      {R"({"protect":{"graceSeconds":601}})", [](Config& c) { c.Protect.GraceSeconds = 600; }},
      {R"({"notify":{"language":"fr","email":{"port":0}}})", [](Config&) {}},
      {R"({"alerts":{"inputLow":250,"inputHigh":200}})", [](Config&) {}},
      {R"({"warranty":{"replaceMonths":5,"upsBought":"2024-02-30"}})", [](Config&) {}},
      {R"({"support":{"name":"  Minh  ","note":"line\nbreak"}})", [](Config& c) { c.Support.Name = "Minh"; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.file("config.json"), c.json);
    auto [got, err] = Load(dir.path());
    EXPECT_TRUE(err.ok()) << c.json << ": " << err.Text();
    Config want = Default();
    c.want(want);
    EXPECT_EQ(got, want) << c.json;
  }
}

// Loading starts from the defaults and overwrites only what the file gives, at each depth: a group
// with one member leaves its other members at their defaults.
TEST(Load, DecodesOverTheDefaults) {
  struct Case {
    const char* json;
    std::function<void(Config&)> want;
  };
  const Case cases[] = {
      {"{}", [](Config&) {}},
      {R"({"protect":{"graceSeconds":30}})", [](Config& c) { c.Protect.GraceSeconds = 30; }},
      {R"({"notify":{"email":{"host":"mail.example.com"}}})",
       [](Config& c) { c.Notify.Email.Host = "mail.example.com"; }},
      {R"({"notify":{"reports":{"daily":true}}})", [](Config& c) { c.Notify.Reports.Daily = true; }},
      {R"({"alerts":{"inputHigh":250}})", [](Config& c) { c.Alerts.InputHigh = 250; }},
      {R"({"warranty":{"upsMonths":24}})", [](Config& c) { c.Warranty.UPSMonths = 24; }},
      // Null counts as absent, at the top and inside the groups.
      {R"({"port":null,"protect":null,"notify":{"language":null}})", [](Config&) {}},
      // Members this program does not know are skipped everywhere.
      {R"({"future":{"x":1},"protect":{"graceSeconds":45,"newKnob":true},"remote":{"enabled":true,"relay":"x"}})",
       [](Config& c) {
         // Known members still take effect when unknown ones stand beside them in the same group.
         c.Protect.GraceSeconds = 45;
         c.Remote.Enabled = true;
       }},
      // Names match exactly, else ignoring case; the exact one wins.
      {R"({"POLLSECONDS":10,"Protect":{"GRACESECONDS":20}})",
       [](Config& c) {
         c.PollSeconds = 10;
         c.Protect.GraceSeconds = 20;
       }},
      {R"({"Port":9001,"port":9002})", [](Config& c) { c.Port = 9002; }},
      // A given list replaces the list.
      {R"({"notify":{"telegram":{"enabled":true,"recipients":[{"id":"42","name":"A"}]}}})",
       [](Config& c) {
         c.Notify.Telegram = {true, {{"42", "A"}}};
       }},
      // Bytes that are not UTF-8 inside a text become U+FFFD.
      {"{\"support\":{\"name\":\"Caf\xe9\"}}", [](Config& c) { c.Support.Name = "Caf\xEF\xBF\xBD"; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.file("config.json"), c.json);
    auto [got, err] = Load(dir.path());
    EXPECT_TRUE(err.ok()) << c.json << ": " << err.Text();
    Config want = Default();
    c.want(want);
    EXPECT_EQ(got, want) << c.json;
  }
}

// Save corrects a copy, so the file may differ from the Config the caller goes on using.
TEST(Save, SanitizesWithoutChangingTheCaller) {
  TempDir dir;
  Config c = Default();
  c.LAN = true;
  c.PollSeconds = 1;
  const Config before = c;
  // Neither of the two levels exists yet; Save has to make both.
  const std::string folder = dir.file("made/here");
  ASSERT_TRUE(Save(folder, c).ok());
  EXPECT_EQ(c, before);
  const std::string file = base::JoinPath(folder, "config.json");
  const std::string text = ReadAll(file);
  // Stops here on an empty file, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  auto v = nlohmann::json::parse(text);
  // LAN was on without a PIN hash, so it is written as off, and the poll interval of 1 is written
  // as 2.
  EXPECT_EQ(v["lan"], false);
  EXPECT_EQ(v["pollSeconds"], 2);
  // An empty PIN hash is left out of the file instead of being written as an empty text.
  EXPECT_FALSE(v.contains("pinHash"));
#ifndef _WIN32
  // Mode bits are POSIX's; on Windows the folder's access list decides.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);  // the PIN hash and the phones are no one else's
#endif
  // The temporary file must be gone after the save, having been renamed over the real one.
  EXPECT_FALSE(fs::exists(base::U8Path(file + ".tmp")));
}

TEST(Save, FolderCannotBeMade) {
  TempDir dir;
  // A plain file stands where a parent folder is needed. This makes the save fail even for root,
  // which missing permissions would not.
  WriteFile(dir.file("file"), "x");
  base::Error err = Save(dir.file("file/sub"), Default());
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.Text().starts_with("config: ")) << err.Text();
}

}  // namespace
}  // namespace orvane::config
