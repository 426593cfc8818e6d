// SHA-256 through libsodium.
#include "kestrava/vault/support/sha256.hpp"

#include <sodium.h>

namespace kestrava::vault {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) noexcept {
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace kestrava::vault
