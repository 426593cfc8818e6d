// The settings a password is generated from, kept with the login it made; shared by the item
// model (stored form) and the password generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrava::vault {

enum class PasswordStyle : std::uint8_t { Random = 0, EasyToType = 1 };

struct PasswordRecipe {
    std::string excluded;  // characters left out of every class (random style only)
    std::uint64_t length = 20;
    PasswordStyle style = PasswordStyle::Random;
    bool lowercase = true;
    bool uppercase = true;
    bool digits = true;
    bool symbols = true;
    bool avoid_ambiguous = false;

    friend bool operator==(const PasswordRecipe&, const PasswordRecipe&) = default;
};

inline constexpr std::uint64_t kRandomMinLength = 4;
inline constexpr std::uint64_t kRandomMaxLength = 128;
inline constexpr std::uint64_t kEasyMinLength = 10;
inline constexpr std::uint64_t kEasyMaxLength = 128;

// Failures of make_password.
struct GeneratorError {
    enum class Kind : std::uint8_t {
        NoCharacterTypes = 0,  // every class is switched off: switch one on
        NothingToUse = 1,      // the excluded characters empty every chosen class: exclude fewer
        LengthOutOfRange = 2,  // length outside the style's range (min, max carried)
        Random = 3,            // the system random source failed
    };
    Kind kind;
    std::uint64_t min = 0;
    std::uint64_t max = 0;

    friend bool operator==(const GeneratorError&, const GeneratorError&) = default;
};

inline std::string generator_error_message(const GeneratorError& e) {
    switch (e.kind) {
        case GeneratorError::Kind::NoCharacterTypes:
            return "select at least one character type";
        case GeneratorError::Kind::NothingToUse:
            return "the excluded characters leave none to use";
        case GeneratorError::Kind::LengthOutOfRange:
            return "length must be between " + std::to_string(e.min) + " and " + std::to_string(e.max);
        case GeneratorError::Kind::Random:
            return "the system random number generator failed";
    }
    return {};
}

}  // namespace kestrava::vault
