// The account dialogs' opening inputs, confirm checks and completions. Main thread.
#include "settings/dialogs/account_dialogs.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/strength/strength.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::settings::dialogs {

namespace {

using Kind = AccountDialogKind;

// Takes an account dialog from opening through confirming to its result, all on the window's
// `DialogState`. Opening replaces the whole state with inputs for the kind; confirming checks the
// inputs and copies them into a `DialogAction`, but neither starts the work nor marks the dialog
// busy. begin_dialog_action sets the busy mark, and the failure and outcome functions end it.
// Input positions tie these steps together: the order made at opening decides which index
// confirming reads and where an error is shown.
DialogInputState masked_input(std::string placeholder = {}) {
    DialogInputState input;
    input.masked = true;
    input.placeholder = std::move(placeholder);
    return input;
}

// The kinds whose input 0 is the current password. Must agree with account_dialog_inputs, because
// show_dialog_failure places a wrong-password error under input 0 for them.
bool password_first(Kind kind) {
    return kind == Kind::ChangePassword || kind == Kind::DeleteAccount || kind == Kind::RemoveDevice ||
           kind == Kind::NewRecoveryCode;
}

// Any reason the rating gives counts as weak, not only a low score.
bool weak(std::string_view password) {
    return vault::rate_password(password).reason != vault::WeakReason::None;
}

}  // namespace

std::vector<DialogInputState> account_dialog_inputs(AccountDialogKind kind,
                                                    const std::optional<std::string>& person_name) {
    switch (kind) {
        case Kind::ChangePassword:
            // Order matters: 0 is the current password, 1 the new one, 2 its repeat.
            // confirm_account_dialog reads them by these numbers.
            return {masked_input(),
                    masked_input(i18n::tr("settingsWindow.newPasswordPlaceholder",
                                          {{"count", std::to_string(account::kMinPasswordLength)}})),
                    masked_input()};
        case Kind::DeleteAccount:
        case Kind::RemoveDevice:
        case Kind::NewRecoveryCode: {
            std::vector<DialogInputState> one;
            one.push_back(masked_input());
            return one;
        }
        case Kind::EditProfile: {
            DialogInputState name;
            // Starts from the present name, or empty when there is none.
            name.text = vault::SecretString(person_name.value_or(std::string()));
            std::vector<DialogInputState> one;
            one.push_back(std::move(name));
            return one;
        }
        case Kind::AddPhone:
        case Kind::SignOut:
            break;
    }
    return {};
}

void open_account_dialog(SettingsWindow& window, AccountDialog dialog,
                         const std::optional<std::string>& person_name) {
    window.open_menu.reset();
    window.menu_highlight.reset();
    // A fresh state rather than an edit of the old one, so no error, busy mark, chosen photo or
    // space dialog of an earlier opening survives.
    DialogState fresh;
    fresh.open = true;
    // Reads `dialog.kind`, so it comes before the dialog is moved on the next line.
    fresh.inputs = account_dialog_inputs(dialog.kind, person_name);
    fresh.account = std::move(dialog);
    window.dialog = std::move(fresh);
}

ConfirmResult confirm_account_dialog(SettingsWindow& window, const ConfirmContext& context) {
    DialogState& state = window.dialog;
    // A second confirm while an action runs gets the default result and changes nothing.
    if (!state.account || state.busy) return {};
    // A copy, so it outlives close_settings_dialog, which resets the state it came from.
    const AccountDialog dialog = *state.account;
    DialogAction action;
    action.kind = dialog.kind;
    switch (dialog.kind) {
        case Kind::ChangePassword: {
            vault::SecretString fresh = dialog_input_text(state.inputs, 1);
            // Strength is checked before the repeat, so a weak password that was also repeated
            // wrongly is reported as weak only.
            if (weak(fresh.view())) {
                state.busy = false;
                set_dialog_error(state, DialogError::on_input(
                                            1, account::describe_error(account::CallError::weak_password())));
                return {ConfirmOutcome::Refused, std::nullopt};
            }
            // Byte for byte: the repeat must be the very text typed above it.
            if (dialog_input_text(state.inputs, 2).view() != fresh.view()) {
                set_dialog_error(state, DialogError::on_input(2, i18n::tr("settingsWindow.passwordsDiffer")));
                return {ConfirmOutcome::Refused, std::nullopt};
            }
            // Comes after the checks on the typed text, so their errors show even while the vault
            // is locked; the locked case itself sets no error.
            if (!context.vault_open) return {};
            action.password = dialog_input_text(state.inputs, 0);
            action.new_password = std::move(fresh);
            break;
        }
        case Kind::AddPhone:
            close_settings_dialog(state);
            return {ConfirmOutcome::Closed, std::nullopt};
        case Kind::SignOut:
            action.unsynced = dialog.unsynced;
            action.force = dialog.still_registered;
            // Three unsynced changes on a first confirm give `force` false and `anyway` true. An
            // uncounted form sets `anyway` too, although its count is 0.
            action.anyway = dialog.unsynced != 0 || dialog.still_registered || dialog.uncounted;
            break;
        case Kind::DeleteAccount:
            // An account already left can be deleted without an open vault.
            if (!context.vault_open && !context.account_left) return {};
            action.password = dialog_input_text(state.inputs, 0);
            break;
        case Kind::RemoveDevice:
            if (!context.vault_open) return {};
            action.password = dialog_input_text(state.inputs, 0);
            action.device_id = dialog.device_id;
            break;
        case Kind::EditProfile: {
            // Kept in a variable because `trimmed` is a view into its text.
            const vault::SecretString typed = dialog_input_text(state.inputs, 0);
            const std::string_view trimmed = vault::trim_white_space(typed.view());
            // "  Ann " becomes "Ann"; a name of white space alone leaves `action.name` unset
            // instead of sending an empty one.
            if (!trimmed.empty()) action.name = std::string(trimmed);
            action.photo = state.chosen_photo;
            break;
        }
        case Kind::NewRecoveryCode:
            action.password = dialog_input_text(state.inputs, 0);
            break;
    }
    return {ConfirmOutcome::Start, std::move(action)};
}

void begin_dialog_action(DialogState& dialog) {
    dialog.busy = true;
    set_dialog_error(dialog, {});
}

void show_dialog_failure(DialogState& dialog, const account::CallError& error) {
    dialog.busy = false;
    // Without an account dialog, SignOut stands in: it matches neither input case below, so the
    // error becomes the general one.
    const Kind kind = dialog.account ? dialog.account->kind : Kind::SignOut;
    std::string text = account::describe_error(error);
    if (error.kind == account::CallError::WrongPassword && password_first(kind)) {
        set_dialog_error(dialog, DialogError::on_input(0, std::move(text)));
    } else if (error.kind == account::CallError::WeakPassword && kind == Kind::ChangePassword) {
        // The strength check can also fail after the local one passed; the error then goes under
        // the new password, input 1.
        set_dialog_error(dialog, DialogError::on_input(1, std::move(text)));
    } else {
        set_dialog_error(dialog, DialogError::general(std::move(text)));
    }
}

void show_profile_failure(DialogState& dialog, const account::CallError& error) {
    dialog.busy = false;
    // This one code gets its own text about the photo; other errors keep their usual description.
    const bool refused_photo = error.kind == account::CallError::Code && error.code == "invalid_image";
    set_dialog_error(dialog, DialogError::general(refused_photo ? i18n::tr("errors.invalidAvatar")
                                                                : account::describe_error(error)));
}

std::optional<std::string> apply_new_code_outcome(DialogState& dialog,
                                                  const std::expected<void, account::CallError>& outcome) {
    if (!outcome) {
        // The dialog stays open with its inputs, so the user can correct the password and confirm
        // again.
        show_dialog_failure(dialog, outcome.error());
        return std::nullopt;
    }
    // Also drops the typed password along with the inputs.
    close_settings_dialog(dialog);
    return i18n::tr("backup.newCodeDone");
}

void apply_sign_out_outcome(SettingsWindow& window, const SignOutOutcome& outcome) {
    // Leaving needs no new form, and an outcome that arrives after the dialog was closed must not
    // open it again.
    if (outcome.kind == SignOutOutcome::Kind::Leave || !window.dialog.account) return;
    AccountDialog form = *window.dialog.account;
    form.kind = Kind::SignOut;
    if (outcome.kind == SignOutOutcome::Kind::StillRegistered) {
        // The count is kept: a form with 4 unsynced changes confirms next with `unsynced` 4 and
        // both `force` and `anyway` true.
        form.still_registered = true;
    } else if (outcome.kind == SignOutOutcome::Kind::Uncounted) {
        form.uncounted = true;
        // An older count would contradict the uncounted form, so it is cleared.
        form.unsynced = 0;
        form.still_registered = false;
    } else {
        form.unsynced = outcome.count;
        form.still_registered = false;
    }
    // Opening again builds a new state, which clears the busy mark and lets the changed form be
    // confirmed.
    open_account_dialog(window, std::move(form), std::nullopt);
}

}  // namespace kestrava::settings::dialogs
