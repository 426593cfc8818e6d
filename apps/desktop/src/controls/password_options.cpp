/*
 * Each handler works from the form's current recipe, prepares a changed copy and passes it to
 * set_password_recipe; none of them writes form.recipe itself. Directly they change only the panel
 * flag and the recipe remembered for the other style, and they reach the widgets solely through
 * the callbacks in PasswordOptionsOps.
 */
#include "controls/password_options.hpp"

namespace kestrava::controls {

vault::PasswordRecipe default_recipe(vault::PasswordStyle style) {
    vault::PasswordRecipe r;
    r.style = style;
    r.length = style == vault::PasswordStyle::Random ? 20 : 26;
    return r;
}

void toggle_options_panel(PasswordOptionsForm& form, const PasswordOptionsOps& ops) {
    if (!form.options_shown) {
        form.options_shown = true;
        ops.redraw();
        return;
    }
    form.options_shown = false;
    if (form.inputs_include_password && form.has_password_section) {
        ops.focus_password_field();
    } else {
        ops.ensure_form_focus();
    }
    ops.redraw();
}

void toggle_class(const PasswordOptionsForm& form, vault::CharacterClass cls, const PasswordOptionsOps& ops) {
    // An empty result means the class can't be toggled, and the current recipe then stays in
    // force.
    if (auto next = vault::toggle_character_class(form.recipe, cls)) ops.set_password_recipe(*next);
}

void toggle_avoid_ambiguous(const PasswordOptionsForm& form, const PasswordOptionsOps& ops) {
    auto next = form.recipe;
    next.avoid_ambiguous = !next.avoid_ambiguous;
    ops.set_password_recipe(next);
}

void choose_style(PasswordOptionsForm& form, std::size_t option, const PasswordOptionsOps& ops) {
    const auto style = option == 0 ? vault::PasswordStyle::Random : vault::PasswordStyle::EasyToType;
    if (form.recipe.style == style) return;
    // The remembered recipe is copied out before the next line overwrites it with the current one,
    // so the two styles swap places. On the first switch nothing is remembered and default_recipe
    // fills in.
    const vault::PasswordRecipe next = form.other_style_recipe.value_or(default_recipe(style));
    form.other_style_recipe = form.recipe;
    ops.set_length_slider(next.length);
    ops.set_excluded_text(next.excluded);
    ops.focus_style_option(option);
    ops.set_password_recipe(next);
}

}  // namespace kestrava::controls
