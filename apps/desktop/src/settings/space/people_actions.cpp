// The People tab's actions on the section's record. Main thread (the safety code takes the
// vault's lock for its read).
#include "settings/space/people_actions.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "settings/space/notice.hpp"

namespace kestrava::settings::space {

namespace {

// The fields shared by the dialogs about one person. `id` is what the success step later looks
// for: a user id, or for RemoveOutside the entry's id.
SpaceDialog person_dialog(SpaceDialogKind kind, std::string text, const IdBytes& id) {
    SpaceDialog d;
    d.kind = kind;
    d.text = std::move(text);
    d.id = id;
    return d;
}

// Null when no space is shown, when another one is, or when the shown one holds no loaded page.
// The pointer leads into the section's own state, so use it at once and don't keep it across a
// change of that state.
SpacePage* page_of(const SettingsWindow& window, SpaceSection& section, const IdBytes& space) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || shown->id != space) return nullptr;
    return std::get_if<SpacePage>(&shown->state);
}

}  // namespace

std::optional<SpaceDialog> choose_person_role(SettingsWindow& window, std::string name, const IdBytes& person,
                                              Role current, Role chosen) {
    // The menu closes before the role is compared, so picking the current role still dismisses it.
    window.open_menu.reset();
    window.menu_highlight.reset();
    if (chosen == current) return std::nullopt;
    SpaceDialog d = person_dialog(SpaceDialogKind::ChangeRole, std::move(name), person);
    d.role = std::uint8_t(chosen);
    // Whether the password is asked. Member to Admin: true. Owner to Member: true, through the
    // second test. Admin to Member: false.
    d.flag = chosen != Role::Member || current == Role::Owner;
    return d;
}

// Needs no current role: member_role_menu offers this action only to an admin viewing another
// admin, the one change for which choose_person_role also leaves the flag false.
SpaceDialog make_member_dialog(std::string name, const IdBytes& person) {
    SpaceDialog d = person_dialog(SpaceDialogKind::ChangeRole, std::move(name), person);
    d.role = std::uint8_t(Role::Member);
    d.flag = false;
    return d;
}

SpaceDialog remove_person_dialog(std::string name, const IdBytes& person) {
    return person_dialog(SpaceDialogKind::RemovePerson, std::move(name), person);
}

SpaceDialog remove_outside_dialog(std::string email, const IdBytes& entry) {
    return person_dialog(SpaceDialogKind::RemoveOutside, std::move(email), entry);
}

// The list arrives after the dialog opened, so the dialog may by then be closed, sent off or about
// someone else. Kind and person must both match, or the count would land in the wrong dialog.
bool note_kept_items(SettingsWindow& window, const IdBytes& person,
                     const std::vector<sync::MemberItem>& items) {
    auto& dialog = window.dialog;
    if (!dialog.open || dialog.busy || !dialog.space || dialog.space->kind != SpaceDialogKind::RemovePerson ||
        dialog.space->id != person)
        return false;
    std::vector<IdBytes> kept;
    // An item can be listed more than once. Direct entries for items A, A and B plus an indirect
    // one for C give 2.
    for (const auto& item : items)
        if (item.direct && std::find(kept.begin(), kept.end(), item.item_id) == kept.end())
            kept.push_back(item.item_id);
    dialog.space->kept_items = kept.size();
    return true;
}

// The person goes into `person`, not `id`, and may be absent when the group is made without anyone
// in mind.
SpaceDialog new_group_dialog(std::optional<IdBytes> person) {
    SpaceDialog d;
    d.kind = SpaceDialogKind::NewGroup;
    d.person = person;
    return d;
}

// Twelve characters give groups of 5, 5 and 2; an empty code gives no groups. It counts bytes, so
// the code must be plain ASCII.
std::vector<std::string> code_groups(std::string_view code) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < code.size(); i += 5) out.emplace_back(code.substr(i, 5));
    return out;
}

std::string pair_safety_code(vault::db::SharedVault& vault, const IdBytes& person) {
    auto code = vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::string> {
        auto contact = vault::db::read_contact(v, person);
        // A failed read and an unknown person both end as an empty code, and so does a locked
        // vault at the last return. Callers can't tell the three apart and must treat empty as "no
        // code".
        if (!contact || !*contact) return std::string();
        const vault::AccountIdentity own{v.account.id,
                                         vault::kFirstIdentityEpoch,
                                         v.account.encryption_public_key,
                                         v.account.signing_public_key,
                                         {}};
        const vault::AccountIdentity theirs{(*contact)->id,
                                            (*contact)->identity_epoch,
                                            (*contact)->encryption_public_key,
                                            (*contact)->signing_public_key,
                                            {}};
        return vault::safety_code(own, theirs);
    });
    return code ? std::move(*code) : std::string();
}

SpaceDialog safety_code_dialog(std::string name, std::string_view code, const IdBytes& person,
                               bool confirming) {
    SpaceDialog d = person_dialog(SpaceDialogKind::SafetyCode, std::move(name), person);
    d.code_groups = code_groups(code);
    d.flag = confirming;
    return d;
}

std::string person_name_on_page(const SettingsWindow& window, const SpaceSection& section,
                                const IdBytes& person) {
    const auto* page = loaded_page(window, section);
    if (page == nullptr) return {};
    const auto it = std::find_if(page->members.begin(), page->members.end(),
                                 [&](const SpaceMemberRow& m) { return m.user_id == person; });
    return it != page->members.end() ? shown_name(*it) : std::string();
}

// The guard comes first in each of these success steps: an answer for a space no longer shown must
// not close a dialog that belongs to another.
bool apply_member_confirmed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                            const IdBytes& person) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    // The space may be shown without a loaded page; the dialog is still closed and the result is
    // still true.
    if (auto* page = page_of(window, section, space)) {
        const auto it = std::find_if(page->members.begin(), page->members.end(),
                                     [&](const SpaceMemberRow& m) { return m.user_id == person; });
        // Both flags are needed: people_to_confirm also holds back a person not yet met, so
        // setting `confirmed` alone could leave the row waiting.
        if (it != page->members.end()) it->confirmed = it->met = true;
    }
    return true;
}

// The member's row isn't erased here; it goes with the reload that true asks for. `name` is read
// after the dialog closes, so it must not refer to text kept in the dialog.
bool apply_person_removed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                          const std::string& name, std::optional<std::uint64_t> count) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    if (count && *count != 0) set_space_notice(window, section, space, NoticeRemoved{name, *count});
    return true;
}

// The page keeps the old role until the reload brings the new one.
bool apply_role_changed(SettingsWindow& window, SpaceSection& section, const IdBytes& space) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    return true;
}

bool apply_outside_removed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                           const IdBytes& entry) {
    if (!outcome_applies(window, section, space)) return false;
    close_settings_dialog(window.dialog);
    // Matches by entry id, the one remove_outside_dialog stored, and edits the list in place.
    if (auto* page = page_of(window, section, space))
        std::erase_if(page->outside, [&](const OutsidePersonEntry& o) { return o.entry_id == entry; });
    return true;
}

// Clearing `busy` lets the user try again in the same dialog.
void show_role_change_error(DialogState& dialog, const account::CallError& error) {
    dialog.busy = false;
    dialog.error = account::describe_error(error);
    if (error.kind == account::CallError::WrongPassword)
        dialog.error_input = 0;
    else
        dialog.error_input.reset();
}

// No dialog is involved, so page_of is the only guard. An id no longer in the list changes
// nothing.
void apply_invitation_cancelled(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                                const IdBytes& invitation) {
    if (auto* page = page_of(window, section, space))
        std::erase_if(page->invitations,
                      [&](const SentInvitationEntry& i) { return i.invitation_id == invitation; });
}

void show_row_action_error(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                           const account::CallError& error) {
    set_space_notice(window, section, space, NoticeMessage{space_error_text(error)});
}

}  // namespace kestrava::settings::space
