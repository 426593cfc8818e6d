// HKDF-SHA-256 on libsodium's HMAC-SHA-256. OpenSSL's KDF looks its digest up in its store on
// every call, under a process-wide lock, which costs more than the few HMAC blocks themselves
// and makes threads opening many keys at once queue for it.
#include "kestrava/vault/crypto/hkdf.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kestrava::vault {
namespace {

[[noreturn]] void hkdf_failed() {
    std::fputs("kestrava: HKDF failed\n", stderr);
    std::abort();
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
    constexpr std::size_t kHash = crypto_auth_hmacsha256_BYTES;
    if (out.size() > 255 * kHash) hkdf_failed();
    // T(i) = HMAC(PRK, T(i-1) | info | i), the output their concatenation cut to length.
    std::uint8_t block[kHash];
    crypto_auth_hmacsha256_state st;
    std::size_t done = 0;
    for (std::uint8_t i = 1; done < out.size(); ++i) {
        crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
        if (i > 1) crypto_auth_hmacsha256_update(&st, block, kHash);
        if (!info.empty()) crypto_auth_hmacsha256_update(&st, info.data(), info.size());
        crypto_auth_hmacsha256_update(&st, &i, 1);
        crypto_auth_hmacsha256_final(&st, block);
        const std::size_t n = std::min(kHash, out.size() - done);
        std::copy_n(block, n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    sodium_memzero(&st, sizeof st);
    sodium_memzero(block, sizeof block);
}

Key hkdf_expand_key(const Key& prk, std::span<const std::uint8_t> info) {
    Key k;
    hkdf_expand(prk, info, k.span());
    return k;
}

}  // namespace kestrava::vault
