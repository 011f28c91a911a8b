/*
 * Checks how a hook is saved, loaded, trusted, limited and run, without starting a real program.
 * The file tests go through Save, Load and Clear on real files in a temporary folder. The trust
 * and run tests that need a system script a FakeSystem first (file, account, exit code, clock
 * step), hand it to Load, Run or BeforeShutdown, and then compare the result and the commands and
 * deadline it recorded. Where a table case needs a folder or a FakeSystem, the loop builds a new
 * one, so that no state passes from one case to the next.
 */
#include "internal/hook/hook.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/eventually_test.h"
#include "internal/base/file.h"
#include "internal/base/tempdir_test.h"

namespace orvane::hook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::TempDir;

// Binary mode keeps the bytes as given, so a line feed in a test text is not turned into another
// line ending on the way to the file.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be read gives the same empty text as an empty one, so callers compare with
// text they expect to be non-empty.
std::string ReadText(const std::string& path) { return base::ReadFile(path).value_or(""); }

// Stands in for the operating system: a scripted file, account and program.
class FakeSystem final : public System {
 public:
  // Has three states: unset gives the ErrNotExist that Load turns into an empty hook, an error
  // inside plays a failed read, and a File inside is handed out unchanged whatever path was asked
  // for.
  std::optional<base::Result<File>> file;  // unset: no such file
  uint32_t account = 1000;
  // Equal to the SID of the account called self in the descriptor test, which is how a file owned
  // by self passes as this process's own.
  base::Result<std::string> sid = std::string("S-1-5-21-7-7-7-1000");
  base::Result<int> exit_code = 0;
  // Shell is the one place that moves the clock, so the seconds Run reports depend on this value
  // alone and not on how fast the test runs.
  base::Duration takes{};  // how far the clock moves while the program runs
  // Makes Shell block until its context ends, as a program that never finishes by itself would. A
  // test that sets it has to pass a context that ends soon, or it waits out the hook's own limit.
  bool wait_for_context = false;

  std::vector<std::string> commands;
  // Stays unset when Shell was never called or its context had no deadline, so a test checks that
  // it has a value before reading it.
  std::optional<base::SteadyTime> deadline_seen;

  base::Result<File> Read(const std::string& path) override {
    reads.push_back(path);
    if (!file)
      return base::Fail(base::Error::Wrap("open " + path + ": No such file or directory", {base::ErrNotExist}));
    return *file;
  }
  uint32_t Account() override { return account; }
  base::Result<std::string> AccountSid() override { return sid; }
  base::Result<int> Shell(const std::string& command, const base::Context& ctx) override {
    // Recorded before the wait, so a program that is started and then cut short still counts as
    // started, while an empty list proves that Run never got as far as the shell.
    commands.push_back(command);
    deadline_seen = ctx.Deadline();
    if (wait_for_context) ctx.Wait();
    now_ += takes;
    return exit_code;
  }
  base::SteadyTime Now() override { return now_; }

  std::vector<std::string> reads;

 private:
  // Starts at the clock's zero point, which is enough because only differences are used. Deadlines
  // do not follow this clock: they are set on the real steady clock.
  base::SteadyTime now_{};
};

// Gives a file that passes the trust check: owned by root, with the link and write flags left
// false and no security descriptor. Tests then spoil a single fact, so a refusal can be traced to
// that fact.
File Trusted(std::string data) {
  File f;
  f.Data = std::move(data);
  f.Info.Owner = 0;
  f.Info.OwnerName = "root";
  f.Info.Group = 0;
  f.Info.GroupName = "root";
  return f;
}

// ---- Saving and loading the file.

TEST(HookFileTest, SaveWritesTheIndentedFile) {
  TempDir dir;
  ASSERT_FALSE(Save(dir.str(), "  C:\\tools\\stop-db.cmd --quick & echo <done>\t", 45));
  EXPECT_EQ(ReadText(Path(dir.str())),
            "{\n"
            "  \"command\": \"C:\\\\tools\\\\stop-db.cmd --quick \\u0026 echo \\u003cdone\\u003e\",\n"
            "  \"timeoutSeconds\": 45\n"
            "}\n");
  // The temporary file has to have been renamed, not copied and left behind.
  EXPECT_FALSE(fs::exists(Path(dir.str()) + ".tmp"));
  EXPECT_EQ(Path(dir.str()), dir.file("hook.json"));
}

TEST(HookFileTest, SaveThenLoadSanitizes) {
  struct Case {
    std::string command;
    int64_t timeout;
    Hook want;
  };
  // Exactly kMaxCommandBytes, the longest command accepted; the refusal test uses 1001.
  const std::string longest(1000, 'x');
  // Limits of 0 and -5 become the default 30 and 601 is capped to 600, while 1 and 600 are kept as
  // the ends of the range. The line feed after "--all" is accepted because trimming comes before
  // the check for line breaks. The character U+1EA0 ends in the UTF-8 byte 0xA0, the code of a
  // no-break space, so a trim that looked at single bytes would damage that command.
  const Case cases[] = {
      {"backup.sh", 45, {"backup.sh", 45}},
      {" \t backup.sh --all \n", 30, {"backup.sh --all", 30}},
      {"\u00a0\u3000stop\u2003", 30, {"stop", 30}},  // Unicode white space too
      {"stop", 0, {"stop", 30}},
      {"stop", -5, {"stop", 30}},
      {"stop", 601, {"stop", 600}},
      {"stop", 600, {"stop", 600}},
      {"stop", 1, {"stop", 1}},
      {longest, 30, {longest, 30}},
      {"echo \"quoted\" 'single' \u1ea0", 30, {"echo \"quoted\" 'single' \u1ea0", 30}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_FALSE(Save(dir.str(), c.command, c.timeout)) << c.command;
    auto got = Load(dir.str());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.command;
    EXPECT_TRUE(got->Set());
  }
}

TEST(HookFileTest, SaveRefusesInvalidCommandsAndKeepsTheOldFile) {
  // The zero-byte case passes its length of 3, since the string would otherwise end at "a" and be
  // valid. The last case is 1003 bytes with its spaces and still 1001 after trimming, one too
  // many.
  const std::string cases[] = {
      "", "   \t\n", std::string(1001, 'x'), "a\nb", "a\rb", std::string("a\0b", 3), " " + std::string(1001, 'y') + " ",
  };
  for (const auto& command : cases) {
    TempDir dir;
    // A valid file is stored first, so that the comparison below shows a refused Save leaves the
    // earlier hook in force.
    ASSERT_FALSE(Save(dir.str(), "old", 20));
    const std::string before = ReadText(Path(dir.str()));
    base::Error err = Save(dir.str(), command, 30);
    EXPECT_TRUE(base::Is(err, ErrBadCommand)) << err.Text();
    EXPECT_EQ(err.Text(), "hook: the command is empty, too long, or spans several lines");
    EXPECT_EQ(ReadText(Path(dir.str())), before);
    EXPECT_FALSE(fs::exists(Path(dir.str()) + ".tmp"));
  }
}

TEST(HookFileTest, LoadReadsWhatAnAdministratorWrote) {
  struct Case {
    const char* name;
    std::string text;
    Hook want;
  };
  // These texts bypass Save, so Load has to default, cap and trim by itself. A blank or absent
  // command yields a wholly empty Hook: the limit of 5 beside it is dropped too, as {} compares
  // equal only with a limit of 0.
  const Case cases[] = {
      {"limit 0", R"({"command":"stop","timeoutSeconds":0})", {"stop", 30}},
      {"limit -5", R"({"command":"stop","timeoutSeconds":-5})", {"stop", 30}},
      {"limit 601", R"({"command":"stop","timeoutSeconds":601})", {"stop", 600}},
      {"no limit", R"({"command":"stop"})", {"stop", 30}},
      {"null limit", R"({"command":"stop","timeoutSeconds":null})", {"stop", 30}},
      {"other members ignored", R"({"command":"stop","timeoutSeconds":5,"note":"x","n":[1]})", {"stop", 5}},
      {"names in another case", R"({"Command":"stop","TIMEOUTSECONDS":7})", {"stop", 7}},
      {"exact name wins", R"({"command":"exact","COMMAND":"other"})", {"exact", 30}},
      {"blank command is no program", R"({"command":"   ","timeoutSeconds":5})", {}},
      {"no command", R"({"timeoutSeconds":5})", {}},
      {"empty object", "{}", {}},
      {"trailing line breaks trimmed", "{\"command\":\"stop\\r\\n\"}", {"stop", 30}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteText(Path(dir.str()), c.text);
    auto got = Load(dir.str());
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(HookFileTest, LoadRefusesBadFiles) {
  struct Case {
    const char* name;
    std::string text;
    // Separates text that decodes to a command that may not be run (ErrBadCommand) from text that
    // does not decode at all, whose error names the path instead.
    bool bad_command;  // else a decoding error naming the path
  };
  const Case cases[] = {
      {"line feed inside", R"({"command":"a\nb"})", true},
      {"carriage return inside", R"({"command":"a\rb"})", true},
      {"zero byte", R"({"command":"a\u0000b"})", true},
      {"1001 bytes", "{\"command\":\"" + std::string(1001, 'x') + "\"}", true},
      {"not JSON", "command=stop", false},
      {"cut off", R"({"command":"stop")", false},
      {"trailing garbage", R"({"command":"stop"} x)", false},
      {"an array", R"(["stop"])", false},
      {"command a number", R"({"command":5})", false},
      {"limit a fraction", R"({"command":"stop","timeoutSeconds":2.5})", false},
      {"limit a string", R"({"command":"stop","timeoutSeconds":"30"})", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteText(Path(dir.str()), c.text);
    auto got = Load(dir.str());
    ASSERT_FALSE(got) << c.name;
    if (c.bad_command) {
      EXPECT_TRUE(base::Is(got.error(), ErrBadCommand)) << c.name << ": " << got.error().Text();
    } else {
      EXPECT_FALSE(base::Is(got.error(), ErrBadCommand)) << c.name;
      EXPECT_FALSE(base::Is(got.error(), ErrUntrustedFile)) << c.name;
      EXPECT_TRUE(got.error().Text().starts_with("hook: " + Path(dir.str()) + ": ")) << got.error().Text();
    }
  }
}

TEST(HookFileTest, MissingFileIsNoProgramAndClearIsIdempotent) {
  TempDir dir;
  auto none = Load(dir.str());
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(none->Set());

  ASSERT_FALSE(Save(dir.str(), "stop", 30));
  EXPECT_FALSE(Clear(dir.str()));
  EXPECT_FALSE(fs::exists(Path(dir.str())));
  // Clearing has to reach the state "no file" from either side, so the second call succeeds
  // although there is nothing left to remove.
  EXPECT_FALSE(Clear(dir.str()));  // twice in a row
  auto after = Load(dir.str());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->Set());
}

TEST(HookFileTest, UnreadableFileIsAnErrorNotNoProgram) {
  TempDir dir;
  fs::create_directories(Path(dir.str()));  // a folder where the file belongs
  auto got = Load(dir.str());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("hook: ")) << got.error().Text();
  // An error that counted as ErrNotExist would be read as "no program", and the shutdown would go
  // on without a word about the bad entry.
  EXPECT_FALSE(base::Is(got.error(), base::ErrNotExist));

  // Saving over it fails and says why, and so does clearing it.
  fs::create_directories(fs::path(Path(dir.str())) / "inside");
  // The entry inside matters for Clear below: an empty folder can be deleted by a plain remove
  // call, a filled one cannot.
  EXPECT_TRUE(Save(dir.str(), "stop", 30).Text().starts_with("hook: "));
  EXPECT_TRUE(Clear(dir.str()).Text().starts_with("hook: "));
  EXPECT_FALSE(fs::exists(Path(dir.str()) + ".tmp"));
}

// ---- Who may have written the file.

TEST(HookTrustTest, RefusesFilesOthersCouldChange) {
  // Used only to build the expected messages. FakeSystem answers for any path, so nothing under
  // this folder is touched.
  const std::string etc_file = Path("/etc/orvane");
  struct Case {
    const char* name;
    FileInfo info;
    std::string suffix;  // "" = trusted
  };
  auto info = [](uint32_t owner, const char* owner_name, bool group_write, bool other_write, bool link) {
    FileInfo i;
    i.Owner = owner;
    i.OwnerName = owner_name;
    i.Group = 50;
    i.GroupName = "staff";
    i.GroupWrite = group_write;
    i.OtherWrite = other_write;
    i.Link = link;
    return i;
  };
  // FakeSystem acts as account 1000, so owners 0 and 1000 pass while 1001 and 4242 are refused.
  // The last case breaks three rules at once and must name the owner, which fixes the order of the
  // checks.
  const Case cases[] = {
      {"root's own", info(0, "root", false, false, false), ""},
      {"this process's own", info(1000, "alice", false, false, false), ""},
      {"another user's", info(1001, "bob", false, false, false), " (" + etc_file + " is owned by bob)"},
      {"owner without a name", info(4242, "4242", false, false, false), " (" + etc_file + " is owned by 4242)"},
      {"group may write", info(0, "root", true, false, false),
       " (" + etc_file + " may be written by group staff)"},
      {"everybody may write", info(1000, "alice", false, true, false),
       " (" + etc_file + " may be written by everybody)"},
      {"a link", info(0, "root", false, false, true), " (" + etc_file + " is a link)"},
      {"owner checked before the mode", info(1001, "bob", true, true, false),
       " (" + etc_file + " is owned by bob)"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    File f = Trusted(R"({"command":"stop"})");
    // Replaces all the facts Trusted filled in; only its data is kept.
    f.Info = c.info;
    sys.file = f;
    auto got = Load("/etc/orvane", sys);
    if (c.suffix.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->Command, "stop");
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrUntrustedFile)) << c.name;
    EXPECT_EQ(got.error().Text(),
              std::string("hook: the file can be changed by somebody who is not an administrator") + c.suffix);
  }
}

// Files with a security descriptor, as Windows gives them.
TEST(HookTrustTest, DescriptorOwnerAndAccessList) {
  const std::string data_file = Path("C:\\data");
  const winsec::Account system{winsec::kSystemSid, "NT AUTHORITY\\SYSTEM"};
  const winsec::Account admins{winsec::kAdministratorsSid, "BUILTIN\\Administrators"};
  const winsec::Account self{"S-1-5-21-7-7-7-1000", "PC\\admin"};
  const winsec::Account bob{"S-1-5-21-7-7-7-1001", "PC\\bob"};
  const winsec::Account users{"S-1-5-32-545", "BUILTIN\\Users"};
  const winsec::Account everyone{"S-1-1-0", "\\Everyone"};
  const winsec::Account auth{"S-1-5-11", "NT AUTHORITY\\Authenticated Users"};
  // Builds a descriptor in which SYSTEM, Administrators and Users have entries already, and extra
  // adds the one under test. Users' mask 0x1200A9 contains none of the bits 0x2, 0x4 and 0x40000
  // used below, so it must not count as write access. With list false the entries are still filled
  // in, and HasList alone has to cause the refusal.
  auto sd = [&](std::optional<winsec::Account> owner, std::vector<winsec::Ace> extra = {}, bool list = true) {
    winsec::Descriptor d;
    d.Owner = std::move(owner);
    d.HasList = list;
    d.Entries = {{winsec::kAccessAllowed, 0, 0x1F01FF, system},
                 {winsec::kAccessAllowed, 0, 0x1F01FF, admins},
                 {winsec::kAccessAllowed, 0, 0x1200A9, users}};
    d.Entries.insert(d.Entries.end(), extra.begin(), extra.end());
    return d;
  };
  struct Case {
    const char* name;
    winsec::Descriptor d;
    bool link;
    std::string suffix;  // "" = trusted
  };
  // An inherit-only entry applies to objects created below, not to the file itself, and a deny
  // entry grants nothing, so neither makes the file untrusted although each names a broad group.
  const Case cases[] = {
      {"owned by Administrators", sd(admins), false, ""},
      {"owned by SYSTEM", sd(system), false, ""},
      {"owned by this account, which may write", sd(self, {{winsec::kAccessAllowed, 0, 0x1F01FF, self}}), false, ""},
      {"owned by another user", sd(bob), false, " (" + data_file + " is owned by PC\\bob)"},
      {"no owner", sd(std::nullopt), false, " (" + data_file + " is owned by nobody)"},
      {"users may append data", sd(admins, {{winsec::kAccessAllowed, 0, 0x4, users}}), false,
       " (" + data_file + " may be written by BUILTIN\\Users)"},
      {"everyone may change the list", sd(admins, {{winsec::kAccessAllowed, 0, 0x40000, everyone}}), false,
       " (" + data_file + " may be written by \\Everyone)"},
      {"authenticated users have generic all", sd(system, {{winsec::kAccessAllowed, 0, 0x10000000, auth}}), false,
       " (" + data_file + " may be written by NT AUTHORITY\\Authenticated Users)"},
      {"an inherit-only entry for users", sd(admins, {{winsec::kAccessAllowed, winsec::kInheritOnly, 0x2, users}}),
       false, ""},
      {"a deny entry", sd(admins, {{winsec::kAccessDenied, 0, 0x1F01FF, everyone}}), false, ""},
      {"no access list", sd(admins, {}, false), false, " (" + data_file + " has no permission list)"},
      {"a reparse point", sd(admins), true, " (" + data_file + " is a link)"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    File f = Trusted(R"({"command":"stop"})");
    f.Info.Owner = 4242;  // the numbers do not count beside a descriptor
    // Without a descriptor this flag or the owner number above would be enough for a refusal, so
    // each accepted case proves that the descriptor decided. The link flag still counts beside it,
    // as the reparse point case shows.
    f.Info.OtherWrite = true;
    f.Info.Security = c.d;
    f.Info.Link = c.link;
    sys.file = f;
    auto got = Load("C:\\data", sys);
    if (c.suffix.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->Command, "stop");
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrUntrustedFile)) << c.name;
    EXPECT_EQ(got.error().Text(),
              std::string("hook: the file can be changed by somebody who is not an administrator") + c.suffix);
  }
  // Without this process's own account only SYSTEM and Administrators count.
  FakeSystem sys;
  File f = Trusted(R"({"command":"stop"})");
  // Owned by self, which can be accepted only by comparing with this process's SID. When that
  // lookup fails, Load returns the lookup's error and does not accept the file.
  f.Info.Security = sd(self);
  sys.file = f;
  sys.sid = base::Result<std::string>(base::Fail(base::Error::New("OpenProcessToken: Access is denied")));
  auto got = Load("C:\\data", sys);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "hook: OpenProcessToken: Access is denied");
}

TEST(HookTrustTest, PrivateListNamesTheSaverOnlyWhenNotElevated) {
  // The owner is the service's SYSTEM, else the Administrators for any
  // elevated saver, never the account's own, which the trust check refuses.
  EXPECT_EQ(privateSDDL(true, "S-1-5-18"), "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)");
  // D:P marks the list as protected, so entries of the folder are not inherited into it. The
  // saver's own SID appears neither as owner nor in the list here.
  EXPECT_EQ(privateSDDL(true, "S-1-5-21-1"), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)");
  // A process that is not elevated gets no access through the Administrators entry, so the third
  // entry is what leaves the saver able to use the file.
  EXPECT_EQ(privateSDDL(false, "S-1-5-21-1"), "O:S-1-5-21-1D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1)");
}

TEST(HookTrustTest, UntrustedFileIsNotDecoded) {
  FakeSystem sys;
  // Wrong in two ways, as it is neither JSON nor owned by a trusted account. Getting
  // ErrUntrustedFile shows that ownership is judged before the content is parsed.
  File f = Trusted("this is not JSON");
  f.Info.Owner = 1001;
  f.Info.OwnerName = "bob";
  sys.file = f;
  auto got = Load("/etc/orvane", sys);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUntrustedFile)) << got.error().Text();
}

TEST(HookTrustTest, ReadFailureIsWrapped) {
  FakeSystem sys;
  sys.file = base::Result<File>(base::Fail(base::Error::New("open /etc/orvane/hook.json: Permission denied")));
  auto got = Load("/etc/orvane", sys);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "hook: open /etc/orvane/hook.json: Permission denied");
}


// ---- Limits and outcomes.

TEST(HookTest, WithinCutsTheLimitToWholeSeconds) {
  struct Case {
    int64_t stored;
    base::Duration limit;
    int64_t want;
  };
  // The stored limit is sanitized before it is cut: 0 becomes 30 and then 10 within 10 s, and 900
  // becomes 600, which an hour does not shorten. Fractions are dropped, so 10900 ms gives 10. 900
  // ms gives 0 whole seconds, which like 0 and negative values means no cut rather than no time.
  const Case cases[] = {
      {30, 10s, 10},     {30, 45s, 30}, {30, 900ms, 30}, {30, 0s, 30}, {30, -5s, 30},
      {30, 10900ms, 10}, {30, 30s, 30}, {0, 10s, 10},    {0, 0s, 30},  {900, 1h, 600},
  };
  for (const auto& c : cases) {
    Hook h{" stop ", c.stored};
    Hook got = h.Within(c.limit);
    EXPECT_EQ(got.TimeoutSeconds, c.want) << c.stored << " within " << base::FormatDuration(c.limit);
    EXPECT_EQ(got.Command, "stop");
  }
}

TEST(HookTest, OutcomeText) {
  EXPECT_EQ((Outcome{"ok", 3}).String(), "ok, 3 s");
  EXPECT_EQ((Outcome{"failed", 2}).String(), "failed, 2 s");
  EXPECT_EQ((Outcome{"timeout", 600}).String(), "timeout, 600 s");
}

TEST(HookRunTest, StatusAndSecondsFromTheProgram) {
  struct Case {
    const char* name;
    base::Result<int> code;
    base::Duration takes;
    Outcome want;
  };
  // Seconds are rounded to the nearest whole one, with a half going up: 2500 ms reads as 3 and
  // 2499 ms as 2. A program that could not start is reported like one that exits non-zero, never
  // as an error to the caller.
  const Case cases[] = {
      {"exit 0", 0, 3s, {"ok", 3}},
      {"exit 1", 1, 2s, {"failed", 2}},
      {"exit 255", 255, 0s, {"failed", 0}},
      {"could not start", base::Fail(base::Error::New("start failed")), 0s, {"failed", 0}},
      {"half a second rounds up", 0, 2500ms, {"ok", 3}},
      {"just under half", 0, 2499ms, {"ok", 2}},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.exit_code = c.code;
    sys.takes = c.takes;
    Outcome got = Hook{"  stop  ", 0}.Run(base::Context::Background(), sys);
    EXPECT_EQ(got, c.want) << c.name;
    ASSERT_EQ(sys.commands.size(), 1u);
    EXPECT_EQ(sys.commands[0], "stop");  // sanitized before it runs
    // The caller passes a plain background context, so the deadline seen here is the one Run adds,
    // even for a stored limit of 0.
    ASSERT_TRUE(sys.deadline_seen.has_value()) << c.name;
  }
}

TEST(HookRunTest, DeadlineMeansTimeoutCancelMeansFailed) {
  {
    // An earlier deadline of the caller's context counts as a timeout.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), -1s);
    FakeSystem sys;
    sys.wait_for_context = true;
    // The same error is scripted in all four cases where the context ends, so only the reason it
    // ended can tell "timeout" from "failed".
    sys.exit_code = base::Fail(base::Error::New("killed"));
    EXPECT_EQ(Hook({"stop", 30}).Run(ctx, sys).Status, "timeout");
    EXPECT_TRUE(sys.commands.empty());  // nothing starts when the time is up
  }
  {
    // The agent stopping ends the program early: failed.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    FakeSystem sys;
    sys.wait_for_context = true;
    sys.exit_code = base::Fail(base::Error::New("killed"));
    EXPECT_EQ(Hook({"stop", 30}).Run(ctx, sys).Status, "failed");
    EXPECT_TRUE(sys.commands.empty());
  }
  {
    // The deadline passing while the program runs.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(50));
    FakeSystem sys;
    sys.wait_for_context = true;
    sys.exit_code = base::Fail(base::Error::New("killed"));
    EXPECT_EQ(Hook({"stop", 30}).Run(ctx, sys).Status, "timeout");
    // Unlike the case of a deadline already past, the program was started and then ran into the 50
    // ms, which are shorter than its own 30 s.
    EXPECT_EQ(sys.commands.size(), 1u);
  }
  {
    // The agent stopping while the program runs.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    FakeSystem sys;
    sys.wait_for_context = true;
    sys.exit_code = base::Fail(base::Error::New("killed"));
    // The cancel may come before Run starts the program or while it waits. Both must give
    // "failed", which is why the number of commands is not checked here.
    std::jthread stopper([cancel = cancel] { cancel(); });
    EXPECT_EQ(Hook({"stop", 30}).Run(ctx, sys).Status, "failed");
  }
  {
    // A program that ended well before its limit is ok even if the caller's
    // context ends later.
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    FakeSystem sys;
    EXPECT_EQ(Hook({"stop", 30}).Run(ctx, sys).Status, "ok");
  }
}

TEST(HookRunTest, BeforeShutdown) {
  std::vector<std::string> lines;
  // Appends to the one list shared by the blocks below, so a block that runs after something was
  // logged clears it before counting lines.
  base::LogFunc log = [&](const std::string& l) { lines.push_back(l); };
  {
    FakeSystem sys;  // no file
    EXPECT_EQ(BeforeShutdown("/etc/orvane", base::Context::Background(), 0s, log, sys), "");
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(sys.commands.empty());
  }
  {
    FakeSystem sys;
    File f = Trusted(R"({"command":"stop"})");
    f.Info.OwnerName = "bob";
    f.Info.Owner = 1001;
    sys.file = f;
    EXPECT_EQ(BeforeShutdown("/etc/orvane", base::Context::Background(), 0s, log, sys), "refused");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "hook: the file can be changed by somebody who is not an administrator (" + Path("/etc/orvane") +
                  " is owned by bob): nothing is run before the shutdown");
    EXPECT_TRUE(sys.commands.empty());
  }
  {
    lines.clear();
    FakeSystem sys;
    // The \n is a JSON escape that decodes to a line feed, so a trusted file with a command that
    // may not be run is refused as well, and no part of the command reaches the shell.
    sys.file = Trusted(R"({"command":"stop\nrm"})");
    EXPECT_EQ(BeforeShutdown("/etc/orvane", base::Context::Background(), 0s, log, sys), "refused");
    EXPECT_TRUE(sys.commands.empty());
  }
  struct Case {
    base::Duration left;
    const char* line;
  };
  // The stored limit is 30 s: 10 s left cuts it, 2 min is longer and changes nothing, and 0 s
  // counts as no cut.
  const Case cases[] = {
      {10s, "hook: running the administrator's program, for 10 s at most"},
      {0s, "hook: running the administrator's program, for 30 s at most"},
      {2min, "hook: running the administrator's program, for 30 s at most"},
  };
  for (const auto& c : cases) {
    lines.clear();
    FakeSystem sys;
    sys.file = Trusted(R"({"command":" stop-db ","timeoutSeconds":30})");
    sys.exit_code = 0;
    sys.takes = 1s;
    // Taken before the call so that the deadline can be bracketed: it was set between this moment
    // and the check below, so it lies between the two plus the limit. With 10 s left, a deadline
    // from the stored 30 s would miss the upper bound.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(BeforeShutdown("/etc/orvane", base::Context::Background(), c.left, log, sys), "ok, 1 s");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    ASSERT_EQ(sys.commands.size(), 1u);
    EXPECT_EQ(sys.commands[0], "stop-db");
    // The program's context ends at the cut limit, not at the stored one.
    ASSERT_TRUE(sys.deadline_seen.has_value());
    const int64_t limit = c.left == 10s ? 10 : 30;
    EXPECT_LE(*sys.deadline_seen, std::chrono::steady_clock::now() + std::chrono::seconds(limit));
    EXPECT_GE(*sys.deadline_seen, before + std::chrono::seconds(limit));
  }
}

}  // namespace
}  // namespace orvane::hook
