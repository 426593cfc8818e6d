// Strength of a typed password: the common-password test, a bit estimate from character pools
// and neighbour steps, and the rating of a new master password. Pure; any thread may call them.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrava::vault {

enum class PasswordLevel : std::uint8_t { Weak = 1, Fair = 2, Strong = 3, VeryStrong = 4 };

// Why a password is weak; None for the other levels.
enum class WeakReason : std::uint8_t {
    TooShort = 0,     // fewer than 10 characters
    Common = 1,       // on the common-password list
    Repeated = 2,     // the same character again and again
    Sequence = 3,     // runs such as 1234 or abcd
    Predictable = 4,  // too little variety
    None = 255,
};

struct PasswordRating {
    PasswordLevel level = PasswordLevel::Weak;
    WeakReason reason = WeakReason::TooShort;
    friend bool operator==(const PasswordRating&, const PasswordRating&) = default;
};

// True when the lower-cased text, or its stem before trailing ASCII digits and punctuation, is
// on the built-in list of common passwords.
[[nodiscard]] bool is_common_password(std::string_view text);

// Estimated bits; 0 for a common password or a text of no known pool.
[[nodiscard]] std::uint32_t password_strength(std::string_view text);

// The verdict on a new master password; callers accept it only when the reason is None.
[[nodiscard]] PasswordRating rate_password(std::string_view text);

}  // namespace kestrava::vault
