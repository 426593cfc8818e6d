// The item form's password options driven by the slider and the segmented control: the
// panel toggle, the character classes, the ambiguous-characters switch and the style choice.
#pragma once

#include "kestrava/vault/generator/generator.hpp"
#include "kestrava/vault/generator/password_recipe.hpp"

#include <cstddef>
#include <functional>
#include <optional>

namespace kestrava::controls {

// The form's fields these handlers read and write.
struct PasswordOptionsForm {
    bool options_shown = false;
    bool inputs_include_password = false;  // the form's inputs have field code 1
    bool has_password_section = false;     // the form has built its password field's focus
    vault::PasswordRecipe recipe;
    std::optional<vault::PasswordRecipe> other_style_recipe;  // last used by the other style
};

// The owning form's operations.
struct PasswordOptionsOps {
    std::function<void(const vault::PasswordRecipe&)> set_password_recipe;
    std::function<void()> ensure_form_focus;
    std::function<void()> focus_password_field;
    std::function<void(std::size_t option)> focus_style_option;
    std::function<void(std::uint64_t length)> set_length_slider;
    std::function<void(const std::string& excluded)> set_excluded_text;
    std::function<void()> redraw;
};

// A fresh recipe of a style: every class on, nothing excluded, 20 (random) or 26 characters.
[[nodiscard]] vault::PasswordRecipe default_recipe(vault::PasswordStyle style);

void toggle_options_panel(PasswordOptionsForm& form, const PasswordOptionsOps& ops);
void toggle_class(const PasswordOptionsForm& form, vault::CharacterClass cls, const PasswordOptionsOps& ops);
void toggle_avoid_ambiguous(const PasswordOptionsForm& form, const PasswordOptionsOps& ops);
// Style option 0 random, 1 easy to type.
void choose_style(PasswordOptionsForm& form, std::size_t option, const PasswordOptionsOps& ops);

}  // namespace kestrava::controls
