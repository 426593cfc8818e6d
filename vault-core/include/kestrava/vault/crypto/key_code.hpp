// Key codes: the account key ("C1") and the recovery code ("R1") written as text for people,
// and read back forgiving case, blanks, hyphens and the look-alikes O, I and L.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {

inline constexpr std::string_view kAccountKeyPrefix = "C1";
inline constexpr std::string_view kRecoveryCodePrefix = "R1";

// Base32 with the alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", no padding, most significant
// bit first. Decoding reads O as 0 and I, L as 1, and refuses any other character outside the
// alphabet, a length that makes no whole number of bytes, and non-zero bits after the last byte.
class KeyCodeBase32 {
  public:
    KeyCodeBase32();
    SecretString encode(std::span<const std::uint8_t> bytes) const;
    std::optional<SecretBytes> decode(std::string_view text) const;

  private:
    std::array<std::int8_t, 256> values_{};
};

// The process-wide decoder, built on first use (thread-safe).
const KeyCodeBase32& key_code_base32();

// The prefix, then the 26 characters of the key in groups of 6, 5, 5, 5, 5, each after "-":
// 33 characters. Cannot fail.
SecretString format_secret_key(const Key16& key, std::string_view prefix);

// Reads a typed key code of the expected prefix; none when it is not one.
std::optional<Key16> parse_key_code(std::string_view prefix, std::string_view text);
inline std::optional<Key16> parse_secret_key_text(std::string_view prefix, std::string_view text) {
    return parse_key_code(prefix, text);
}
// A typed "R1" text, or `InvalidRecoveryCode`.
[[nodiscard]] std::expected<RecoveryCode, CryptoError> parse_recovery_code(std::string_view text);

}  // namespace kestrava::vault
