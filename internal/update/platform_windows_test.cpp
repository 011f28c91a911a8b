// The Windows side of the install layer against the system itself: who
// signed a file (the test root of testdata/signer in and out of the
// machine's ROOT store), and the detached start of an installer from inside
// a job, with the break-away allowed and refused. The test program plays the
// installer and its starter itself (the modes below run before the tests).
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <wincrypt.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/eventually_test.h"
#include "internal/base/format.h"
#include "internal/base/handle_windows.h"
#include "internal/base/time.h"
#include "internal/base/u8path.h"
#include "internal/update/checker.h"
#include "internal/update/install.h"
#include "internal/update/platform.h"
#include "internal/winsec/pe.h"
#include "tests/peers/stored_root_windows.h"
#include "tests/peers/test_certs.h"
#include "tests/peers/update_site.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using peers::StoredRoot;
using base::testing::Eventually;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Put(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << text;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);  // whole or not at all: the other side polls for it
}

std::wstring SelfPath() {
  std::wstring p(32768, L'\0');
  p.resize(GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size())));
  return p;
}

// The modes in which this program plays another one; each ends the process.
//   --installer <dir>: writes <dir>\started with its process id, waits for
//     <dir>\go (at most a minute), then writes <dir>\outlived.
//   --starter <dir>: starts this program detached as --installer <dir>,
//     its log lines and any error in <dir>\starter.log.
//   --inherits <dir>: looks for the handle whose value is in <dir>\handle
//     and writes whether it is the file <dir>\secret to <dir>\inherited.
//   /S --update: what an update starts a setup file with; writes its own
//     path and its working folder to started.txt there.
int PlayedMode() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return -1;
  const std::wstring mode = argv[1];
  const fs::path dir = argv[2];
  LocalFree(argv);
  if (mode == L"/S" && dir == L"--update") {
    const fs::path cwd = fs::current_path();
    Put(cwd / "started.txt", base::PathText(fs::path(SelfPath())) + "\n" + base::PathText(cwd));
    return 0;
  }
  if (mode == L"--installer") {
    Put(dir / "started", std::to_string(GetCurrentProcessId()));
    for (int i = 0; i < 600 && !fs::exists(dir / "go"); ++i) Sleep(100);
    Put(dir / "outlived", "yes");
    return 0;
  }
  if (mode == L"--starter") {
    std::string log;
    base::Error err = Start(base::PathText(fs::path(SelfPath())), {"--installer", base::PathText(dir)},
                            [&log](const std::string& line) { log += line + "\n"; });
    if (err) log += "error: " + err.Text() + "\n";
    Put(dir / "starter.log", log);
    return err ? 1 : 0;
  }
  if (mode == L"--inherits") {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(Slurp(dir / "handle"))));
    std::wstring path(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
    path.resize(n < path.size() ? n : 0);
    const bool it = path.size() >= 7 && path.compare(path.size() - 7, 7, L"\\secret") == 0;
    Put(dir / "inherited", it ? "yes" : "no");
    return 0;
  }
  return -1;
}

const int kPlayed = [] {
  int code = PlayedMode();
  if (code >= 0) ExitProcess(static_cast<UINT>(code));
  return 0;
}();

fs::path TempDir(const std::string& prefix) {
  const std::string d = peers::MakeTempDir(prefix);
  return d.empty() ? fs::path() : base::U8Path(d);
}

// The DER subject name of the PEM certificate in path.
std::string SubjectOf(const fs::path& path) {
  const std::string pem = Slurp(path);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return "";
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME(X509_get_subject_name(x), &der);
  X509_free(x);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

class Signers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(turn_.ok()) << "another test program kept the ROOT store";
    dir_ = TempDir("orvane-signer-");
    ASSERT_FALSE(dir_.empty());
    const fs::path data = base::U8Path(ORVANE_TESTDATA) / "signer";
    for (const char* f : {"unsigned.exe", "signed.exe"}) fs::copy_file(data / f, dir_ / f);
    std::string bytes = Slurp(data / "signed.exe");
    ASSERT_GT(bytes.size(), 0x1000u);
    const std::string whole = bytes;
    bytes[0x410] = static_cast<char>(bytes[0x410] ^ 0xff);  // in the code, under the signed digest
    Put(dir_ / "tampered.exe", bytes);
    // The signature itself broken: its bytes after the certificate table's
    // own header zeroed, or the file cut inside the table.
    auto table = winsec::CertificateTable(whole);
    ASSERT_TRUE(table && table->size > 8 && uint64_t{table->offset} + table->size <= whole.size());
    std::string damaged = whole;
    std::fill(damaged.begin() + table->offset + 8, damaged.begin() + table->offset + table->size, '\0');
    Put(dir_ / "damaged.exe", damaged);
    Put(dir_ / "cut.exe", whole.substr(0, table->offset + table->size / 2));
    Put(dir_ / "notes.txt", "not a program\n");
    ca_ = Slurp(data / "ca.der");
    subject_ = SubjectOf(data / "signer.pem");
    ASSERT_FALSE(ca_.empty());
    ASSERT_FALSE(subject_.empty());
    StoredRoot::Forget(turn_, ca_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string At(const char* name) const { return base::PathText(dir_ / name); }

  // The store is this test's from before its first look to its end.
  const peers::RootStoreTurn turn_;
  fs::path dir_;
  std::string ca_, subject_;
};

TEST_F(Signers, RefusedUnlessTheSignatureHoldsToAStoredRoot) {
  const auto unsigned_ = FileSigner(At("unsigned.exe"));
  ASSERT_FALSE(unsigned_.has_value());
  EXPECT_TRUE(base::Is(unsigned_.error(), ErrUnsigned)) << unsigned_.error().Text();
  EXPECT_EQ(unsigned_.error().Text(), "update: the program carries no signature: unsigned.exe");

  // Refused with the root in the store or not: a file that is no program,
  // and a signed one changed after signing.
  struct Case {
    const char* file;
    std::string error;  // the beginning of the error's text
  };
  const Case always[] = {
      {"notes.txt", "notes.txt: the signature could not be verified: 0x800B0003"},
      {"tampered.exe", "tampered.exe: the signature does not hold: 0x80096010"},
      // Windows says "no signature" of these too: the file's headers say
      // there is one.
      {"damaged.exe", "damaged.exe: the signature does not hold: "},
      {"cut.exe", "cut.exe: the signature does not hold: "},
  };
  const Case outside = {"signed.exe", "signed.exe: the signature does not hold: 0x800B01"};
  for (const Case& c : always) {
    auto r = FileSigner(At(c.file));
    ASSERT_FALSE(r.has_value()) << c.file;
    EXPECT_FALSE(base::Is(r.error(), ErrUnsigned)) << c.file;
    EXPECT_EQ(r.error().Text().substr(0, c.error.size()), c.error) << r.error().Text();
  }
  // A signature whose root is in no store is not trusted, whatever it names.
  auto stranger = FileSigner(At(outside.file));
  ASSERT_FALSE(stranger.has_value()) << "a signer under a root outside the store was taken";
  EXPECT_EQ(stranger.error().Text().substr(0, outside.error.size()), outside.error) << stranger.error().Text();

  StoredRoot root(turn_, ca_);
  if (!root.ok() && root.error() == ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "adding a root to the machine's store needs an administrator";
  ASSERT_TRUE(root.ok()) << "adding the test root to the ROOT store: error " << root.error();
  for (const Case& c : always) {
    auto r = FileSigner(At(c.file));
    ASSERT_FALSE(r.has_value()) << c.file << " with the root stored";
    EXPECT_EQ(r.error().Text().substr(0, c.error.size()), c.error) << r.error().Text();
  }
  auto signer = FileSigner(At("signed.exe"));
  ASSERT_TRUE(signer.has_value()) << signer.error().Text();
  EXPECT_EQ(signer->Subject, subject_);
  EXPECT_EQ(signer->Name, "Orvane Test Signer");
  const Company company = CompanyOf(signer->Subject);
  EXPECT_TRUE(company.Comparable);
  EXPECT_EQ(company.Organizations, std::vector<std::string>{"Orvane Test"});
  EXPECT_EQ(company.Countries, std::vector<std::string>{"VN"});
}

// An install through the system's own layer (hold, signer, download file)
// with this program signed: only the start is recorded.
TEST_F(Signers, AnInstallTakesOnlyAnInstallerOfThisProgramsSigner) {
  fs::copy_file(dir_ / "signed.exe", dir_ / "self.exe");
  const std::string installer = "DuraraRAV-Setup-1.3.0.exe";
  peers::UpdateSite site;
  base::FakeClock clock{*base::ParseRFC3339("2026-03-01T00:00:00Z")};
  std::vector<std::string> launched;
  auto make = [&](const std::string& served) {
    site.Release("1.3.0", served);
    Options o;
    o.Base = site.base();
    o.Dir = At("data");
    o.Version = "1.2.0";
    o.Keys = {peers::UpdateSite::PublicKey()};
    o.Clock = &clock;
    o.Self = At("self.exe");
    o.Launch = [&launched](const std::string& path, const std::vector<std::string>&) {
      launched.push_back(path);
      return base::Error{};
    };
    auto c = Checker::New(std::move(o));
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    clock.Advance(std::chrono::hours(25));
    auto [tried, err] = (*c)->Check(base::Context::Background());
    EXPECT_TRUE(tried);
    EXPECT_FALSE(err) << err.Text();
    return std::move(*c);
  };
  auto agree = [](const Release&) { return base::Error{}; };

  // Under a root in no store this program's own signature does not hold:
  // nothing is offered, and an install is refused before any download.
  {
    auto c = make(Slurp(dir_ / "signed.exe"));
    const size_t asked = site.peer().requests().size();
    EXPECT_FALSE(c->Installable());
    base::Error err = c->Install(base::Context::Background(), agree);
    EXPECT_EQ(Code(err), "signer") << err.Text();
    const std::string want =
        "update: the installer is not signed by whoever signed this program: this program's "
        "own signature: self.exe: the signature does not hold: 0x800B01";
    EXPECT_EQ(err.Text().substr(0, want.size()), want) << err.Text();
    EXPECT_EQ(site.peer().requests().size(), asked);
  }

  StoredRoot root(turn_, ca_);
  if (!root.ok() && root.error() == ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "adding a root to the machine's store needs an administrator";
  ASSERT_TRUE(root.ok()) << "adding the test root to the ROOT store: error " << root.error();
  const std::string refused = "update: the installer is not signed by whoever signed this program: ";
  struct Case {
    const char* served;
    std::string error;  // "" to start
  };
  const Case cases[] = {
      {"unsigned.exe", refused + "update: the program carries no signature: " + installer},
      {"tampered.exe", refused + installer + ": the signature does not hold: 0x80096010"},
      {"signed.exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    launched.clear();
    auto checker = make(Slurp(dir_ / c.served));
    EXPECT_TRUE(checker->Installable());
    base::Error err = checker->Install(base::Context::Background(), agree);
    const std::string path = base::PathText(dir_ / "data" / "updates" / "1.3.0" / installer);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(launched, std::vector<std::string>{path});
    } else {
      EXPECT_EQ(err.Text(), c.error);
      EXPECT_EQ(Code(err), "signer");
      EXPECT_TRUE(launched.empty());
    }
    // The checked download is the manifest's, whole; a refused one is gone,
    // and no partial file stays either way.
    if (c.error.empty())
      EXPECT_TRUE(Slurp(path) == Slurp(dir_ / c.served)) << "the installer kept is not the one served";
    else
      EXPECT_FALSE(fs::exists(dir_ / "data" / "updates" / "1.3.0" / installer)) << "a refused installer stayed";
    std::error_code ec;
    for (fs::directory_iterator it(dir_ / "data" / "updates" / "1.3.0", ec), end; !ec && it != end; it.increment(ec))
      EXPECT_EQ(it->path().filename().string(), installer);
    EXPECT_FALSE(ec) << ec.message();
  }
}

// A job for a starter process, and the starter in it; what is still in the
// job ends with it.
struct Job {
  base::Handle job;
  base::Handle process, thread;  // the starter's
  ~Job() {
    if (job.Valid()) TerminateJobObject(job.Get(), 1);
  }
};

TEST(Start, AnInstallerLeavesTheServicesJobWhereTheJobAllowsIt) {
  const std::wstring self = SelfPath();
  struct Case {
    const char* name;
    DWORD limits;
    bool inside;  // the installer stays in the starter's job
  };
  const Case cases[] = {
      {"break-away allowed", JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK, false},
      {"break-away refused", JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = TempDir("orvane-start-");
    ASSERT_FALSE(dir.empty());
    Job j;
    j.job.Reset(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(j.job.Valid());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = c.limits;
    ASSERT_TRUE(SetInformationJobObject(j.job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits));
    std::wstring line = L"\"" + self + L"\" --starter \"" + dir.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &si, &pi));
    j.process.Reset(pi.hProcess);
    j.thread.Reset(pi.hThread);
    ASSERT_TRUE(AssignProcessToJobObject(j.job.Get(), j.process.Get())) << GetLastError();
    ResumeThread(j.thread.Get());
    ASSERT_EQ(WaitForSingleObject(j.process.Get(), 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(j.process.Get(), &code);
    const std::string log = Slurp(dir / "starter.log");
    ASSERT_EQ(code, 0u) << log;
    // The starter has gone; the installer it started runs on.
    // Wine may show the renamed file a moment before it can be read, so
    // the wait is for its text.
    std::string started;
    ASSERT_TRUE(Eventually([&] {
      started = Slurp(dir / "started");
      return !started.empty() && started.find_first_not_of("0123456789") == std::string::npos;
    })) << log;
    const DWORD pid = static_cast<DWORD>(std::stoul(started));
    const base::Handle installer(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid));
    ASSERT_TRUE(installer.Valid()) << GetLastError();
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(installer.Get(), j.job.Get(), &in_job));
    EXPECT_EQ(in_job != FALSE, c.inside);
    const std::string name = base::PathText(fs::path(self).filename());
    const std::string fallback = "update: the service's job lets no program leave it: the installer of " + name +
                                 " runs inside it and may end when it stops the service\n";
    EXPECT_EQ(log, c.inside ? fallback : "");

    // The job ends as the service's ends when the installer stops it.
    ASSERT_TRUE(TerminateJobObject(j.job.Get(), 1));
    j.job.Reset();
    Put(dir / "go", "");
    if (c.inside) {
      EXPECT_EQ(WaitForSingleObject(installer.Get(), 60000), WAIT_OBJECT_0)
          << "the installer inside the job outlived it";
      EXPECT_FALSE(fs::exists(dir / "outlived"));
    } else {
      EXPECT_TRUE(Eventually([&] { return fs::exists(dir / "outlived"); })) << "the installer ended with the job";
      WaitForSingleObject(installer.Get(), 60000);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

TEST(Start, AnInstallerInheritsNoHandleOfTheService) {
  const fs::path dir = TempDir("orvane-inherit-");
  ASSERT_FALSE(dir.empty());
  // An inheritable handle, as every socket of the dashboard is.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  base::Handle secret(CreateFileW((dir / "secret").wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  &sa, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(secret.Valid());
  Put(dir / "handle", std::to_string(reinterpret_cast<uintptr_t>(secret.Get())));
  base::Error err = Start(base::PathText(fs::path(SelfPath())), {"--inherits", base::PathText(dir)});
  ASSERT_FALSE(err) << err.Text();
  // Wine may show the renamed file a moment before it can be read: the wait
  // is for its text.
  std::string inherited;
  EXPECT_TRUE(Eventually([&] {
    inherited = Slurp(dir / "inherited");
    return !inherited.empty();
  }));
  EXPECT_EQ(inherited, "no");
  secret.Reset();  // before its folder goes
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(Start, ASetupFileStartsDetachedInItsFolder) {
  // Named as the update site names installers, in a folder of its own.
  const fs::path dir = TempDir("orvane-setup-");
  ASSERT_FALSE(dir.empty());
  const fs::path setup = dir / "DuraraRAV-Setup-1.3.0.exe";
  std::error_code ec;
  ASSERT_TRUE(fs::copy_file(fs::path(SelfPath()), setup, ec)) << ec.message();
  std::vector<std::string> lines;
  base::Error err = Start(base::PathText(setup), {"/S", "--update"}, [&lines](const std::string& l) { lines.push_back(l); });
  ASSERT_FALSE(err) << err.Text();
  std::string started;
  EXPECT_TRUE(Eventually([&] {
    started = Slurp(dir / "started.txt");
    return !started.empty();
  })) << "the setup file did not run";
  EXPECT_EQ(started, base::PathText(fs::path(setup).make_preferred()) + "\n" +
                         base::PathText(fs::path(dir).make_preferred()));
  EXPECT_TRUE(lines.empty());
  // It has ended on its own: its file can go.
  EXPECT_TRUE(Eventually([&] {
    fs::remove_all(dir, ec);
    return !fs::exists(dir);
  }));
}

TEST(Start, AProgramThatCannotStartIsAnError) {
  const fs::path dir = TempDir("orvane-nostart-");
  ASSERT_FALSE(dir.empty());
  base::Error err = Start(base::PathText(dir / "missing.exe"), {"/S", "--update"});
  ASSERT_TRUE(err);
  const std::string want = "starting missing.exe: ";
  EXPECT_EQ(err.Text().substr(0, want.size()), want) << err.Text();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace orvane::update
