// Password generator. Every draw is a uniform choice by rejection sampling (random_below).
#include "kestrava/vault/generator/generator.hpp"

#include <gmpxx.h>

#include <array>
#include <cmath>
#include <string_view>

namespace kestrava::vault {
namespace {

// Makes passwords in two styles and tells how many whole bits of entropy a recipe gives. The
// random style draws from all usable classes until each one is present; the easy style fills a
// pattern of consonants, vowels, hyphens and digits. The entropy functions have to count exactly
// what the makers can produce, so both sides share usable_classes, easy_slot_pattern and
// capital_candidates. This array is indexed by the number of the CharacterClass, so its order must
// match that enum.
constexpr std::array<std::string_view, 4> kClassChars = {
    "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789", "!#$%&*+-.:;=?@^_~"};
constexpr std::string_view kAmbiguous = "Il1O0o";

// easy_entropy_bits has the sizes of these sets written in: 16 consonants for 4 bits, 5 vowels for
// log2(5) and 8 digits for 3 bits. Changing a set means changing the figure there.
constexpr std::string_view kConsonants = "bcdfghjkmnprstvz";
constexpr std::string_view kVowels = "aeiou";
constexpr std::string_view kEasyDigits = "23456789";

// Above this length the exact count would need millions of bits; the estimate is exact there
// except when log2 of the count lies within a rounding error of an integer.
constexpr std::uint64_t kExactCountMaxLength = 100000;

bool class_switch(const PasswordRecipe& r, CharacterClass cls) {
    switch (cls) {
        case CharacterClass::Lowercase:
            return r.lowercase;
        case CharacterClass::Uppercase:
            return r.uppercase;
        case CharacterClass::Digits:
            return r.digits;
        case CharacterClass::Symbols:
            return r.symbols;
    }
    return false;
}

// Returns a reference so that toggle_character_class can flip the switch in place. Symbols leaves
// the switch for the final return, which gives every path something to refer to.
bool& class_switch(PasswordRecipe& r, CharacterClass cls) {
    switch (cls) {
        case CharacterClass::Lowercase:
            return r.lowercase;
        case CharacterClass::Uppercase:
            return r.uppercase;
        case CharacterClass::Digits:
            return r.digits;
        case CharacterClass::Symbols:
            break;
    }
    return r.symbols;
}

std::string_view alphabet_of(SlotKind kind) {
    switch (kind) {
        case SlotKind::Consonant:
            return kConsonants;
        case SlotKind::Vowel:
            return kVowels;
        case SlotKind::Hyphen:
            return "-";
        case SlotKind::Digit:
            return kEasyDigits;
    }
    return "-";
}

// Here k counts the letters since the last hyphen, and each sixth one, from the first, may be the
// capital. Without hyphens, 14 letters give positions 0, 6 and 12.
std::vector<std::size_t> capital_candidates(const std::vector<SlotKind>& pattern) {
    std::vector<std::size_t> out;
    std::uint64_t k = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        switch (pattern[p]) {
            case SlotKind::Hyphen:
                k = 0;
                break;
            case SlotKind::Digit:
                break;
            case SlotKind::Consonant:
            case SlotKind::Vowel:
                if (k % 6 == 0 && pattern[p] == SlotKind::Consonant) out.push_back(p);
                ++k;
                break;
        }
    }
    return out;
}

std::expected<SecretString, GeneratorError> make_random(const PasswordRecipe& recipe) {
    const auto classes = usable_classes(recipe);
    if (classes.empty()) {
        // Tells a recipe with no class switched on from one whose enabled classes were all emptied
        // by the exclusions.
        const bool any_on = recipe.lowercase || recipe.uppercase || recipe.digits || recipe.symbols;
        return std::unexpected(GeneratorError{any_on ? GeneratorError::Kind::NothingToUse
                                                     : GeneratorError::Kind::NoCharacterTypes});
    }
    // A text shorter than the number of classes could never hold one character of each, and the
    // loop below would not end.
    const std::uint64_t min = std::max<std::uint64_t>(kRandomMinLength, classes.size());
    if (recipe.length < min || recipe.length > kRandomMaxLength) {
        return std::unexpected(GeneratorError{GeneratorError::Kind::LengthOutOfRange, min, kRandomMaxLength});
    }
    std::string pool;
    for (const auto& c : classes) pool += c;

    // A text that lacks a class is thrown away whole. Putting in the missing character instead
    // would make some passwords likelier than others, and random_entropy_bits counts on all being
    // equally likely.
    for (;;) {
        SecretString text;
        text.reserve(recipe.length);
        for (std::uint64_t i = 0; i < recipe.length; ++i) text.push_back(pool[random_below(pool.size())]);
        bool all_present = true;
        for (const auto& c : classes) {
            if (text.view().find_first_of(c) == std::string_view::npos) {
                all_present = false;
                break;
            }
        }
        if (all_present) return text;
    }
}

std::expected<SecretString, GeneratorError> make_easy(const PasswordRecipe& recipe) {
    if (recipe.length < kEasyMinLength || recipe.length > kEasyMaxLength) {
        return std::unexpected(
            GeneratorError{GeneratorError::Kind::LengthOutOfRange, kEasyMinLength, kEasyMaxLength});
    }
    const auto pattern = easy_slot_pattern(recipe);
    // One past the last slot means no capital, as the loop never reaches that index.
    std::size_t capital = pattern.size();
    if (recipe.uppercase) {
        const auto candidates = capital_candidates(pattern);
        // Needs at least one letter in the pattern; the first letter slot is a consonant and so
        // always a candidate.
        capital = candidates[random_below(candidates.size())];
    }
    SecretString text;
    text.reserve(pattern.size());
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const auto alphabet = alphabet_of(pattern[p]);
        char c = alphabet[random_below(alphabet.size())];
        if (p == capital && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        text.push_back(c);
    }
    return text;
}

std::uint32_t clamp_bits(std::uint64_t bits) {
    return bits > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bits);
}

// Gives log2, rounded down, of the number of texts that contain every usable class, and 0 where no
// such text exists.
std::uint32_t random_entropy_bits(const PasswordRecipe& recipe) {
    const auto classes = usable_classes(recipe);
    const std::uint64_t length = recipe.length;
    if (length >= (1ull << 32)) return 0;
    std::uint64_t pool = 0;
    for (const auto& c : classes) pool += c.size();
    if (classes.size() > length || pool == 0) return 0;

    if (length > kExactCountMaxLength) {
        const long double bits =
            static_cast<long double>(length) * std::log2l(static_cast<long double>(pool));
        auto whole = static_cast<std::uint64_t>(std::floor(bits));
        // With more than one class the count is strictly below pool^length.
        if (classes.size() > 1 && bits == std::floor(bits)) --whole;
        return clamp_bits(whole);
    }

    // Inclusion-exclusion over the subsets of classes that may be missing.
    mpz_class positive = 0, negative = 0, term;
    const unsigned subsets = 1u << classes.size();
    // Each mask is a set of classes left out; even-sized sets are added and odd-sized ones
    // subtracted. Lowercase and digits at length 2 give 36^2 - 26^2 - 10^2 + 0 = 520, which is 2 *
    // 26 * 10.
    for (unsigned mask = 0; mask < subsets; ++mask) {
        std::uint64_t left_out = 0;
        unsigned members = 0;
        for (std::size_t i = 0; i < classes.size(); ++i) {
            if (mask & (1u << i)) {
                left_out += classes[i].size();
                ++members;
            }
        }
        mpz_ui_pow_ui(term.get_mpz_t(), pool - left_out, length);
        (members % 2 == 0 ? positive : negative) += term;
    }
    const mpz_class count = positive - negative;
    if (sgn(count) <= 0) return 0;
    // In base 2 the size is the exact number of bits, so one less is log2 rounded down: 520 has 10
    // bits and gives 9.
    return clamp_bits(mpz_sizeinbase(count.get_mpz_t(), 2) - 1);
}

std::uint32_t easy_entropy_bits(const PasswordRecipe& recipe) {
    if (recipe.length < kEasyMinLength || recipe.length > kEasyMaxLength) return 0;
    const auto pattern = easy_slot_pattern(recipe);
    double bits = 0;
    for (SlotKind kind : pattern) {
        switch (kind) {
            case SlotKind::Consonant:
                bits += 4;
                break;
            case SlotKind::Vowel:
                bits += std::log2(5.0);
                break;
            case SlotKind::Hyphen:
                break;
            case SlotKind::Digit:
                bits += 3;
                break;
        }
    }
    // The capital's place is one more uniform choice, so it adds log2 of the number of candidates.
    if (recipe.uppercase) bits += std::log2(static_cast<double>(capital_candidates(pattern).size()));
    // Rounded once, after the sum: 14 letters with a capital give 28 + 16.25 + 1.58, so 45.
    return static_cast<std::uint32_t>(std::floor(bits));
}

}  // namespace

std::string class_characters(const PasswordRecipe& recipe, CharacterClass cls) {
    std::string out;
    for (char c : kClassChars[static_cast<std::size_t>(cls)]) {
        if (recipe.avoid_ambiguous && kAmbiguous.find(c) != std::string_view::npos) continue;
        // Class characters are ASCII, so a byte search never matches inside a multi-byte character.
        if (recipe.excluded.find(c) != std::string::npos) continue;
        out.push_back(c);
    }
    return out;
}

bool class_is_emptied(const PasswordRecipe& recipe, CharacterClass cls) {
    return class_characters(recipe, cls).empty();
}

// Emptied classes are dropped even when switched on; make_random would otherwise wait forever for
// a character that cannot be drawn.
std::vector<std::string> usable_classes(const PasswordRecipe& recipe) {
    std::vector<std::string> out;
    for (auto cls : {CharacterClass::Lowercase, CharacterClass::Uppercase, CharacterClass::Digits,
                     CharacterClass::Symbols}) {
        if (!class_switch(recipe, cls)) continue;
        auto chars = class_characters(recipe, cls);
        if (!chars.empty()) out.push_back(std::move(chars));
    }
    return out;
}

std::vector<SlotKind> easy_slot_pattern(const PasswordRecipe& recipe) {
    // The two digits at the end are part of the requested length, and a length below 2 gives no
    // letters instead of wrapping around.
    const std::uint64_t letters =
        recipe.digits ? (recipe.length >= 2 ? recipe.length - 2 : 0) : recipe.length;
    std::vector<SlotKind> out;
    out.reserve(letters + 2);
    std::uint64_t g = 0;
    for (std::uint64_t p = 0; p < letters; ++p) {
        if (recipe.symbols) {
            // A hyphen uses up a place and follows six letters, but never takes the last letter
            // place. Length 14 without digits gives six letters, a hyphen and seven letters.
            if (g == 6 && p + 1 < letters) {
                out.push_back(SlotKind::Hyphen);
                g = 0;
            } else {
                out.push_back(g % 2 == 0 ? SlotKind::Consonant : SlotKind::Vowel);
                ++g;
            }
        } else {
            out.push_back(p % 2 == 0 ? SlotKind::Consonant : SlotKind::Vowel);
        }
    }
    if (recipe.digits) out.insert(out.end(), 2, SlotKind::Digit);
    return out;
}

std::expected<SecretString, GeneratorError> make_password(const PasswordRecipe& recipe) {
    return recipe.style == PasswordStyle::EasyToType ? make_easy(recipe) : make_random(recipe);
}

std::uint32_t generator_entropy_bits(const PasswordRecipe& recipe) {
    return recipe.style == PasswordStyle::EasyToType ? easy_entropy_bits(recipe)
                                                     : random_entropy_bits(recipe);
}

std::size_t enabled_class_count(const PasswordRecipe& recipe) {
    return recipe.style == PasswordStyle::EasyToType ? 1 : usable_classes(recipe).size();
}

// Returns a changed copy, or nullopt when the switch may not be moved.
std::optional<PasswordRecipe> toggle_character_class(const PasswordRecipe& recipe, CharacterClass cls) {
    if (recipe.style == PasswordStyle::EasyToType) {
        // Easy passwords are built from lowercase letters, so that class cannot be turned off.
        if (cls == CharacterClass::Lowercase) return std::nullopt;
    } else {
        if (class_is_emptied(recipe, cls)) return std::nullopt;
        // Refuses to turn off the last usable class. Classes that are on but emptied do not count,
        // since they add nothing to the pool.
        if (class_switch(recipe, cls) && enabled_class_count(recipe) == 1) return std::nullopt;
    }
    PasswordRecipe copy = recipe;
    class_switch(copy, cls) = !class_switch(copy, cls);
    return copy;
}

}  // namespace kestrava::vault
