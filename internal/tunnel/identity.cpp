// The agent's P-256 signing key and raw r||s signatures, over OpenSSL's EVP.
#include <openssl/ecdsa.h>

#include "internal/base/openssl.h"
#include "internal/tunnel/ids.h"
#include "internal/tunnel/p256.h"

namespace orvane::tunnel {

namespace {

// Adds the common prefix to a fixed text. Nothing from OpenSSL's own error queue goes into the
// message.
base::Error SslError(const char* what) { return base::Error::New(std::string("tunnel: ") + what); }

}  // namespace

// Hold turns a null key into an error and works out the public point, so an Identity made here has
// both members set.
base::Result<Identity> Identity::New() {
  auto h = p256::Hold(p256::Generate(), "cannot make a key");
  if (!h) return base::Fail(h.error());
  Identity id;
  id.key_ = std::move(h->key);
  id.public_ = std::move(h->pub);
  return id;
}

// The length gets its own message. A scalar of zero, or one not below the group order, comes back
// from FromScalar as a null key, which Hold reports with the text given here.
base::Result<Identity> Identity::Parse(std::string_view raw) {
  if (raw.size() != 32) return base::Fail(SslError("the private key must be 32 bytes"));
  auto h = p256::Hold(p256::FromScalar(raw), "not a P-256 private key");
  if (!h) return base::Fail(h.error());
  Identity id;
  id.key_ = std::move(h->key);
  id.public_ = std::move(h->pub);
  return id;
}

base::Result<std::string> Identity::Raw() const {
  // A default-constructed Identity holds no key.
  if (!key_) return base::Fail(SslError("no key"));
  std::string d = p256::ScalarOf(key_.get());
  if (d.empty()) return base::Fail(SslError("cannot write the private key"));
  return d;
}

base::Result<std::string> SigFromDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i moves p past the bytes it has read; the original start stays available through der.
  base::ssl::EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  // Parsing alone would accept extra bytes after the structure. Requiring p to land exactly on the
  // end refuses them.
  bool ok = sig && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  unsigned char out[64];
  if (ok) {
    const BIGNUM *r, *s;
    // r and s are borrowed from sig and must not be freed here.
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // BN_bn2binpad writes only the magnitude, so negative values need their own check. It pads on
    // the left, so a 31-byte r gets one leading zero byte, and it fails when a value needs more
    // than 32 bytes.
    ok = !BN_is_negative(r) && !BN_is_negative(s) && BN_bn2binpad(r, out, 32) == 32 &&
         BN_bn2binpad(s, out + 32, 32) == 32;
  }
  if (!ok) return base::Fail(SslError("not a P-256 signature"));
  return std::string(reinterpret_cast<char*>(out), 64);
}

// Only the length is checked here. Values out of range, such as r = s = 0, still encode and are
// left for verification to refuse.
base::Result<std::string> SigToDER(std::string_view raw) {
  if (raw.size() != 64) return base::Fail(SslError("a signature must be 64 bytes"));
  const auto* u = reinterpret_cast<const unsigned char*>(raw.data());
  base::ssl::EcdsaSig sig(ECDSA_SIG_new());
  base::ssl::Bignum r(BN_bin2bn(u, 32, nullptr));
  base::ssl::Bignum s(BN_bin2bn(u + 32, 32, nullptr));
  // The signature takes r and s over only when it accepts them.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
    return base::Fail(SslError("cannot encode the signature"));
  (void)r.release();
  (void)s.release();
  // A null pointer makes i2d allocate the buffer itself. The holder below frees it on both return
  // paths, after the string has copied the bytes.
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig.get(), &der);
  base::ssl::Bytes held(der);
  if (n <= 0) return base::Fail(SslError("cannot encode the signature"));
  return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n));
}

base::Result<std::string> Identity::Sign(std::string_view message) const {
  if (!key_) return base::Fail(SslError("no key"));
  base::ssl::MdCtx ctx(EVP_MD_CTX_new());
  // A P-256 signature in DER takes at most 72 bytes: two integers of up to 33 bytes with 2 bytes
  // of header each, plus 2 for the sequence.
  unsigned char der[80];
  // Goes in as the buffer's capacity and comes back as the length written.
  size_t n = sizeof der;
  // The key's signature size bounds what DigestSign may write.
  bool ok = ctx && EVP_PKEY_get_size(key_.get()) <= static_cast<int>(sizeof der) &&
            EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
            EVP_DigestSign(ctx.get(), der, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  if (!ok) return base::Fail(SslError("signing failed"));
  // DER length varies with the values of r and s; the conversion gives callers a fixed 64 bytes.
  return SigFromDER(std::string_view(reinterpret_cast<char*>(der), n));
}

bool ValidPublicKey(std::string_view bytes) { return p256::Valid(bytes); }

bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  auto der = SigToDER(signature);
  if (!der) return false;
  base::ssl::Pkey key = p256::FromPublic(publicKey);
  // A refused public key leaves ctx null, and the chain below then stops before any OpenSSL call
  // sees the null key.
  base::ssl::MdCtx ctx(key ? EVP_MD_CTX_new() : nullptr);
  // OpenSSL refuses r or s of zero or not below the order; a high s passes.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace orvane::tunnel
