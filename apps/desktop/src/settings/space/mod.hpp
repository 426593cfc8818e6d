// The space section of the settings window as a Qt-free record kept beside the window's own:
// the selected space with its loaded page, the tab, the rows with an action under way and the
// invitation answer under way; and the steps that change it: selecting a space and a tab,
// planning a load and applying its page or failure, the action runner's start and end, leaving
// a space and answering an invitation. The widgets and the service calls come in from the
// settings view; nothing here waits or talks to the service. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "account/call_error.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/space_details.hpp"
#include "kestrava/sync/spaces/space_reach.hpp"
#include "settings/settings_window.hpp"
#include "space_calls/invite_list.hpp"

namespace kestrava::settings_view {
// A decoded picture; the settings view defines it (it holds the toolkit's image).
struct Picture;
}  // namespace kestrava::settings_view

namespace kestrava::settings::space {

using vault::IdBytes;
using Role = sync::PageSpaceRole;  // 0 owner, 1 admin, 2 member

using PictureRef = std::shared_ptr<const settings_view::Picture>;

// The one place where the service's role order meets the page's: 2 minus the number.
[[nodiscard]] Role role_of_wire(sync::SpaceRole role);
[[nodiscard]] sync::SpaceRole wire_of_role(Role role);

struct SpaceMemberRow {
    std::string email{};
    std::optional<std::string> name{};
    IdBytes user_id{};
    PictureRef avatar{};
    bool is_me = false;
    bool needs_space_key = false;
    bool confirmed = false;
    bool sees_no_items = false;
    Role role = Role::Member;
    // False for a person known only from the service's listing: still to be confirmed, whatever
    // the space's rule.
    bool met = true;
};
struct SpaceGroupEntry {
    std::string name{};
    std::vector<IdBytes> members{};
    IdBytes group_id{};
};
// `sent_at` is the service's "expiresAt": the page shows it as "valid until".
struct SentInvitationEntry {
    std::optional<std::chrono::sys_seconds> sent_at{};
    std::string email{};
    IdBytes invitation_id{};
    Role role = Role::Member;
};
// `label` is the person's e-mail; `entry_id` the person's user id.
struct OutsidePersonEntry {
    std::string label{};
    IdBytes entry_id{};
    std::uint64_t item_count = 0;
};
struct SpacePage {
    std::string name{};
    std::vector<SpaceMemberRow> members{};
    std::vector<SpaceGroupEntry> groups{};
    std::optional<IdBytes> everyone_group{};  // the group of everyone in the space, not among `groups`
    std::vector<SentInvitationEntry> invitations{};
    std::vector<OutsidePersonEntry> outside{};
    // The listing of the people outside the space failed: `outside` says nothing then, and the
    // page offers to load it again.
    bool outside_failed = false;
    bool family = false;
    sync::PoliciesJson rules{};
    Role own_role = Role::Member;
};

struct Loading {};
struct Failed {};
using SpacePageState = std::variant<Loading, SpacePage, Failed>;

enum class SpaceTab : std::uint8_t { People, Groups, Activity, Rules };
inline constexpr std::size_t kTabCount = 4;
[[nodiscard]] std::string_view tab_element_id(SpaceTab tab);
[[nodiscard]] std::string_view tab_label_key(SpaceTab tab);
// People and Groups for everyone; Activity and Rules too for an owner or admin of a business space.
[[nodiscard]] std::vector<SpaceTab> allowed_tabs(Role own_role, bool family);

// A space as the spaces list gives it to the section.
struct SpaceSummary {
    IdBytes id{};
    std::string name{};
    bool family = false;
    Role role = Role::Member;
};

// The one notice above the tabs of the shown space, the outcome of the last batch action or an
// error; a new one replaces the old.
struct NoticeCreated {
    std::uint64_t count = 0;
    friend bool operator==(const NoticeCreated&, const NoticeCreated&) = default;
};
struct NoticeCreatedFailed {
    std::vector<std::string> addresses{};
    friend bool operator==(const NoticeCreatedFailed&, const NoticeCreatedFailed&) = default;
};
struct NoticeInvited {
    std::uint64_t count = 0;
    friend bool operator==(const NoticeInvited&, const NoticeInvited&) = default;
};
struct NoticeRemoved {
    std::string name{};
    std::uint64_t count = 0;
    friend bool operator==(const NoticeRemoved&, const NoticeRemoved&) = default;
};
struct NoticeMessage {
    std::string text{};
    friend bool operator==(const NoticeMessage&, const NoticeMessage&) = default;
};
using SpaceNotice =
    std::variant<NoticeCreated, NoticeCreatedFailed, NoticeInvited, NoticeRemoved, NoticeMessage>;

// The invite dialog's addresses (the list's outcome is its last check: own address, already in
// the space, or none) and the role new people join with. Reset each time the dialog opens.
struct InviteState {
    space_calls::InviteList list{};
    Role role = Role::Member;
};

struct SelectedSpace {
    SpaceSummary summary{};
    IdBytes id{};  // kept apart: every outcome for a space is matched against it
    SpacePageState state = Loading{};
    SpaceTab tab = SpaceTab::People;
    std::vector<IdBytes> pending_ids{};
    bool activity_loaded = false;
    std::optional<SpaceNotice> notice{};
    InviteState invite{};
    // The Groups tab's add-person field: the group it is open for, and the suggestion marked.
    std::optional<IdBytes> group_field{};
    std::size_t group_highlight = 0;
};

// A space's rules on their way to the service: one request at a time; flips meanwhile only
// change the page, and the answer sends the user's last set when it differs from the one sent.
// The user's last flips hold: no answer undoes a flip made after its request, and a page read
// again while a request travels shows them.
struct RulesSync {
    bool in_flight = false;
    sync::PoliciesJson sent{};
    sync::PoliciesJson accepted{};  // what the service last took (or the page loaded)
    sync::PoliciesJson wanted{};    // the set after the user's last flip
};

enum class AnswerKind : std::uint8_t { None, Join, Decline };

struct SpaceSection {
    std::optional<SelectedSpace> selected{};
    bool answering = false;
    std::optional<IdBytes> answering_id{};
    std::map<IdBytes, RulesSync> rules{};  // by space, kept across selections
    AnswerKind answer = AnswerKind::None;
    // The number of the last dialog action started: a busy dialog waits on that one.
    std::uint64_t dialog_action = 0;
};

// The selection follows the window: a space page the window dropped (another section, the
// spaces list lost it) drops the selection too.
void follow_window(const SettingsWindow& window, SpaceSection& section);
// The selected space when the window still shows it; else none.
[[nodiscard]] const SelectedSpace* shown_space(const SettingsWindow& window, const SpaceSection& section);
[[nodiscard]] SelectedSpace* shown_space(const SettingsWindow& window, SpaceSection& section);
[[nodiscard]] const SpacePage* loaded_page(const SettingsWindow& window, const SpaceSection& section);

// Makes `id` the selected space afresh. `spaces` is the loaded list (none while loading or
// failed); `vault_family` the local vault's kind of the space when an open vault knows it.
// False, and nothing changed, when the list is not loaded or lacks the space; the caller then
// neither reloads nor redraws.
[[nodiscard]] bool select_space(SettingsWindow& window, SpaceSection& section,
                                const std::optional<std::vector<SpaceSummary>>& spaces, const IdBytes& id,
                                std::optional<bool> vault_family);

enum class TabOutcome : std::uint8_t { Ignored, Shown, ShownLoadActivity };
// Shows `tab` when the role and kind allow it (from the loaded page, else the summary); drops the
// Groups tab's add-person field, closes the menu and scrolls to the top. Activity's first
// showing for the space asks for its load.
[[nodiscard]] TabOutcome select_space_tab(SettingsWindow& window, SpaceSection& section, SpaceTab tab);

// --- loading

// What one load asks of the service after the space came: pictures of the members with a
// version, reach checks for plain members (not the user) in no group, and the outside people,
// both only for an owner or admin.
struct LoadRequests {
    std::vector<std::pair<IdBytes, std::uint64_t>> pictures{};
    std::vector<IdBytes> reach_checks{};
    bool outside = false;
};
[[nodiscard]] LoadRequests load_requests(const sync::SpaceDetails& details, const IdBytes& own);

// The page from the fetched space and the answers of the further requests.
[[nodiscard]] SpacePage build_space_page(const sync::SpaceDetails& details, const IdBytes& own,
                                         const std::map<IdBytes, PictureRef>& pictures,
                                         const std::set<IdBytes>& sees_no_items,
                                         const std::vector<sync::OutsidePerson>& outside);

// A finished load of `loaded`: dropped unless that space is still selected; otherwise the tab
// falls back to People when no longer allowed, the summary follows the page, and the page is
// shown. The caller redraws in every case.
// A banner about a step goes once the step is done or the user moves on: the invitations sent
// (when the space was made, or from the invite dialog) are done once the page lists none waiting;
// `moved_on` (another tab) ends them too. A failure that offers "Try again" stays until acted on.
void drop_step_notices(SettingsWindow& window, SpaceSection& section, bool moved_on);
void apply_loaded_space(const SettingsWindow& window, SpaceSection& section, const IdBytes& loaded,
                        SpacePage page);
// A failed load of `loaded`: Failed unless a page is already shown (it stays). The caller writes
// the error line and redraws.
void apply_space_failure(const SettingsWindow& window, SpaceSection& section, const IdBytes& loaded);
[[nodiscard]] std::string space_read_error_line(const account::CallError& error);

// --- the action runner

struct ActionStart {
    bool dialog = true;                // belongs to the open dialog
    std::optional<IdBytes> pending{};  // a row id marked busy meanwhile
    bool keep_error = false;           // the role change leaves the shown error until its outcome
    // The space the action belongs to: its outcome changes the page, the notice and the dialog
    // only while that space is shown. None: the outcome applies whatever is shown.
    std::optional<IdBytes> space{};
};
// Start steps: with no open vault nothing changes and false comes back. Otherwise the dialog is
// marked busy (its error cleared unless kept) and numbered in `dialog_action`, the pending id
// appended, the menu closed.
[[nodiscard]] bool begin_space_action(SettingsWindow& window, SpaceSection& section, const ActionStart& start,
                                      bool vault_open);
// Before the success or failure step: every copy of the pending id leaves the list of the
// shown space.
void end_space_action(const SettingsWindow& window, SpaceSection& section,
                      const std::optional<IdBytes>& pending);
// Whether an outcome of `start` may change what is shown: its space is still the shown one.
[[nodiscard]] bool outcome_applies(const SettingsWindow& window, const SpaceSection& section,
                                   const std::optional<IdBytes>& space);
// Whether the open dialog is still busy with the dialog action numbered `action`: its outcome's
// steps did not reach it (its space left the page first), so the dialog still has to end.
[[nodiscard]] bool dialog_waits_on(const SettingsWindow& window, const SpaceSection& section,
                                   std::uint64_t action);
// The text of a failed space action ("last_owner" has its own, the rest `describe_error`'s).
[[nodiscard]] std::string space_action_error_text(const account::CallError& error);
// Failure step of most dialogs: the busy mark cleared, the dialog-wide error set to that text.
void show_space_action_error(DialogState& dialog, const account::CallError& error);

// --- leaving

// The Leave command: LeaveSpace for an admin or member or when the page lists several owners;
// else LeaveBlocked, inviting when the user is alone. None without a loaded page.
[[nodiscard]] std::optional<SpaceDialog> leave_space_command(const SettingsWindow& window,
                                                             const SpaceSection& section);
// A leave the service answers "not_found" (the space is gone) or "forbidden" (the account is no
// member any more) left nothing to leave: it counts as done, as trying again could not change it.
// Every other answer as it came.
[[nodiscard]] std::expected<void, account::CallError> leave_outcome(
    std::expected<void, account::CallError> result);
// Success of leaving: the dialog closes, the page goes, the menu closes, scroll to the top.
// The toast's text. The caller takes the space out of a loaded list with `remove_left_space`.
[[nodiscard]] std::string show_leave_result(SettingsWindow& window, SpaceSection& section,
                                            const std::string& name);
// Every entry with that id leaves the list; the others keep their order.
template <typename Entry>
void remove_left_space(std::vector<Entry>& list, const IdBytes& id) {
    std::erase_if(list, [&](const Entry& e) { return e.id == id; });
}

// --- answering an invitation

struct AnswerOutcome {
    std::string toast{};
    bool settled = false;         // the invitation leaves the list
    bool refresh_spaces = false;  // after a successful join
};
[[nodiscard]] AnswerOutcome invitation_answer_outcome(bool accept, const std::string& space_name,
                                                      const account::CallError* failure);
void begin_answer(SettingsWindow& window, SpaceSection& section, const IdBytes& invitation, bool accept);
void finish_answer(SpaceSection& section);

}  // namespace kestrava::settings::space
