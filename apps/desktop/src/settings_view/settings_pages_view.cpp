// The settings window's General, Security and AutoFill pages: each is drawn from the record,
// and its controls run the record's operations with the wiring's changes.
#include <chrono>

#include "autofill/autofill_state.hpp"
#include "settings/prefs.hpp"
#include "settings/settings_pages.hpp"
#include "settings_view/autofill_page.hpp"
#include "settings_view/general_page.hpp"
#include "settings_view/security_page.hpp"
#include "settings_view/settings_window_view.hpp"
#include "shell/app_shell.hpp"
#include "shell/recorder_view.hpp"

namespace kestrava::settings_view {

namespace {

// System shares the final return with any value outside the enumerators, so the result falls back
// to the system language. With no default label, a compiler can warn when an enumerator is added
// and not mapped.
shell::LanguageChoice language_choice_of(settings::LanguageEntry entry) {
    switch (entry) {
        case settings::LanguageEntry::Portuguese:
            return shell::LanguageChoice::Portuguese;
        case settings::LanguageEntry::English:
            return shell::LanguageChoice::English;
        case settings::LanguageEntry::System:
            break;
    }
    return shell::LanguageChoice::System;
}

}  // namespace

// Works on a copy, so filling in the path leaves the shared wiring as it was. The wiring's own
// settings_path is used just when its changes carry none; without a wiring the result is a
// default-constructed SettingsChanges.
settings::SettingsChanges SettingsWindowView::settings_changes() const {
    const auto* wiring = globals_.try_get<SettingsWindowWiring>();
    if (wiring == nullptr) return {};
    settings::SettingsChanges changes = wiring->changes;
    if (changes.settings_path.empty()) changes.settings_path = wiring->settings_path;
    return changes;
}

void SettingsWindowView::set_switch(std::uint8_t number, bool value) {
    settings::set_settings_switch(state_, number, value, settings_changes(), services());
}

// The highlight goes together with the menu, because SettingsWindowKeys::menu_key chooses whatever
// menu_highlight holds when Return is pressed.
void SettingsWindowView::close_open_menu() {
    state_.open_menu.reset();
    state_.menu_highlight.reset();
    redraw();
}

QWidget* SettingsWindowView::render_general_page() {
    // The row is built once and put on each new General page, so what it is doing survives a
    // redraw. render() gives it back to the window before it deletes a page that still holds it.
    if (!shortcut_row_) {
        shortcut_row_ = new shell::shortcut::ShortcutSettingView(
            globals_, [this] { return globals_.try_get<shell::shortcut::Shortcuts>(); }, this);
        shortcut_row_->setObjectName("shortcut-recorder");
    }
    GeneralActions actions;
    actions.set_switch = [this](std::uint8_t number, bool value) { set_switch(number, value); };
    actions.toggle_menu = [this](std::uint8_t menu) { toggle_menu(menu, std::monostate{}); };
    actions.close_menu = [this] { close_open_menu(); };
    // Looks the wiring up when a language is chosen, not when the page is drawn; the callback runs
    // long after this method has returned. The redraw follows so that the label read below is
    // fetched again.
    actions.choose_language = [this](settings::LanguageEntry entry) {
        const auto* wiring = globals_.try_get<SettingsWindowWiring>();
        if (wiring != nullptr && wiring->apply_language) wiring->apply_language(language_choice_of(entry));
        redraw();
    };
    // The label comes from the settings file at every render, not from the record, so it shows
    // what was last saved.
    const auto language = settings::load_settings(settings_changes().settings_path).language;
    return settings_view::render_general_page(state_, settings::language_label(language), shortcut_row_,
                                              actions);
}

QWidget* SettingsWindowView::render_security_page() {
    SecurityActions actions;
    actions.set_switch = [this](std::uint8_t number, bool value) { set_switch(number, value); };
    actions.toggle_menu = [this](std::uint8_t menu) { toggle_menu(menu, std::monostate{}); };
    actions.close_menu = [this] { close_open_menu(); };
    actions.choose_lock_after = [this](std::uint8_t index) {
        settings::set_lock_after(state_, index, settings_changes(), services());
    };
    actions.choose_password_every = [this](std::uint8_t index) {
        settings::set_password_every(state_, index, settings_changes(), services());
    };
    return settings_view::render_security_page(state_, shell::vault_unlocked(globals_), actions);
}

QWidget* SettingsWindowView::render_autofill_page() {
    const auto* wiring = globals_.try_get<SettingsWindowWiring>();
    AutofillPageInput input;
    input.autofill_bundled = wiring != nullptr && wiring->autofill_bundled && wiring->autofill_bundled();
    // autofill_bundled can be true only with a wiring present, so the pointer needs no second null
    // check here.
    if (input.autofill_bundled && wiring->autofill_command)
        input.autofill_command = wiring->autofill_command();
    // Cut down to whole seconds: 12:00:05.9 becomes 12:00:05.
    input.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    AutofillActions actions;
    actions.set_switch = [this](std::uint8_t number, bool value) { set_switch(number, value); };
    // The extensions' menus share one number, so the position goes along as the target to tell
    // which row's menu is meant. The other pages' menus pass std::monostate instead.
    actions.toggle_extension_menu = [this](std::size_t position) {
        toggle_menu(settings::kExtensionMenu, position);
    };
    actions.close_menu = [this] { close_open_menu(); };
    // This wiring is fetched anew and hides the outer one, which the lambda does not capture.
    // Without a wiring the operation still runs, with an empty function in place of
    // remove_pairing.
    actions.remove_extension = [this](std::size_t position) {
        const auto* wiring = globals_.try_get<SettingsWindowWiring>();
        settings::remove_paired_extension(
            state_, position,
            wiring != nullptr ? wiring->remove_pairing : std::function<void(const std::string&)>(),
            services());
    };
    actions.install_extension = [this] {
        const auto* wiring = globals_.try_get<SettingsWindowWiring>();
        if (wiring != nullptr && wiring->install_extension) wiring->install_extension();
    };
    return settings_view::render_autofill_page(state_, input, actions);
}

}  // namespace kestrava::settings_view
