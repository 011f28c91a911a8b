// The system's trusted roots on Windows: a test CA put into the machine's
// ROOT store is trusted by the HTTP client and by a bare client context (the
// one the mail client and the WebSocket client build), also by those made
// before it was stored, and only for the names its certificates carry; a CA
// outside the store is refused.
#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

#include "internal/base/format.h"
#include "internal/base/http_client.h"
#include "internal/base/tls.h"
#include "tests/peers/raw_peer.h"
#include "tests/peers/stored_root_windows.h"
#include "tests/peers/test_certs.h"

namespace orvane::base {
namespace {

using peers::RawPeer;
using peers::StoredRoot;

// The DER form of the first certificate in a PEM text.
std::string DerOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x) return "";
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  X509_free(x);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

RawPeer::Answer Hello(const std::string&) {
  return RawPeer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false};
}

std::string URL(const std::string& host, int port) { return Format("https://%s:%d/", host, port); }

// A request through a client on the system's roots; "" when it got the
// answer, else the text of the TLS failure.
std::string Fetch(const HttpClient& client, const std::string& host, int port) {
  HttpRequest req;
  req.Method = "GET";
  req.URL = URL(host, port);
  auto r = client.Do(Context::Background(), req);
  if (r) return r->Body == "hello" ? "" : "body " + r->Body;
  auto parts = AsRequestError(r.error());
  return parts ? parts->Cause.Text() : r.error().Text();
}
std::string Fetch(const std::string& host, int port) { return Fetch(HttpClient(), host, port); }

// A handshake through a bare client context on the system's roots (a new
// one unless given), checking host; "" on success, else OpenSSL's verdict
// on the peer.
std::string Handshake(const std::string& host, int port, ssl_ctx_st* given = nullptr) {
  auto made = NewTlsClientContext(TlsRoots{});
  if (!made) return "context: " + made.error().Text();
  peers::net::Socket s = peers::net::ConnectLoopback(port);
  if (s == peers::net::kNoSocket) return "no connection";
  SSL* ssl = SSL_new(given ? given : made->get());
  std::string out;
  if (Error e = SetTlsPeer(ssl, host)) {
    out = e.Text();
  } else {
    SSL_set_fd(ssl, static_cast<int>(s));
    if (SSL_connect(ssl) != 1) out = X509_verify_cert_error_string(SSL_get_verify_result(ssl));
    ERR_clear_error();
  }
  SSL_free(ssl);
  peers::net::Close(s);
  return out;
}

TEST(TlsSystemRoots, TheStoreDecidesWhoIsTrusted) {
  const peers::TestCerts stored = peers::TestCerts::Make(), outside = peers::TestCerts::Make();
  ASSERT_TRUE(stored.ok && outside.ok);
  const std::string d = stored.dir;
  ASSERT_TRUE(stored.Issue("elsewhere.test", "DNS:elsewhere.test", d + "/wrong.pem", d + "/wrong.key"));
  const std::string der = DerOf(stored.ca_pem);
  ASSERT_FALSE(der.empty());

  RawPeer good(Hello, "127.0.0.1", stored.cert, stored.key);
  RawPeer wrong(Hello, "127.0.0.1", d + "/wrong.pem", d + "/wrong.key");
  RawPeer stranger(Hello, "127.0.0.1", outside.cert, outside.key);
  ASSERT_TRUE(good.ok() && wrong.ok() && stranger.ok());

  const std::string unknown = "tls: certificate verify failed: unable to get local issuer certificate";
  const peers::RootStoreTurn turn;
  ASSERT_TRUE(turn.ok()) << "another test program kept the ROOT store";
  // Before the CA is in the store its certificates are strangers: the
  // system's roots are loaded, and the test CA is none of them.
  StoredRoot::Forget(turn, der);
  EXPECT_EQ(Fetch("localhost", good.port()), unknown);
  // A client and a context that have been in use since before the CA came
  // into the store: Windows adds a root when a chain first needs it, while
  // the program runs, and the next connection must see it.
  const HttpClient early;
  EXPECT_EQ(Fetch(early, "localhost", good.port()), unknown);
  auto earlyContext = NewTlsClientContext(TlsRoots{});
  ASSERT_TRUE(earlyContext) << earlyContext.error().Text();
  EXPECT_EQ(Handshake("localhost", good.port(), earlyContext->get()), "unable to get local issuer certificate");

  StoredRoot root(turn, der);
  if (!root.ok() && root.error() == ERROR_ACCESS_DENIED)
    GTEST_SKIP() << "adding a root to the machine's store needs an administrator";
  ASSERT_TRUE(root.ok()) << "adding the test CA to the ROOT store: error " << root.error();

  struct Case {
    const char* name;
    const RawPeer& peer;
    std::string host;
    std::string http, bare;  // the failures of each client; "" to connect
  };
  const Case cases[] = {
      {"stored CA, by name", good, "localhost", "", ""},
      {"stored CA, by address", good, "127.0.0.1", "", ""},
      {"stored CA, another name", wrong, "localhost", "tls: certificate verify failed: hostname mismatch",
       "hostname mismatch"},
      {"stored CA, another address", wrong, "127.0.0.1", "tls: certificate verify failed: IP address mismatch",
       "IP address mismatch"},
      {"CA not in the store", stranger, "localhost", unknown, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fetch(c.host, c.peer.port()), c.http) << c.name;
    EXPECT_EQ(Handshake(c.host, c.peer.port()), c.bare) << c.name;
    EXPECT_EQ(Fetch(early, c.host, c.peer.port()), c.http) << c.name << ", the client made before";
    EXPECT_EQ(Handshake(c.host, c.peer.port(), earlyContext->get()), c.bare) << c.name << ", the context made before";
  }

  // Gone from the store, the CA is a stranger again, and the prefix or the
  // machine keeps nothing of the test.
  ASSERT_TRUE(root.Remove());
  EXPECT_EQ(Fetch("localhost", good.port()), unknown);
  EXPECT_EQ(Fetch(early, "localhost", good.port()), unknown);
  stored.Remove();
  outside.Remove();
}

}  // namespace
}  // namespace orvane::base
