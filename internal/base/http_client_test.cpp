/*
 * Runs HttpClient against servers inside the test process and checks both the replies and the
 * errors it gives back. HttpPeer hands its handler a parsed request and takes a status and body,
 * while RawPeer sends exact bytes, so that chunked, broken, stalled or TLS replies can be played.
 * Most tests push a table of cases through Do, then compare the reply or take the error apart with
 * Is and AsRequestError. Where the outgoing side matters, they look at the requests, heads or
 * connection count the peer recorded. The TLS tests at the end share certificates that are made
 * once for their suite.
 */
#include "internal/base/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "internal/base/format.h"
#include "tests/peers/http_peer.h"
#include "tests/peers/raw_peer.h"
#include "tests/peers/test_certs.h"

namespace orvane::base {
namespace {

using peers::HttpPeerReply;

// Without the last two arguments the request has no body, and a MaxBody of 0 keeps the whole
// reply.
HttpRequest Req(std::string method, std::string url, std::string body = "", int64_t max_body = 0) {
  HttpRequest r;
  r.Method = std::move(method);
  r.URL = std::move(url);
  r.Body = std::move(body);
  r.MaxBody = max_body;
  return r;
}

HttpPeerReply Reply(int status, std::string body) {
  HttpPeerReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

using peers::HttpPeer;
using peers::HttpPeerRequest;
using peers::RawPeer;

TEST(HttpClient, PostCarriesHeadersAndBodyAndAnyStatusIsAReply) {
  HttpPeer peer([](const HttpPeerRequest& r) {
    if (r.target == "/missing") return Reply(404, "nope");
    if (r.target == "/moved") return Reply(302, "");
    // Echoing the body shows that the 3000 bytes of the POST arrived whole, not just that a
    // request came in.
    return Reply(200, "echo:" + r.body);
  });
  HttpClient::Options opts;
  opts.UserAgent = "Orvane-UPS";
  HttpClient client(opts);
  // A body above 1 KiB goes out at once, without a 100-continue round.
  std::string big(3000, 'x');
  HttpRequest post = Req("POST", peer.base() + "/send", big);
  post.Headers = {{"Content-Type", "application/json"}};
  auto r = client.Do(Context::Background(), post);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->Body, "echo:" + big);
  EXPECT_EQ(r->Header("content-type"), "application/json");
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Orvane-UPS");
  EXPECT_EQ(reqs[0].headers.count("expect"), 0u);

  auto missing = client.Do(Context::Background(), Req("GET", peer.base() + "/missing"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Status, 404);
  EXPECT_EQ(missing->Body, "nope");

  // Redirects are the caller's business.
  auto moved = client.Do(Context::Background(), Req("GET", peer.base() + "/moved"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->Status, 302);
  // The POST, /missing and /moved make three; a request repeated or added by the client itself
  // would raise the count.
  EXPECT_EQ(peer.count(), 3u);
}

TEST(HttpClient, BodyCapMarksTruncation) {
  HttpPeer peer(
      [](const HttpPeerRequest& r) { return Reply(200, std::string(r.target == "/long" ? 5000 : 1000, 'a')); });
  HttpClient client;
  struct Case {
    const char* path;
    bool truncated;
    size_t size;
  };
  // The cap is 1000 in both cases. /long has 5000 bytes and is cut to 1000, while /exact has just
  // 1000: a body that ends right at the cap is whole and must not be marked.
  for (Case c : {Case{"/long", true, 1000}, Case{"/exact", false, 1000}}) {
    auto r = client.Do(Context::Background(), Req("GET", peer.base() + c.path, "", 1000));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Truncated, c.truncated) << c.path;
    EXPECT_EQ(r->Body.size(), c.size) << c.path;
  }
}

// A streamed body reaches the callbacks in order, within the cap, and a
// callback's error ends the request with that error.
TEST(HttpClient, StreamedBody) {
  const std::string big(100000, 'b');
  // The 404 carries the same body as the others, because streaming does not depend on the status.
  HttpPeer peer([&](const HttpPeerRequest& r) { return Reply(r.target == "/gone" ? 404 : 200, big); });
  HttpClient client;
  const Error stop = Error::New("stop here");
  // streamed is the number of bytes OnBody should have received when the request succeeds; for a
  // failed case it is not compared, and the loop checks only an upper bound.
  struct Case {
    const char* path;
    int64_t cap;
    bool refuseHeaders, refuseBody;
    size_t streamed;
    bool truncated, failed;
  } cases[] = {
      {"/all", 0, false, false, big.size(), false, false},
      {"/capped", 70000, false, false, 70000, true, false},
      {"/gone", 0, false, false, big.size(), false, false},
      {"/headers", 0, true, false, 0, false, true},
      {"/body", 0, false, true, 0, false, true},
  };
  for (const Case& c : cases) {
    HttpRequest req = Req("GET", peer.base() + c.path, "", c.cap);
    // Stays 0 until OnHeaders has run, which is how OnBody below can tell that the headers came
    // first.
    int status = 0;
    std::string streamed;
    req.OnHeaders = [&](const HttpResponse& h) {
      status = h.Status;
      // The header gives the full size even under a cap: /capped announces 100000 bytes although
      // only 70000 are streamed.
      EXPECT_EQ(h.Header("Content-Length"), std::to_string(big.size()));
      // A default Error means "no error" and lets the transfer go on.
      return c.refuseHeaders ? stop : Error{};
    };
    req.OnBody = [&](std::string_view piece) {
      EXPECT_NE(status, 0) << "headers come first";
      streamed += piece;
      return c.refuseBody ? stop : Error{};
    };
    auto r = client.Do(Context::Background(), req);
    if (c.failed) {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_TRUE(Is(r.error(), stop)) << r.error().Text();
      // A refusal has to stop the transfer early. The bound leaves room for the piece OnBody had
      // already added before it refused, but is far below the 100000 bytes of the body.
      EXPECT_LE(streamed.size(), 16384u) << c.path;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().Text();
    EXPECT_EQ(r->Status, status);
    EXPECT_TRUE(r->Body.empty()) << "a streamed body is not kept";
    EXPECT_EQ(streamed, big.substr(0, c.streamed)) << c.path;
    EXPECT_EQ(r->Truncated, c.truncated) << c.path;
  }
}

TEST(HttpClient, ContextEndsAHangingRequest) {
  HttpPeer peer([](const HttpPeerRequest&) {
    HttpPeerReply r;
    r.hang = true;
    return r;
  });
  HttpClient client;
  struct Case {
    bool cancel;
    Error want;
  };
  // The peer never answers, so the context alone can end the call, and the error must tell which
  // way it ended: by a cancel or by its deadline.
  for (Case c : {Case{true, ErrCanceled}, Case{false, ErrDeadlineExceeded}}) {
    auto [ctx, cancel] = c.cancel ? WithCancel(Context::Background())
                                  : WithTimeout(Context::Background(), std::chrono::milliseconds(200));
    // Read before the request goes out. The peer serves both cases and its count carries over, so
    // before + 1 stands for this case's own request.
    size_t before = peer.count();
    // The thread holds its own copy of cancel and is joined at the end of the loop body, before
    // the variables it refers to are gone.
    std::jthread canceller([&, cancel = cancel] {
      if (!c.cancel) return;
      // Waiting for the request to arrive makes the cancel hit a call in flight, not one that has
      // yet to start.
      peer.WaitForRequests(before + 1);
      cancel();
    });
    std::string url = peer.base() + "/poll";
    auto r = client.Do(ctx, Req("POST", url, "{}"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), c.want)) << r.error().Text();
    auto parts = AsRequestError(r.error());
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->Op, "Post");
    EXPECT_EQ(parts->URL, url);
    EXPECT_EQ(r.error().Text(), "Post \"" + url + "\": " + c.want.Text());
  }
}

TEST(HttpClient, FailuresNameTheirKind) {
  HttpClient client;
  // An address that cannot be used at all.
  auto bad = client.Do(Context::Background(), Req("GET", "http://exa mple/"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(Is(bad.error(), ErrBadURL));
  // The space in the host stops the request before it is built, so the operation is "parse" and
  // not the method's name.
  EXPECT_EQ(AsRequestError(bad.error())->Op, "parse");

  // The address is well formed and only its scheme is not supported, so this failure must not be
  // reported as ErrBadURL.
  auto scheme = client.Do(Context::Background(), Req("GET", "ftp://127.0.0.1/x"));
  ASSERT_FALSE(scheme.has_value());
  EXPECT_FALSE(Is(scheme.error(), ErrBadURL));

  // A port nobody listens on: take one from a server that is gone.
  int port;
  {
    HttpPeer gone([](const HttpPeerRequest&) { return Reply(200, ""); });
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto refused = client.Do(Context::Background(), Req("GET", url));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(Is(refused.error(), ErrBadURL));
  // %w keeps the inner error reachable, so AsRequestError must find the parts beneath an outer
  // layer of text too.
  auto parts = AsRequestError(Errorf("wrapped: %w", refused.error()));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->URL, url);
  EXPECT_FALSE(parts->Cause.Text().empty());
}

// With false the connection ends after the bytes, which a reply without a length needs to mark its
// end. The stalled reply further down passes true to keep it open.
RawPeer::Answer Fixed(std::string bytes) { return RawPeer::Answer{std::move(bytes), false}; }

// The parts are joined as they are, so an IPv6 host has to be passed with its brackets, as
// "[::1]", and the path with its leading slash.
std::string URLFor(const std::string& scheme, const std::string& host, int port, const std::string& path) {
  return scheme + "://" + host + ":" + std::to_string(port) + path;
}

TEST(HttpClient, ReplyShapes) {
  struct Case {
    const char* name;
    std::string reply;
    int64_t max_body;
    int status;
    std::string body;
    bool truncated;
  };
  // Chunks of 5 and 7 bytes make a body of 12. A cap of 8 keeps "hello" and 3 bytes of the second
  // chunk, "hello, w"; a cap of 12 keeps the whole body and must not mark it truncated.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
      "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n";
  // The final reply in each case carries X-A: 1, which the loop looks for. The interim 100 reply
  // has no such header, so finding it there shows that the status and headers are those of the
  // 204.
  const Case cases[] = {
      {"content length", "HTTP/1.1 201 Created\r\nContent-Length: 4\r\nX-A: 1\r\n\r\nbody", 0, 201, "body", false},
      {"chunked", chunked, 0, 200, "hello, world", false},
      {"chunked past the cap", chunked, 8, 200, "hello, w", true},
      {"chunked at the cap", chunked, 12, 200, "hello, world", false},
      {"to the end of the stream", "HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\n\r\nuntil the end", 0, 200,
       "until the end", false},
      {"after an interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n", 0, 204, "",
       false},
      // Redirects are the caller's business: the reply comes back as it is.
      {"redirect", "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n", 0, 301, "",
       false},
  };
  HttpClient client;
  for (const Case& c : cases) {
    RawPeer peer([&](const std::string&) { return Fixed(c.reply); });
    ASSERT_TRUE(peer.ok());
    auto r =
        client.Do(Context::Background(), Req("GET", URLFor("http", "127.0.0.1", peer.port(), "/x"), "", c.max_body));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->Status, c.status) << c.name;
    EXPECT_EQ(r->Body, c.body) << c.name;
    EXPECT_EQ(r->Truncated, c.truncated) << c.name;
    EXPECT_EQ(r->Header("x-a"), "1") << c.name;
    // The peer belongs to this case alone, so a second connection would mean that the client had
    // tried again or gone after the redirect.
    EXPECT_EQ(peer.connections(), 1u) << c.name;
    if (c.status == 301) {
      EXPECT_EQ(r->Header("Location"), "/elsewhere");
    }
  }
}

TEST(HttpClient, BrokenRepliesAreErrors) {
  const char* replies[] = {
      "",                                                               // closed before any reply
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",             // closed inside the body
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",  // closed inside a chunk
      "not http at all\r\n\r\n",
  };
  HttpClient client;
  for (const char* reply : replies) {
    RawPeer peer([&](const std::string&) { return Fixed(reply); });
    ASSERT_TRUE(peer.ok());
    std::string url = URLFor("http", "127.0.0.1", peer.port(), "/x");
    auto r = client.Do(Context::Background(), Req("GET", url));
    // Bytes already read are not passed off as a reply: "short" is 5 of the 10 bytes announced,
    // and "hel" is 3 of a chunk of 5.
    ASSERT_FALSE(r.has_value()) << reply;
    auto parts = AsRequestError(r.error());
    ASSERT_TRUE(parts.has_value()) << reply;
    EXPECT_EQ(parts->URL, url);
  }
}

TEST(HttpClient, AddressesAndTheRequestLine) {
  RawPeer v4([](const std::string&) { return Fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
  ASSERT_TRUE(v4.ok());
  const std::string port = std::to_string(v4.port());
  struct Case {
    std::string url;
    std::string line;  // the request line and Host header the server sees
  };
  // An address without a path asks for "/", also in front of a query: "?q=1#frag" goes out as
  // "/?q=1", as the fragment stays with the client. The scheme may be in capitals, and the escape
  // %20 is sent as written, neither decoded nor escaped again.
  const Case cases[] = {
      {"http://127.0.0.1:" + port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port},
      {"HTTP://localhost:" + port + "?q=1#frag", "GET /?q=1 HTTP/1.1\r\nHost: localhost:" + port},
      {"http://127.0.0.1:" + port + "/a/b?c=d%20e", "GET /a/b?c=d%20e HTTP/1.1\r\nHost: 127.0.0.1:" + port},
  };
  HttpClient client;
  for (const Case& c : cases) {
    auto r = client.Do(Context::Background(), Req("GET", c.url));
    ASSERT_TRUE(r.has_value()) << c.url << ": " << r.error().Text();
    EXPECT_EQ(r->Body, "ok");
    // One peer serves the whole table, so the last head is this case's. Only its beginning is
    // compared, because other headers may follow Host.
    EXPECT_EQ(v4.heads().back().substr(0, c.line.size()), c.line) << c.url;
  }

  RawPeer v6([](const std::string&) { return Fixed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); }, "::1");
  // A computer without an IPv6 loopback cannot open this peer, and the check is then left out.
  if (v6.ok()) {
    std::string url = "http://[::1]:" + std::to_string(v6.port()) + "/six";
    auto r = client.Do(Context::Background(), Req("GET", url));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(v6.heads().back().substr(0, 40), "GET /six HTTP/1.1\r\nHost: [::1]:" + std::to_string(v6.port()));
  }

  // Addresses that cannot be used never reach the network.
  for (const char* bad : {"127.0.0.1/x", "http:///x", "http://[::1/x", "http://[nothost]:80/", "http://host:99999/",
                          "http://host:0/", "http://host:8x/", "http://user:pw@127.0.0.1/", "http://a\tb/"}) {
    // The faults in order: no scheme, no host, an unclosed bracket, a bracketed host that is no
    // IPv6 address, a port above 65535, port 0, a port with a letter, a user name and password,
    // and a tab in the host.
    auto r = client.Do(Context::Background(), Req("GET", bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(Is(r.error(), ErrBadURL)) << bad << ": " << r.error().Text();
  }
}

TEST(HttpClient, RequestsThatWouldSplitTheirLinesAreRefused) {
  RawPeer peer([](const std::string&) { return Fixed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  ASSERT_TRUE(peer.ok());
  const std::string url = URLFor("http", "127.0.0.1", peer.port(), "/x");
  struct Case {
    std::string method;
    HttpHeaders headers;
  };
  // A line break inside a method, name or value would start a new line at the server: the value
  // "a\r\nX-Admin: yes" would arrive as a second header. An empty method, a space in a name and a
  // NUL byte are refused too. The NUL value is built with its length, 3, since a plain C string
  // would end after "a".
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nX:", {}},
      {"", {}},
      {"GET", {{"X-Token", "a\r\nX-Admin: yes"}}},
      {"GET", {{"X-Token", std::string("a\0b", 3)}}},
      {"GET", {{"Bad Name", "v"}}},
      {"GET", {{"X\r\nY", "v"}}},
  };
  HttpClient client;
  for (const Case& c : cases) {
    HttpRequest req = Req(c.method, url);
    req.Headers = c.headers;
    auto r = client.Do(Context::Background(), req);
    EXPECT_FALSE(r.has_value()) << c.method;
  }
  // Checked before the valid request below, so that zero proves the bad ones were refused before
  // any connection was opened.
  EXPECT_EQ(peer.connections(), 0u);
  // An empty value is a header all the same.
  HttpRequest ok = Req("GET", url);
  ok.Headers = {{"X-Empty", ""}};
  ASSERT_TRUE(client.Do(Context::Background(), ok).has_value());
  // The line break in front makes sure that the name begins a header line and is not found inside
  // another one.
  EXPECT_NE(peer.heads().back().find("\r\nX-Empty:"), std::string::npos) << peer.heads().back();
}

// The certificates are made once and shared, as the tests only read them. certs_ holds the
// authority and the peer's usual certificate; other_ is a second, separate set whose authority did
// not sign that certificate.
class HttpClientTls : public ::testing::Test {
 protected:
  // Nothing is asserted here: success is kept in the ok flags and wrong_ok_, and the tests check
  // those they depend on before using the files.
  static void SetUpTestSuite() {
    certs_ = new peers::TestCerts(peers::TestCerts::Make());
    other_ = new peers::TestCerts(peers::TestCerts::Make());
    // A certificate from the trusted CA for a name this computer is not.
    const std::string d = certs_->dir;
    // Signed by the same authority as the good certificate, so a refusal can only come from the
    // name. If the set itself failed, Issue is not called and the flag stays false.
    wrong_ok_ = certs_->ok && certs_->Issue("elsewhere.test", "DNS:elsewhere.test", d + "/wrong.pem", d + "/wrong.key");
  }
  // The static pointers own both sets, so Remove has to run while the objects still exist.
  static void TearDownTestSuite() {
    certs_->Remove();
    other_->Remove();
    delete certs_;
    delete other_;
  }
  // An empty ca leaves the client with the system's roots.
  static HttpClient Trusting(const std::string& ca) {
    HttpClient::Options o;
    o.CAFile = ca;
    return HttpClient(o);
  }
  static inline peers::TestCerts* certs_ = nullptr;
  static inline peers::TestCerts* other_ = nullptr;
  static inline bool wrong_ok_ = false;
};

RawPeer::Answer Hello(const std::string&) { return Fixed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"); }

TEST_F(HttpClientTls, PeersAreVerified) {
  ASSERT_TRUE(certs_->ok && other_->ok && wrong_ok_);
  struct Case {
    const char* name;
    std::string listen, host, cert, key, ca;
    std::string error;  // empty: the request succeeds
  };
  const std::string dir = certs_->dir;
  const Case cases[] = {
      {"by name", "127.0.0.1", "localhost", certs_->cert, certs_->key, certs_->ca, ""},
      {"by address", "127.0.0.1", "127.0.0.1", certs_->cert, certs_->key, certs_->ca, ""},
      {"by IPv6 address", "::1", "[::1]", certs_->cert, certs_->key, certs_->ca, ""},
      {"untrusted CA", "127.0.0.1", "localhost", certs_->cert, certs_->key, other_->ca,
       "tls: certificate verify failed: unable to get local issuer certificate"},
      {"system roots only", "127.0.0.1", "localhost", certs_->cert, certs_->key, "",
       "tls: certificate verify failed: unable to get local issuer certificate"},
      {"wrong name", "127.0.0.1", "localhost", dir + "/wrong.pem", dir + "/wrong.key", certs_->ca,
       "tls: certificate verify failed: hostname mismatch"},
      {"wrong address", "127.0.0.1", "127.0.0.1", dir + "/wrong.pem", dir + "/wrong.key", certs_->ca,
       "tls: certificate verify failed: IP address mismatch"},
      {"no such roots file", "127.0.0.1", "localhost", certs_->cert, certs_->key, dir + "/missing.pem",
       "tls: trusted roots"},
  };
  for (const Case& c : cases) {
    RawPeer peer(Hello, c.listen, c.cert, c.key);
    if (!peer.ok() && c.listen == "::1") continue;  // no IPv6 loopback here
    ASSERT_TRUE(peer.ok()) << c.name;
    // The roots are fixed when a client is made and its TLS context is kept after the first
    // request, so a case with other roots needs a new client.
    HttpClient client = Trusting(c.ca);
    std::string url = URLFor("https", c.host, peer.port(), "/");
    auto r = client.Do(Context::Background(), Req("GET", url));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r->Body, "hello") << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    auto parts = AsRequestError(r.error());
    ASSERT_TRUE(parts.has_value()) << c.name;
    // error is compared as the beginning of the cause, so more detail may follow it, as with the
    // roots file that does not exist.
    EXPECT_EQ(parts->Cause.Text().substr(0, c.error.size()), c.error) << c.name << ": " << r.error().Text();
  }
}

TEST_F(HttpClientTls, ContextEndsAStalledReply) {
  ASSERT_TRUE(certs_->ok);
  // Headers and part of the body, then nothing: the shape of a long poll.
  auto stall = [](const std::string&) {
    // Only 4 of the 100 announced bytes are sent, and true keeps the connection open, so the
    // client is left waiting for the other 96.
    return RawPeer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", true};
  };
  struct Case {
    const char* name;
    bool tls;
    bool cancel;  // else the request's own time limit
    Error want;
  };
  const Case cases[] = {
      {"plain, cancelled", false, true, ErrCanceled},
      {"TLS, cancelled", true, true, ErrCanceled},
      {"plain, time limit", false, false, ErrDeadlineExceeded},
      {"TLS, time limit", true, false, ErrDeadlineExceeded},
  };
  HttpClient client = Trusting(certs_->ca);
  for (const Case& c : cases) {
    // An empty certificate and key make the peer speak plain HTTP.
    RawPeer peer(stall, "127.0.0.1", c.tls ? certs_->cert : "", c.tls ? certs_->key : "");
    ASSERT_TRUE(peer.ok());
    auto [ctx, cancel] = WithCancel(Context::Background());
    HttpRequest req = Req("GET", URLFor(c.tls ? "https" : "http", "localhost", peer.port(), "/poll"));
    // The context has no deadline of its own, so in these cases the request's Timeout alone ends
    // the call, and it must give the same ErrDeadlineExceeded as a context that ran out.
    if (!c.cancel) req.Timeout = std::chrono::milliseconds(300);
    std::jthread canceller([&, cancel = cancel] {
      if (!c.cancel) return;
      // By now the partial reply has been sent, so the cancel comes after the connecting and the
      // TLS handshake, when the client is at the reply.
      peer.WaitAnswered(1);
      cancel();
    });
    auto r = client.Do(ctx, req);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(Is(r.error(), c.want)) << c.name << ": " << r.error().Text();
  }
}

}  // namespace
}  // namespace orvane::base
