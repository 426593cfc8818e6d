// HKDF-SHA-256 through OpenSSL's EVP_KDF, in its extract-only and expand-only modes.
#include "kestrava/vault/crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace kestrava::vault {
namespace {

EVP_KDF* hkdf_algorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

[[noreturn]] void hkdf_failed() {
    std::fputs("kestrava: HKDF failed\n", stderr);
    std::abort();
}

void run(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
         std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    EVP_KDF* kdf = hkdf_algorithm();
    if (kdf == nullptr) hkdf_failed();
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    if (ctx == nullptr) hkdf_failed();
    char digest[] = "SHA256";
    OSSL_PARAM params[6];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                    key.size());
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                        const_cast<std::uint8_t*>(salt.data()), salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                        const_cast<std::uint8_t*>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) hkdf_failed();
}

}  // namespace

Key hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    Key prk;
    if (ikm.empty()) {
        // OpenSSL wants a non-empty input; extract is HMAC(salt, ikm), so compute it directly.
        crypto_auth_hmacsha256_state st;
        crypto_auth_hmacsha256_init(&st, salt.data(), salt.size());
        crypto_auth_hmacsha256_final(&st, prk.data());
        sodium_memzero(&st, sizeof st);
        return prk;
    }
    run(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, prk.span());
    return prk;
}

void hkdf_expand(const Key& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    run(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk.span(), {}, info, out);
}

Key hkdf_expand_key(const Key& prk, std::span<const std::uint8_t> info) {
    Key k;
    hkdf_expand(prk, info, k.span());
    return k;
}

}  // namespace kestrava::vault
