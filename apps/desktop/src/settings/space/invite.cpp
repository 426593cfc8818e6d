// The invite dialog's record steps. Main thread.
#include "settings/space/invite.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::settings::space {

namespace {

using space_calls::InviteOutcome;

// The e-mail addresses of the loaded space's people; none while it is not loaded.
std::vector<std::string> invite_people_addresses(const SelectedSpace& shown) {
    // While the page is not loaded the list is empty, so addresses are then checked without
    // knowing who is already in the space.
    std::vector<std::string> out;
    if (const auto* page = std::get_if<SpacePage>(&shown.state))
        for (const auto& m : page->members) out.push_back(m.email);
    return out;
}

// Goes in the order typed, and each piece meets the list as the earlier ones left it.
void invite_check_all(InviteState& invite, const std::vector<std::string>& pieces, std::string_view own,
                      const std::vector<std::string>& people) {
    for (const auto& piece : pieces) space_calls::classify_invite_address(invite.list, piece, own, people);
}

// The outcome of a sending can arrive after the user has closed this dialog or opened another one.
// The kind test keeps such an outcome off a dialog it does not belong to, and the optional is
// tested before it is read.
bool invite_dialog_open(const SettingsWindow& window) {
    return window.dialog.open && window.dialog.space && window.dialog.space->kind == SpaceDialogKind::Invite;
}

}  // namespace

void open_invite_dialog(SettingsWindow& window, SpaceSection& section,
                        const std::vector<std::string>& addresses, std::string_view own) {
    SpaceDialog dialog;
    dialog.kind = SpaceDialogKind::Invite;
    if (auto* shown = shown_space(window, section)) {
        // A fresh state first, so chips, the outcome and the role of an earlier invitation do not
        // carry over. It must precede the check, which adds to this list.
        shown->invite = InviteState{};
        invite_check_all(shown->invite, addresses, own, invite_people_addresses(*shown));
    }
    // The dialog record carries only its kind; the addresses live with the shown space, where the
    // view and the confirm step read them.
    open_space_dialog(window, std::move(dialog));
}

std::optional<std::string> commit_invite_text(const SettingsWindow& window, SpaceSection& section,
                                              std::string_view text, bool whole, std::string_view own) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return std::nullopt;
    std::vector<std::string> pieces;
    std::string remainder;
    if (whole) {
        pieces = space_calls::split_addresses(text);
    } else {
        // Cuts at the last separator, so the address still being typed stays in the field. With
        // "ann, bo" the last one is the space at 4: "ann," is split into chips and "bo" is the
        // field's new text.
        const auto last = text.find_last_of(",; \n");
        if (last != std::string_view::npos) {
            pieces = space_calls::split_addresses(text.substr(0, last));
            remainder = std::string(text.substr(last + 1));
        }
        // No address was finished, so the field keeps its text. The outcome still goes back to
        // Listed, which takes away a message about an address refused earlier as soon as the user
        // types on.
        if (pieces.empty()) {
            shown->invite.list.outcome = InviteOutcome::Listed;
            return std::nullopt;
        }
    }
    invite_check_all(shown->invite, pieces, own, invite_people_addresses(*shown));
    return remainder;
}

bool invite_enter_confirms(std::string_view text) {
    return vault::trim_white_space(text).empty();
}

void remove_invite_entry(const SettingsWindow& window, SpaceSection& section, std::size_t index) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return;
    auto& entries = shown->invite.list.entries;
    // An index past the end is ignored, as the list may have become shorter since the chip was
    // drawn. The outcome is reset either way, so an old message goes too.
    if (index < entries.size()) entries.erase(entries.begin() + std::ptrdiff_t(index));
    shown->invite.list.outcome = InviteOutcome::Listed;
}

void remove_last_invite_entry(const SettingsWindow& window, SpaceSection& section) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return;
    // Calling pop_back on an empty vector is undefined, so the removal is skipped when no chips
    // are left.
    if (!shown->invite.list.entries.empty()) shown->invite.list.entries.pop_back();
    shown->invite.list.outcome = InviteOutcome::Listed;
}

void set_invite_role(SettingsWindow& window, SpaceSection& section, Role role) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return;
    // Whatever is not Admin becomes Member, Owner included.
    shown->invite.role = role == Role::Admin ? Role::Admin : Role::Member;
    window.open_menu.reset();
    window.menu_highlight.reset();
}

std::optional<InviteDialogView> invite_dialog_view(const SettingsWindow& window,
                                                   const SpaceSection& section) {
    if (!invite_dialog_open(window)) return std::nullopt;
    const auto* shown = shown_space(window, section);
    const auto* page = loaded_page(window, section);
    if (shown == nullptr || page == nullptr) return std::nullopt;
    const auto& invite = shown->invite;
    const auto& entries = invite.list.entries;
    const DialogState& state = window.dialog;
    InviteDialogView v;
    v.title = i18n::tr("spaceWindow.inviteTitle");
    v.text = i18n::tr("spaceWindow.inviteText");
    bool any_valid = false;
    for (const auto& e : entries) {
        v.chips.push_back({e.address, !e.valid});
        v.any_invalid = v.any_invalid || !e.valid;
        any_valid = any_valid || e.valid;
    }
    v.busy = state.busy;
    const auto first_invalid =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return !e.valid; });
    // The first case that holds wins, as there is one message line: a failed sending, then the
    // first invalid chip, then the last refusal, and the admin hint only when nothing is wrong. An
    // error tied to an input is not shown here.
    if (state.error && !state.error_input)
        v.message = InviteMessage{*state.error, true};
    else if (first_invalid != entries.end())
        v.message =
            InviteMessage{i18n::tr("spaceWindow.checkEmail", {{"email", first_invalid->address}}), true};
    else if (invite.list.outcome == InviteOutcome::OwnAddress)
        v.message = InviteMessage{i18n::tr("spaceWindow.alreadyOwner"), true};
    else if (invite.list.outcome == InviteOutcome::Known)
        v.message = InviteMessage{i18n::tr("spaceWindow.alreadyIn"), true};
    else if (invite.role == Role::Admin)
        v.message = InviteMessage{i18n::tr("spaceWindow.adminsOpenAll"), false};
    // Singular for exactly one entry, so an empty list reads as the plural; the confirm button
    // below treats an empty list like one entry.
    v.joins_label = i18n::tr(entries.size() == 1 ? "spaceWindow.joinsAsOne" : "spaceWindow.joinsAs");
    v.role_label = space_role_label(invite.role);
    // Only an owner may pick the role. The menu entries are built for everyone, but the menu
    // counts as open only where there is a choice.
    v.role_choice = page->own_role == Role::Owner;
    v.role_menu_open = v.role_choice && window.open_menu && window.open_menu->menu == kInviteRoleMenu;
    for (const Role r : {Role::Member, Role::Admin}) {
        PeopleMenuEntry e;
        e.label = space_role_label(r);
        e.checked = invite.role == r;
        e.action = r == Role::Member ? MenuAction::RoleMember : MenuAction::RoleAdmin;
        v.role_menu.push_back(std::move(e));
    }
    v.cancel =
        DialogButton{"cancel", i18n::tr("settingsWindow.cancel"), ButtonStyle::Plain, false, !state.busy};
    std::string label;
    if (state.busy)
        label = i18n::tr("common.sending");
    else if (entries.size() < 2)
        label = i18n::tr("spaceWindow.inviteOne");
    else
        label = i18n::tr("spaceWindow.inviteMany", {{"count", std::to_string(entries.size())}});
    // One invalid chip blocks the whole sending, and an empty list does too. confirm_invite tests
    // the same again, since text left in the field can add an invalid entry after this was drawn.
    v.confirm = DialogButton{"confirm", std::move(label), ButtonStyle::Primary, state.busy,
                             !state.busy && any_valid && !v.any_invalid};
    return v;
}

InviteConfirm confirm_invite(const SettingsWindow& window, SpaceSection& section, std::string_view field,
                             std::string_view own) {
    InviteConfirm out;
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return out;
    auto& invite = shown->invite;
    if (!vault::trim_white_space(field).empty()) {
        // Text not yet turned into chips counts as well, so a last address typed without a
        // separator is not lost. The field is cleared even when the text proves invalid, because
        // it then stands as a chip to correct.
        invite_check_all(invite, space_calls::split_addresses(field), own, invite_people_addresses(*shown));
        out.clear_field = true;
    }
    const auto& entries = invite.list.entries;
    if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e.valid; })) return out;
    auto addresses = space_calls::valid_invite_addresses(entries);
    if (addresses.empty()) return out;
    // The space's id travels with the request, so that show_invitations_result can tell later
    // whether its outcome still belongs to the space shown.
    out.send = SendRequest{std::move(addresses), wire_of_role(invite.role), shown->id};
    return out;
}

bool show_invitations_result(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                             const std::optional<SendOutcome>& outcome) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || shown->id != space) return false;
    // Read once, before the dialog may be closed below. The notice and the list are updated
    // without a dialog too, but busy and the error are touched only when the invite dialog is the
    // one open.
    const bool dialog = invite_dialog_open(window);
    if (dialog) window.dialog.busy = false;
    if (!outcome) {
        // Some invitations may have gone out before the task failed: the reload shows which.
        if (dialog) {
            window.dialog.error = i18n::tr("errors.internal");
            // An error without an input is the kind invite_dialog_view puts on the message line;
            // left tied to an input, it would not appear there.
            window.dialog.error_input.reset();
        }
        return true;
    }
    if (outcome->failed.empty()) {
        if (dialog) close_settings_dialog(window.dialog);
        shown->notice = NoticeInvited{outcome->total};
        return true;
    }
    // Only the failed addresses stay as chips, so confirming again does not invite those that went
    // through. Of five with two failed, two remain. The chosen role is kept.
    shown->invite.list = space_calls::InviteList{};
    // Neither an own address nor the space's people are handed over, so the failed addresses are
    // not compared with the loaded page again.
    invite_check_all(shown->invite, outcome->failed, {}, {});
    if (dialog) {
        window.dialog.error = i18n::tr("spaceWindow.sendFailed");
        window.dialog.error_input.reset();
    }
    return true;
}

}  // namespace kestrava::settings::space
