// The password generator pane's controller and the form's generator panel controller: both own
// a GeneratorOptions that the option panel edits, and generate again whenever the recipe really
// changes. The pane talks to the command window only through its events; the window's side
// of those events is handle_generator_event. Qt-free; main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/generator/generator_options.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::generator {

// Makes a password from a recipe; make_password outside tests.
using PasswordSource =
    std::function<std::expected<vault::SecretString, vault::GeneratorError>(const vault::PasswordRecipe&)>;
// Writes one line to standard error.
using ErrorLine = std::function<void(std::string_view)>;

[[nodiscard]] PasswordSource system_password_source();
[[nodiscard]] ErrorLine standard_error_line();

// The line logged when generating fails for another reason than an emptied recipe.
[[nodiscard]] std::string generate_failure_line(const vault::GeneratorError& error);

// A one-shot timer on the main thread; start replaces a pending run, dropping the timer
// cancels it.
class OneShotTimer {
  public:
    virtual ~OneShotTimer() = default;
    virtual void start(int milliseconds, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

inline constexpr int kCopiedMarkMs = 2000;

// What both owners of an option panel do with its controls: each ends in set_recipe.
class OptionPanelOwner {
  public:
    virtual ~OptionPanelOwner() = default;
    [[nodiscard]] const GeneratorOptions& options() const { return options_; }
    [[nodiscard]] PanelModel panel(bool exclude_focused) const {
        return panel_model(options_.recipe, exclude_focused);
    }
    // Does nothing when `recipe` equals the one in force; otherwise takes it and generates.
    void set_recipe(const vault::PasswordRecipe& recipe);

    // Returns the value the slider is to be put back to, when the move went under the minimum.
    std::optional<double> apply_length(double value);
    void apply_exclusions(std::string text);
    void choose_style(std::size_t index);
    void toggle_class(vault::CharacterClass cls);
    void toggle_look_alikes();

    // Redraw requests of the owner's widget.
    std::function<void()> on_changed;

  protected:
    // Generates from the recipe just taken.
    virtual void recipe_changed() = 0;
    void changed() const {
        if (on_changed) on_changed();
    }
    GeneratorOptions options_;
};

enum class GeneratorEvent : std::uint8_t { Close = 0, Copy = 1, SaveAsLogin = 2, TogglePin = 3 };

struct GeneratorDeps {
    PasswordSource source = system_password_source();
    ErrorLine error_line = standard_error_line();
    std::unique_ptr<OneShotTimer> copied_timer;  // none: the mark stays until the next password
};

class Generator final : public OptionPanelOwner {
  public:
    // Default options and a first password.
    Generator(bool pinned, GeneratorDeps deps);

    // The secret is read in place (the pane draws from it at each paint and keeps no copy).
    [[nodiscard]] const vault::SecretString& password() const { return password_; }
    [[nodiscard]] int strength() const { return strength_; }
    [[nodiscard]] bool copied() const { return copied_; }
    [[nodiscard]] bool pinned() const { return pinned_; }
    void set_pinned(bool pinned);
    void regenerate();
    void mark_copied();

    // The pane's events, received by the command window.
    std::function<void(GeneratorEvent)> on_event;
    void send(GeneratorEvent event) const {
        if (on_event) on_event(event);
    }
    // Return in the exclude input: a copy, unless the secondary modifier is held.
    void exclude_return(bool secondary_modifier) const {
        if (!secondary_modifier) send(GeneratorEvent::Copy);
    }

  private:
    void recipe_changed() override { regenerate(); }
    GeneratorDeps deps_;
    vault::SecretString password_;
    int strength_ = 1;
    bool copied_ = false;
    bool pinned_ = false;
};

// The command window's side of the pane's events.
struct GeneratorHost {
    std::function<Generator*()> find_generator;  // the open pane's controller, or null
    std::function<bool()> pinned;                // the application's pinned-window flag
    std::function<void(const vault::SecretString&)> copy_secret;
    std::function<void(std::string_view name)> track_event;
    std::function<void()> close_pane;
    std::function<void()> show_copy_notice;  // "details.copied.password" as a secret copy
    // Opens a new login form on top and fills it from the generator.
    std::function<void(const vault::SecretString& password, const vault::PasswordRecipe& recipe)>
        save_as_login;
    std::function<void()> toggle_pinned;
};
void handle_generator_event(const GeneratorHost& host, GeneratorEvent event);

// The item form's generator panel: the login's recipe, the other style's, whether the panel is
// open, the level of the last generated password and its recipe.
struct FormGeneratorDeps {
    PasswordSource source = system_password_source();
    ErrorLine error_line = standard_error_line();
};

class FormGenerator final : public OptionPanelOwner {
  public:
    // `has_password_field`: the form's kind has a password (login, Wi-Fi). A stored recipe's
    // length is clamped into its style's slider range.
    FormGenerator(bool has_password_field, const std::optional<vault::PasswordRecipe>& stored,
                  FormGeneratorDeps deps);

    [[nodiscard]] bool options_open() const { return options_open_; }
    [[nodiscard]] std::optional<int> strength() const { return strength_; }
    [[nodiscard]] const std::optional<vault::PasswordRecipe>& recipe_used() const { return recipe_used_; }
    // "Generate another" is offered while the field holds a password the panel made.
    [[nodiscard]] bool offers_another() const { return strength_.has_value(); }
    // Generates into the password field; nothing without one.
    void generate();
    void toggle_options();
    // The user typed into the password field.
    void password_edited();
    // Save as login from the generator pane: the pane's password, recipe and level.
    void fill_from_generator(const vault::SecretString& password, const vault::PasswordRecipe& recipe);

    // Puts a generated password into the form's field, shown in clear.
    std::function<void(const vault::SecretString&)> set_password_text;

  private:
    void recipe_changed() override { generate(); }
    FormGeneratorDeps deps_;
    bool has_password_field_;
    bool options_open_ = false;
    std::optional<int> strength_;
    std::optional<vault::PasswordRecipe> recipe_used_;
};

[[nodiscard]] bool kind_has_password(std::uint8_t kind);

}  // namespace kestrava::command::generator
