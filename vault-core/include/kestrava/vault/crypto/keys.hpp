// Fixed-size key types of the vault cryptography: secret arrays that wipe themselves, public
// keys, signatures, nonces, epoch keys, Ed25519 signing keys and the account keyset.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kestrava/vault/crypto/crypto_error.hpp"

namespace kestrava::vault {

using Bytes = std::vector<std::uint8_t>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Nonce = std::array<std::uint8_t, 24>;
using Digest = std::array<std::uint8_t, 32>;
// The raw 16 bytes of a UUID (item, account, user, device, space, group, invitation).
using IdBytes = std::array<std::uint8_t, 16>;

// N secret bytes, overwritten with zeros whenever the value is dropped or replaced.
template <std::size_t N>
class SecretArray {
  public:
    static constexpr std::size_t kSize = N;

    SecretArray() noexcept = default;
    explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    SecretArray(const SecretArray&) noexcept = default;
    SecretArray& operator=(const SecretArray&) noexcept = default;
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    ~SecretArray() { wipe(); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(bytes_);
    }
    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

    void wipe() noexcept { sodium_memzero(bytes_.data(), N); }

    // Constant time.
    friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
        return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
    }

  private:
    std::array<std::uint8_t, N> bytes_{};
};

// A 32-byte symmetric key (also an X25519 private key or an Ed25519 seed).
using Key = SecretArray<32>;
// The 16-byte secrets that users see as text: the account key and the recovery code.
using Key16 = SecretArray<16>;
using AccountKey = Key16;
using RecoveryCode = Key16;

// A key together with the epoch that tells which key of its object it is (item keys, group
// and space private keys). The epoch enters every associated data made with the key.
struct EpochKey {
    Key key;
    std::uint64_t epoch = 0;
};
using ItemKey = EpochKey;

// An Ed25519 key pair (RFC 8032) made from a 32-byte seed. The secret half is wiped with it.
class SigningKey {
  public:
    SigningKey() = default;
    static SigningKey from_seed(const Key& seed) noexcept;

    // The seed the pair was made from.
    Key seed() const noexcept;
    const PublicKey& public_key() const noexcept { return public_key_; }
    // libsodium's 64-byte secret key form (seed followed by the public key).
    const SecretArray<64>& expanded() const noexcept { return secret_; }
    void wipe() noexcept { secret_.wipe(); }

  private:
    SecretArray<64> secret_;
    PublicKey public_key_{};
};

// The account keyset, opened: signing key, X25519 encryption private key and vault key.
struct Keyset {
    SigningKey signing_key;
    Key encryption_key;
    Key vault_key;
};

// Zeroes the secret parts of a keyset (the account code also calls it on its own copies).
void zero_keyset_secrets(Keyset& keyset) noexcept;

// The X25519 public key of a private key (RFC 7748).
PublicKey x25519_public_key(const Key& private_key) noexcept;

// 32 fresh random bytes; `Random` when the system's source fails.
[[nodiscard]] std::expected<Key, CryptoError> random_key() noexcept;
// A fresh random key with the given epoch; `Random` when the system's source fails.
[[nodiscard]] std::expected<EpochKey, CryptoError> new_epoch_key(std::uint64_t epoch) noexcept;

}  // namespace kestrava::vault
