/*
 * Puts OpenSSL's digest, MAC, key derivation, cipher and Ed25519 calls behind functions that take
 * string views and return byte strings. In the functions that return a Result, the OpenSSL steps
 * form one || chain: they run in the written order, the first failure skips the rest, and the
 * caller gets one general error with no partial output. Contexts and keys last for one call,
 * except in Sha256Stream, which keeps its own context between writes.
 */
#include "internal/base/crypto.h"

#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "internal/base/openssl.h"

namespace orvane::base {

namespace {

// The buffer has room for the largest digest OpenSSL knows; len receives the real size, 20 bytes
// for SHA-1 and 32 for SHA-256, and only that much is returned.
std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Views the same bytes as OpenSSL's unsigned type. Nothing is copied, so the pointer is good only
// while s's bytes live, and they need not end in a zero.
const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }


}  // namespace

std::string Sha1(std::string_view data) { return Digest(EVP_sha1(), data); }
std::string Sha256(std::string_view data) { return Digest(EVP_sha256(), data); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256Stream::Write(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
std::string Sha256Stream::Sum() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  auto* c = static_cast<EVP_MD_CTX*>(ctx_);
  EVP_DigestFinal_ex(c, out, &len);
  // A finished context takes no more data until it is initialised again, so this is what lets
  // Write follow Sum.
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), U(data), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

Result<std::string> Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  std::string out(length, '\0');
  // An iteration count below 1 is refused before OpenSSL is called. The key is written straight
  // into out, which already has its full length.
  if (iterations < 1 || PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), U(salt),
                                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                          static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data())) != 1)
    return Fail(Error::New("crypto: key derivation failed"));
  return out;
}

Result<std::string> HkdfSha256(std::string_view secret, std::string_view salt, std::string_view info, size_t length) {
  ssl::PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::string out(length, '\0');
  // OpenSSL reads outlen as the room available and writes back the bytes produced, so it is
  // compared with length afterwards. HKDF with SHA-256 gives at most 255 * 32 = 8160 bytes; a
  // longer request fails.
  size_t outlen = length;
  // The derivation must be initialised before its parameters are set, and all of them must be set
  // before the derive call.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), U(salt), static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), U(secret), static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), U(info), static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outlen) <= 0 || outlen != length)
    return Fail(Error::New("crypto: key derivation failed"));
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length instead of returning at the first one, so the
  // time tells nothing about where they are. Only a length mismatch returns early.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view plain,
                               std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return Fail(Error::New("crypto: bad key or nonce size"));
  ssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  // GCM does not pad, so the ciphertext is as long as plain and the tag takes the last 16 bytes: 6
  // bytes in give 22 out, with the tag at offset 6.
  std::string out(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The 12-byte nonce is GCM's default length, so it needs no separate setting. The aad goes in
  // before the plaintext with a null output, which authenticates it without writing anything. The
  // tag exists only after the final call, so it is fetched last.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, U(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), o, &len, U(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plain.size()) != 1)
    return Fail(Error::New("crypto: encryption failed"));
  return out;
}

Result<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed,
                               std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return Fail(Error::New("crypto: bad key or nonce size"));
  // Anything shorter than a tag cannot be a sealed message; the check also keeps the subtraction
  // below from wrapping around. Exactly 16 bytes is allowed and means an empty plaintext.
  if (sealed.size() < 16) return Fail(Error::New("crypto: message authentication failed"));
  ssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  size_t n = sealed.size() - 16;
  std::string out(n, '\0');
  // Copied because the control call takes a non-const pointer.
  std::string tag(sealed.substr(n));
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Mirrors the order in AesGcmSeal, but the tag is handed over before the final call, since that
  // call does the comparison. By then out already holds decrypted bytes; on a mismatch they are
  // dropped and only the error is returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, U(aad), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), o, &len, U(sealed), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1)
    return Fail(Error::New("crypto: message authentication failed"));
  return out;
}

}  // namespace orvane::base

namespace orvane::base {
namespace {

using ssl::Pkey;

// Gives a null key for a seed that is not 32 bytes; both callers test for null in their chains and
// turn it into their own error.
Pkey PrivateKey(std::string_view seed) {
  if (seed.size() != 32) return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, U(seed), seed.size()));
}

}  // namespace

bool Ed25519Verify(std::string_view pub, std::string_view msg, std::string_view sig) {
  if (pub.size() != 32 || sig.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, U(pub), pub.size()));
  ssl::MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; it also needs the whole
  // message in one call, so there is no update step.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a valid signature; zero and negative results both count as not verified.
  return EVP_DigestVerify(ctx.get(), U(sig), sig.size(), U(msg), msg.size()) == 1;
}

Result<std::string> Ed25519PublicKey(std::string_view seed) {
  Pkey key = PrivateKey(seed);
  std::string out(32, '\0');
  size_t len = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
      len != 32)
    return Fail(Error::New("ed25519: not a private key seed"));
  return out;
}

Result<std::string> Ed25519Sign(std::string_view seed, std::string_view msg) {
  Pkey key = PrivateKey(seed);
  ssl::MdCtx ctx(EVP_MD_CTX_new());
  std::string out(64, '\0');
  size_t len = out.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, U(msg), msg.size()) != 1 ||
      len != 64)
    return Fail(Error::New("ed25519: signing failed"));
  return out;
}

}  // namespace orvane::base
