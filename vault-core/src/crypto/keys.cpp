// Key helpers: Ed25519 key pairs from seeds, X25519 public keys, fresh keys and the random source.
#include "kestrava/vault/crypto/keys.hpp"

#include <atomic>

#include "crypto/random_source.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

namespace detail {
namespace {
// Makes and converts the vault's keys on top of libsodium, drawing fresh ones from a random source
// that tests can replace. The pointer below is shared by all threads; null means the system
// source. Key creation passes a source failure up as `Random` instead of returning a key.
std::atomic<RandomSource> g_source{nullptr};
}

bool crypto_random(void* out, std::size_t len) noexcept {
    if (RandomSource s = g_source.load(std::memory_order_acquire)) {
        if (s(out, len)) return true;
        // A replaced source may have written part of the buffer before failing, so the buffer is
        // cleared here.
        sodium_memzero(out, len);
        return false;
    }
    return try_random_bytes(out, len);
}

void sodium_ready() noexcept {
    // A function-local static runs its initialiser once even when several threads arrive together;
    // later calls cost only a check.
    static const bool ready = [] { return sodium_init() >= 0; }();
    (void)ready;
}

void set_random_source_for_testing(RandomSource source) noexcept {
    g_source.store(source, std::memory_order_release);
}
}  // namespace detail

SigningKey SigningKey::from_seed(const Key& seed) noexcept {
    static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64 &&
                  crypto_sign_PUBLICKEYBYTES == 32);
    detail::sodium_ready();
    SigningKey k;
    crypto_sign_seed_keypair(k.public_key_.data(), k.secret_.data(), seed.data());
    return k;
}

Key SigningKey::seed() const noexcept {
    Key seed;
    // libsodium's 64-byte Ed25519 secret key begins with the seed, so it can be copied back out
    // without being stored separately.
    crypto_sign_ed25519_sk_to_seed(seed.data(), secret_.data());
    return seed;
}

void zero_keyset_secrets(Keyset& keyset) noexcept {
    keyset.signing_key.wipe();
    keyset.encryption_key.wipe();
    keyset.vault_key.wipe();
}

PublicKey x25519_public_key(const Key& private_key) noexcept {
    PublicKey pk{};
    crypto_scalarmult_base(pk.data(), private_key.data());
    return pk;
}

std::expected<Key, CryptoError> random_key() noexcept {
    Key key;
    if (!detail::crypto_random(key.data(), key.size())) return std::unexpected(CryptoError::Random);
    return key;
}

std::expected<EpochKey, CryptoError> new_epoch_key(std::uint64_t epoch) noexcept {
    auto key = random_key();
    if (!key) return std::unexpected(key.error());
    return EpochKey{std::move(*key), epoch};
}

}  // namespace kestrava::vault
