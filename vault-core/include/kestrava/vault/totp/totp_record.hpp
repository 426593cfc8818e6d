// One-time-code settings of a login, shared by the item model (which reads and writes them)
// and the password tools (which compute codes and links from them).
#pragma once

#include <cstdint>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

enum class TotpAlgorithm : std::uint8_t { Sha1 = 0, Sha256 = 1, Sha512 = 2 };

// A record that exists has a non-empty secret, 6..8 digits and a period of 1..600 seconds;
// every reader checks this. The secret is wiped with the record.
struct TotpRecord {
    SecretBytes secret;
    std::uint32_t period = 30;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    std::uint8_t digits = 6;

    friend bool operator==(const TotpRecord&, const TotpRecord&) = default;
};

inline constexpr std::uint32_t kTotpMinPeriod = 1;
inline constexpr std::uint32_t kTotpMaxPeriod = 600;
inline constexpr std::uint8_t kTotpMinDigits = 6;
inline constexpr std::uint8_t kTotpMaxDigits = 8;

// Why a one-time-code record is refused; its message is the whole text of the failure.
enum class TotpError : std::uint8_t {
    Secret = 0,     // the secret text is not base32 or decodes to no bytes
    Link = 1,       // a pasted otpauth text that is not a totp link
    Algorithm = 2,  // an algorithm name other than SHA1, SHA256, SHA512
    Digits = 3,     // digits outside 6..8 or not a number
    Period = 4,     // period outside 1..600 or not a number
};

constexpr std::string_view totp_error_message(TotpError e) noexcept {
    switch (e) {
        case TotpError::Secret:
            return "the secret is empty or not valid base32";
        case TotpError::Link:
            return "not an otpauth://totp/ URI";
        case TotpError::Algorithm:
            return "unsupported algorithm (use SHA1, SHA256 or SHA512)";
        case TotpError::Digits:
            return "codes must have 6 to 8 digits";
        case TotpError::Period:
            return "the period must be between 1 and 600 seconds";
    }
    return "";
}

constexpr std::string_view totp_algorithm_name(TotpAlgorithm a) noexcept {
    switch (a) {
        case TotpAlgorithm::Sha1:
            return "SHA1";
        case TotpAlgorithm::Sha256:
            return "SHA256";
        case TotpAlgorithm::Sha512:
            return "SHA512";
    }
    return "SHA1";
}

}  // namespace kestrava::vault
