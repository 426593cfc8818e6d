// The invite dialog without widgets: opening it (empty or with addresses), turning typed text
// into chips, removing chips, the role new people join with, what the dialog draws (chips, the
// one message line, the role control, the buttons), the confirm step that takes in the field's
// text and builds the send request, and applying the outcome of the sending. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/space/dialogs.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings::space {

// The window's menu number of the invite role menu (no target).
inline constexpr std::uint8_t kInviteRoleMenu = 7;

// Opens the invite dialog. With a space shown, its addresses are reset to `addresses` (each
// checked as if typed against `own` and the loaded people's addresses) and the role to member;
// without one only the dialog's kind opens.
void open_invite_dialog(SettingsWindow& window, SpaceSection& section,
                        const std::vector<std::string>& addresses, std::string_view own);

// The field's text changed (`whole` off) or Enter took it in whole (`whole` on): the finished
// addresses become chips. The field's new text; none when it keeps its own.
[[nodiscard]] std::optional<std::string> commit_invite_text(const SettingsWindow& window,
                                                            SpaceSection& section, std::string_view text,
                                                            bool whole, std::string_view own);
// Whether Enter with this text in the field confirms the dialog (a blank field) rather than
// taking the text in.
[[nodiscard]] bool invite_enter_confirms(std::string_view text);

void remove_invite_entry(const SettingsWindow& window, SpaceSection& section, std::size_t index);
void remove_last_invite_entry(const SettingsWindow& window, SpaceSection& section);
// Member or admin (an owner is never invited from here); the role menu closes.
void set_invite_role(SettingsWindow& window, SpaceSection& section, Role role);

struct InviteChipView {
    std::string address{};
    bool invalid = false;
};
struct InviteMessage {
    std::string text{};
    bool error = true;  // else the hint look
};
struct InviteDialogView {
    std::string title{};
    std::string text{};
    std::vector<InviteChipView> chips{};
    bool any_invalid = false;
    bool busy = false;
    std::optional<InviteMessage> message{};
    std::string joins_label{};
    std::string role_label{};
    bool role_choice = false;  // an owner's dropdown; else the plain label
    bool role_menu_open = false;
    std::vector<PeopleMenuEntry> role_menu{};  // Member, then Admin
    DialogButton cancel{};
    DialogButton confirm{};
};
// None unless the invite dialog is open over a shown, loaded space.
[[nodiscard]] std::optional<InviteDialogView> invite_dialog_view(const SettingsWindow& window,
                                                                 const SpaceSection& section);

struct SendRequest {
    std::vector<std::string> addresses{};
    sync::SpaceRole role = sync::SpaceRole::Member;  // the service's order
    IdBytes space{};
};
struct InviteConfirm {
    bool clear_field = false;           // the field's text was taken in
    std::optional<SendRequest> send{};  // none: only redraw
};
// The invite branch of confirm: a non-blank field is taken in first; nothing is sent while an
// entry is invalid or none is valid.
[[nodiscard]] InviteConfirm confirm_invite(const SettingsWindow& window, SpaceSection& section,
                                           std::string_view field, std::string_view own);

struct SendOutcome {
    std::vector<std::string> failed{};  // in the order they were sent
    std::size_t total = 0;
};
// Applies the sending's outcome for `space` (none: the sending task itself failed). The dialog
// and the notice change only while that space is shown. True when the space is to be reloaded.
[[nodiscard]] bool show_invitations_result(SettingsWindow& window, SpaceSection& section,
                                           const IdBytes& space, const std::optional<SendOutcome>& outcome);

}  // namespace kestrava::settings::space
