/*
 * Tests the update site's rules on addresses alone, then on signed manifests built as strings,
 * then over HTTP against a loopback server. Manifest cases go through Verify with a signature made
 * from a fixed seed, so a failure can be pinned on either the signature or the content. Fetch
 * cases steer the server through a handler set by the test. In tables with an err column, an empty
 * string means the case must succeed.
 */
#include "internal/update/site.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/format.h"
#include "tests/peers/http_peer.h"

namespace orvane::update {
namespace {

const std::string kSeed1(32, '\x01'), kSeed2(32, '\x02');
std::string Pub(const std::string& seed) { return *base::Ed25519PublicKey(seed); }
std::string Sign(const std::string& seed, std::string_view body) { return *base::Ed25519Sign(seed, body); }

// Only for addresses that Site accepts, because the result is dereferenced without a check.
URL MustSite(std::string_view s) { return *Site(s); }

TEST(Site, Addresses) {
  struct Case {
    std::string in;
    const char* err;  // empty: accepted
  } cases[] = {
      {"https://dl.example/x", ""},
      {"https://dl.example/x///", ""},
      {"http://localhost:8793", ""},
      {"http://127.0.0.1:1/", ""},
      {"http://[::1]:8080/u", ""},
      {"http://[::ffff:127.0.0.2]/u", ""},
      {"HTTPS://dl.example", ""},
      {"http://192.168.1.5/u", "the download site must be https"},
      {"http://localhost.evil/u", "the download site must be https"},
      {"ftp://dl.example/u", "the download site must be https"},
      {"https://user@dl.example/u", "is not the address of a download site"},
      {"https://dl.example/u?x=1", "is not the address of a download site"},
      {"https://dl.example/u#f", "is not the address of a download site"},
      {"https:dl.example", "is not the address of a download site"},
      {"dl.example/u", "is not the address of a download site"},
      {"https:///u", "is not the address of a download site"},
      {"", "is not the address of a download site"},
  };
  for (const auto& c : cases) {
    auto s = Site(c.in);
    if (!*c.err) {
      // What follows << is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(s.has_value()) << c.in << ": " << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_NE(s.error().Text().find(c.err), std::string::npos) << s.error().Text();
    EXPECT_NE(s.error().Text().find(base::Format("%q", c.in)), std::string::npos) << s.error().Text();
  }
  EXPECT_EQ(SiteText(MustSite("https://dl.example/x/")), "https://dl.example/x");
}

// The site's path must end at a / boundary, so /xy/a is out though it starts with /x, and the
// site's own address is out because only what lies below it counts. %2e%2e decodes to .. and is
// refused like the plain form. Host case does not matter but the port does: dl.example without
// :8443 is another site.
TEST(Site, OnSite) {
  URL site = MustSite("https://dl.example:8443/x");
  struct Case {
    const char* u;
    bool on;
  } cases[] = {
      {"https://DL.EXAMPLE:8443/x/a/b.exe", true},
      {"https://dl.example:8443/x/a", true},
      {"https://dl.example:8443/x", false},
      {"https://dl.example:8443/x/", false},
      {"https://dl.example:8443/xy/a", false},
      {"https://dl.example:8443/x/../a", false},
      {"https://dl.example:8443/x/%2e%2e/a", false},
      {"https://dl.example:8443/x/a/", false},
      {"https://dl.example:8443/x//a", false},
      {"https://dl.example:8443/x/./a", false},
      {"https://dl.example:8443/x/a?v=1", false},
      {"https://dl.example:8443/x/a#top", false},
      {"https://me@dl.example:8443/x/a", false},
      {"http://dl.example:8443/x/a", false},
      {"https://dl.example/x/a", false},
      {"https://other.example:8443/x/a", false},
      {"/x/a", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OnSite(site, c.u), c.on) << c.u;
}

// 64 bytes encode to 88 characters, the last two being padding. 65 bytes also make 88, so the
// decoded size has to be checked and not the text's length. RawStd drops the padding, which is
// refused although the 64 bytes themselves are right.
TEST(Site, Signature) {
  std::string sig(64, 's');
  EXPECT_EQ(*DecodeSignature(base::EncodeBase64(sig, base::Base64::Std) + "\r\n"), sig);
  for (const std::string& bad : {base::EncodeBase64(std::string(63, 's'), base::Base64::Std),
                                 base::EncodeBase64(std::string(65, 's'), base::Base64::Std),
                                 base::EncodeBase64(sig, base::Base64::RawStd), std::string("!!")}) {
    auto d = DecodeSignature(bad);
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_TRUE(base::Is(d.error(), ErrBadSignature));
    EXPECT_EQ(d.error().Text(),
              "update: the manifest does not carry the brand's signature: stable.json.sig is not a signature");
  }
}

// One files entry that passes the rules unless url breaks them. The url goes into the JSON
// unescaped, so it must hold no quote or backslash.
std::string GoodFile(std::string_view url = "https://dl.example/x/1.3.0/setup.exe") {
  return R"({"os":"windows","arch":"amd64","kind":"setup","url":")" + std::string(url) +
         R"(","size":1234,"sha256":")" + std::string(64, 'a') + R"("})";
}

// Valid by default. extra lands after the files array and must bring its own leading comma. An
// empty files argument means one GoodFile, so a manifest without files has to be written out in
// full.
std::string Body(std::string_view extra = "", std::string_view files = "") {
  return R"({"schema":1,"serial":7,"channel":"stable","version":"1.3.0","released":"2026-01-02T03:04:05Z",)"
         R"("notes":{"vi":"https://dl.example/x/notes/vi.html","en":""},"files":[)" +
         std::string(files.empty() ? GoodFile() : std::string(files)) + "]" + std::string(extra) + "}";
}

// Several cases sit on either side of a bound: rollout 0 and 100 pass while -1 and 101 fail, and
// size 1073741825 is one over kFileLimit. The file with an empty os also has a bad url and no
// size, yet the expected text names os, arch and kind, so those are checked first.
TEST(Manifest, Rules) {
  URL site = MustSite("https://dl.example/x");
  struct Case {
    std::string body;
    const char* err;  // empty: accepted
  } cases[] = {
      {Body(), ""},
      {Body(R"(,"future":{"a":1},"Rollout":{"percent":0})"), ""},
      {Body(R"(,"rollout":{"percent":100})"), ""},
      {R"({"schema":1,"serial":1,"channel":"stable","version":"1.2.0-rc.1","released":"2026-01-02T03:04:05+07:00","files":[]})",
       ""},
      {Body(R"(,"rollout":{"percent":-1})"), "rollout -1 %"},
      {Body(R"(,"rollout":{"percent":101})"), "rollout 101 %"},
      {R"({"schema":2,"serial":1,"channel":"stable","version":"1.2.0"})", "schema 2; this program reads 1"},
      {R"({"schema":1,"serial":1,"channel":"beta","version":"1.2.0"})", "channel \"beta\""},
      {R"({"schema":1,"serial":0,"channel":"stable","version":"1.2.0"})", "serial 0"},
      {R"({"schema":1,"serial":1,"channel":"stable","version":"v1.2.0"})", "version \"v1.2.0\""},
      {R"({"schema":1,"serial":1,"channel":"stable","version":"1.2.0+b"})", "version \"1.2.0+b\""},
      {R"({"schema":1,"serial":1,"channel":"stable","version":"1.2.0","released":"yesterday"})", "released"},
      {R"({"schema":"1"})", "schema"},
      {R"([1])", "not a JSON object"},
      {R"({"schema":1,)", "manifest is not one"},
      {R"({"schema":1,"serial":1,"channel":"stable","version":"1.2.0","notes":{"en":"https://evil.example/x/n"}})",
       "notes \"https://evil.example/x/n\" are not on the download site"},
      {Body("", R"({"os":"","arch":"amd64","kind":"setup","url":"u"})"), "file \"u\": os \"\", arch \"amd64\", kind \"setup\""},
      {Body("", R"({"os":"windows","arch":"amd64","kind":"msi","url":"u"})"), "kind \"msi\""},
      {Body("", GoodFile("https://dl.example/x/a/../b.exe")), "is not on the download site"},
      {Body("", GoodFile("https://dl.example/x/a/")), "is not on the download site"},
      {Body("", GoodFile("https://dl.example/y/b.exe")), "is not on the download site"},
      {Body("", R"({"os":"windows","arch":"amd64","kind":"setup","url":"https://dl.example/x/a","size":0,"sha256":")" +
                    std::string(64, 'a') + R"("})"),
       "size 0"},
      {Body("", R"({"os":"windows","arch":"amd64","kind":"setup","url":"https://dl.example/x/a","size":1073741825,"sha256":")" +
                    std::string(64, 'a') + R"("})"),
       "size 1073741825"},
      {Body("", R"({"os":"windows","arch":"amd64","kind":"setup","url":"https://dl.example/x/a","size":5,"sha256":")" +
                    std::string(64, 'A') + R"("})"),
       "sha256"},
      // File by file: the first file's bad address is found before the second's kind.
      {Body("", GoodFile("https://dl.example/y/b.exe") + R"(,{"os":"w","arch":"a","kind":"?"})"), "not on the download site"},
  };
  for (const auto& c : cases) {
    // Each body is signed as it stands, even the broken JSON, so the signature holds and the error
    // must come from reading or checking the manifest.
    auto m = Verify({Pub(kSeed1)}, site, c.body, Sign(kSeed1, c.body));
    if (!*c.err) {
      EXPECT_TRUE(m.has_value()) << c.body << ": " << m.error().Text();
      continue;
    }
    ASSERT_FALSE(m.has_value()) << c.body;
    EXPECT_TRUE(base::Is(m.error(), ErrBadManifest)) << m.error().Text();
    EXPECT_NE(m.error().Text().find(c.err), std::string::npos) << m.error().Text();
  }
  auto m = Verify({Pub(kSeed1)}, site, Body(), Sign(kSeed1, Body()));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Serial, 7);
  EXPECT_EQ(m->Version, "1.3.0");
  EXPECT_FALSE(m->Rollout.has_value());
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Size, 1234);
  EXPECT_EQ(m->Released.RFC3339(), "2026-01-02T03:04:05Z");
}

// The signature covers the exact bytes: one space after the closing brace, harmless as JSON, makes
// it fail. A key that did not sign may stand in the list as long as another one did, and an empty
// list accepts nothing.
TEST(Manifest, Signature) {
  URL site = MustSite("https://dl.example/x");
  const std::string body = Body(), sig = Sign(kSeed1, body);
  std::string changedBody = body, changedSig = sig, spaced = body + " ";
  // Byte 20 is the colon after "serial", and flipping its lowest bit makes it a semicolon. The
  // body is then broken JSON as well, but the expected error is still the signature's.
  changedBody[20] ^= 1;
  changedSig[5] ^= 0x40;
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string body, sig;
    bool ok;
  } cases[] = {
      {"good", {Pub(kSeed1)}, body, sig, true},
      {"second key", {Pub(kSeed2), Pub(kSeed1)}, body, sig, true},
      {"wrong key", {Pub(kSeed2)}, body, sig, false},
      {"no keys", {}, body, sig, false},
      {"body byte", {Pub(kSeed1)}, changedBody, sig, false},
      {"white space", {Pub(kSeed1)}, spaced, sig, false},
      {"signature byte", {Pub(kSeed1)}, body, changedSig, false},
      // Unsigned garbage is refused for its signature, never read as JSON.
      {"unsigned junk", {Pub(kSeed1)}, "{", sig, false},
  };
  for (const auto& c : cases) {
    auto m = Verify(c.keys, site, c.body, c.sig);
    EXPECT_EQ(m.has_value(), c.ok) << c.name;
    if (!c.ok && !m) {
      EXPECT_TRUE(m.error().SameAs(ErrBadSignature)) << c.name << ": " << m.error().Text();
    }
  }
}

// The loopback site: stable.json and its signature, with room to play a
// redirect, a stall or an oversized file.
struct Fixture {
  // Must be set before the first request, since calling an empty std::function throws. Declared
  // before peer so that it is destroyed after it.
  std::function<peers::HttpPeerReply(const peers::HttpPeerRequest&)> handle;
  // The lambda holds this, so a Fixture has to stay where it was built.
  peers::HttpPeer peer{[this](const peers::HttpPeerRequest& r) { return handle(r); }};
  base::HttpClient client;
};

TEST(Fetch, FromTheSite) {
  Fixture f;
  const std::string body = Body();
  f.handle = [&](const peers::HttpPeerRequest& r) -> peers::HttpPeerReply {
    if (r.target == "/u/stable.json") return {200, body};
    if (r.target == "/u/stable.json.sig") return {200, base::EncodeBase64(Sign(kSeed1, body), base::Base64::Std) + "\n"};
    return {404, ""};
  };
  // Site drops the trailing /, so the request is for /u/stable.json and not /u//stable.json, which
  // the handler would answer with 404.
  URL site = MustSite(f.peer.base() + "/u/");
  auto got = Fetch(f.client, base::Context::Background(), site);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->manifest, body);
  EXPECT_TRUE(base::Ed25519Verify(Pub(kSeed1), got->manifest, got->signature));
  auto reqs = f.peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers["user-agent"], "Orvane-UPS");

  auto missing = Fetch(f.client, base::Context::Background(), MustSite(f.peer.base() + "/other"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "update: stable.json: 404 Not Found");
}

// The limits are inclusive: 1048576 bytes pass and one more fails. Spaces will do as a manifest
// because Fetch neither parses it nor checks the signature against it; Verify does that.
TEST(Fetch, Limits) {
  Fixture f;
  std::string manifest;
  std::string sigFile = base::EncodeBase64(std::string(64, 's'), base::Base64::Std);
  f.handle = [&](const peers::HttpPeerRequest& r) -> peers::HttpPeerReply {
    if (r.target == "/stable.json") return {200, manifest};
    return {200, sigFile};
  };
  URL site = MustSite(f.peer.base());
  manifest = std::string(kManifestLimit, ' ');
  EXPECT_TRUE(Fetch(f.client, base::Context::Background(), site).has_value());
  manifest += ' ';
  auto over = Fetch(f.client, base::Context::Background(), site);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(base::Is(over.error(), ErrTooMuch));
  EXPECT_EQ(over.error().Text(), "update: the download site sent too much: stable.json is over 1048576 bytes");
  manifest = "{}";
  // 1025 spaces are one byte over the limit and also no signature; the expected text shows that
  // size is judged first.
  sigFile = std::string(1025, ' ');
  over = Fetch(f.client, base::Context::Background(), site);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "update: the download site sent too much: stable.json.sig is over 1024 bytes");
}

// For targets at hop1, hops is the total number of redirects: stable.json leads to hop1, and hop n
// leads on to n + 1 while n is below hops. With 4 the chain ends at hop4 after four redirects and
// passes; 5 adds the fifth, which is refused.
TEST(Fetch, Redirects) {
  Fixture f;
  peers::HttpPeer away([](const peers::HttpPeerRequest&) { return peers::HttpPeerReply{200, "{}"}; });
  std::string sigFile = base::EncodeBase64(std::string(64, 's'), base::Base64::Std);
  int hops = 0;
  std::string target;
  std::mutex mu;
  f.handle = [&](const peers::HttpPeerRequest& r) -> peers::HttpPeerReply {
    std::lock_guard lock(mu);
    if (r.target.starts_with("/u/hop")) {
      int n = std::stoi(r.target.substr(6));
      if (n < hops) return {302, "", "text/plain", false, "/u/hop" + std::to_string(n + 1)};
      return {200, r.target.ends_with(".sig") ? sigFile : "{}"};
    }
    if (r.target == "/u/stable.json") return {302, "", "text/plain", false, target};
    return {200, sigFile};
  };
  URL site = MustSite(f.peer.base() + "/u");
  // away shares the loopback address and differs in its port, while /elsewhere is on the right
  // server but outside /u. Either is enough to leave the site.
  struct Case {
    std::string to;
    int hops;
    const char* err;
  } cases[] = {
      {f.peer.base() + "/u/hop1", 3, ""},
      {f.peer.base() + "/u/hop1", 4, ""},
      {f.peer.base() + "/u/hop1", 5, "update: too many redirects"},
      {away.base() + "/u/stable.json", 0, "update: a redirect away from the download site, to 127.0.0.1"},
      {f.peer.base() + "/elsewhere/stable.json", 0, "a redirect away from the download site"},
  };
  for (const auto& c : cases) {
    {
      // Released at the end of this block: held across Fetch, it would block the handler, which
      // needs the same mutex to answer.
      std::lock_guard lock(mu);
      target = c.to;
      hops = c.hops;
    }
    auto got = Fetch(f.client, base::Context::Background(), site);
    if (!*c.err) {
      EXPECT_TRUE(got.has_value()) << c.to << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.to;
    EXPECT_NE(got.error().Text().find(c.err), std::string::npos) << got.error().Text();
  }
  // The redirect has to be refused before a request goes out, not once the answer is back.
  EXPECT_TRUE(away.requests().empty());
}

// The caller's 200 ms deadline must end the fetch long before Fetch's own 15 s, and the cause must
// remain recognisable as ErrDeadlineExceeded.
TEST(Fetch, StallingSiteEndsAtTheDeadline) {
  Fixture f;
  f.handle = [](const peers::HttpPeerRequest&) {
    peers::HttpPeerReply r;
    r.hang = true;
    return r;
  };
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(200));
  auto got = Fetch(f.client, ctx, MustSite(f.peer.base()));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded)) << got.error().Text();
}

}  // namespace
}  // namespace orvane::update
