// P-256 keys and raw r||s signatures over OpenSSL.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "internal/tunnel/ids.h"

#include "internal/base/crypto.h"

// The EC_KEY interface is deprecated in OpenSSL 3 but stays the plainest way
// to reach raw scalars and points; it is confined to this file.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orvane::tunnel {

struct Identity::Key {
  EC_KEY* key = nullptr;
  ~Key() { EC_KEY_free(key); }
};

namespace {

base::Error SslError(const char* what) { return base::Error::New(std::string("tunnel: ") + what); }

std::string PublicOf(const EC_KEY* key) {
  unsigned char buf[65];
  size_t n = EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, buf,
                                sizeof buf, nullptr);
  return n == 65 ? std::string(reinterpret_cast<char*>(buf), 65) : std::string();
}

}  // namespace

base::Result<Identity> Identity::New() {
  auto k = std::make_shared<Key>();
  k->key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (!k->key || EC_KEY_generate_key(k->key) != 1) return base::Fail(SslError("cannot make a key"));
  Identity id;
  id.public_ = PublicOf(k->key);
  if (id.public_.empty()) return base::Fail(SslError("cannot encode the public key"));
  id.key_ = std::move(k);
  return id;
}

base::Result<Identity> Identity::Parse(std::string_view raw) {
  if (raw.size() != 32) return base::Fail(SslError("the private key must be 32 bytes"));
  auto k = std::make_shared<Key>();
  k->key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  const EC_GROUP* group = k->key ? EC_KEY_get0_group(k->key) : nullptr;
  bool ok = d && group && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(group)) < 0;
  EC_POINT* pub = ok ? EC_POINT_new(group) : nullptr;
  ok = ok && pub && EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr) == 1 &&
       EC_KEY_set_private_key(k->key, d) == 1 && EC_KEY_set_public_key(k->key, pub) == 1;
  EC_POINT_free(pub);
  BN_clear_free(d);
  if (!ok) return base::Fail(SslError("not a P-256 private key"));
  Identity id;
  id.public_ = PublicOf(k->key);
  if (id.public_.empty()) return base::Fail(SslError("cannot encode the public key"));
  id.key_ = std::move(k);
  return id;
}

base::Result<std::string> Identity::Raw() const {
  if (!key_) return base::Fail(SslError("no key"));
  unsigned char buf[32];
  if (BN_bn2binpad(EC_KEY_get0_private_key(key_->key), buf, 32) != 32)
    return base::Fail(SslError("cannot write the private key"));
  return std::string(reinterpret_cast<char*>(buf), 32);
}

base::Result<std::string> Identity::Sign(std::string_view message) const {
  if (!key_) return base::Fail(SslError("no key"));
  std::string digest = base::Sha256(message);
  ECDSA_SIG* sig = ECDSA_do_sign(reinterpret_cast<const unsigned char*>(digest.data()), 32, key_->key);
  if (!sig) return base::Fail(SslError("signing failed"));
  unsigned char out[64];
  const BIGNUM *r, *s;
  ECDSA_SIG_get0(sig, &r, &s);
  bool ok = BN_bn2binpad(r, out, 32) == 32 && BN_bn2binpad(s, out + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return base::Fail(SslError("signing failed"));
  return std::string(reinterpret_cast<char*>(out), 64);
}

bool ValidPublicKey(std::string_view bytes) {
  if (bytes.size() != 65 || static_cast<unsigned char>(bytes[0]) != 0x04) return false;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* p = group ? EC_POINT_new(group) : nullptr;
  // oct2point checks that the point lies on the curve and its coordinates are
  // below the field prime.
  bool ok = p && EC_POINT_oct2point(group, p, reinterpret_cast<const unsigned char*>(bytes.data()), 65, nullptr) == 1 &&
            EC_POINT_is_on_curve(group, p, nullptr) == 1 && EC_POINT_is_at_infinity(group, p) == 0;
  EC_POINT_free(p);
  EC_GROUP_free(group);
  return ok;
}

bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != 64 || !ValidPublicKey(publicKey)) return false;
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* p = key ? EC_POINT_new(EC_KEY_get0_group(key)) : nullptr;
  bool ok = p &&
            EC_POINT_oct2point(EC_KEY_get0_group(key), p, reinterpret_cast<const unsigned char*>(publicKey.data()), 65,
                               nullptr) == 1 &&
            EC_KEY_set_public_key(key, p) == 1;
  EC_POINT_free(p);
  ECDSA_SIG* sig = ok ? ECDSA_SIG_new() : nullptr;
  if (sig) {
    const auto* u = reinterpret_cast<const unsigned char*>(signature.data());
    BIGNUM* r = BN_bin2bn(u, 32, nullptr);
    BIGNUM* s = BN_bin2bn(u + 32, 32, nullptr);
    if (r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
      std::string digest = base::Sha256(message);
      // OpenSSL refuses r or s of zero or not below the order.
      ok = ECDSA_do_verify(reinterpret_cast<const unsigned char*>(digest.data()), 32, sig, key) == 1;
    } else {
      BN_free(r);
      BN_free(s);
      ok = false;
    }
    ECDSA_SIG_free(sig);
  } else {
    ok = false;
  }
  EC_KEY_free(key);
  return ok;
}

}  // namespace orvane::tunnel
