// The generator pane's recipe changes: the length slider, the exclude input and the one setter
// every change goes through. The pane binds its hooks; the recipe is vault-core's. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kestrava/vault/generator/password_recipe.hpp"

namespace kestrava::command::actions {

inline constexpr std::uint64_t kSliderMinRandom = 8;
inline constexpr std::uint64_t kSliderMinEasy = 10;
inline constexpr std::uint64_t kSliderMax = 64;

struct GeneratorHooks {
    std::function<void()> regenerate;              // makes a new password and redraws
    std::function<void()> copy_password;           // the pane's "copy" event
    std::function<void(double)> set_slider_value;  // moves the slider's thumb
};

// Replaces the recipe and regenerates when `next` differs in any field; answers whether it did.
bool set_generator_options(vault::PasswordRecipe& recipe, vault::PasswordRecipe next,
                           const GeneratorHooks& hooks);

// A change of the length slider to `value`: rounded, kept within the style's bounds, the
// thumb sent back when it went below the minimum. Values that are not finite are ignored.
void on_length_slider(vault::PasswordRecipe& recipe, double value, const GeneratorHooks& hooks);

struct ExcludeInputEvent {
    enum class Kind : std::uint8_t { Changed, Enter, Other } kind = Kind::Other;
    std::string text;                 // the input's text after a change
    bool secondary_modifier = false;  // held with Enter
};
void on_exclude_input(vault::PasswordRecipe& recipe, const ExcludeInputEvent& event,
                      const GeneratorHooks& hooks);

}  // namespace kestrava::command::actions
