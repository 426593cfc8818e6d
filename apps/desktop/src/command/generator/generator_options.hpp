// The state behind one generator option panel, shared by the generator pane and the item form's
// generator panel: the recipe in force, the other style's recipe, the slider and the exclude
// text; what the panel shows for it; and the changes its controls ask for. Qt-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/generator/generator.hpp"
#include "kestrava/vault/generator/password_recipe.hpp"

namespace kestrava::command::generator {

inline constexpr std::uint64_t kSliderMin = 8;
inline constexpr std::uint64_t kSliderMax = 64;

struct GeneratorOptions {
    vault::PasswordRecipe recipe;
    std::optional<vault::PasswordRecipe> other_style_recipe;  // none until the style first changes
    double slider_value = 20;
    std::string exclude_text;
};

// A fresh recipe of a style: every class on, nothing excluded, 20 (random) or 26 characters.
[[nodiscard]] vault::PasswordRecipe default_recipe(vault::PasswordStyle style);
// A new pane's options: random, 20 characters, every class, nothing excluded.
[[nodiscard]] GeneratorOptions default_generator_options();
// Options around a stored recipe, its length clamped into the style's slider range.
[[nodiscard]] GeneratorOptions options_for_recipe(const vault::PasswordRecipe& recipe);

// 4 from 100 bits, 3 from 70, 2 from 45, else 1.
[[nodiscard]] int strength_level_for_bits(std::uint32_t bits) noexcept;
[[nodiscard]] int strength_level(const vault::PasswordRecipe& recipe);
// The key of a level's word ("generator.levels.N"); 0 reads as 1.
[[nodiscard]] std::string strength_key(int level);
enum class StrengthInk : std::uint8_t { Weak, Normal, Strong };
[[nodiscard]] StrengthInk strength_ink(int level) noexcept;

// The smallest length of a style: 10 for easy to type, 8 for random.
[[nodiscard]] std::uint64_t min_length(vault::PasswordStyle style) noexcept;

// A slider move: the new length, and the value the slider is put back to when the move went
// under the style's minimum. None for a value that is not finite.
struct LengthChange {
    std::uint64_t length = 0;
    std::optional<double> slider_back;
};
[[nodiscard]] std::optional<LengthChange> length_from_slider(vault::PasswordStyle style, double value);

// The recipe a style choice leads to, remembering the current one for the other style and
// moving the slider and exclude text along; none when `index` is the style in force.
[[nodiscard]] std::optional<vault::PasswordRecipe> switch_style(GeneratorOptions& options, std::size_t index);
[[nodiscard]] vault::PasswordRecipe with_look_alikes_flipped(const vault::PasswordRecipe& recipe);

// What one panel draws for its options.
struct ClassBox {
    vault::CharacterClass cls;
    std::string id;         // "generator-digits"
    std::string label_key;  // "generator.digits"
    bool checked = false;
    bool disabled = false;
};
enum class ExcludeBorder : std::uint8_t { Normal, Focused, Error };
struct PanelNote {
    std::string key;
    bool warning = false;
};
struct PanelModel {
    std::size_t style_index = 0;
    std::uint64_t length = 0;
    std::vector<ClassBox> boxes;
    bool show_look_alikes = false;  // and the exclude row: both random only
    bool look_alikes_checked = false;
    ExcludeBorder exclude_border = ExcludeBorder::Normal;
    std::vector<PanelNote> notes;
    bool another_dimmed = false;  // no class is usable
};
[[nodiscard]] PanelModel panel_model(const vault::PasswordRecipe& recipe, bool exclude_focused);

// The panel's keyboard stops, in the order Tab walks them.
enum class FocusSlot : std::uint8_t {
    RandomSegment,
    EasySegment,
    Slider,
    Lowercase,
    Uppercase,
    Digits,
    Symbols,
    LookAlikes,
    Exclude
};
[[nodiscard]] std::vector<FocusSlot> generator_focus_order(const vault::PasswordRecipe& recipe);
// The stop one step forward (+1) or back (-1) from `current`, wrapping; the first stop when
// nothing or something outside the list holds the focus.
[[nodiscard]] FocusSlot move_focus(const vault::PasswordRecipe& recipe, std::optional<FocusSlot> current,
                                   int step);
[[nodiscard]] std::optional<FocusSlot> class_slot(vault::CharacterClass cls) noexcept;

}  // namespace kestrava::command::generator
