// The settings window's open dialog as a plain record: the window owns it and draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::settings {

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
    friend bool operator==(const SpaceDialog&, const SpaceDialog&) = default;
};

struct DialogState {
    bool open = false;
    bool busy = false;
    std::optional<std::string> error{};
    // The input the error belongs to (0 is the first); none for the dialog's general error.
    std::optional<std::size_t> error_input{};
    // The open dialog when it is one of the space page's.
    std::optional<SpaceDialog> space{};
};

// Drops the dialog with its error; the window takes the focus back and redraws.
inline void close_settings_dialog(DialogState& dialog) {
    dialog = DialogState{};
}

}  // namespace kestrava::settings
