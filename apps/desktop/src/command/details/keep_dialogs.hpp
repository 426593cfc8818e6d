// The keep and leave dialogs of the details pane: opening, cancelling and confirming them, the
// option to make a new recovery code with a keeper's removal, the end of their requests, and
// what the open dialog shows. The requests are the pane's operations. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/details/details_pane.hpp"

namespace kestrava::command::details {

// The shown item is the user's own recovery-code item.
[[nodiscard]] bool code_renewable(const DetailsState& state);
// The open dialog asks for the master password: the new-code dialog, or a keeper's removal
// with the new-code option on the user's recovery-code item.
[[nodiscard]] bool dialog_needs_password(const DetailsPane& pane);

// Closes the actions popup and puts the dialog in place of any open one (not busy, no
// message, an empty password); the focus goes to the password field when it is needed, else
// to the pane.
void open_details_dialog(DetailsPane& pane, DetailsServices& services, SheetDialogKind kind,
                         bool new_code = false);
// Drops the dialog (wiping its password); the focus goes to the keep sheet's field while that
// sheet is open, else to the pane.
void close_sheet_dialog(DetailsPane& pane, DetailsServices& services);
// "Cancel": nothing while no dialog is open or its request runs.
void cancel_keep_dialog(DetailsPane& pane, DetailsServices& services);
// The new-code option of a keeper's removal: nothing unless that dialog is open and idle;
// drops the dialog's message and moves the focus as opening does.
void choose_keep_option(DetailsPane& pane, DetailsServices& services, bool value);
// The password field's text changed: the dialog keeps its copy, the focus is in the field,
// and a shown message goes (redrawing only then).
void edit_keep_password(DetailsPane& pane, DetailsServices& services, std::string_view text);
// "Confirm": nothing while no dialog is open or its request runs; with the password needed
// and empty it only focuses the field. Otherwise the dialog's request starts and the dialog
// is busy until it ends: success closes it (with a toast; leaving also closes the pane and
// asks for a sync), failure leaves its sentence in the dialog or under the password field.
// A request whose operation is unbound starts nothing and leaves the dialog as it was.
void confirm_keep_dialog(DetailsPane& pane, DetailsServices& services);

// What the open dialog shows.
struct KeepDialogLook {
    std::string title{};
    std::string description{};
    std::string cancel{};
    std::string confirm{};           // the busy label while busy
    std::uint8_t confirm_style = 0;  // 0 plain, 1 accent, 2 destructive
    std::optional<std::string> confirm_icon{};
    struct Option {
        std::string label{};
        bool checked = false;
        bool disabled = false;
    };
    std::optional<Option> option{};
    struct Password {
        std::string label{};
        std::optional<std::string> note{};
        bool note_is_error = false;
    };
    std::optional<Password> password{};
    std::optional<std::string> message{};  // the line in the dialog itself
    bool busy = false;
};
// None while no dialog is open.
[[nodiscard]] std::optional<KeepDialogLook> keep_dialog_look(const DetailsPane& pane);

}  // namespace kestrava::command::details
