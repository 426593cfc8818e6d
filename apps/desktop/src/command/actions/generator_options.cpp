/*
 * Turns input from the generator pane into recipe changes. The slider and the exclude input each
 * copy the recipe, change one member and pass the copy to set_generator_options, which stores it
 * before the regenerate hook runs and does neither when nothing differs. Enter leaves the recipe
 * alone and at most copies the password.
 */
#include "command/actions/generator_options.hpp"

#include <algorithm>
#include <cmath>

namespace kestrava::command::actions {

bool set_generator_options(vault::PasswordRecipe& recipe, vault::PasswordRecipe next,
                           const GeneratorHooks& hooks) {
    if (next == recipe) return false;
    recipe = std::move(next);
    if (hooks.regenerate) hooks.regenerate();
    return true;
}

void on_length_slider(vault::PasswordRecipe& recipe, double value, const GeneratorHooks& hooks) {
    if (!std::isfinite(value)) return;
    const std::uint64_t minimum =
        recipe.style == vault::PasswordStyle::EasyToType ? kSliderMinEasy : kSliderMinRandom;
    const double rounded = std::max(0.0, std::round(value));
    // Large values are caught before the cast, since converting a double beyond the integer's
    // range is undefined: 1e30 becomes 65 here and 64 on the next line.
    const std::uint64_t wanted = rounded >= double(kSliderMax) ? kSliderMax + 1 : std::uint64_t(rounded);
    const std::uint64_t length = std::min(std::max(wanted, minimum), kSliderMax);
    if (wanted < minimum && hooks.set_slider_value) hooks.set_slider_value(double(minimum));
    vault::PasswordRecipe next = recipe;
    next.length = length;
    set_generator_options(recipe, std::move(next), hooks);
}

void on_exclude_input(vault::PasswordRecipe& recipe, const ExcludeInputEvent& event,
                      const GeneratorHooks& hooks) {
    switch (event.kind) {
        case ExcludeInputEvent::Kind::Changed: {
            vault::PasswordRecipe next = recipe;
            next.excluded = event.text;
            set_generator_options(recipe, std::move(next), hooks);
            return;
        }
        case ExcludeInputEvent::Kind::Enter:
            if (!event.secondary_modifier && hooks.copy_password) hooks.copy_password();
            return;
        case ExcludeInputEvent::Kind::Other:
            return;
    }
}

}  // namespace kestrava::command::actions
