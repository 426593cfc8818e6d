// Password generator: random and easy-to-type passwords from a recipe, their strength in bits,
// and the questions the generator views ask about a recipe. Stateless; any thread may call it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/generator/password_recipe.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

// The four classes of the random style, in pool order.
enum class CharacterClass : std::uint8_t { Lowercase = 0, Uppercase = 1, Digits = 2, Symbols = 3 };

// Kinds of position in an easy-to-type password.
enum class SlotKind : std::uint8_t { Consonant = 0, Vowel = 1, Hyphen = 2, Digit = 3 };

// The characters of `cls` that the recipe's `avoid_ambiguous` and `excluded` leave, in class
// order. Ignores the class switch and the style.
[[nodiscard]] std::string class_characters(const PasswordRecipe& recipe, CharacterClass cls);

[[nodiscard]] bool class_is_emptied(const PasswordRecipe& recipe, CharacterClass cls);

// The character lists of the classes that are switched on and not emptied, in class order.
[[nodiscard]] std::vector<std::string> usable_classes(const PasswordRecipe& recipe);

// The slot kinds of an easy-to-type password of the recipe's length (no range check).
[[nodiscard]] std::vector<SlotKind> easy_slot_pattern(const PasswordRecipe& recipe);

// A new password; fails with the error's kind when no class is usable or the length is outside
// the style's range (4..128 random, 10..128 easy to type).
[[nodiscard]] std::expected<SecretString, GeneratorError> make_password(const PasswordRecipe& recipe);

// Bits of strength of the recipe's passwords (floor of log2 of the number of possible
// passwords); 0 for a recipe that cannot make one.
[[nodiscard]] std::uint32_t generator_entropy_bits(const PasswordRecipe& recipe);

// 1 for the easy-to-type style, else the number of usable classes.
[[nodiscard]] std::size_t enabled_class_count(const PasswordRecipe& recipe);

// A copy with the class switched, or none when the switch is refused (an emptied class, the
// last usable class, or lowercase in the easy-to-type style).
[[nodiscard]] std::optional<PasswordRecipe> toggle_character_class(const PasswordRecipe& recipe,
                                                                   CharacterClass cls);

}  // namespace kestrava::vault
