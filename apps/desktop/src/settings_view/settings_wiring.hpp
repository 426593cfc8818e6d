// What the settings window and the parts it draws (the spaces section, the account dialogs)
// reach in the running application: a record the start-up puts in the globals. Kept apart from
// the window so that the parts read it without reaching up into the window that owns them.
// Main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "account/call_error.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "settings/settings_switch.hpp"
#include "settings/settings_window.hpp"
#include "shell/shell_setup.hpp"

namespace kestrava::settings_view {

// What the window reaches in the running application, set by the start-up (tests set their
// own). Empty functions do nothing, or give false.
struct SettingsWindowWiring {
    static constexpr std::string_view kGlobalName = "kestrava::settings_view::SettingsWindowWiring";
    std::filesystem::path settings_path;
    // Start a load of the store global; the result is applied on the main thread.
    std::function<void()> refresh_person;
    std::function<void()> refresh_devices;
    std::function<void()> refresh_spaces;
    std::function<void()> check_autofill_enabled;
    std::function<std::vector<settings::PairingCopy>()> paired_extensions;
    std::function<bool()> breach_check;
    std::function<bool()> open_at_login;
    std::function<bool()> touch_id_available;
    std::function<bool()> quick_unlock;
    // The General, Security and AutoFill pages: what their controls change in the running
    // application (an empty `settings_path` there means `settings_path` above), the language
    // switch, the extension's store page, how this computer's AutoFill is used and removing a
    // pairing.
    settings::SettingsChanges changes;
    std::function<void(shell::LanguageChoice)> apply_language;
    std::function<void()> install_extension;
    std::function<bool()> autofill_bundled;
    // How to try the AutoFill program from a terminal (autofill_try_command).
    std::function<std::string()> autofill_command;
    std::function<void(const std::string&)> remove_pairing;
    // After the account left this computer: the sign-in window opens.
    std::function<void()> open_sign_in;
    // Makes a new recovery code with the typed master password (taken over, wiped when done):
    // its check, the renewal on the service and in the vault's recovery-code item, and a sync
    // request on success. `done` runs once on the main thread with the outcome, also after the
    // settings window has gone. Unset: the dialog shows "Something went wrong. Try again.".
    std::function<void(vault::SecretString password,
                       std::function<void(std::expected<void, account::CallError>)> done)>
        make_new_recovery_code;
};

}  // namespace kestrava::settings_view
