#include "internal/tunnel/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace orvane::tunnel::p256 {

namespace {

EVP_PKEY* FromData(const BIGNUM* priv, std::string_view pub) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* pkey = nullptr;
  bool ok = bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) == 1 &&
            (!priv || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv) == 1);
  if (ok) params = OSSL_PARAM_BLD_to_param(bld);
  if (params) ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &pkey, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

}  // namespace

bool Valid(std::string_view point) {
  if (point.size() != 65 || static_cast<unsigned char>(point[0]) != 0x04) return false;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* p = group ? EC_POINT_new(group) : nullptr;
  bool ok = p && EC_POINT_oct2point(group, p, reinterpret_cast<const unsigned char*>(point.data()), 65, nullptr) == 1 &&
            EC_POINT_is_on_curve(group, p, nullptr) == 1 && EC_POINT_is_at_infinity(group, p) == 0;
  EC_POINT_free(p);
  EC_GROUP_free(group);
  return ok;
}

EVP_PKEY* Generate() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

EVP_PKEY* FromScalar(std::string_view scalar) {
  if (scalar.size() != 32) return nullptr;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), 32, nullptr);
  EC_POINT* p = group ? EC_POINT_new(group) : nullptr;
  unsigned char buf[65];
  bool ok = d && p && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(group)) < 0 &&
            EC_POINT_mul(group, p, d, nullptr, nullptr, nullptr) == 1 &&
            EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, nullptr) == 65;
  EVP_PKEY* key = ok ? FromData(d, std::string_view(reinterpret_cast<char*>(buf), 65)) : nullptr;
  EC_POINT_free(p);
  BN_clear_free(d);
  EC_GROUP_free(group);
  return key;
}

EVP_PKEY* FromPublic(std::string_view point) { return Valid(point) ? FromData(nullptr, point) : nullptr; }

std::string PublicOf(EVP_PKEY* key) {
  unsigned char buf[65];
  size_t n = 0;
  if (!key || EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, buf, sizeof buf, &n) != 1 ||
      n != 65 || buf[0] != 0x04)
    return {};
  return std::string(reinterpret_cast<char*>(buf), 65);
}

std::string ScalarOf(EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  unsigned char buf[32];
  bool ok = key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1 && BN_bn2binpad(d, buf, 32) == 32;
  BN_clear_free(d);
  return ok ? std::string(reinterpret_cast<char*>(buf), 32) : std::string();
}

base::Result<Held> Hold(EVP_PKEY* key, const char* refusal) {
  if (!key) return base::Fail(base::Error::New(std::string("tunnel: ") + refusal));
  Held h{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), PublicOf(key)};
  if (h.pub.empty()) return base::Fail(base::Error::New("tunnel: cannot encode the public key"));
  return h;
}

}  // namespace orvane::tunnel::p256
