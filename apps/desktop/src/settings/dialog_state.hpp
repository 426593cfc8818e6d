// The settings window's open dialog as a plain record: which of the nineteen kinds is open with
// its data, its text inputs, its error, the busy mark and the chosen photo. The window owns it
// and draws it; the account dialogs (kinds 0 to 6) and the space dialogs (7 to 18) share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::settings_view {
// A decoded picture for the screen; the settings view defines it (it holds the toolkit's image).
struct PhotoPreview;
}  // namespace kestrava::settings_view

namespace kestrava::settings {

// The account dialogs, numbered before the space dialogs.
enum class AccountDialogKind : std::uint8_t {
    ChangePassword = 0,
    AddPhone,
    SignOut,
    DeleteAccount,
    EditProfile,
    RemoveDevice,
    NewRecoveryCode,
};

// The space page's dialogs, numbered after the account dialogs (0 to 6).
enum class SpaceDialogKind : std::uint8_t {
    Invite = 7,
    RenameSpace,
    LeaveSpace,
    LeaveBlocked,
    DeleteSpace,
    ChangeRole,
    RemovePerson,
    NewGroup,
    RenameGroup,
    DeleteGroup,
    SafetyCode,
    RemoveOutside,
};

// The modules of one QR code, row by row from the top, without the quiet zone; made once and
// only read afterwards.
struct QrMatrix {
    int width = 0;
    // Wiped when released: the modules read back as the link they encode.
    std::shared_ptr<const vault::SecretBits> dark;
    friend bool operator==(const QrMatrix&, const QrMatrix&) = default;
};

// One account dialog and what it carries. `code`: AddPhone's QR code, none when it could not be
// made. `unsynced` and `still_registered`: SignOut's count of changes not yet synced and its
// still-registered form. `device_name` and `device_id`: RemoveDevice's device.
struct AccountDialog {
    AccountDialogKind kind = AccountDialogKind::SignOut;
    std::optional<QrMatrix> code{};
    std::uint64_t unsynced = 0;
    bool still_registered = false;
    // SignOut: the changes waiting to be synced could not be counted; some may be lost.
    bool uncounted = false;
    // SignOut: the service already signed this computer out, so the changes can never be sent.
    bool signed_out = false;
    std::string device_name{};
    vault::IdBytes device_id{};
    friend bool operator==(const AccountDialog&, const AccountDialog&) = default;
};

// One space dialog and what it carries. Which fields a kind reads:
// `text`: the space's name (LeaveSpace, DeleteSpace), the person's shown name (ChangeRole,
// RemovePerson, SafetyCode), the group's name (RenameGroup, DeleteGroup), the outside person's
// e-mail (RemoveOutside). `id`: the person, group or outside entry. `person`: NewGroup's chosen
// person. `flag`: LeaveBlocked's invite, ChangeRole's asks-password, SafetyCode's confirming.
// `role`: ChangeRole's new role, page order (0 owner, 1 admin, 2 member).
struct SpaceDialog {
    SpaceDialogKind kind = SpaceDialogKind::LeaveSpace;
    std::string text{};
    vault::IdBytes id{};
    std::optional<vault::IdBytes> person{};
    bool flag = false;
    std::uint8_t role = 2;
    std::vector<std::string> code_groups{};
    // NewGroup: the group an earlier confirm made under `made_name` before its person could not
    // be added; confirming the same name again only adds the person.
    std::optional<vault::IdBytes> made_group{};
    std::string made_name{};
    // RemovePerson: how many of the space's items were shared with the person directly, which
    // they keep; none until the service said.
    std::optional<std::uint64_t> kept_items{};
    friend bool operator==(const SpaceDialog&, const SpaceDialog&) = default;
};

// The kind of the open dialog with its data: one of nineteen.
using SettingsDialog = std::variant<AccountDialog, SpaceDialog>;
// The kind's number, 0 to 18.
[[nodiscard]] inline std::uint8_t dialog_number(const SettingsDialog& dialog) {
    if (const auto* account = std::get_if<AccountDialog>(&dialog)) return std::uint8_t(account->kind);
    return std::uint8_t(std::get<SpaceDialog>(dialog).kind);
}

// One text input of the open dialog: masked for a password, else plain with its placeholder.
// The widget keeps `text` current; it wipes itself.
struct DialogInputState {
    bool masked = false;
    std::string placeholder{};
    vault::SecretString text{};
};

// The photo chosen in the edit-profile dialog: the JPEG it uploads and its preview.
struct ChosenPhoto {
    std::vector<std::uint8_t> bytes{};
    std::shared_ptr<const settings_view::PhotoPreview> preview{};
};

// The open dialog's error: none, the dialog's own error line, or under the input of an index.
struct DialogError {
    enum class Kind : std::uint8_t { None, General, OnInput };
    Kind kind = Kind::None;
    std::size_t input = 0;
    std::string text{};
    static DialogError general(std::string text) { return {Kind::General, 0, std::move(text)}; }
    static DialogError on_input(std::size_t input, std::string text) {
        return {Kind::OnInput, input, std::move(text)};
    }
    friend bool operator==(const DialogError&, const DialogError&) = default;
};

struct DialogState {
    bool open = false;
    bool busy = false;
    // The error's text, and the input it belongs to (0 is the first); no input for the dialog's
    // general error. Read and written as one `DialogError` through the two functions below.
    std::optional<std::string> error{};
    std::optional<std::size_t> error_input{};
    // The open dialog: at most one of the two.
    std::optional<SpaceDialog> space{};
    std::optional<AccountDialog> account{};
    // The account dialogs' inputs in order; the space dialogs keep theirs in their view.
    std::vector<DialogInputState> inputs{};
    std::optional<ChosenPhoto> chosen_photo{};
};

[[nodiscard]] inline DialogError dialog_error(const DialogState& dialog) {
    if (!dialog.error) return {};
    if (dialog.error_input) return DialogError::on_input(*dialog.error_input, *dialog.error);
    return DialogError::general(*dialog.error);
}
inline void set_dialog_error(DialogState& dialog, DialogError error) {
    dialog.error.reset();
    dialog.error_input.reset();
    if (error.kind == DialogError::Kind::None) return;
    dialog.error = std::move(error.text);
    if (error.kind == DialogError::Kind::OnInput) dialog.error_input = error.input;
}

// The open dialog with its data; none when no dialog is open.
[[nodiscard]] inline std::optional<SettingsDialog> open_dialog(const DialogState& dialog) {
    if (dialog.account) return SettingsDialog{*dialog.account};
    if (dialog.space) return SettingsDialog{*dialog.space};
    return std::nullopt;
}

// A copy of the text of input `index`; empty when there is no such input.
[[nodiscard]] inline vault::SecretString dialog_input_text(const std::vector<DialogInputState>& inputs,
                                                           std::size_t index) {
    if (index >= inputs.size()) return {};
    return inputs[index].text;
}

// Drops the dialog with its inputs, error and photo; the window takes the focus back and redraws.
inline void close_settings_dialog(DialogState& dialog) {
    dialog = DialogState{};
}

}  // namespace kestrava::settings
