// What the People tab's actions do to the section's record, without widgets or requests: the
// dialogs the rows open (role change, removal, safety code, outside removal), the success and
// failure steps of the four people dialogs, and the ends of the row actions (cancelling an
// invitation, giving access, resending). Every outcome names its space and changes the page,
// the notice and the dialog only while that space is shown. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/spaces/space_reach.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "settings/space/dialogs.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings::space {

// The role menu's choice: the menu closes; none when the chosen role is the current one, else
// the role-change dialog, asking for the master password unless an admin becomes a member.
[[nodiscard]] std::optional<SpaceDialog> choose_person_role(SettingsWindow& window, std::string name,
                                                            const IdBytes& person, Role current, Role chosen);
// An admin's "Change to Member…": no password asked.
[[nodiscard]] SpaceDialog make_member_dialog(std::string name, const IdBytes& person);
[[nodiscard]] SpaceDialog remove_person_dialog(std::string name, const IdBytes& person);
[[nodiscard]] SpaceDialog remove_outside_dialog(std::string email, const IdBytes& entry);
// The items `person` reaches, as the service listed them, for the open dialog that removes them
// from the space: it then says how many of them stay, those shared with the person directly
// (each counted once). False when that dialog is no longer open, or already busy.
bool note_kept_items(SettingsWindow& window, const IdBytes& person,
                     const std::vector<sync::MemberItem>& items);
[[nodiscard]] SpaceDialog new_group_dialog(std::optional<IdBytes> person);

// The code cut from its start into groups of five characters, the last one shorter.
[[nodiscard]] std::vector<std::string> code_groups(std::string_view code);
// The safety code of the account and a known person, the two identities in the order of their
// ids; empty when the vault is locked or the person is not a contact. Takes the vault's lock.
[[nodiscard]] std::string pair_safety_code(vault::db::SharedVault& vault, const IdBytes& person);
[[nodiscard]] SpaceDialog safety_code_dialog(std::string name, std::string_view code, const IdBytes& person,
                                             bool confirming);
// The shown name of a person of the loaded page (name, else e-mail); empty when not listed.
[[nodiscard]] std::string person_name_on_page(const SettingsWindow& window, const SpaceSection& section,
                                              const IdBytes& person);

// The four people dialogs' success steps. Each closes the dialog and edits the page of `space`
// only while it is shown (false otherwise, and nothing changes).
bool apply_member_confirmed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                            const IdBytes& person);
// The removal notice only when the count is known and not zero. True: reload the space.
bool apply_person_removed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                          const std::string& name, std::optional<std::uint64_t> count);
// True: reload the space.
bool apply_role_changed(SettingsWindow& window, SpaceSection& section, const IdBytes& space);
bool apply_outside_removed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                           const IdBytes& entry);
// The role change's own failure step: a wrong password at the password input, the rest as
// `describe_error` says for the whole dialog ("last_owner" included).
void show_role_change_error(DialogState& dialog, const account::CallError& error);

// Row actions. A cancelled invitation leaves the loaded list of `space`.
void apply_invitation_cancelled(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                                const IdBytes& invitation);
// A failed row action's text in the notice of `space`.
void show_row_action_error(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                           const account::CallError& error);

}  // namespace kestrava::settings::space
