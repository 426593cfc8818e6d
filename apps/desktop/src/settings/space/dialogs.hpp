// The space page's dialogs without widgets: the inputs each kind opens with, what the open
// dialog draws (title, description, body, buttons, idle, busy or failed) and what confirming it
// does (close, an error at the name input, or an action with its arguments). Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/dialog_state.hpp"
#include "settings/space/mod.hpp"

namespace kestrava::settings::space {

// The opening inputs of a kind (none for most): a masked one for a password, else plain text
// with its starting text and placeholder.
struct DialogInput {
    bool masked = false;
    std::string text{};
    std::string placeholder{};
    friend bool operator==(const DialogInput&, const DialogInput&) = default;
};
[[nodiscard]] std::vector<DialogInput> space_dialog_inputs(const SpaceDialog& dialog,
                                                           std::string_view shown_name);
// The window's open step for a space dialog: the menu closed, a fresh idle dialog of that kind.
void open_space_dialog(SettingsWindow& window, SpaceDialog dialog);

enum class ButtonStyle : std::uint8_t { Plain = 0, Primary = 1, Destructive = 2 };
struct DialogButton {
    std::string id{};
    std::string label{};
    ButtonStyle style = ButtonStyle::Plain;
    bool loading = false;
    bool enabled = true;
    friend bool operator==(const DialogButton&, const DialogButton&) = default;
};
enum class DialogBody : std::uint8_t { None, NameField, PasswordField, ErrorLine, CodePanel };

struct SpaceDialogView {
    std::string title{};
    std::optional<std::string> description{};
    DialogBody body = DialogBody::None;
    std::string field_label{};                   // name and password fields
    std::optional<std::string> field_message{};  // the field's error line
    std::optional<std::string> error_line;       // kinds without a field (and the code panel)
    std::vector<std::string> code_groups{};
    std::optional<DialogButton> cancel{};
    std::optional<DialogButton> action{};  // "confirm", or "close" for a comparing code
};
// None for the invite kind, which its own dialog draws.
[[nodiscard]] std::optional<SpaceDialogView> space_dialog_view(const SpaceDialog& dialog,
                                                               const DialogState& state);

// What an action is started with.
struct SpaceActionArgs {
    SpaceDialogKind kind = SpaceDialogKind::LeaveSpace;
    IdBytes space{};
    IdBytes target{};                     // person, group or outside entry
    std::string name{};                   // new name, or the shown name kept for a message
    std::optional<IdBytes> person{};      // NewGroup
    std::optional<IdBytes> made_group{};  // NewGroup: made already, only the person to add
    sync::SpaceRole wire_role = sync::SpaceRole::Member;
    bool with_password = false;     // the caller reads input 0 as the password
    bool not_plain_member = false;  // RemovePerson
    friend bool operator==(const SpaceActionArgs&, const SpaceActionArgs&) = default;
};

enum class ConfirmKind : std::uint8_t { Close, NameRequired, Start, Invite };
struct ConfirmStep {
    ConfirmKind kind = ConfirmKind::Close;
    SpaceActionArgs args;
};
// Confirm of an open space dialog; `input0` is the text of input 0 (empty when it has none).
// Only decides; `apply_confirm_step` does what the window itself does.
[[nodiscard]] ConfirmStep confirm_space_dialog(const SettingsWindow& window, const SpaceSection& section,
                                               const SpaceDialog& dialog, std::string_view input0);
// The window's confirm: nothing (none) without an open space dialog or while it is busy;
// otherwise the step, already applied to the window as `apply_confirm_step` says.
[[nodiscard]] std::optional<ConfirmStep> confirm_open_dialog(SettingsWindow& window,
                                                             const SpaceSection& section,
                                                             std::string_view input0);
// Close: the dialog closes. NameRequired: "Type a name." at input 0, idle. The caller redraws
// and starts the action for Start.
void apply_confirm_step(SettingsWindow& window, const ConfirmStep& step);

// Names trimmed of Unicode white space; a space's name is cut to 100 scalar values.
[[nodiscard]] std::string trimmed_name(std::string_view typed);
[[nodiscard]] std::string space_name_cut(std::string_view trimmed);

}  // namespace kestrava::settings::space
