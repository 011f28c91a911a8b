/*
 * Builds OpenSSL client contexts that verify their peers and ties each connection to the host it
 * must prove to be. A context gets its protocol floor and peer verification first, then its roots
 * from one source alone. SetTlsPeer works later, on a single connection and before its handshake.
 * Failure texts come from OpenSSL's per-thread error queue, so TlsErrorText has to run right after
 * the call that failed.
 */
#include "internal/base/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "internal/base/format.h"
#include "internal/base/ip.h"

namespace orvane::base {

void TlsContextFree::operator()(ssl_ctx_st* ctx) const { SSL_CTX_free(ctx); }

std::string TlsErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

namespace {

Error AddPEMRoots(SSL_CTX* ctx, std::string_view pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  BIO* mem = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!mem) return Error::New("tls: " + TlsErrorText());
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(mem, nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the one from the PEM reader is released below. Each
    // success returns 1, which makes the sum a count.
    added += X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(mem);
  ERR_clear_error();  // the end of the PEM text reads as an error
  if (added == 0) return Error::New("tls: no certificate in the trusted roots");
  return {};
}

}  // namespace

Result<TlsContextPtr> NewTlsClientContext(const TlsRoots& roots) {
  // TlsErrorText reports the oldest entry, so an error left by earlier work on this thread would
  // otherwise be blamed for a failure here.
  ERR_clear_error();
  TlsContextPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail(Error::New("tls: " + TlsErrorText()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  Error err;
  if (!roots.PEM.empty()) {
    err = AddPEMRoots(ctx.get(), roots.PEM);
  } else if (!roots.File.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), roots.File.c_str(), nullptr) != 1) {
      err = Error::New(Format("tls: trusted roots %q: %s", roots.File, TlsErrorText()));
    }
  } else {
    err = TrustSystemRoots(ctx.get());
  }
  if (err) return Fail(err);
  return ctx;
}

Error SetTlsPeer(ssl_st* ssl, const std::string& host) {
  // The name check must be in place before the handshake: a failure to set
  // it must stop the connection rather than leave the peer unchecked.
  if (ParseIP(host)) {
    // The address lands in the connection's verify parameters, where VerifyWithWindows also reads
    // it back.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return Error::New(Format("tls: cannot check the peer address %q", host));
    }
    return {};
  }
  if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return Error::New(Format("tls: cannot check the peer name %q", host));
  }
  return {};
}

}  // namespace orvane::base
