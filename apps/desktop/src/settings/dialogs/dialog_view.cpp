// The account dialogs' table of titles, fields and buttons. Main thread.
#include "settings/dialogs/dialog_view.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/strength/strength.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::settings::dialogs {

namespace {

using Kind = AccountDialogKind;

std::string tr_key(std::string_view key) {
    return i18n::tr(key);
}

// A password field of `render_dialog_input`: its own error, or the dialog's general error under
// the dialog's last input.
DialogFieldView password_field(const DialogState& state, std::size_t index, std::string_view label_key) {
    // An error on another input is not shown by this field. A general one goes to the field whose
    // index is the last: index 0 in a dialog with one input, index 2 in ChangePassword with its
    // three.
    DialogFieldView field;
    field.input = index;
    field.label = tr_key(label_key);
    field.masked = true;
    const DialogError error = dialog_error(state);
    if (error.kind == DialogError::Kind::OnInput && error.input == index) {
        field.error = error.text;
    } else if (error.kind == DialogError::Kind::General && index + 1 == state.inputs.size()) {
        field.error = error.text;
    }
    return field;
}

// Input 1 of ChangePassword. An empty field can show only its own error text; once something is
// typed the strength meter takes over and its note decides whether the field is invalid. A general
// error is left to the repeat field.
DialogFieldView new_password_field(const DialogState& state) {
    DialogFieldView field;
    field.input = 1;
    field.label = tr_key("accountSettings.newPassword");
    field.masked = true;
    const DialogError error = dialog_error(state);
    const bool own_error = error.kind == DialogError::Kind::OnInput && error.input == 1;
    const vault::SecretString typed = dialog_input_text(state.inputs, 1);
    // The error text is used only while the field is empty. With text typed, the same error just
    // makes the meter insist.
    if (typed.empty()) {
        if (own_error) field.error = error.text;
        return field;
    }
    // The meter also insists once the repeat field has text, since the user has then moved on from
    // choosing the password.
    const bool insist = own_error || !dialog_input_text(state.inputs, 2).empty();
    field.meter = signin::password_strength_meter(typed.view(), insist, std::nullopt, std::nullopt);
    field.invalid = field.meter->note_is_error;
    return field;
}

// A backup keeps whatever the sign-out would lose.
DialogButtonView backup_button(const DialogState& state) {
    return DialogButtonView{
        "save-backup", tr_key("settingsWindow.saveBackup"), DialogButtonStyle::Confirm, std::nullopt, false,
        !state.busy};
}

// The busy mark drives three things together: the label changes to its busy form, the loading sign
// shows, and the button is disabled so the action can't be started twice from it.
DialogButtonView confirm_button(const DialogState& state, std::string_view label, std::string_view busy_label,
                                DialogButtonStyle style, std::optional<std::string> icon = std::nullopt) {
    DialogButtonView b;
    b.id = "confirm";
    b.label = tr_key(state.busy ? busy_label : label);
    b.style = style;
    b.icon = std::move(icon);
    b.loading = state.busy;
    b.enabled = !state.busy;
    return b;
}

// Gives only errors that belong to the whole dialog. SignOut and EditProfile show this line; the
// password dialogs put the same error under their last field.
std::optional<std::string> general_error(const DialogState& state) {
    const DialogError error = dialog_error(state);
    if (error.kind == DialogError::Kind::General) return error.text;
    return std::nullopt;
}

}  // namespace

std::optional<AccountDialogView> account_dialog_view(const DialogState& state,
                                                     const std::optional<DialogPerson>& person,
                                                     const std::string& new_code_description) {
    // With no account dialog open there is nothing to draw. Past this check `dialog` refers into
    // `state`, so it must not outlive it.
    if (!state.account) return std::nullopt;
    const AccountDialog& dialog = *state.account;
    AccountDialogView v;
    // AddPhone starts no action here, so its Close button is enough and `cancel` stays unset. For
    // the other kinds Cancel is disabled while the action runs.
    if (dialog.kind != Kind::AddPhone) {
        v.cancel = DialogButtonView{
            "cancel",   tr_key("settingsWindow.cancel"), DialogButtonStyle::Cancel, std::nullopt, false,
            !state.busy};
    }
    switch (dialog.kind) {
        case Kind::ChangePassword: {
            v.title = tr_key("accountSettings.changePassword");
            v.description = tr_key("settingsWindow.changePasswordDescription");
            v.fields.push_back(password_field(state, 0, "accountSettings.currentPassword"));
            v.fields.push_back(new_password_field(state));
            v.fields.push_back(password_field(state, 2, "settingsWindow.repeatPassword"));
            v.confirm =
                confirm_button(state, "settingsWindow.change", "common.changing", DialogButtonStyle::Confirm);
            const vault::SecretString fresh = dialog_input_text(state.inputs, 1);
            // Only ever switches the button off, so the busy state set by `confirm_button` is
            // kept. A repeat that differs doesn't disable it: the two fields are not compared
            // here.
            if (vault::rate_password(fresh.view()).reason != vault::WeakReason::None)
                v.confirm.enabled = false;
            break;
        }
        case Kind::AddPhone:
            v.title = tr_key("settingsWindow.addPhone");
            v.description = tr_key("settingsWindow.addPhoneDescription");
            // The code is built elsewhere and may have failed; without it the dialog still opens,
            // with the failure text in place of code and note.
            if (dialog.code) {
                v.code = true;
                v.note = tr_key("settingsWindow.addPhoneNote");
            } else {
                v.code_failed = tr_key("settingsWindow.addPhoneFailed");
            }
            // Built directly rather than through `confirm_button`, so it stays enabled with the
            // same label whatever `state.busy` says.
            v.confirm = DialogButtonView{
                "confirm", tr_key("common.close"), DialogButtonStyle::Confirm, std::nullopt, false, true};
            break;
        case Kind::SignOut:
            // The order of these branches picks the form when several marks are set.
            // Still-registered beats both uncounted and a count: `unsynced` 3 with
            // `still_registered` shows the still-registered form. Uncounted beats the count, which
            // means nothing when counting failed.
            if (dialog.uncounted && !dialog.still_registered) {
                // Nothing tells what would be lost: the backup keeps whatever it is.
                v.title = tr_key("settingsWindow.uncountedTitle");
                v.description = tr_key("settingsWindow.uncountedDescription");
                v.backup = backup_button(state);
                v.confirm = confirm_button(state, "accountSettings.signOutAnyway", "common.leaving",
                                           DialogButtonStyle::Destructive);
            } else if (dialog.still_registered) {
                // No backup button in this form, even when `unsynced` is above zero.
                v.title = tr_key("settingsWindow.stillRegisteredTitle");
                v.description = tr_key("settingsWindow.stillRegisteredDescription");
                v.confirm = confirm_button(state, "accountSettings.signOutAnyway", "common.leaving",
                                           DialogButtonStyle::Destructive);
            } else if (dialog.unsynced > 0) {
                // One change has its own sentence because the counted text is plural: 1 uses
                // `unsyncedOne`, 3 puts "3" into `unsyncedMany`.
                v.title = dialog.unsynced == 1 ? tr_key("settingsWindow.unsyncedOne")
                                               : i18n::tr("settingsWindow.unsyncedMany",
                                                          {{"count", std::to_string(dialog.unsynced)}});
                // A computer the service signed out never syncs again: waiting cannot keep them.
                const bool one = dialog.unsynced == 1;
                // The backup is offered only here among the counted forms. While the computer is
                // still signed in, the description alone covers the case.
                if (dialog.signed_out) {
                    v.description = tr_key(one ? "settingsWindow.unsentSignedOutDescriptionOne"
                                               : "settingsWindow.unsentSignedOutDescription");
                    v.backup = backup_button(state);
                } else {
                    v.description = tr_key(one ? "settingsWindow.unsyncedDescriptionOne"
                                               : "settingsWindow.unsyncedDescription");
                }
                v.confirm = confirm_button(state, "accountSettings.signOutAnyway", "common.leaving",
                                           DialogButtonStyle::Destructive);
            } else {
                // Reached with no changes counted and no mark set, the one sign-out form whose
                // button isn't destructive.
                v.title = tr_key("accountSettings.signOutTitle");
                v.description = tr_key("settingsWindow.signOutDescription");
                v.confirm = confirm_button(state, "accountSettings.signOutConfirm", "common.leaving",
                                           DialogButtonStyle::Confirm);
            }
            // Set for all sign-out forms, with or without an error. The dialog has no password
            // field to carry a general error, so it gets a line of its own.
            v.error_line_slot = true;
            v.error_line = general_error(state);
            break;
        case Kind::DeleteAccount:
            v.title = tr_key("settingsWindow.deleteTitle");
            // Without a person the sentence is still made, with an empty e-mail.
            v.description = i18n::tr("settingsWindow.deleteDescription",
                                     {{"email", person ? person->email : std::string()}});
            v.fields.push_back(password_field(state, 0, "settingsWindow.masterPassword"));
            v.confirm = confirm_button(state, "settingsWindow.deleteAccount", "common.deleting",
                                       DialogButtonStyle::Destructive, "icons/trash.svg");
            break;
        case Kind::EditProfile: {
            v.title = tr_key("settingsWindow.editProfile");
            const vault::SecretString typed = dialog_input_text(state.inputs, 0);
            // `trimmed` is a view into `typed`, so `typed` must stay alive until the initials are
            // copied out below.
            const std::string_view trimmed = vault::trim_white_space(typed.view());
            if (person) {
                PhotoRowView row;
                // The initials follow the typing: "  Ana " gives "Ana". When only white space is
                // left they fall back to the stored name, then the e-mail. Without a person there
                // is no such fallback and the whole photo row is left out.
                if (!trimmed.empty()) {
                    row.initials_source = std::string(trimmed);
                } else {
                    row.initials_source = person->name.value_or(person->email);
                }
                row.chosen_photo = state.chosen_photo.has_value();
                row.choose_enabled = !state.busy;
                v.photo_row = std::move(row);
            }
            DialogFieldView name;
            name.input = 0;
            name.label = tr_key("settingsWindow.name");
            // The error takes the place of the hint, so the field never carries both. Being a
            // general error, it may be about the photo and still show under the name.
            if (auto line = general_error(state)) {
                name.error = std::move(line);
            } else {
                name.hint = tr_key("settingsWindow.nameHint");
            }
            v.fields.push_back(std::move(name));
            v.confirm =
                confirm_button(state, "settingsWindow.save", "common.saving", DialogButtonStyle::Confirm);
            break;
        }
        case Kind::RemoveDevice:
            // The name comes from the dialog itself, as stored when it was opened, so the title
            // doesn't depend on the device list.
            v.title = i18n::tr("settingsWindow.removeDeviceTitle", {{"name", dialog.device_name}});
            v.description = tr_key("settingsWindow.removeDeviceDescription");
            v.fields.push_back(password_field(state, 0, "settingsWindow.masterPassword"));
            v.confirm = confirm_button(state, "settingsWindow.remove", "common.removing",
                                       DialogButtonStyle::Destructive);
            break;
        case Kind::NewRecoveryCode:
            v.title = tr_key("backup.newCodeTitle");
            // Taken ready-made from the caller, because who will see the new code depends on the
            // backup's keepers, which `state` is not asked for here.
            v.description = new_code_description;
            v.fields.push_back(password_field(state, 0, "settingsWindow.masterPassword"));
            v.confirm = confirm_button(state, "settingsWindow.newRecoveryCode", "common.generating",
                                       DialogButtonStyle::Confirm);
            break;
    }
    return v;
}

}  // namespace kestrava::settings::dialogs
