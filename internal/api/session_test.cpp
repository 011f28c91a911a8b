#include "internal/api/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/api/fixture_test.h"
#include "internal/base/file.h"
#include "tests/peers/os.h"
#ifndef _WIN32
#include "internal/base/hostile_test.h"
#include "internal/base/tempdir_test.h"
#endif

namespace orvane::api {
namespace {

TEST(PIN, HashAndCheck) {
  auto h = HashPIN("123456");
  ASSERT_TRUE(h);
  // scheme, count, 22-character salt, 43-character key
  auto first = h->find('$'), second = h->find('$', first + 1), third = h->find('$', second + 1);
  EXPECT_EQ(h->substr(0, first), "pbkdf2-sha256");
  EXPECT_EQ(h->substr(first + 1, second - first - 1), "200000");
  EXPECT_EQ(third - second - 1, 22u);
  EXPECT_EQ(h->size() - third - 1, 43u);
  EXPECT_TRUE(CheckPIN(*h, "123456"));
  EXPECT_FALSE(CheckPIN(*h, "123457"));
  auto again = HashPIN("123456");
  ASSERT_TRUE(again);
  EXPECT_NE(*h, *again);  // a new salt every time
}

TEST(PIN, MalformedStoredHashesNeverMatch) {
  const std::string cases[] = {
      "",
      "pbkdf2-sha256$1$c2FsdA",              // three parts
      "pbkdf2-sha256$1$c2FsdA$a2V5$extra",   // five parts
      "pbkdf2-sha1$1$c2FsdA$a2V5",           // another scheme
      "pbkdf2-sha256$0$c2FsdA$a2V5",         // count 0
      "pbkdf2-sha256$10000001$c2FsdA$a2V5",  // count too high
      "pbkdf2-sha256$1$!!$a2V5",             // salt not base64
      "pbkdf2-sha256$1$c2FsdA$a2V5=",        // padding
      "pbkdf2-sha256$1$c2FsdA$",             // empty key
      "pbkdf2-sha256$x$c2FsdA$a2V5",
  };
  for (const auto& c : cases) EXPECT_FALSE(CheckPIN(c, "123456")) << c;
}

TEST(PIN, Valid) {
  for (const char* p : {"123456", "123456789012"}) EXPECT_TRUE(ValidPIN(p)) << p;
  for (const char* p : {"", "12345", "1234567890123", "12345a", "１２３４５６"}) EXPECT_FALSE(ValidPIN(p)) << p;
}

TEST(Session, TokensExpireAndFollowThePIN) {
  std::string key(32, 'k');
  const std::string pin = "pbkdf2-sha256$200000$salt$key";
  base::Time now = base::Time::FromUnix(1'800'000'000);
  std::string atNow = NewSession(key, pin, now);
  EXPECT_EQ(atNow.size(), 54u);
  EXPECT_FALSE(SessionExpiry(key, pin, atNow, now).second);  // expiry equal to now
  std::string later = NewSession(key, pin, now.Add(base::seconds(1)));
  auto [expiry, ok] = SessionExpiry(key, pin, later, now);
  EXPECT_TRUE(ok);
  EXPECT_EQ(expiry.Unix(), now.Unix() + 1);
  EXPECT_FALSE(SessionExpiry(key, pin + "x", later, now).second);             // PIN changed
  EXPECT_FALSE(SessionExpiry(std::string(32, 'j'), pin, later, now).second);  // new key

  const std::string bad[] = {later.substr(0, 53), later + "A", later.substr(0, 53) + "=",
                             later.substr(0, 10) + "+" + later.substr(11),
                             later.substr(0, 10) + "/" + later.substr(11)};
  for (const auto& t : bad) EXPECT_FALSE(SessionExpiry(key, pin, t, now).second) << t;
}

TEST(Session, KeyFile) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("session-key-" + std::to_string(peers::os::ProcessId()));
  fs::remove_all(dir);
  std::string first = LoadKey(dir.string()).value();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(LoadKey(dir.string()).value(), first);
#ifndef _WIN32
  // Mode bits are POSIX's; on Windows the settings folder's access list
  // keeps the key private.
  EXPECT_EQ(fs::status(dir / "session.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  for (size_t len : {31u, 33u}) {
    std::ofstream(dir / "session.key", std::ios::trunc) << std::string(len, 'x');
    std::string fresh = LoadKey(dir.string()).value();
    EXPECT_EQ(fresh.size(), 32u);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(*base::ReadFile((dir / "session.key").string()), fresh);
  }
  fs::remove_all(dir);
}

// Without random bytes there is no key: never one anyone could compute,
// and the stored file is left as it was.
TEST(Session, NoKeyWithoutRandomBytes) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("session-nokey-" + std::to_string(peers::os::ProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* name;
    RandomFunc random;
  } cases[] = {
      {"the source fails",
       [](size_t) -> base::Result<std::string> { return base::Fail(base::Error::New("no entropy")); }},
      {"the source gives too little", [](size_t) -> base::Result<std::string> { return std::string(8, 'r'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "session.key");
    auto key = LoadKey(dir.string(), c.random);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().Text().starts_with("no session key could be made: ")) << key.error().Text();
    EXPECT_FALSE(fs::exists(dir / "session.key"));
    std::ofstream(dir / "session.key", std::ios::trunc) << "short";
    EXPECT_FALSE(LoadKey(dir.string(), c.random));
    EXPECT_EQ(*base::ReadFile((dir / "session.key").string()), "short");
  }
  // A key that is no key validates nothing, not even its own tokens.
  const std::string pin = "pbkdf2-sha256$200000$salt$key";
  base::Time now = base::Time::FromUnix(1'800'000'000);
  for (const std::string& key : {std::string(), std::string(32, '\0').substr(0, 31)}) {
    EXPECT_FALSE(SessionExpiry(key, pin, NewSession(key, pin, now.Add(base::seconds(60))), now).second);
  }
  fs::remove_all(dir);
}

TEST(Session, TheDashboardDoesNotStartWithoutAKey) {
  Fixture f(config::Default(), [](Options& o) {
    o.Listen = "127.0.0.1:0";
    o.Random = [](size_t) -> base::Result<std::string> { return base::Fail(base::Error::New("no entropy")); };
  });
  // Run returns by itself: nothing was started that the context would end
  // (the deadline only bounds a server that did start).
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  f.server->Run(ctx);
  cancel();
  EXPECT_TRUE(f.log.Has("dashboard: not started: no session key could be made: no entropy"));
  EXPECT_TRUE(f.log.Starting("dashboard: listening").empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "session.key"));
}

#ifndef _WIN32
// session.key as an entry that is no regular file, or longer than a key:
// never read through or waited on; the entry itself (not what it leads to)
// is kept aside or replaced by a new key of the owner's alone.
TEST(Session, HostileKeyEntriesAreReplacedNotFollowed) {
  namespace fs = std::filesystem;
  base::testing::TempDir tmp("session-hostile");
  const std::string outside = tmp.file("outside");
  base::testing::PutSecret(outside);
  for (const auto& h : base::testing::HostileEntries(outside, 32)) {
    SCOPED_TRACE(h.name);
    const std::string dir = tmp.file("settings");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = dir + "/session.key";
    h.make(path);
    std::string key;
    base::testing::WithoutWaitingOn(path, [&] {
      auto made = LoadKey(dir);
      ASSERT_TRUE(made) << made.error().Text();
      key = *made;
    });
    EXPECT_EQ(key.size(), 32u);
    // A longer file is replaced; anything else kept aside first.
    if (!h.too_large) EXPECT_TRUE(h.same(path + ".bad"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto again = LoadKey(dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, key);
    EXPECT_TRUE(base::testing::SecretUntouched(outside));
    EXPECT_FALSE(base::testing::HoldsSecret(dir));
  }
}
#endif

}  // namespace
}  // namespace orvane::api
