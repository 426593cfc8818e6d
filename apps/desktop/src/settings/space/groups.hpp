// The Groups and Rules tabs and the space's own dialogs without widgets: the group cards with
// their people, menus and the add-person field with its suggestions, putting people in and
// taking them out, the group and space dialogs' success and failure steps, and the rules with
// one request in flight per space. Every outcome names its space and changes the page only
// while that space is shown (deleting the space drops the page whichever is shown). Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/space/dialogs.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings::space {

// The window's menu number of a group card's menu (target: the group id).
inline constexpr std::uint8_t kGroupMenu = 6;
inline constexpr std::size_t kMostGroupSuggestions = 6;

struct GroupPerson {
    IdBytes user_id{};
    std::string label{};
};
struct GroupCardView {
    IdBytes group_id{};
    std::string name{};
    std::string count{};
    bool menu_button = false;
    bool menu_open = false;
    bool editable = false;
    bool busy = false;
    std::vector<GroupPerson> people{};  // sorted by label
    bool field_open = false;
    std::string empty_text{};  // shown in an empty people container
    bool footer_hint = false;
};
struct GroupsTabView {
    bool manages = false;
    std::vector<GroupCardView> cards{};
    // The open field's suggestions; the mark only when two or more are listed.
    std::vector<GroupPerson> suggestions{};
    std::optional<std::size_t> marked{};
};
// `field_text` is the open add-person field's text.
[[nodiscard]] GroupsTabView groups_tab_view(const SelectedSpace& shown, const SpacePage& page,
                                            std::string_view field_text);
// At most six people not in the group whose label or e-mail holds the trimmed text, in page order.
[[nodiscard]] std::vector<GroupPerson> group_suggestions(const SpacePage& page, const SpaceGroupEntry& group,
                                                         std::string_view typed);
[[nodiscard]] PeopleMenu group_menu();

// Opens the add-person field of `group` (closing another's); false when nothing changed.
[[nodiscard]] bool open_group_field(const SettingsWindow& window, SpaceSection& section,
                                    const IdBytes& group);
// The field lost the focus: an empty one closes. True when it closed.
[[nodiscard]] bool group_field_focus_lost(const SettingsWindow& window, SpaceSection& section,
                                          const IdBytes& group, bool empty);
// The field's text changed: the mark goes back to the first suggestion.
void group_field_changed(const SettingsWindow& window, SpaceSection& section);
// Enter in the field: the person to add (the marked suggestion, else the first), if any.
[[nodiscard]] std::optional<IdBytes> group_field_enter(const SettingsWindow& window,
                                                       const SpaceSection& section, const IdBytes& group,
                                                       std::string_view text);

// The end of putting `user` in `group` of `space` (`failure` none on success): the group
// leaves the busy list; on success the page lists the person in the group and no longer as
// seeing nothing; a failure goes to the notice.
void apply_group_addition(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                          const IdBytes& group, const IdBytes& user, const account::CallError* failure);
void apply_group_removal(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group, const IdBytes& user, const account::CallError* failure);

// The group dialogs' success steps; false when `space` is no longer shown (nothing changed).
// A new group whose person could not be added keeps its dialog with the failure and remembers
// the group made under `name` (confirming that name again only adds the person); the space is
// not read again. True: reload the space.
bool apply_group_created(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group, const std::string& name,
                         const account::CallError* addition_failure);
bool apply_group_renamed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group, const std::string& name);
bool apply_group_deleted(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const IdBytes& group);

// The space dialogs. Renaming: the name into the shown space's summary and page (true: have
// the spaces list fetched again). Deleting: the dialog closes when that space is still shown;
// the page goes whichever space is shown; the toast's text comes back.
bool apply_space_renamed(SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                         const std::string& name);
[[nodiscard]] std::string apply_space_deleted(SettingsWindow& window, SpaceSection& section,
                                              const IdBytes& space, const std::string& name);
// The deletion's failure step: every text at the password input.
void show_delete_space_error(DialogState& dialog, const account::CallError& error);
// The name menu of the space page, in this order: rename for owners and admins, leave for
// everyone, delete for owners.
enum class SpaceNameAction : std::uint8_t { Rename, Delete, Leave };
[[nodiscard]] std::vector<SpaceNameAction> space_name_menu(Role own);
[[nodiscard]] SpaceDialog rename_space_dialog();
[[nodiscard]] SpaceDialog delete_space_dialog(std::string name);

// --- rules

struct RuleRowView {
    std::size_t rule = 0;  // 0 confirmMembers, 1 memberExport, 2 defaultToSpace
    std::string id{};
    std::string title{};
    std::string hint{};
    bool checked = false;
    bool enabled = false;
    bool line_above = false;
};
[[nodiscard]] std::vector<RuleRowView> rule_rows(const SpacePage& page);
void set_rule(sync::PoliciesJson& rules, std::size_t rule, bool value);

struct RulesRequest {
    IdBytes space{};
    sync::PoliciesJson rules{};
};
// A flip: the page shows the new value at once; a request only when none is under way for the
// space and the vault is open.
[[nodiscard]] std::optional<RulesRequest> change_space_rule(const SettingsWindow& window,
                                                            SpaceSection& section, std::size_t rule,
                                                            bool value, bool vault_open);
// The service's answer for `space`: a failure puts back the rules its request changed (not those
// flipped again since) and shows the text. When the user's set then differs from what the
// service took, it goes out next (the request comes back).
[[nodiscard]] std::optional<RulesRequest> apply_rules_answer(const SettingsWindow& window,
                                                             SpaceSection& section, const IdBytes& space,
                                                             const account::CallError* failure);

}  // namespace kestrava::settings::space
