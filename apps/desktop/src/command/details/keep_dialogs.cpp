/*
 * Runs the confirmation dialogs for renewing a recovery code, leaving an item and removing a
 * keeper, all held in the one optional `pane.sheet_dialog`. Confirming picks an operation by the
 * dialog's kind, marks the dialog busy and starts the request; the result comes back through
 * finish_keep_request, which closes the dialog or puts the error into it. Busy is the lock between
 * these steps: cancelling, switching the option and a second confirmation do nothing while it is
 * set. The look is computed afresh from the pane on each call and keeps nothing of its own.
 */
#include "command/details/keep_dialogs.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::details {
namespace {

void redraw_details(DetailsServices& s) {
    if (s.redraw) s.redraw();
}

bool removing_keeper(const SheetDialog& dialog) {
    return std::holds_alternative<KeeperToRemove>(dialog.kind);
}

DetailsFocus dialog_focus(const DetailsPane& pane) {
    return dialog_needs_password(pane) ? DetailsFocus::DialogInput : DetailsFocus::Pane;
}

// What a successful request leaves: its toast, and whether the user left the item.
struct Success {
    std::optional<std::string> toast{};
    bool left = false;
};

void finish_keep_request(DetailsPane& pane, DetailsServices& s, const Success& success, KeepResult result) {
    // A result belongs to the dialog that is waiting for it.
    if (!pane.sheet_dialog || !pane.sheet_dialog->busy) return;
    if (!result) {
        SheetDialog& dialog = *pane.sheet_dialog;
        dialog.busy = false;
        // Asked again here rather than remembered from the confirmation, because the pane's state
        // may have changed while the request ran. A wrong password goes under the field only if
        // the field is still shown.
        const bool under_field = result.error().wrong_password && dialog_needs_password(pane);
        dialog.message = DialogMessage{result.error().text,
                                       under_field ? MessagePlace::PasswordField : MessagePlace::Dialog};
        redraw_details(s);
        return;
    }
    close_sheet_dialog(pane, s);
    if (success.toast && s.show_toast) s.show_toast(*success.toast);
    // Only leaving goes on from here; after a new code or a removal the pane stays on the item.
    if (!success.left) return;
    // The sync goes first: closing the pane may drop these services.
    if (s.request_sync) s.request_sync();
    if (s.send_event) s.send_event(DetailsEvent{.kind = DetailsEventKind::GoBack});
}

}  // namespace

// The password check and the look share this test, so the new-code option and the password it
// calls for depend on the same condition.
bool code_renewable(const DetailsState& state) {
    return state.spare_key_state == 0 && state.spare_key_kind == 1;
}

bool dialog_needs_password(const DetailsPane& pane) {
    if (!pane.sheet_dialog) return false;
    const SheetDialog& dialog = *pane.sheet_dialog;
    if (std::holds_alternative<NewCodeDialog>(dialog.kind)) return true;
    // The option alone is not enough: with `new_code` true on an item whose code is not renewable,
    // no password is asked for and the removal runs without one.
    return removing_keeper(dialog) && dialog.new_code && code_renewable(pane.state);
}

void open_details_dialog(DetailsPane& pane, DetailsServices& s, SheetDialogKind kind, bool new_code) {
    pane.actions_open = false;
    pane.menu_highlight.reset();
    // A freshly made record, so busy, message and password of an earlier dialog cannot carry over.
    pane.sheet_dialog.emplace();
    pane.sheet_dialog->kind = std::move(kind);
    pane.sheet_dialog->new_code = new_code;
    // Must follow the kind and the option, since dialog_focus reads both to decide whether there
    // is a password field.
    pane.focus = dialog_focus(pane);
    redraw_details(s);
}

void close_sheet_dialog(DetailsPane& pane, DetailsServices& s) {
    pane.sheet_dialog.reset();
    pane.focus = pane.keep_pane ? DetailsFocus::KeepInput : DetailsFocus::Pane;
    redraw_details(s);
}

void cancel_keep_dialog(DetailsPane& pane, DetailsServices& s) {
    if (!pane.sheet_dialog || pane.sheet_dialog->busy) return;
    close_sheet_dialog(pane, s);
}

void choose_keep_option(DetailsPane& pane, DetailsServices& s, bool value) {
    if (!pane.sheet_dialog || pane.sheet_dialog->busy || !removing_keeper(*pane.sheet_dialog)) return;
    pane.sheet_dialog->new_code = value;
    // The message answered the previous choice. Clearing the option also takes the password field
    // away, so the focus is worked out again.
    pane.sheet_dialog->message.reset();
    pane.focus = dialog_focus(pane);
    redraw_details(s);
}

void edit_keep_password(DetailsPane& pane, DetailsServices& s, std::string_view text) {
    if (!pane.sheet_dialog) return;
    SheetDialog& dialog = *pane.sheet_dialog;
    dialog.password = vault::SecretString(text);
    pane.focus = DetailsFocus::DialogInput;
    if (!dialog.message) return;
    dialog.message.reset();
    redraw_details(s);
}

void confirm_keep_dialog(DetailsPane& pane, DetailsServices& s) {
    if (!pane.sheet_dialog || pane.sheet_dialog->busy) return;
    SheetDialog& dialog = *pane.sheet_dialog;
    const bool needs_password = dialog_needs_password(pane);
    if (needs_password && dialog.password.empty()) {
        pane.focus = DetailsFocus::DialogInput;
        redraw_details(s);
        return;
    }
    // Text typed while the option was on is dropped once the option is off: tick, type, untick,
    // confirm sends no password.
    if (!needs_password) dialog.password.clear();

    auto& ops = s.operations;
    Success success;
    std::function<void(KeepDone)> start;
    if (std::holds_alternative<NewCodeDialog>(dialog.kind)) {
        // Each branch checks its operation before busy is set; returning later would leave a busy
        // dialog that no result ever releases.
        if (!ops.make_new_recovery_code) return;
        success.toast = i18n::tr("backup.newCodeDone");
        // A copy, so after a failure the dialog still holds the typed password for another try.
        // The lambda is mutable because it moves its own copy out, which makes it good for one
        // call.
        start = [&ops, password = dialog.password](KeepDone done) mutable {
            ops.make_new_recovery_code(std::move(password), std::move(done));
        };
    } else if (std::holds_alternative<LeaveDialog>(dialog.kind)) {
        if (!ops.leave_item) return;
        success = {i18n::tr("sharing.left"), true};
        start = [&ops](KeepDone done) { ops.leave_item(std::move(done)); };
    } else {
        if (!ops.remove_keeper) return;
        std::optional<vault::SecretString> password;
        if (needs_password) {
            password = dialog.password;
            success.toast = i18n::tr("backup.newCodeDone");
        }
        // The keeper is copied out of the dialog, since the dialog may be gone before the
        // operation is done with it. An empty `password` means removal without a new code.
        start = [&ops, keeper = std::get<KeeperToRemove>(dialog.kind),
                 password = std::move(password)](KeepDone done) mutable {
            ops.remove_keeper(keeper, std::move(password), std::move(done));
        };
    }
    // finish_keep_request ignores a result that finds the dialog idle. The callback may also
    // destroy the dialog before `start` returns, so `dialog` must not be used after that call.
    dialog.busy = true;
    dialog.message.reset();
    redraw_details(s);
    // The request may end at once (a locked vault), so the dialog is busy before it starts.
    start([&pane, &s, success](KeepResult result) {
        finish_keep_request(pane, s, success, std::move(result));
    });
}

std::optional<KeepDialogLook> keep_dialog_look(const DetailsPane& pane) {
    if (!pane.sheet_dialog) return std::nullopt;
    const SheetDialog& dialog = *pane.sheet_dialog;
    const bool recovery = code_renewable(pane.state);
    KeepDialogLook look;
    look.busy = dialog.busy;
    look.cancel = i18n::tr("common.cancel");
    if (std::holds_alternative<NewCodeDialog>(dialog.kind)) {
        look.title = i18n::tr("backup.newCodeTitle");
        look.description = new_code_dialog_text(pane.context.keeper_count, pane.context.keepers);
        look.confirm = i18n::tr(dialog.busy ? "common.generating" : "backup.newCode");
        look.confirm_style = 1;
    } else if (std::holds_alternative<LeaveDialog>(dialog.kind)) {
        look.title = i18n::tr("sharing.leaveTitle");
        look.description =
            i18n::tr("sharing.leaveDescription", {{"owner", pane.state.owner_name.value_or("")}});
        look.confirm = i18n::tr(dialog.busy ? "common.leaving" : "details.leave");
        look.confirm_style = 2;
    } else {
        // Reached for whatever is neither of the two kinds above; std::get throws if a further
        // kind is added without its own branch.
        const auto& keeper = std::get<KeeperToRemove>(dialog.kind);
        const std::string name = keeper_display_name(keeper.email, keeper.name);
        look.title = i18n::tr("backup.removeTitle", {{"name", name}});
        look.description =
            i18n::tr(recovery ? "backup.removeDescription" : "backup.removeKeyDescription", {{"name", name}});
        look.confirm = i18n::tr(dialog.busy ? "common.removing" : "backup.remove");
        look.confirm_style = 2;
        look.confirm_icon = "icons/trash.svg";
        if (recovery)
            look.option = KeepDialogLook::Option{i18n::tr("backup.newCodeToo"), dialog.new_code, dialog.busy};
    }
    // A wrong-password error replaces the field's hint and leaves `look.message` empty, so it
    // shows once. If the field has since gone, the same text becomes the dialog's own line.
    const bool message_under_field = dialog.message && dialog.message->place == MessagePlace::PasswordField;
    if (dialog_needs_password(pane)) {
        KeepDialogLook::Password field{.label = i18n::tr("settingsWindow.masterPassword")};
        if (message_under_field) {
            field.note = dialog.message->text;
            field.note_is_error = true;
        } else if (removing_keeper(dialog)) {
            field.note = i18n::tr("backup.passwordForCode");
        }
        look.password = std::move(field);
    }
    // A message meant for a field that is not shown stays visible in the dialog.
    if (dialog.message && (!message_under_field || !look.password)) look.message = dialog.message->text;
    return look;
}

}  // namespace kestrava::command::details
