/*
 * Holds the rules of the option panel as functions over a recipe, without generating anything.
 * Slider and style changes yield new values for the caller to put in force, and switch_style also
 * updates the remembered state in the options. The drawn panel and the keyboard stops are both
 * worked out afresh from the recipe, through one table of character classes and the same test for
 * unusable ones, so the two have to change together.
 */
#include "command/generator/generator_options.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrava::command::generator {

using vault::CharacterClass;
using vault::PasswordRecipe;
using vault::PasswordStyle;

PasswordRecipe default_recipe(PasswordStyle style) {
    PasswordRecipe r;
    r.style = style;
    r.length = style == PasswordStyle::Random ? 20 : 26;
    return r;
}

GeneratorOptions default_generator_options() {
    return options_for_recipe(default_recipe(PasswordStyle::Random));
}

// The slider follows the clamped length, not the given one: an easy-to-type recipe of 8 becomes
// length 10 with the slider at 10. The other style's recipe starts empty, so the first switch uses
// that style's defaults.
GeneratorOptions options_for_recipe(const PasswordRecipe& recipe) {
    GeneratorOptions o;
    o.recipe = recipe;
    o.recipe.length = std::clamp(recipe.length, min_length(recipe.style), kSliderMax);
    o.slider_value = static_cast<double>(o.recipe.length);
    o.exclude_text = recipe.excluded;
    return o;
}

int strength_level_for_bits(std::uint32_t bits) noexcept {
    if (bits >= 100) return 4;
    if (bits >= 70) return 3;
    if (bits >= 45) return 2;
    return 1;
}

int strength_level(const PasswordRecipe& recipe) {
    return strength_level_for_bits(vault::generator_entropy_bits(recipe));
}

std::string strength_key(int level) {
    // Keys count from 0 while levels count from 1: level 1 gives "generator.levels.0" and level 4
    // gives "generator.levels.3". Levels outside 1 to 4 take the nearest end.
    return "generator.levels." + std::to_string(level <= 1 ? 0 : std::min(level, 4) - 1);
}

StrengthInk strength_ink(int level) noexcept {
    if (level == 4) return StrengthInk::Strong;
    if (level == 3) return StrengthInk::Normal;
    return StrengthInk::Weak;
}

std::uint64_t min_length(PasswordStyle style) noexcept {
    return style == PasswordStyle::EasyToType ? 10 : kSliderMin;
}

// For the random style 7.4 rounds to 7, giving length 8 and slider_back 8, while 7.5 rounds to 8
// and needs no correction. A value of 70 gives length 64 without slider_back, as only moves under
// the minimum report one.
std::optional<LengthChange> length_from_slider(PasswordStyle style, double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Halves away from zero; negative values count as 0.
    const double rounded = std::max(0.0, std::round(value));
    // Large values are caught before the cast, because converting a double that does not fit the
    // integer type is undefined. The 65 used in their place is clamped to 64 below.
    const std::uint64_t n =
        rounded >= double(kSliderMax) ? kSliderMax + 1 : static_cast<std::uint64_t>(rounded);
    const std::uint64_t min = min_length(style);
    LengthChange change;
    change.length = std::clamp(n, min, kSliderMax);
    if (n < min) change.slider_back = static_cast<double>(min);
    return change;
}

// Leaves options.recipe unchanged on purpose of the contract with set_recipe, which would see no
// difference and skip generating if the new recipe were already stored. Leaving random at length
// 30 for the first time yields the easy default of 26; switching back restores the 30.
std::optional<PasswordRecipe> switch_style(GeneratorOptions& options, std::size_t index) {
    const PasswordStyle style = index == 0 ? PasswordStyle::Random : PasswordStyle::EasyToType;
    if (options.recipe.style == style) return std::nullopt;
    // Must be read before the next line overwrites the slot with the recipe being left.
    PasswordRecipe next = options.other_style_recipe.value_or(default_recipe(style));
    options.other_style_recipe = options.recipe;
    options.slider_value = static_cast<double>(next.length);
    options.exclude_text = next.excluded;
    return next;
}

PasswordRecipe with_look_alikes_flipped(const PasswordRecipe& recipe) {
    PasswordRecipe next = recipe;
    next.avoid_ambiguous = !next.avoid_ambiguous;
    return next;
}

namespace {

struct ClassInfo {
    CharacterClass cls;
    const char* id;
    const char* label_key;
    const char* emptied_key;
    FocusSlot slot;
};
// The order here is the order of the boxes, the emptied notes and the random style's class stops.
constexpr std::array<ClassInfo, 4> kClasses{{
    {CharacterClass::Lowercase, "generator-lowercase", "generator.lowercase", "generator.emptied.lowercase",
     FocusSlot::Lowercase},
    {CharacterClass::Uppercase, "generator-uppercase", "generator.uppercase", "generator.emptied.uppercase",
     FocusSlot::Uppercase},
    {CharacterClass::Digits, "generator-digits", "generator.digits", "generator.emptied.digits",
     FocusSlot::Digits},
    {CharacterClass::Symbols, "generator-symbols", "generator.symbols", "generator.emptied.symbols",
     FocusSlot::Symbols},
}};

bool class_flag(const PasswordRecipe& r, CharacterClass cls) {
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

}  // namespace

PanelModel panel_model(const PasswordRecipe& recipe, bool exclude_focused) {
    PanelModel m;
    const bool easy = recipe.style == PasswordStyle::EasyToType;
    const std::size_t usable = vault::enabled_class_count(recipe);
    m.style_index = easy ? 1 : 0;
    m.length = recipe.length;
    for (const auto& info : kClasses) {
        if (easy && info.cls == CharacterClass::Lowercase) continue;
        ClassBox box{info.cls, info.id, info.label_key};
        if (easy && info.cls == CharacterClass::Symbols) box.label_key = "generator.hyphens";
        // Emptied classes are disabled only while some other class is usable. With none usable,
        // the boxes stay enabled and the panel warns instead.
        box.disabled = !easy && usable != 0 && vault::class_is_emptied(recipe, info.cls);
        // A disabled box is drawn unchecked, although the recipe's own flag may still be set; the
        // recipe is not altered.
        box.checked = !box.disabled && class_flag(recipe, info.cls);
        m.boxes.push_back(std::move(box));
    }
    m.show_look_alikes = !easy;
    m.look_alikes_checked = recipe.avoid_ambiguous;
    // The error wins over the focus, so an unusable recipe shows even while the exclude input is
    // being typed in.
    m.exclude_border = usable == 0       ? ExcludeBorder::Error
                       : exclude_focused ? ExcludeBorder::Focused
                                         : ExcludeBorder::Normal;
    m.another_dimmed = usable == 0;
    if (easy) {
        m.notes.push_back({"generator.easyToTypeNote", false});
    } else if (usable == 0) {
        m.notes.push_back({"generator.noCharacters", true});
    } else {
        for (const auto& info : kClasses) {
            if (vault::class_is_emptied(recipe, info.cls)) m.notes.push_back({info.emptied_key, false});
        }
    }
    return m;
}

// Mirrors panel_model: the easy style has no lowercase, look-alikes or exclude stop, and a class
// box that is disabled there is skipped here by the same condition.
std::vector<FocusSlot> generator_focus_order(const PasswordRecipe& recipe) {
    std::vector<FocusSlot> order{FocusSlot::RandomSegment, FocusSlot::EasySegment, FocusSlot::Slider};
    if (recipe.style == PasswordStyle::EasyToType) {
        order.insert(order.end(), {FocusSlot::Uppercase, FocusSlot::Digits, FocusSlot::Symbols});
        return order;
    }
    const bool any_usable = vault::enabled_class_count(recipe) != 0;
    for (const auto& info : kClasses) {
        if (any_usable && vault::class_is_emptied(recipe, info.cls)) continue;
        order.push_back(info.slot);
    }
    order.insert(order.end(), {FocusSlot::LookAlikes, FocusSlot::Exclude});
    return order;
}

FocusSlot move_focus(const PasswordRecipe& recipe, std::optional<FocusSlot> current, int step) {
    const auto order = generator_focus_order(recipe);
    if (!current) return order.front();
    const auto at = std::find(order.begin(), order.end(), *current);
    // The recipe can change between key presses, so the focused slot may have left the list;
    // walking then restarts at the front.
    if (at == order.end()) return order.front();
    const auto n = static_cast<long>(order.size());
    // Adding n keeps the sum from going negative, as % keeps the sign of a negative step. With
    // nine stops, back from 0 gives (0 - 1 + 9) % 9 = 8, the last; forward from 8 gives 18 % 9 =
    // 0.
    const long i = ((at - order.begin()) + step % n + n) % n;
    return order[static_cast<std::size_t>(i)];
}

std::optional<FocusSlot> class_slot(CharacterClass cls) noexcept {
    for (const auto& info : kClasses) {
        if (info.cls == cls) return info.slot;
    }
    return std::nullopt;
}

}  // namespace kestrava::command::generator
