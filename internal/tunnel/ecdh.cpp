/*
 * Makes P-256 keys, new or from a given scalar, and derives the secret shared with a peer through
 * OpenSSL. Both factories take the key and its public bytes from one p256::Hold result, so the two
 * belong together.
 */
#include "internal/tunnel/ecdh.h"

#include "internal/tunnel/p256.h"

namespace orvane::tunnel {

base::Result<EcdhKey> EcdhKey::New() {
  auto h = p256::Hold(p256::Generate(), "cannot make a key");
  if (!h) return base::Fail(h.error());
  EcdhKey out;
  out.key_ = std::move(h->key);
  out.public_ = std::move(h->pub);
  return out;
}

base::Result<EcdhKey> EcdhKey::FromScalar(std::string_view scalar) {
  auto h = p256::Hold(p256::FromScalar(scalar), "not a P-256 private key");
  if (!h) return base::Fail(h.error());
  EcdhKey out;
  out.key_ = std::move(h->key);
  out.public_ = std::move(h->pub);
  return out;
}

base::Result<std::string> EcdhKey::Shared(std::string_view peerPublic) const {
  // A default-built EcdhKey holds no key.
  if (!key_) return base::Fail(base::Error::New("tunnel: no key"));
  base::ssl::Pkey peer = p256::FromPublic(peerPublic);
  // A peer key that cannot be read leaves ctx null, and ok is then false before the derive calls
  // are reached.
  base::ssl::PkeyCtx ctx(peer ? EVP_PKEY_CTX_new(key_.get(), nullptr) : nullptr);
  unsigned char out[32];
  // Goes in as the room in out and comes back as the length written.
  size_t n = sizeof out;
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
            EVP_PKEY_derive(ctx.get(), out, &n) == 1 && n == 32;
  if (!ok) return base::Fail(base::Error::New("tunnel: key agreement failed"));
  return std::string(reinterpret_cast<char*>(out), 32);
}

}  // namespace orvane::tunnel
