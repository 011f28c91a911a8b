#include "internal/update/checker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/update/site.h"
#include "tests/peers/http_peer.h"
#ifdef _WIN32
#include <windows.h>

#include "internal/base/handle_windows.h"
#include "internal/base/utf16.h"
#else
#include <sys/stat.h>

#include "internal/base/hostile_test.h"
#endif

namespace orvane::update {
namespace {

const std::string kSeed(32, '\x07');

// A loopback update site serving a manifest signed with the test key.
struct SiteFixture : ::testing::Test {
  std::mutex mu;
  std::string manifest;
  int status = 200;
  peers::HttpPeer peer{[this](const peers::HttpPeerRequest& r) -> peers::HttpPeerReply {
    std::lock_guard lock(mu);
    if (status != 200) return {status, ""};
    if (r.target == "/stable.json") return {200, manifest};
    if (r.target == "/stable.json.sig")
      return {200, base::EncodeBase64(*base::Ed25519Sign(kSeed, manifest), base::Base64::Std)};
    return {404, ""};
  }};
  base::FakeClock clock{*base::ParseRFC3339("2026-03-01T00:00:00Z")};
  std::string dir = (std::filesystem::path(::testing::TempDir()) /
                     ("upd-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
                        .string();
  std::vector<std::string> logs;
  std::vector<std::string> found;

  void SetUp() override {
    std::filesystem::remove_all(dir);
    Serve(5, "1.3.0", "");
  }
  void Serve(int serial, const std::string& version, const std::string& rollout, int st = 200) {
    std::lock_guard lock(mu);
    status = st;
    manifest = base::Format(R"({"schema":1,"serial":%d,"channel":"stable","version":%q,)"
                            R"("released":"2026-02-01T00:00:00Z","files":[{"os":"windows","arch":"amd64",)"
                            R"("kind":"setup","url":"%s/1.3.0/setup.exe","size":10,"sha256":"%s"}]%s})",
                            serial, version, peer.base(), std::string(64, 'a'), rollout);
  }
  std::unique_ptr<Checker> Make(const std::string& version = "1.2.0") {
    Options o;
    o.Base = peer.base();
    o.Dir = dir;
    o.Version = version;
    o.Keys = {*base::Ed25519PublicKey(kSeed)};
    o.Clock = &clock;
    o.Log = [this](const std::string& l) { logs.push_back(l); };
    o.Found = [this](const Release& r) { found.push_back(r.Version); };
    auto c = Checker::New(o);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return std::move(*c);
  }
};

TEST(Rollout, BucketAgainstPercent) {
  Manifest m;
  m.Version = "1.3.0";
  EXPECT_TRUE(InRollout("00", m));
  int inside = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string seed = base::EncodeHex(*base::RandomBytes(16));
    m.Rollout = ManifestRollout{50};
    bool in = InRollout(seed, m);
    EXPECT_EQ(in, InRollout(seed, m));
    inside += in;
    m.Rollout = ManifestRollout{0};
    EXPECT_FALSE(InRollout(seed, m));
    m.Rollout = ManifestRollout{100};
    EXPECT_TRUE(InRollout(seed, m));
  }
  EXPECT_GT(inside, 350);
  EXPECT_LT(inside, 650);
  // The bucket is the digest of seed, a zero byte and the version.
  std::string d = base::Sha256(std::string("abc") + '\0' + "1.3.0");
  uint32_t n = (uint32_t(uint8_t(d[0])) << 24) | (uint32_t(uint8_t(d[1])) << 16) | (uint32_t(uint8_t(d[2])) << 8) |
               uint8_t(d[3]);
  m.Rollout = ManifestRollout{int64_t(n % 100)};
  EXPECT_FALSE(InRollout("abc", m));
  m.Rollout = ManifestRollout{int64_t(n % 100) + 1};
  EXPECT_TRUE(InRollout("abc", m));
}

TEST_F(SiteFixture, ScheduleAfterSuccessAndFailure) {
  auto c = Make();
  auto ctx = base::Context::Background();
  auto [tried, err] = c->Check(ctx);
  EXPECT_TRUE(tried);
  EXPECT_FALSE(err) << err.Text();
  ASSERT_TRUE(c->Available().has_value());
  EXPECT_EQ(c->Available()->Version, "1.3.0");
  EXPECT_EQ(found, std::vector<std::string>{"1.3.0"});

  struct Step {
    base::Duration advance;
    int status;
    bool tried, failed;
  } steps[] = {
      {std::chrono::hours(23), 200, false, false},
      {std::chrono::hours(1), 500, true, true},  // 24 h after the success: asked, fails
      {std::chrono::minutes(59), 200, false, false},
      {std::chrono::minutes(1), 200, true, false},  // 1 h after the failure
      {-std::chrono::hours(2), 200, true, false},   // the clock went back
  };
  for (const auto& s : steps) {
    clock.Advance(s.advance);
    Serve(5, "1.3.0", "", s.status);
    auto [t, e] = c->Check(ctx);
    EXPECT_EQ(t, s.tried);
    EXPECT_EQ(bool(e), s.failed) << e.Text();
    EXPECT_TRUE(c->Available().has_value()) << "a failed check keeps the manifest before";
  }
  EXPECT_EQ(found.size(), 1u) << "told once per version";
}

TEST_F(SiteFixture, StateSavedAndReadBack) {
  auto c = Make();
  (void)c->Check(base::Context::Background());
  State before = c->Snapshot();
  EXPECT_EQ(before.Seed.size(), 32u);
  c.reset();
  auto again = Make();
  State after = again->Snapshot();
  EXPECT_EQ(after.Seed, before.Seed);
  EXPECT_EQ(after.Serial, 5);
  EXPECT_EQ(after.Told, "1.3.0");
  EXPECT_TRUE(after.Tried == before.Tried);
  ASSERT_TRUE(again->Available().has_value());
  // Its own version or an older one offers nothing; an older serial is refused.
  EXPECT_FALSE(Make("1.3.0")->Available().has_value());
  clock.Advance(std::chrono::hours(25));
  Serve(4, "1.4.0", "");
  auto [t, e] = again->Check(base::Context::Background());
  EXPECT_TRUE(t);
  EXPECT_TRUE(base::Is(e, ErrOldManifest)) << e.Text();
  EXPECT_EQ(again->Available()->Version, "1.3.0");
}

std::string ReadText(const std::string& path) {
  auto t = base::ReadFile(path);
  return t ? *t : "<" + t.error().Text() + ">";
}

// The file keeps its members in their documented order, and a file written
// in another order (as earlier versions sorted them) still reads.
TEST_F(SiteFixture, StateFileMembersInTheirOrder) {
  auto c = Make();
  (void)c->Check(base::Context::Background());
  const State before = c->Snapshot();
  c.reset();
  const std::string path = dir + "/update.json";
  const std::string text = ReadText(path);
  ASSERT_TRUE(text.starts_with("{\n  \"seed\": \"")) << text;
  EXPECT_TRUE(text.ends_with("\"\n}\n")) << text;
  size_t last = 0;
  for (const char* key : {"seed", "tried", "checked", "serial", "manifest", "signature", "told"}) {
    size_t at = text.find("\n  \"" + std::string(key) + "\": ");
    ASSERT_NE(at, std::string::npos) << key << " in " << text;
    EXPECT_GT(at + 1, last) << key << " out of order in " << text;
    last = at + 1;
  }
  nlohmann::json sorted = nlohmann::json::parse(text);  // a tree keeps its members sorted
  ASSERT_FALSE(base::WriteFileAtomic(path, sorted.dump(2) + "\n"));
  auto again = Make();
  const State after = again->Snapshot();
  EXPECT_EQ(after.Seed, before.Seed);
  EXPECT_EQ(after.Serial, before.Serial);
  EXPECT_EQ(after.Told, before.Told);
  EXPECT_EQ(after.Manifest, before.Manifest);
  EXPECT_TRUE(after.Checked == before.Checked);
  EXPECT_TRUE(again->Available().has_value());
  EXPECT_TRUE(logs.empty() || logs[0].find("damaged") == std::string::npos);
}

// A damaged update.json is moved aside once and a fresh state is saved, so
// that the seed, the last try and what was told survive the next restarts.
TEST_F(SiteFixture, DamagedStateFileIsMovedAsideAndStartsAnew) {
  const std::string path = dir + "/update.json";
  const std::vector<std::string> damaged = {
      "",
      "{\"seed\": \"0123",
      "[1, 2]",
      R"({"seed":"00112233445566778899aabbccddeeff","tried":"yesterday"})",
      R"({"seed":"00112233445566778899aabbccddeeff","serial":"5"})",
      R"({"seed":"00112233445566778899aabbccddeeff","manifest":"not base64!"})",
  };
  ASSERT_FALSE(base::MakeDirs(dir));
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(damaged[i]);
    const std::string aside = path + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
    ASSERT_FALSE(base::WriteFileAtomic(path, damaged[i]));
    logs.clear();
    found.clear();
    auto c = Make();
    EXPECT_EQ(ReadText(aside), damaged[i]) << "kept aside as it was, never over an earlier copy";
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("update: " + path + " was damaged (")) << logs[0];
    EXPECT_TRUE(logs[0].ends_with("); kept as " + aside + ", the update state starts anew")) << logs[0];
    const State fresh = c->Snapshot();
    EXPECT_EQ(fresh.Seed.size(), 32u);
    EXPECT_NE(fresh.Seed, "00112233445566778899aabbccddeeff");
    EXPECT_NE(ReadText(path).find(fresh.Seed), std::string::npos) << "the new state is saved at once";

    EXPECT_TRUE(c->Check(base::Context::Background()).first);
    EXPECT_EQ(found, std::vector<std::string>{"1.3.0"});
    c.reset();
    // Restarted: the same seed, nothing told again, the site not asked again
    // at once, and nothing more moved aside.
    auto again = Make();
    EXPECT_EQ(again->Snapshot().Seed, fresh.Seed);
    EXPECT_EQ(again->Snapshot().Told, "1.3.0");
    EXPECT_FALSE(again->Check(base::Context::Background()).first);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path + ".bad." + std::to_string(i + 1)));
  }
}

// One that cannot be read for now (on Windows held open by another without
// sharing; elsewhere a file in place of its folder, so that nothing in it
// opens) is never written over; it is read again at each save, and once it
// reads, its seed is kept.
TEST_F(SiteFixture, UnreadableStateFileIsKeptAndReadAgain) {
  const std::string path = dir + "/update.json";
#ifdef _WIN32
  const std::string in_the_way = path;
  ASSERT_FALSE(base::MakeDirs(dir));
  ASSERT_FALSE(base::WriteFileAtomic(in_the_way, "in the way"));
  base::Handle held(::CreateFileW(base::WidePath(path)->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.Valid()) << ::GetLastError();
#else
  const std::string in_the_way = dir;
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(base::WriteFileAtomic(in_the_way, "in the way"));
#endif
  auto c = Make();
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(logs[0].starts_with("update: " + path + " cannot be read, kept as it is: ")) << logs[0];
  EXPECT_TRUE(c->Check(base::Context::Background()).first);
  EXPECT_TRUE(c->Available().has_value()) << "the checker works from memory meanwhile";
#ifdef _WIN32
  held.Reset();
#endif
  EXPECT_EQ(ReadText(in_the_way), "in the way");

  // The file becomes readable: the next save reads it first.
  const std::string stored = "00112233445566778899aabbccddeeff";
  std::filesystem::remove_all(in_the_way);
  ASSERT_FALSE(base::MakeDirs(dir));
  ASSERT_FALSE(base::WriteFileAtomic(path, R"({"seed":")" + stored + R"(","serial":0})"));
  clock.Advance(std::chrono::hours(25));
  EXPECT_TRUE(c->Check(base::Context::Background()).first);
  EXPECT_EQ(c->Snapshot().Seed, stored);
  EXPECT_EQ(c->Snapshot().Serial, 5) << "what this run learned is kept";
  c.reset();
  auto again = Make();
  EXPECT_EQ(again->Snapshot().Seed, stored);
  EXPECT_EQ(again->Snapshot().Told, "1.3.0");
  EXPECT_TRUE(again->Available().has_value());
}

#ifndef _WIN32
// update.json as an entry that is no regular file, or past the bound:
// refused at once, kept aside whole, and the state begun anew in a regular
// file of the owner's alone.
TEST_F(SiteFixture, StateEntriesThatAreNoRegularFileAreKeptAsideAndBegunAnew) {
  const std::string path = dir + "/update.json";
  const std::string outside = dir + "-outside";
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, 2 * 1024 * 1024)) {
    SCOPED_TRACE(h.name);
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(base::MakeDirs(dir));
    h.make(path);
    logs.clear();
    base::testing::WithoutWaitingOn(path, [&] { EXPECT_EQ(Make()->Snapshot().Seed.size(), 32u); });
    EXPECT_TRUE(h.same(path + ".bad"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("update: " + path + " was damaged (")) << logs[0];
    EXPECT_TRUE(logs[0].ends_with("); kept as " + path + ".bad, the update state starts anew")) << logs[0];
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
  }
  std::filesystem::remove_all(outside);
}

// The largest state the site can make (a manifest and a signature at their
// limits) is read back: the bound on update.json lies beyond it.
TEST_F(SiteFixture, TheLargestStateReadsBack) {
  const std::string stored = "00112233445566778899aabbccddeeff";
  ASSERT_FALSE(base::MakeDirs(dir));
  const std::string big = base::Format(
      R"({"seed":"%s","tried":"2026-02-01T00:00:00Z","checked":"2026-02-01T00:00:00Z","serial":3,"manifest":"%s",)"
      R"("signature":"%s","told":"1.2.9"})",
      stored, base::EncodeBase64(std::string(kManifestLimit, '{'), base::Base64::Std),
      base::EncodeBase64(std::string(kSignatureLimit, 's'), base::Base64::Std));
  ASSERT_FALSE(base::WriteFileAtomic(dir + "/update.json", big + "\n"));
  EXPECT_EQ(Make()->Snapshot().Seed, stored);
  EXPECT_TRUE(logs.empty()) << logs[0];
}
#endif

}  // namespace
}  // namespace orvane::update
