/*
 * Makes, imports and exports P-256 keys through OpenSSL. Keys given as bytes are checked first and
 * then go through one shared import step, with or without the private scalar. Failures come back
 * as a null key or an empty string, and Hold turns them into errors while pairing the key with its
 * encoded public point.
 */
#include "internal/tunnel/p256.h"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

namespace orvane::tunnel::p256 {

namespace {

// Imports a public key when priv is null and a key pair otherwise. The caller has already checked
// that the values are in range and belong together.
base::ssl::Pkey FromData(const BIGNUM* priv, std::string_view pub) {
  base::ssl::ParamBuilder bld(OSSL_PARAM_BLD_new());
  bool ok = bld && OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) == 1 &&
            (!priv || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1);
  // The builder refers to the caller's bytes and number until this call copies them, so pub and
  // priv must stay alive up to here.
  base::ssl::Params params(ok ? OSSL_PARAM_BLD_to_param(bld.get()) : nullptr);
  base::ssl::PkeyCtx ctx(params ? EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr) : nullptr);
  // Stays null if an earlier step failed, and the caller then gets a null key.
  EVP_PKEY* pkey = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
    EVP_PKEY_fromdata(ctx.get(), &pkey, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get());
  return base::ssl::Pkey(pkey);
}

}  // namespace

bool Valid(std::string_view point) {
  // The decoder below also understands compressed points and the point at infinity, so the one
  // accepted form is fixed here by length and first byte.
  if (point.size() != 65 || static_cast<unsigned char>(point[0]) != 0x04) return false;
  base::ssl::EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  base::ssl::EcPoint p(group ? EC_POINT_new(group.get()) : nullptr);
  return p &&
         EC_POINT_oct2point(group.get(), p.get(), reinterpret_cast<const unsigned char*>(point.data()), 65, nullptr) ==
             1 &&
         EC_POINT_is_on_curve(group.get(), p.get(), nullptr) == 1 && EC_POINT_is_at_infinity(group.get(), p.get()) == 0;
}

base::ssl::Pkey Generate() { return base::ssl::Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

base::ssl::Pkey FromScalar(std::string_view scalar) {
  if (scalar.size() != 32) return nullptr;
  base::ssl::EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  base::ssl::SecretBignum d(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), 32, nullptr));
  base::ssl::EcPoint p(group ? EC_POINT_new(group.get()) : nullptr);
  unsigned char buf[65];
  // A non-null p implies a non-null group, so the order can be read from it. The multiplication
  // computes d times the curve's generator, which is the public point the import needs beside the
  // scalar.
  bool ok = d && p && !BN_is_zero(d.get()) && BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) < 0 &&
            EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, nullptr) == 1 &&
            EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, nullptr) == 65;
  return ok ? FromData(d.get(), std::string_view(reinterpret_cast<char*>(buf), 65)) : nullptr;
}

// The point is checked before the import, so a bad one never reaches FromData.
base::ssl::Pkey FromPublic(std::string_view point) { return Valid(point) ? FromData(nullptr, point) : nullptr; }

std::string PublicOf(EVP_PKEY* key) {
  unsigned char buf[65];
  size_t n = 0;
  // Size and first byte are both checked, so a key that encodes its point in compressed form gives
  // an empty string, not a short one.
  if (!key || EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &n) != 1 ||
      n != 65 || buf[0] != 0x04)
    return {};
  return std::string(reinterpret_cast<char*>(buf), 65);
}

std::string ScalarOf(EVP_PKEY* key) {
  // Starting from null makes OpenSSL allocate the number. The holder below takes it over before
  // the result is checked, so it is freed on success and failure alike.
  BIGNUM* raw = nullptr;
  const bool got = key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1;
  base::ssl::SecretBignum d(raw);
  unsigned char buf[32];
  // Pads on the left to a fixed width: the scalar 1 becomes 31 zero bytes and a 1.
  const bool ok = got && BN_bn2binpad(d.get(), buf, 32) == 32;
  return ok ? std::string(reinterpret_cast<char*>(buf), 32) : std::string();
}

base::Result<Held> Hold(base::ssl::Pkey key, const char* refusal) {
  if (!key) return base::Fail(base::Error::New(std::string("tunnel: ") + refusal));
  // Read before the next line moves key away, since key is empty after that.
  std::string pub = PublicOf(key.get());
  Held h{std::shared_ptr<EVP_PKEY>(std::move(key)), std::move(pub)};
  // PublicOf reports failure as an empty string, so a Held that gets out always carries its
  // 65-byte point.
  if (h.pub.empty()) return base::Fail(base::Error::New("tunnel: cannot encode the public key"));
  return h;
}

}  // namespace orvane::tunnel::p256
