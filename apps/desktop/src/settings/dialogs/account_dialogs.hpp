// The account dialogs of the settings window without widgets: the inputs each kind opens with,
// the local checks of confirming and the action it starts, the start of an action on the
// record, and the completions that put an outcome back into the dialog. The typed passwords
// stay in wiping buffers. Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/call_error.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::settings::dialogs {

// The inputs a kind opens with; `person_name` is EditProfile's starting text (empty without one).
[[nodiscard]] std::vector<DialogInputState> account_dialog_inputs(
    AccountDialogKind kind, const std::optional<std::string>& person_name);

// Opens `dialog` over the window, replacing any open dialog: the menu closes, the error, busy
// mark and chosen photo go, the kind's inputs are made.
void open_account_dialog(SettingsWindow& window, AccountDialog dialog,
                         const std::optional<std::string>& person_name);

// What confirming hands to the dialog's action.
struct DialogAction {
    AccountDialogKind kind = AccountDialogKind::SignOut;
    vault::SecretString password{};      // input 0: the master password (the current one to change it)
    vault::SecretString new_password{};  // ChangePassword: input 1
    std::optional<std::string> name{};   // EditProfile: trimmed; none when nothing is left
    std::optional<ChosenPhoto> photo{};  // EditProfile
    std::uint64_t unsynced = 0;          // SignOut
    bool anyway = false;                 // SignOut: changes not synced, or still registered
    bool force = false;                  // SignOut: the still-registered form
    vault::IdBytes device_id{};          // RemoveDevice
};

// What confirming may rely on beyond the record.
struct ConfirmContext {
    bool vault_open = false;
    // The service no longer knows this computer's account (deleted, or this device removed)
    // while the local copy is still here: deleting may go on without the vault.
    bool account_left = false;
};

enum class ConfirmOutcome : std::uint8_t {
    Nothing,  // no account dialog, busy, or the vault locked for a kind that needs it
    Closed,   // AddPhone: the dialog closed
    Refused,  // a local check set its error; nothing is sent
    Start,    // `action` is to be started
};
struct ConfirmResult {
    ConfirmOutcome outcome = ConfirmOutcome::Nothing;
    std::optional<DialogAction> action{};
};
// Confirming the open account dialog: applies the local checks to the record and gives the
// action to start. The caller redraws.
[[nodiscard]] ConfirmResult confirm_account_dialog(SettingsWindow& window, const ConfirmContext& context);

// An action starts: the dialog busy, its error cleared.
void begin_dialog_action(DialogState& dialog);
// A failed action: busy cleared; a wrong password under input 0 of the dialogs whose input 0 is
// a password, a weak one under input 1 of ChangePassword, anything else as the dialog's line.
void show_dialog_failure(DialogState& dialog, const account::CallError& error);

// The edit-profile dialog's failure: busy cleared, "invalid_image" as "Use a PNG, JPEG or WebP
// image.", anything else as its sentence, on the dialog's line.
void show_profile_failure(DialogState& dialog, const account::CallError& error);

// The new-recovery-code dialog's completion: success closes it and gives the toast's text
// ("New recovery code made"); a failure lands as `show_dialog_failure` puts it.
[[nodiscard]] std::optional<std::string> apply_new_code_outcome(
    DialogState& dialog, const std::expected<void, account::CallError>& outcome);

// How signing out this computer ended before leaving the account.
struct SignOutOutcome {
    enum class Kind : std::uint8_t {
        Leave,            // removed (or forced): the account leaves this computer
        StillRegistered,  // the service could not be told
        Unsynced,         // `count` changes wait to be synced
        Uncounted,        // the changes waiting to be synced could not be counted
    };
    Kind kind = Kind::Leave;
    std::uint64_t count = 0;
    friend bool operator==(const SignOutOutcome&, const SignOutOutcome&) = default;
};
// StillRegistered: the dialog turns into its still-registered form with the same count;
// Unsynced: into the unsynced form with the new count. Leave changes nothing here.
void apply_sign_out_outcome(SettingsWindow& window, const SignOutOutcome& outcome);

}  // namespace kestrava::settings::dialogs
