/*
 * Runs the install path against a loopback download site and records the installer starts instead
 * of making them. The first tests build DER subject names by hand and check the company comparison
 * and the code words on their own. The rest share a fixture whose options replace the clock, the
 * log, the launch and the signature reader, while downloads and files are real. Its Make returns a
 * checker that has already found release 1.3.0, so a test can go straight to Install and then look
 * at the error, the recorded launches and what is left in the version's folder.
 */
#include "internal/update/install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/latch_test.h"
#include "internal/base/u8path.h"
#include "internal/update/checker.h"
#include "tests/peers/update_site.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

// DER of a subject name made of (type, string tag, value) attributes.
std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  // Below 128 one byte holds the length. Longer content gets 0x82 and two length bytes, 300
  // becoming 82 01 2c, which is good for up to 65535 bytes.
  if (content.size() < 128) {
    out += static_cast<char>(content.size());
  } else {
    out += '\x82';
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xff);
  }
  return out + content;
}
// CompanyOf looks for the first two; the common name stands for an attribute it passes over.
const std::string kOrg("\x55\x04\x0a", 3), kCountry("\x55\x04\x06", 3), kCommonName("\x55\x04\x03", 3);
std::string Attr(const std::string& type, const std::string& value, unsigned char tag = 0x0c) {
  // A set of one attribute. For country "VN" the identifier takes 5 bytes and the value 4, so the
  // sequence starts 30 09 and the set around it 31 0b.
  return Tlv(0x31, Tlv(0x30, Tlv(0x06, type) + Tlv(tag, value)));
}
std::string Name(std::initializer_list<std::string> attrs) {
  // Attributes keep the order given, which lets a case shuffle them to show that order does not
  // count.
  std::string all;
  for (const auto& a : attrs) all += a;
  return Tlv(0x30, all);
}

// The BMPString case holds the units 004f, 0072 and 1ea1, and the last becomes the three UTF-8
// bytes e1 ba a1. In the case cut short the outer length promises 30 bytes but 7 remain, so not
// even the outer element is read.
TEST(Company, OrganizationsAndCountries) {
  struct Case {
    const char* name;
    std::string der;
    bool comparable;
    std::vector<std::string> orgs, countries;
  } cases[] = {
      {"plain", Name({Attr(kCommonName, "Orvane"), Attr(kOrg, "Orvane Co"), Attr(kCountry, "VN", 0x13)}), true,
       {"Orvane Co"}, {"VN"}},
      {"two organizations, repeats dropped",
       Name({Attr(kOrg, "B Ltd"), Attr(kOrg, "A Ltd"), Attr(kCountry, "VN"), Attr(kOrg, "B Ltd")}), true,
       {"A Ltd", "B Ltd"}, {"VN"}},
      {"value kept untrimmed", Name({Attr(kOrg, " Orvane "), Attr(kCountry, "VN")}), true, {" Orvane "}, {"VN"}},
      {"BMPString", Name({Attr(kOrg, std::string("\0O\0r\x1e\xa1", 6), 0x1e), Attr(kCountry, "VN")}), true,
       {"Or\xe1\xba\xa1"}, {"VN"}},
      {"no country", Name({Attr(kOrg, "Orvane Co")}), false, {}, {}},
      {"no organization", Name({Attr(kCommonName, "Orvane"), Attr(kCountry, "VN")}), false, {}, {}},
      {"blank organization", Name({Attr(kOrg, " \t"), Attr(kOrg, "Orvane"), Attr(kCountry, "VN")}), false, {}, {}},
      {"organization not a text", Name({Attr(kOrg, "\x01", 0x02), Attr(kCountry, "VN")}), false, {}, {}},
      {"bytes after the name", Name({Attr(kOrg, "Orvane"), Attr(kCountry, "VN")}) + "\x05\x00", false, {}, {}},
      {"cut short", Name({Attr(kOrg, "Orvane"), Attr(kCountry, "VN")}).substr(0, 9), false, {}, {}},
      {"empty", "", false, {}, {}},
  };
  for (const auto& c : cases) {
    Company got = CompanyOf(c.der);
    EXPECT_EQ(got.Comparable, c.comparable) << c.name;
    // The lists are compared for incomparable names as well, and these cases expect them empty.
    EXPECT_EQ(got.Organizations, c.orgs) << c.name;
    EXPECT_EQ(got.Countries, c.countries) << c.name;
  }
}

TEST(Company, SameSigner) {
  Signer ab{Name({Attr(kOrg, "A"), Attr(kOrg, "B"), Attr(kCountry, "VN")}), "AB"};
  // The same organizations and country as `ab`, in another order and under another display name.
  Signer ba{Name({Attr(kCountry, "VN"), Attr(kOrg, "B"), Attr(kOrg, "A")}), "other name"};
  Signer abUS{Name({Attr(kOrg, "A"), Attr(kOrg, "B"), Attr(kCountry, "US")}), "AB"};
  // One shared organization is not enough: the lists must be equal, not overlap.
  Signer a{Name({Attr(kOrg, "A"), Attr(kCountry, "VN")}), "A"};
  // Without organization and country both lists are empty and would compare equal; the Comparable
  // flag is what turns this into a refusal.
  Signer none{Name({Attr(kCommonName, "AB")}), "AB"};
  EXPECT_TRUE(SameSigner(ab, ba));
  EXPECT_FALSE(SameSigner(ab, abUS));
  EXPECT_FALSE(SameSigner(ab, a));
  EXPECT_FALSE(SameSigner(none, none)) << "nothing to compare is no match";
}

// Wrapped errors must give the word of the error they wrap. With two wrapped, the one in the table
// decides, so a cancelled download is still "download". ErrUnsigned has no word of its own, which
// is why Install reports it under ErrSigner.
TEST(Install, CodeWords) {
  struct Case {
    base::Error err;
    const char* code;
  } cases[] = {
      {ErrNoUpdate, "no_update"},
      {ErrNotSupported, "not_supported"},
      {ErrNotService, "not_service"},
      {ErrInstallBusy, "busy"},
      {base::Errorf("%w: 5 bytes came, the manifest names 6", ErrBadFile), "bad_file"},
      {base::Errorf("%w: %w", ErrDownload, base::ErrCanceled), "download"},
      {base::Errorf("%w: this program: gone", ErrSigner), "signer"},
      {base::Errorf("%w: refused", ErrLaunch), "launch"},
      {base::Error::New("something else"), "failed"},
      {ErrUnsigned, "failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.err), c.code) << c.err.Text();
}

// The length shows up in the expected texts as "the manifest names 10". The altered bodies
// "MZ-setup-2" and "MZ-evil-10" are ten bytes too, so they pass the size check and fail on the
// digest.
const std::string kSetup = "MZ-setup-1";  // ten bytes

// A checker over the loopback site with a fresh settings folder; the
// installer it starts is recorded instead.
struct InstallFixture : ::testing::Test {
  // The options made by Opts capture the fixture and point to its clock, so a checker must not
  // outlive the test.
  peers::UpdateSite site;
  base::FakeClock clock{*base::ParseRFC3339("2026-03-01T00:00:00Z")};
  // The test's name is part of the path, so tests do not meet in one folder.
  std::string dir = (fs::path(::testing::TempDir()) /
                     ("install-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
                        .string();
  // Guards the appends to logs and launched, which the checker's callbacks may make from another
  // thread.
  std::mutex mu;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, std::vector<std::string>>> launched;
  // What the recorded launch returns; empty means the installer started.
  base::Error launchErr;
  // Signers by file name; a name not listed reads as unsigned.
  std::map<std::string, base::Result<Signer>> signers;

  // Leftovers of an earlier run go first. self.exe has to exist because the checker holds it
  // before its signer is asked for, even though the signer comes from the table.
  void SetUp() override {
    fs::remove_all(dir);
    ASSERT_FALSE(base::MakeDirs(dir));
    ASSERT_FALSE(base::WriteFileAtomic(dir + "/self.exe", "self"));
    site.Release("1.3.0", kSetup);
  }
  // The running version is 1.2.0, so 1.3.0 is an update. Hold, CreateTemp, Write, OS and Arch keep
  // their defaults in Options unless a test sets them.
  Options Opts() {
    Options o;
    o.Base = site.base();
    o.Dir = dir + "/data";
    o.Version = "1.2.0";
    o.Keys = {peers::UpdateSite::PublicKey()};
    o.Clock = &clock;
    o.Log = [this](const std::string& l) {
      std::lock_guard lock(mu);
      logs.push_back(l);
    };
    o.Launch = [this](const std::string& path, const std::vector<std::string>& args) {
      // The start is recorded even when launchErr makes it fail.
      std::lock_guard lock(mu);
      launched.emplace_back(path, args);
      return launchErr;
    };
    o.Self = dir + "/self.exe";
    o.Signer = [this](HeldFile& f) -> base::Result<Signer> {
      // Lookup is by file name without the folder, so one table answers for self.exe and for the
      // installer.
      auto it = signers.find(fs::path(f.Path()).filename().string());
      if (it == signers.end()) return base::Fail(base::Errorf("%w: %s", ErrUnsigned, f.Path()));
      return it->second;
    };
    return o;
  }
  // The checkers of one test share the data folder and the clock. On return the check has been
  // made, so Available has the release unless the options rule it out.
  std::unique_ptr<Checker> Make(Options o) {
    auto c = Checker::New(std::move(o));
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    clock.Advance(std::chrono::hours(25));  // due again for each checker made
    auto [tried, err] = (*c)->Check(base::Context::Background());
    EXPECT_TRUE(tried);
    EXPECT_FALSE(err) << err.Text();
    return std::move(*c);
  }
  std::unique_ptr<Checker> Make() { return Make(Opts()); }
  // Mirrors the layout Download uses: updates, then the version, then the installer.
  std::string Folder() const { return base::JoinPath(base::JoinPath(dir + "/data", "updates"), "1.3.0"); }
  std::string Installer() const { return base::JoinPath(Folder(), InstallerName("1.3.0")); }
  // Whatever of the download was left in the version's folder.
  std::vector<std::string> Left() const {
    // A folder that does not exist gives an empty list as well, so refusals before the download
    // and removals after it look alike here.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(Folder(), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A confirmation that agrees: no error means go on.
  static base::Error Agree(const Release&) { return {}; }
};

// With an empty signers table both programs read as unsigned, so this is the path that relies on
// the manifest alone.
TEST_F(InstallFixture, DownloadsChecksAndStarts) {
  // Old versions' folders and half-finished downloads go.
  ASSERT_FALSE(base::MakeDirs(dir + "/data/updates/1.2.5"));
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/data/updates/1.2.5/DuraraRAV-Setup-1.2.5.exe", "old"));
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/data/updates/.download-stale", "half"));
  auto c = Make();
  // An unsigned program can still install.
  EXPECT_TRUE(c->Installable());
  std::vector<std::string> confirmed;
  base::Error err = c->Install(base::Context::Background(), [&](const Release& r) {
    confirmed.push_back(r.Version);
    EXPECT_TRUE(launched.empty()) << "confirmed before the start";
    return base::Error{};
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(confirmed, std::vector<std::string>{"1.3.0"});
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, Installer());
  EXPECT_EQ(launched[0].second, (std::vector<std::string>{"/S", "--update"}));
  EXPECT_EQ(*base::ReadFile(Installer()), kSetup);
  // Both the 1.2.5 folder and the stray file beside it must be gone, leaving the folder of the
  // version installed.
  std::vector<std::string> versions;
  for (const auto& e : fs::directory_iterator(dir + "/data/updates")) versions.push_back(e.path().filename().string());
  EXPECT_EQ(versions, std::vector<std::string>{"1.3.0"});
  // The installer is the last thing asked of the site, so the newest request is the one to
  // inspect.
  auto fetched = site.peer().requests().back();
  EXPECT_EQ(fetched.target, "/u/1.3.0/setup.exe");
  EXPECT_EQ(fetched.headers["user-agent"], "Orvane-UPS");
  std::lock_guard lock(mu);
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "update: this program carries no signature: an installer is checked against the signed "
                      "manifest alone"),
            logs.end());
  // The start is logged before the launch and nothing after it, so it is the last line.
  EXPECT_EQ(logs.back(), "update: starting the installer of 1.3.0: " + Installer() + " [/S --update]");
}

// Each fault is caught at a different step: the announced length before a file is made, the byte
// count after the transfer, the digest once the file is held, and the status or redirect without a
// file. The 200000-byte body is reported as 11 bytes, so reading ends one byte past the size
// named.
TEST_F(InstallFixture, FaultyDownloadsStartNothing) {
  const std::string path = "/u/1.3.0/setup.exe";
  auto bin = [](std::string body, std::string length = "") {
    return peers::HttpPeerReply{200, std::move(body), "application/octet-stream", false, "", std::move(length)};
  };
  // A second site that must never be contacted: a redirect to it is refused, not followed.
  peers::UpdateSite away;
  struct Case {
    const char* name;
    peers::HttpPeerReply reply;
    const char* code;
    const char* text;
    bool kept;  // the installer stays in its folder
  } cases[] = {
      {"fine", bin(kSetup), "", "", true},
      {"short, no length", bin("MZ-set", "none"), "bad_file", "6 bytes came, the manifest names 10", false},
      {"one byte more, no length", bin(kSetup + "x", "none"), "bad_file", "11 bytes came, the manifest names 10",
       false},
      {"far too much, no length", bin(std::string(200000, 'z'), "none"), "bad_file",
       "11 bytes came, the manifest names 10", false},
      {"wrong length announced", bin(kSetup + "x"), "bad_file", "11 bytes on offer, the manifest names 10", false},
      {"wrong bytes", bin("MZ-setup-2"), "bad_file", "its SHA-256 is not the manifest's", false},
      {"missing", {404, "", "text/plain"}, "download", "update: the installer could not be fetched: 404 Not Found",
       false},
      {"redirect away", {302, "", "text/plain", false, away.base() + "/1.3.0/setup.exe"}, "download",
       "a redirect away from the download site, to 127.0.0.1", false},
  };
  // One checker serves the whole table, so a failed install must also leave it free for the next.
  auto c = Make();
  for (const auto& k : cases) {
    site.Answer(path, k.reply);
    launched.clear();
    base::Error err = c->Install(base::Context::Background(), Agree);
    // An empty code marks the case that is expected to succeed.
    if (*k.code) {
      ASSERT_TRUE(err) << k.name;
      EXPECT_EQ(Code(err), k.code) << k.name << ": " << err.Text();
      EXPECT_NE(err.Text().find(k.text), std::string::npos) << k.name << ": " << err.Text();
      EXPECT_TRUE(launched.empty()) << k.name;
    } else {
      EXPECT_FALSE(err) << k.name << ": " << err.Text();
    }
    EXPECT_EQ(Left(), k.kept ? std::vector<std::string>{InstallerName("1.3.0")} : std::vector<std::string>{})
        << k.name;
    // Download keeps the folder of the version it fetches, so an installer kept by one case would
    // otherwise show up in the next.
    fs::remove_all(Folder());
  }
  EXPECT_TRUE(away.peer().requests().empty());
}

// A disk that fills while the installer is written: the error names the
// write, and the half-written file goes.
TEST_F(InstallFixture, DiskFull) {
  struct Filling final : DownloadFile {
    // The wrapper owns the real file. When TempGuard drops the wrapper the real one is destroyed
    // with it, before the path is removed.
    std::unique_ptr<DownloadFile> real;
    // Passing on the real path lets the guard remove the file that is actually on disk.
    const std::string& Path() const override { return real->Path(); }
    base::Error Write(std::string_view data) override {
      (void)real->Write(data.substr(0, 3));
      // Three bytes have been written by now, so there is a partial file to clean up when the
      // error comes back.
      return base::Error::New("write " + real->Path() + ": no space left on device");
    }
    base::Error Close() override { return real->Close(); }
  };
  Options o = Opts();
  std::string made;
  o.CreateTemp = [&](const std::string& folder, std::string_view prefix) -> base::Result<std::unique_ptr<DownloadFile>> {
    // The real function is called, so the file has its usual name and place; only its writes are
    // made to fail.
    auto f = CreateTemp(folder, prefix);
    if (!f) return f;
    made = (*f)->Path();
    auto w = std::make_unique<Filling>();
    w->real = std::move(*f);
    return std::unique_ptr<DownloadFile>(std::move(w));
  };
  auto c = Make(std::move(o));
  base::Error err = c->Install(base::Context::Background(), Agree);
  EXPECT_EQ(Code(err), "download") << err.Text();
  EXPECT_NE(err.Text().find("no space left on device"), std::string::npos) << err.Text();
  // The prefix shows that the failure hit the temporary file, before any rename to the installer's
  // name.
  EXPECT_TRUE(base::PathText(base::U8Path(made).filename()).starts_with(".download-")) << made;
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(Left().empty());
  EXPECT_TRUE(launched.empty());
}

// A download cut off by the request going away; meanwhile a second install
// is refused at once.
TEST_F(InstallFixture, CancelledWhileBusy) {
  peers::HttpPeerReply stall;
  stall.hang = true;
  site.Answer("/u/1.3.0/setup.exe", stall);
  auto c = Make();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Make has already sent requests for its check, so the wait below counts from here.
  const size_t before = site.peer().count();
  base::Error first;
  std::thread t([&] { first = c->Install(ctx, Agree); });
  // Once the installer's request has arrived the first call is past setting the busy flag, so the
  // second call is sure to meet it. The minute is an upper bound, not a delay.
  ASSERT_TRUE(site.peer().WaitForRequests(before + 1, std::chrono::seconds(60)));
  base::Error second = c->Install(base::Context::Background(), Agree);
  EXPECT_TRUE(base::Is(second, ErrInstallBusy)) << second.Text();
  cancel();
  // `first` is written by the thread, so it is read after the join.
  t.join();
  // Cancelling counts as a failed download, with the cancellation still named in the text.
  EXPECT_EQ(Code(first), "download") << first.Text();
  EXPECT_NE(first.Text().find(base::ErrCanceled.Text()), std::string::npos) << first.Text();
  EXPECT_TRUE(Left().empty());
  EXPECT_TRUE(launched.empty());
  // Not busy any more: the next try downloads again.
  site.Release("1.3.0", kSetup);
  // The busy flag was cleared although the first install ended in an error.
  EXPECT_FALSE(c->Install(base::Context::Background(), Agree));
}

// An architecture without a setup gives "not_supported", the same word as another system, because
// the release then has no file to start.
TEST_F(InstallFixture, RefusalsBeforeAnyDownload) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string extraFile;  // replaces the release's files
    const char* code;
  } cases[] = {
      {"own version", [](Options& o) { o.Version = "1.3.0"; }, "", "no_update"},
      {"not windows", [](Options& o) { o.OS = "linux"; }, "", "not_supported"},
      {"no setup for this computer", [](Options& o) { o.Arch = "arm64"; }, "", "not_supported"},
      {"not the service", [](Options& o) { o.Launch = nullptr; }, "", "not_service"},
  };
  for (const auto& k : cases) {
    Options o = Opts();
    // The change is made before the checker exists, since New takes the options.
    k.change(o);
    auto c = Make(std::move(o));
    EXPECT_FALSE(c->Installable()) << k.name;
    // Counted after Make, so the requests of the check itself do not matter.
    const size_t before = site.peer().count();
    base::Error err = c->Install(base::Context::Background(), Agree);
    EXPECT_EQ(Code(err), k.code) << k.name << ": " << err.Text();
    EXPECT_EQ(site.peer().count(), before) << k.name << ": nothing fetched";
    // The updates folder is created by Download, so its absence shows that Install stopped before
    // that step.
    EXPECT_FALSE(fs::exists(dir + "/data/updates")) << k.name;
  }
}

TEST_F(InstallFixture, Signers) {
  const std::string setup = InstallerName("1.3.0");
  Signer ours{Name({Attr(kOrg, "Orvane Co"), Attr(kOrg, "Durara"), Attr(kCountry, "VN")}), "Orvane"};
  // Same company as `ours`, with the attributes shuffled and another display name.
  Signer same{Name({Attr(kCountry, "VN"), Attr(kOrg, "Durara"), Attr(kOrg, "Orvane Co")}), "Orvane Installer"};
  Signer other{Name({Attr(kOrg, "Mallory Ltd"), Attr(kCountry, "VN")}), "Mallory"};
  Signer abroad{Name({Attr(kOrg, "Orvane Co"), Attr(kOrg, "Durara"), Attr(kCountry, "US")}), "Orvane US"};
  Signer noCountry{Name({Attr(kOrg, "Orvane Co")}), "Orvane"};
  // Not ErrUnsigned, so the program counts as having a bad signature and not as having none.
  const base::Error broken = base::Error::New("self.exe: the signature does not hold: 0x80096010");
  struct Case {
    const char* name;
    // Two levels: no value leaves the name out of the table and it reads as unsigned, while a
    // value that holds an error makes reading the signature fail.
    std::optional<base::Result<Signer>> self, installer;  // none: unsigned
    bool installable;
    const char* code;  // empty: started
    const char* text;
  } cases[] = {
      {"same company", ours, same, true, "", ""},
      {"unsigned installer", ours, std::nullopt, true, "signer", "update: the installer is not signed"},
      {"other organization", ours, other, true, "signer", "signed by \"Mallory\", this program by \"Orvane\""},
      {"other country", ours, abroad, true, "signer", "signed by \"Orvane US\""},
      {"own certificate names no country", noCountry, same, false, "signer",
       "this program's certificate (\"Orvane\") names no organization and country"},
      {"own signature broken", base::Result<Signer>(base::Fail(broken)), same, false, "signer",
       "this program's own signature: self.exe: the signature does not hold"},
  };
  for (const auto& k : cases) {
    signers.clear();
    launched.clear();
    // The installer started by an earlier case stays on disk, so the folder is emptied before the
    // next.
    fs::remove_all(Folder());
    if (k.self) signers.emplace("self.exe", *k.self);
    if (k.installer) signers.emplace(setup, *k.installer);
    // A checker remembers its own signer, so each case needs a new one for its table entry to be
    // read.
    auto c = Make();
    // When the program's own signer is unusable nothing is offered for install, and calling
    // Install all the same gives the reason.
    EXPECT_EQ(c->Installable(), k.installable) << k.name;
    base::Error err = c->Install(base::Context::Background(), Agree);
    if (!*k.code) {
      EXPECT_FALSE(err) << k.name << ": " << err.Text();
      EXPECT_EQ(launched.size(), 1u) << k.name;
      continue;
    }
    EXPECT_EQ(Code(err), k.code) << k.name << ": " << err.Text();
    EXPECT_NE(err.Text().find(k.text), std::string::npos) << k.name << ": " << err.Text();
    EXPECT_FALSE(base::Is(err, ErrUnsigned)) << k.name << ": never the bare signer reader's word";
    EXPECT_TRUE(launched.empty()) << k.name;
    EXPECT_TRUE(Left().empty()) << k.name << ": a refused installer goes";
  }
}

// The last word before the start: the confirmation, the launch itself, and
// a file changed on disk before it is held.
TEST_F(InstallFixture, LastSteps) {
  const base::Error no = base::Error::New("agent: on battery");
  {
    auto c = Make();
    base::Error err = c->Install(base::Context::Background(), [&](const Release&) { return no; });
    // The agent's refusal must come back as the very same error, not wrapped in one of the install
    // errors.
    EXPECT_TRUE(err.SameAs(no)) << err.Text();
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(Left(), std::vector<std::string>{InstallerName("1.3.0")}) << "the download stays";
  }
  {
    // The launch is recorded and then fails; the text joins the install error and the system's
    // reason.
    launchErr = base::Error::New("access denied");
    auto c = Make();
    base::Error err = c->Install(base::Context::Background(), Agree);
    EXPECT_EQ(Code(err), "launch") << err.Text();
    EXPECT_EQ(err.Text(), "update: the installer could not be started: access denied");
    launchErr = {};
  }
  {
    launched.clear();
    Options o = Opts();
    o.Hold = [](const std::string& path) {
      // The program itself is held through the same function, so the name test leaves self.exe
      // alone.
      if (path.ends_with(InstallerName("1.3.0"))) {
        // Written after the download and before the hold. The ten bytes match the size named, so
        // it takes the digest to notice the change.
        EXPECT_FALSE(base::WriteFileAtomic(path, "MZ-evil-10"));
      }
      return Hold(path);
    };
    auto c = Make(std::move(o));
    base::Error err = c->Install(base::Context::Background(), Agree);
    EXPECT_EQ(Code(err), "bad_file") << err.Text();
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(Left().empty()) << "the changed file goes";
    // `o` was moved from, so it is built anew before it is used again.
    o = Opts();
    o.Hold = [](const std::string& path) {
      // With the file gone the hold itself fails, which is also reported as a bad file.
      if (path.ends_with(InstallerName("1.3.0"))) fs::remove(path);
      return Hold(path);
    };
    c = Make(std::move(o));
    err = c->Install(base::Context::Background(), Agree);
    EXPECT_EQ(Code(err), "bad_file") << err.Text();
    EXPECT_NE(err.Text().find("hold "), std::string::npos) << err.Text();
    EXPECT_TRUE(launched.empty());
  }
}

// The dashboard asks Available and Installable for every state answer, on
// the server's I/O thread: neither waits while update.json is written, and
// neither reads this program's signer, which the checker's task and the
// start-up read before a release is offered.
TEST_F(InstallFixture, NoStatusReadWaitsForAFileOrTheSigner) {
  base::testing::Gate gate;
  // Atomic because the signer may be read on the check's thread or the asking one.
  std::atomic<int> selfReads{0};
  Options o = Opts();
  o.Write = base::testing::HeldWrites(gate, "update.json");
  // The fixture's reader is copied out first; calling o.Signer inside its own replacement would
  // recurse.
  auto signer = o.Signer;
  o.Signer = [&, signer](HeldFile& f) {
    if (f.Path() == dir + "/self.exe") ++selfReads;
    return signer(f);
  };
  // A copy is passed, since the same options start a second checker below.
  auto c = Make(o);
  EXPECT_EQ(selfReads.load(), 1) << "the check that found the release read the signer";
  EXPECT_TRUE(c->Installable());

  clock.Advance(std::chrono::hours(25));
  // Armed after Make, so the write of its check went through and the next one stops at the gate.
  gate.Arm();
  std::jthread check([&] { (void)c->Check(base::Context::Background()); });
  base::testing::OpenAtExit opener(gate);  // declared after the check: opened before it is joined
  // From here the second check is stuck in its write, the moment at which a status read might be
  // made to wait.
  ASSERT_TRUE(gate.WaitHeld());
  auto asked = std::async(std::launch::async, [&] {
    auto rel = c->Available();
    return std::pair{rel ? rel->Version : std::string(), c->Installable()};
  });
  // Answered (or not) while the write is held; let go before the answer is
  // waited for again, or a fault would hang the test.
  const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  gate.Open();
  ASSERT_TRUE(answered) << "a status read waited for update.json";
  EXPECT_EQ(asked.get(), (std::pair<std::string, bool>{"1.3.0", true}));
  // The check must have finished with update.json before another checker reads it.
  check.join();

  // A later start offers the stored release at once, its signer read first.
  auto again = Checker::New(o);
  ASSERT_TRUE(again.has_value());
  // The second read happened inside New: no check was run on this checker.
  EXPECT_EQ(selfReads.load(), 2);
  EXPECT_TRUE((*again)->Installable());
  // Asking again uses the remembered signer, so the count stays at two.
  EXPECT_EQ(selfReads.load(), 2);
}

}  // namespace
}  // namespace orvane::update
