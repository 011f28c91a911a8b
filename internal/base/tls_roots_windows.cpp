// windows.h first: wincrypt.h needs its types.
#include <windows.h>

#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <string>

#include "internal/base/tls.h"
#include "internal/base/utf16.h"

namespace orvane::base {

namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, of wininet.h.
constexpr DWORD kNoNameCheck = 0x00001000;

// The DER bytes of a certificate; empty when it cannot be encoded.
std::string Der(X509* x) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// OpenSSL's word for what Windows found wrong with the chain, so that a
// failed check reads as it does on every other system.
int Verdict(DWORD status, X509* leaf, PCCERT_CHAIN_CONTEXT chain) {
  switch (status) {
    case static_cast<DWORD>(CERT_E_CHAINING):
      return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT): {
      const bool alone = chain->cChain > 0 && chain->rgpChain[0]->cElement == 1;
      return alone ? X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT : X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    }
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0 ? X509_V_ERR_CERT_NOT_YET_VALID
                                                                  : X509_V_ERR_CERT_HAS_EXPIRED;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return X509_V_ERR_HOSTNAME_MISMATCH;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return X509_V_ERR_INVALID_PURPOSE;
    case static_cast<DWORD>(CERT_E_REVOKED):
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return X509_V_ERR_CERT_REVOKED;
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    default:
      return X509_V_ERR_CERT_UNTRUSTED;
  }
}

// The same words for the faults Windows found in building the chain;
// X509_V_OK when none stops it (revocation is not asked for, and the nesting
// of validity periods is not checked since Windows 7).
int ChainVerdict(DWORD errors, X509* leaf, PCCERT_CHAIN_CONTEXT chain) {
  errors &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (errors == 0) return X509_V_OK;
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) return Verdict(static_cast<DWORD>(CERT_E_CHAINING), leaf, chain);
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return Verdict(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), leaf, chain);
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    return Verdict(static_cast<DWORD>(TRUST_E_CERT_SIGNATURE), leaf, chain);
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return Verdict(static_cast<DWORD>(CERT_E_EXPIRED), leaf, chain);
  if (errors & CERT_TRUST_IS_REVOKED) return Verdict(static_cast<DWORD>(CERT_E_REVOKED), leaf, chain);
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return Verdict(static_cast<DWORD>(CERT_E_WRONG_USAGE), leaf, chain);
  return X509_V_ERR_CERT_UNTRUSTED;
}

struct Checked {
  HCERTSTORE sent = nullptr;
  PCCERT_CONTEXT leaf = nullptr;
  HCERTCHAINENGINE engine = nullptr;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ~Checked() {
    if (chain) CertFreeCertificateChain(chain);
    if (engine) CertFreeCertificateChainEngine(engine);
    if (leaf) CertFreeCertificateContext(leaf);
    if (sent) CertCloseStore(sent, 0);
  }
};

// The peer's chain, judged by Windows instead of OpenSSL: the system builds
// it from the certificates the peer sent and its own stores (fetching a root
// it does not hold yet, as it does for its own programs), and its SSL policy
// checks it for a server of the name asked for. An address is checked
// against the certificate's addresses by OpenSSL, as everywhere else.
int VerifyWithWindows(X509_STORE_CTX* ctx, void*) {
  auto refuse = [ctx](int code) {
    X509_STORE_CTX_set_error(ctx, code);
    return 0;
  };
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (!leaf) return refuse(X509_V_ERR_UNSPECIFIED);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  const char* host = X509_VERIFY_PARAM_get0_host(param, 0);
  char* ip = X509_VERIFY_PARAM_get1_ip_asc(param);
  const std::string address = ip ? ip : "";
  OPENSSL_free(ip);
  Result<std::wstring> name = Widen(host ? host : "");
  if (!name) return refuse(X509_V_ERR_HOSTNAME_MISMATCH);

  Checked c;
  c.sent = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!c.sent) return refuse(X509_V_ERR_UNSPECIFIED);
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(ctx);
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    const std::string der = Der(sk_X509_value(chain, i));
    if (der.empty()) continue;
    CertAddEncodedCertificateToStore(c.sent, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  }
  const std::string der = Der(leaf);
  c.leaf = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                        static_cast<DWORD>(der.size()));
  if (!c.leaf) return refuse(X509_V_ERR_UNSPECIFIED);
  // An engine of its own for each check, which sees the stores as they are
  // now: one kept for the process may go on with what it saw first.
  // The form that ends with hExclusiveTrustedPeople: every Windows since 7
  // takes it, and Wine refuses the longer one the newer headers give.
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof config.hExclusiveTrustedPeople;
  if (!CertCreateCertificateChainEngine(&config, &c.engine)) return refuse(X509_V_ERR_UNSPECIFIED);
  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  if (!CertGetCertificateChain(c.engine, c.leaf, nullptr, c.sent, &para, 0, nullptr, &c.chain)) {
    return refuse(X509_V_ERR_UNSPECIFIED);
  }

  HTTPSPolicyCallbackData server{};
  server.cbStruct = sizeof server;
  server.dwAuthType = AUTHTYPE_SERVER;
  if (name->empty()) {
    server.fdwChecks = kNoNameCheck;  // no name to check, or an address (below)
  } else {
    server.pwszServerName = name->data();
  }
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &server;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, c.chain, &policy, &status)) {
    return refuse(X509_V_ERR_UNSPECIFIED);
  }
  if (status.dwError != 0) return refuse(Verdict(status.dwError, leaf, c.chain));
  // What the policy checks is the chain's own verdict; Wine's lets a chain
  // pass that ends before any root, so it is read here too.
  if (const int broken = ChainVerdict(c.chain->TrustStatus.dwErrorStatus, leaf, c.chain); broken != X509_V_OK) {
    return refuse(broken);
  }
  if (!address.empty() && X509_check_ip_asc(leaf, address.c_str(), 0) != 1) {
    return refuse(X509_V_ERR_IP_ADDRESS_MISMATCH);
  }
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  return 1;
}

}  // namespace

// OpenSSL has no roots of its own on Windows, and the ROOT store holds only
// some of the roots Windows trusts: most are fetched when a chain needs one.
// So Windows checks the peers.
Error TrustSystemRoots(ssl_ctx_st* ctx) {
  SSL_CTX_set_cert_verify_callback(ctx, VerifyWithWindows, nullptr);
  return {};
}

}  // namespace orvane::base
