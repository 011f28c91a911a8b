/*
 * Runs an OpenSSL client session over a Conn instead of a socket. StartTLS builds the context, the
 * SSL object and a custom BIO, hands them to a Session, sets the expected peer and performs the
 * handshake. From then on, Session's Read and Write go through OpenSSL, which calls BioRead and
 * BioWrite to move the encrypted bytes. OpenSSL can't carry the connection's own errors, so the
 * callbacks leave them in a shared BioState, where Session and StartTLS look before asking OpenSSL
 * for a reason.
 */
#include "internal/notify/tls_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "internal/base/tls.h"

namespace orvane::notify {

namespace {

// What the BIO needs to reach the connection, and the last I/O failure so
// that a broken handshake reports the connection's own words.
struct BioState {
  Conn* conn = nullptr;
  base::Error error;
  bool eof = false;
};

int BioWrite(BIO* b, const char* data, int len) {
  auto* s = static_cast<BioState*>(BIO_get_data(b));
  // With the retry flags clear, OpenSSL takes -1 as a final failure and not as a request to call
  // again.
  BIO_clear_retry_flags(b);
  if (base::Error e = s->conn->Write(std::string_view(data, static_cast<size_t>(len)))) {
    s->error = e;
    return -1;
  }
  return len;
}

int BioRead(BIO* b, char* buf, int len) {
  auto* s = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto r = s->conn->Read(buf, static_cast<size_t>(len));
  if (!r) {
    s->error = r.error();
    return -1;
  }
  // The flag is never reset, and it lets a connection that simply stopped be reported as an
  // unexpected EOF.
  if (*r == 0) s->eof = true;
  return static_cast<int>(*r);
}

// OpenSSL flushes the BIO during the handshake and treats 0 as a failure, so flush must report
// success although nothing is buffered here.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  // OpenSSL refuses to read or write a BIO that isn't marked as initialised.
  BIO_set_init(b, 1);
  return 1;
}

// Built once, on first use, and shared by all sessions; the static initialisation is thread-safe.
BIO_METHOD* ConnMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvane conn");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// Owns all three parts. The BIO points into state_, which as a member outlives the destructor's
// body and so is still there during SSL_free.
class Session final : public TlsSession {
 public:
  Session(SSL_CTX* ctx, SSL* ssl, std::unique_ptr<BioState> state) : ctx_(ctx), ssl_(ssl), state_(std::move(state)) {}
  ~Session() override {
    SSL_free(ssl_);  // frees the BIO too
    SSL_CTX_free(ctx_);
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work could
    // distort the result.
    ERR_clear_error();
    state_->error = {};
    int r = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 20)));
    if (r > 0) return static_cast<size_t>(r);
    int err = SSL_get_error(ssl_, r);
    // Only the peer's TLS close message counts as a regular end. A connection that ends without it
    // is an error, so a truncated stream can't pass for a complete one.
    if (err == SSL_ERROR_ZERO_RETURN) return size_t{0};
    return base::Fail(Why("read"));
  }

  base::Error Write(std::string_view data) override {
    size_t off = 0;
    // Pieces of at most 1 MiB keep the length within int: 2.5 MiB takes three calls. On failure,
    // earlier pieces may already have been sent.
    while (off < data.size()) {
      ERR_clear_error();
      state_->error = {};
      int r = SSL_write(ssl_, data.data() + off, static_cast<int>(std::min<size_t>(data.size() - off, 1 << 20)));
      if (r <= 0) return Why("write");
      off += static_cast<size_t>(r);
    }
    return {};
  }

 private:
  // The connection's own error when it failed, else TLS's.
  base::Error Why(const char* op) {
    if (state_->error) return state_->error;
    if (state_->eof) return base::Error::New(std::string("tls: ") + op + ": unexpected EOF");
    return base::Error::New(std::string("tls: ") + op + ": " + base::TlsErrorText());
  }
  SSL_CTX* ctx_;
  SSL* ssl_;
  std::unique_ptr<BioState> state_;
};

}  // namespace

std::expected<std::unique_ptr<TlsSession>, TlsFailure> StartTLS(Conn& conn, const TlsConfig& cfg) {
  auto fail = [](std::string text, bool cert = false, base::Error conn = {}) {
    return std::unexpected(TlsFailure{cert, std::move(text), std::move(conn)});
  };
  auto made = base::NewTlsClientContext(base::TlsRoots{.PEM = cfg.RootPEM, .File = ""});
  if (!made) return fail(made.error().Text());
  // Ownership is manual from here until the Session below takes over; after that, each early
  // return frees everything.
  SSL_CTX* ctx = made->release();
  SSL* ssl = SSL_new(ctx);
  if (!ssl) {
    SSL_CTX_free(ctx);
    return fail("tls: " + base::TlsErrorText());
  }
  auto state = std::make_unique<BioState>();
  state->conn = &conn;
  BIO* bio = BIO_new(ConnMethod());
  BIO_set_data(bio, state.get());
  // Passing the same BIO for both directions hands over a single reference, so it is freed once.
  SSL_set_bio(ssl, bio, bio);
  auto session = std::make_unique<Session>(ctx, ssl, std::move(state));
  // `state` has been moved from, but the object it pointed to hasn't changed its address.
  BioState* st = static_cast<BioState*>(BIO_get_data(bio));

  // An IP literal is checked against the certificate's addresses and sent
  // without SNI; a name is checked and sent as SNI.
  if (base::Error e = base::SetTlsPeer(ssl, cfg.ServerName)) return fail(e.Text());
  if (SSL_connect(ssl) != 1) {
    // Checked first, so that a rejected certificate is reported as such even if the connection
    // also failed. The result stays X509_V_OK when the handshake broke before any check.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return fail(std::string("tls: certificate verify failed: ") + X509_verify_cert_error_string(verify), true);
    }
    if (st->error) return fail(st->error.Text(), false, st->error);
    if (st->eof) return fail("tls: handshake: unexpected EOF");
    return fail("tls: handshake: " + base::TlsErrorText());
  }
  return std::unique_ptr<TlsSession>(std::move(session));
}

}  // namespace orvane::notify
