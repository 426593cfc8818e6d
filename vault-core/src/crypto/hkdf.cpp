// HKDF-SHA-256: the extract step is HMAC-SHA-256 (libsodium), the expand step OpenSSL's
// EVP_KDF in its expand-only mode. OpenSSL's extract looks its MAC and digest up in its store
// on every call, under a process-wide lock, which costs more than the HMAC itself and makes
// threads opening many keys at once queue for it.
#include "kestrava/vault/crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace kestrava::vault {
namespace {

[[noreturn]] void hkdf_failed() {
    std::fputs("kestrava: HKDF failed\n", stderr);
    std::abort();
}

EVP_KDF* hkdf_algorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

}  // namespace

Key hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    // Extract is HMAC(salt, ikm); an empty salt is the key of no bytes, which HMAC pads to the
    // hash length of zeros, as the RFC asks.
    // libsodium wants a pointer even for no bytes.
    static constexpr std::uint8_t kNone[1] = {0};
    Key prk;
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, salt.empty() ? kNone : salt.data(), salt.size());
    if (!ikm.empty()) crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
    crypto_auth_hmacsha256_final(&st, prk.data());
    sodium_memzero(&st, sizeof st);
    return prk;
}

void hkdf_expand(const Key& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    EVP_KDF* kdf = hkdf_algorithm();
    if (kdf == nullptr) hkdf_failed();
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    if (ctx == nullptr) hkdf_failed();
    char digest[] = "SHA256";
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(prk.data()),
                                                    prk.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                        const_cast<std::uint8_t*>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) hkdf_failed();
}

Key hkdf_expand_key(const Key& prk, std::span<const std::uint8_t> info) {
    Key k;
    hkdf_expand(prk, info, k.span());
    return k;
}

}  // namespace kestrava::vault
