// A throw-away certificate authority and server certificates for TLS tests,
// made with OpenSSL's library (no openssl program, which Windows lacks) in a
// fresh temporary folder. Header-only; tests only.
#pragma once

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace orvane::peers {

// A new, empty folder under the system's temporary folder; "" on failure.
inline std::string MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    const std::filesystem::path p = base / (prefix + std::to_string(rd()));
    if (std::filesystem::create_directory(p, ec)) return p.generic_string();
  }
  return "";
}

struct TestCerts {
  std::string dir;
  std::string ca;         // CA certificate file
  std::string ca_pem;     // its PEM text
  std::string cert, key;  // for localhost, mail.test, 127.0.0.1 and ::1
  bool ok = false;

  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  static TestCerts Make() {
    TestCerts c;
    c.dir = MakeTempDir("orvane-certs-");
    if (c.dir.empty()) return c;
    c.ca = c.dir + "/ca.pem";
    c.cert = c.dir + "/server.pem";
    c.key = c.dir + "/server.key";
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    X509* ca = ca_key ? NewCert(ca_key, "Orvane Test CA", nullptr) : nullptr;
    bool made = ca && AddExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE") &&
                AddExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                AddExt(ca, ca, NID_subject_key_identifier, "hash") && Sign(ca, ca_key) &&
                WriteCert(ca, c.ca) && WriteKey(ca_key, c.dir + "/ca.key");
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    c.ok = made && c.Issue("mail.test", "DNS:localhost,DNS:mail.test,IP:127.0.0.1,IP:::1", c.cert, c.key);
    if (c.ok) c.ca_pem = Slurp(c.ca);
    return c;
  }

  // A server certificate from this CA for common name cn with the subject
  // alternative names sans ("DNS:a,IP:b"), written to cert_file and key_file.
  bool Issue(const std::string& cn, const std::string& sans, const std::string& cert_file,
             const std::string& key_file) const {
    X509* ca_cert = ReadCert(ca);
    EVP_PKEY* ca_key = ReadKey(dir + "/ca.key");
    EVP_PKEY* k = EVP_EC_gen("P-256");
    X509* x = ca_cert && ca_key && k ? NewCert(k, cn, ca_cert) : nullptr;
    bool done = x && AddExt(x, ca_cert, NID_subject_alt_name, sans) &&
                AddExt(x, ca_cert, NID_authority_key_identifier, "keyid") &&
                Sign(x, ca_key) && WriteCert(x, cert_file) && WriteKey(k, key_file);
    X509_free(x);
    EVP_PKEY_free(k);
    EVP_PKEY_free(ca_key);
    X509_free(ca_cert);
    return done;
  }

  void Remove() const {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

 private:
  // A certificate for key valid from an hour ago for two days, issued by
  // issuer (itself when null).
  static X509* NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer) {
    static std::atomic<long> serial{static_cast<long>(std::random_device{}() & 0xffffff)};
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 2 * 86400);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    return x;
  }

  static bool AddExt(X509* x, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!e) return false;
    bool added = X509_add_ext(x, e, -1) == 1;
    X509_EXTENSION_free(e);
    return added;
  }

  // Signs x with key, again until both halves of the ECDSA signature take
  // their full 32 bytes: Wine's crypt32 hands a shorter r or s to its
  // verifier unpadded, and so refuses about one signature in 128 that
  // OpenSSL accepts ("certificate signature failure" from the Windows check).
  static bool Sign(X509* x, EVP_PKEY* key) {
    for (int i = 0; i < 64; ++i) {
      if (X509_sign(x, key, EVP_sha256()) <= 0) return false;
      const ASN1_BIT_STRING* sig = nullptr;
      X509_get0_signature(&sig, nullptr, x);
      const unsigned char* p = ASN1_STRING_get0_data(sig);
      ECDSA_SIG* ec = d2i_ECDSA_SIG(nullptr, &p, ASN1_STRING_length(sig));
      if (!ec) return false;
      const bool full = BN_num_bytes(ECDSA_SIG_get0_r(ec)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(ec)) == 32;
      ECDSA_SIG_free(ec);
      if (full) return true;
    }
    return false;
  }

  static bool WriteCert(X509* x, const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "wb");
    bool done = b && PEM_write_bio_X509(b, x) == 1;
    BIO_free(b);
    return done;
  }
  static bool WriteKey(EVP_PKEY* k, const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "wb");
    bool done = b && PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(b);
    return done;
  }
  static X509* ReadCert(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    X509* x = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return x;
  }
  static EVP_PKEY* ReadKey(const std::string& path) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return k;
  }
};

}  // namespace orvane::peers
