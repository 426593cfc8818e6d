/*
 * Keeps a password in step with the recipe that the option panel edits. Panel controls build a
 * changed recipe and pass it to set_recipe, which stores it and calls the owner's recipe_changed;
 * the pane then replaces its own password, while the form's panel hands the new one to a callback.
 * A failed generation leaves the previous result in place. Pane events go through
 * handle_generator_event, which reaches the rest of the window only through the host's callbacks.
 */
#include "command/generator/generator.hpp"

#include <algorithm>
#include <cstdio>

#include "kestrava/vault/draft/draft_kinds.hpp"

namespace kestrava::command::generator {

using vault::GeneratorError;
using vault::PasswordRecipe;

PasswordSource system_password_source() {
    return [](const PasswordRecipe& recipe) { return vault::make_password(recipe); };
}

ErrorLine standard_error_line() {
    // The explicit precision bounds the read, since a string_view need not end in a null
    // character.
    return [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
}

std::string generate_failure_line(const GeneratorError& error) {
    return "kestrava: could not generate a password: " + vault::generator_error_message(error);
}

// The recipe is stored before recipe_changed, because both owners generate from options_.recipe.
// The closing changed() redraws the panel even when generation failed and only logged a line.
void OptionPanelOwner::set_recipe(const PasswordRecipe& recipe) {
    if (recipe == options_.recipe) return;
    options_.recipe = recipe;
    recipe_changed();
    changed();
}

std::optional<double> OptionPanelOwner::apply_length(double value) {
    const auto change = length_from_slider(options_.recipe.style, value);
    if (!change) return std::nullopt;
    // Kept even when the length stays the same: a move from 20 to 20.3 still rounds to 20, so the
    // slider value changes but set_recipe returns early and the password survives.
    options_.slider_value = change->slider_back.value_or(value);
    PasswordRecipe next = options_.recipe;
    next.length = change->length;
    set_recipe(next);
    return change->slider_back;
}

void OptionPanelOwner::apply_exclusions(std::string text) {
    options_.exclude_text = text;
    PasswordRecipe next = options_.recipe;
    next.excluded = std::move(text);
    set_recipe(next);
}

void OptionPanelOwner::choose_style(std::size_t index) {
    // switch_style has already moved the slider, exclude text and remembered recipe; set_recipe
    // then puts the returned recipe in force.
    if (auto next = switch_style(options_, index)) set_recipe(*next);
}

void OptionPanelOwner::toggle_class(vault::CharacterClass cls) {
    if (auto next = vault::toggle_character_class(options_.recipe, cls)) set_recipe(*next);
}

void OptionPanelOwner::toggle_look_alikes() {
    set_recipe(with_look_alikes_flipped(options_.recipe));
}

Generator::Generator(bool pinned, GeneratorDeps deps) : deps_(std::move(deps)), pinned_(pinned) {
    options_ = default_generator_options();
    regenerate();
}

void Generator::set_pinned(bool pinned) {
    pinned_ = pinned;
    changed();
}

// On failure the old password, level and copied mark all stay. An emptied recipe asks for a redraw
// instead of a log line, as panel_model has a warning note for it.
void Generator::regenerate() {
    auto made = deps_.source(options_.recipe);
    if (!made) {
        if (made.error().kind == GeneratorError::Kind::NothingToUse) {
            changed();
        } else {
            deps_.error_line(generate_failure_line(made.error()));
        }
        return;
    }
    password_ = std::move(*made);  // the old text is wiped by the assignment
    strength_ = strength_level(options_.recipe);
    copied_ = false;
    // A pending run belongs to the previous password's mark, which is already cleared.
    if (deps_.copied_timer) deps_.copied_timer->cancel();
    changed();
}

void Generator::mark_copied() {
    copied_ = true;
    if (deps_.copied_timer) {
        // The timer belongs to this controller, so dropping the pane cancels it.
        deps_.copied_timer->start(kCopiedMarkMs, [this] {
            copied_ = false;
            changed();
        });
    }
    changed();
}

void handle_generator_event(const GeneratorHost& host, GeneratorEvent event) {
    switch (event) {
        case GeneratorEvent::Close:
            host.close_pane();
            return;
        case GeneratorEvent::Copy: {
            Generator* g = host.find_generator();
            if (!g) return;
            // The password is handed over before close_pane, which may end the controller; g is
            // not used after that call.
            host.copy_secret(g->password());
            host.track_event("password_generated");
            if (host.pinned()) {
                g->mark_copied();
            } else {
                host.close_pane();
            }
            host.show_copy_notice();
            return;
        }
        case GeneratorEvent::SaveAsLogin: {
            Generator* g = host.find_generator();
            if (!g) return;
            // Copies rather than references into the controller, so the callback's arguments stay
            // valid whatever happens to the pane meanwhile.
            const vault::SecretString password = g->password();
            const PasswordRecipe recipe = g->options().recipe;
            host.save_as_login(password, recipe);
            return;
        }
        case GeneratorEvent::TogglePin:
            host.toggle_pinned();
            return;
    }
}

// recipe_used_ keeps the stored recipe as it was, while options_ holds the clamped one: a stored
// random length of 70 gives 64 on the panel and 70 here until a password is generated. The level
// starts empty, so no "another" is offered yet.
FormGenerator::FormGenerator(bool has_password_field, const std::optional<PasswordRecipe>& stored,
                             FormGeneratorDeps deps)
    : deps_(std::move(deps)), has_password_field_(has_password_field), recipe_used_(stored) {
    options_ = stored ? options_for_recipe(*stored) : default_generator_options();
}

void FormGenerator::generate() {
    if (!has_password_field_) return;
    auto made = deps_.source(options_.recipe);
    if (!made) {
        if (made.error().kind == GeneratorError::Kind::NothingToUse) {
            // Opens the panel so that the user sees the options that left no characters to use.
            options_open_ = true;
            changed();
        } else {
            deps_.error_line(generate_failure_line(made.error()));
        }
        return;
    }
    if (set_password_text) set_password_text(*made);
    // Set after the text callback, so a password_edited call made during it cannot erase the new
    // level.
    strength_ = strength_level(options_.recipe);
    recipe_used_ = options_.recipe;
    changed();
}

void FormGenerator::toggle_options() {
    options_open_ = !options_open_;
    changed();
}

// Only the first edit after a generated password redraws. recipe_used_ is kept, so it still names
// the last recipe after typing.
void FormGenerator::password_edited() {
    if (!strength_) return;
    strength_.reset();
    changed();
}

// Sets the options directly instead of through set_recipe, which would generate a new password
// over the one being handed in.
void FormGenerator::fill_from_generator(const vault::SecretString& password, const PasswordRecipe& recipe) {
    options_.recipe = recipe;
    options_.slider_value = static_cast<double>(recipe.length);
    options_.exclude_text = recipe.excluded;
    if (set_password_text) set_password_text(password);
    strength_ = strength_level(recipe);
    recipe_used_ = recipe;
    changed();
}

bool kind_has_password(std::uint8_t kind) {
    const auto codes = vault::draft_fields_for_kind(kind, false);
    return std::find(codes.begin(), codes.end(), std::uint8_t{1}) != codes.end();
}

}  // namespace kestrava::command::generator
