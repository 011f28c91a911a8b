// Owners for OpenSSL's objects, each freed by its own function when it goes
// out of scope, so that no error path frees one by hand. For the files that
// call OpenSSL directly: it brings OpenSSL's headers.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace orvane::base::ssl {

template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EcdsaSig = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using EcGroup = Owned<EC_GROUP, EC_GROUP_free>;
using EcPoint = Owned<EC_POINT, EC_POINT_free>;
using Bignum = Owned<BIGNUM, BN_free>;
// A private scalar: its memory is wiped before it is freed.
using SecretBignum = Owned<BIGNUM, BN_clear_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;

// Bytes OpenSSL allocated for the caller (an encoder's output).
inline void FreeBytes(unsigned char* p) { OPENSSL_free(p); }
using Bytes = Owned<unsigned char, FreeBytes>;

}  // namespace orvane::base::ssl
