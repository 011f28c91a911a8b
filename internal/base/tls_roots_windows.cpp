// windows.h first: wincrypt.h needs its types.
#include <windows.h>

#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/base/tls.h"

namespace orvane::base {

// OpenSSL has no roots of its own on Windows: the trusted ones are those of
// the system's ROOT store, copied into the context's store one by one.
Error LoadSystemRoots(ssl_ctx_st* ctx) {
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (!sys)
    return Error::New("tls: system roots: cannot open the ROOT store (error " + std::to_string(GetLastError()) + ")");
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(sys, c)) != nullptr) {
    const unsigned char* der = c->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
    if (!x) continue;  // a certificate OpenSSL cannot read is no root for it
    if (X509_STORE_add_cert(store, x) == 1) ++added;
    X509_free(x);
  }
  CertCloseStore(sys, 0);
  ERR_clear_error();  // duplicates and unreadable entries leave errors queued
  if (added == 0) return Error::New("tls: system roots: the ROOT store holds no usable certificate");
  return {};
}

}  // namespace orvane::base
