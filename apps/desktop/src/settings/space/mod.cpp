// The space section's record operations. No Qt in the record; main thread.
#include "settings/space/mod.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"

namespace kestrava::settings::space {

namespace {

// Keeps the selected space in step with the page the window shows, and turns service results into
// page state. select_space writes both sides with one id; steps that touch a shown space go
// through shown_space, which yields nothing once the two ids differ, so a late answer cannot land
// on another space. A load runs from load_requests through build_space_page to apply_loaded_space
// or apply_space_failure. An action is bracketed by begin_space_action and end_space_action, while
// outcome_applies and dialog_waits_on tell what its result may still touch.
constexpr std::array<std::string_view, kTabCount> kTabIds{"tab-people", "tab-groups", "tab-activity",
                                                          "tab-rules"};
// Both tables are indexed by the SpaceTab value, so their order must follow the enum: Activity is
// 2 and picks "tab-activity" and "spaceWindow.activity". Too few entries would still compile and
// leave empty texts at the end.
constexpr std::array<std::string_view, kTabCount> kTabKeys{"spaceWindow.people", "spaceWindow.groups",
                                                           "spaceWindow.activity", "spaceWindow.rules"};

bool space_role_manages(Role role) {
    return role == Role::Owner || role == Role::Admin;
}

void close_space_page_menu(SettingsWindow& window) {
    window.open_menu.reset();
    window.menu_highlight.reset();
}

}  // namespace

Role role_of_wire(sync::SpaceRole role) {
    return sync::page_role(role);
}

sync::SpaceRole wire_of_role(Role role) {
    return sync::wire_role(role);
}

std::string_view tab_element_id(SpaceTab tab) {
    // A value past the enum reads the last entry instead of memory behind the array: 7 becomes 3,
    // "tab-rules".
    return kTabIds[std::min<std::size_t>(std::size_t(tab), kTabCount - 1)];
}

// The key of `space_tab_label`'s text.
std::string_view tab_label_key(SpaceTab tab) {
    return kTabKeys[std::min<std::size_t>(std::size_t(tab), kTabCount - 1)];
}

std::vector<SpaceTab> allowed_tabs(Role own_role, bool family) {
    // An admin gets four tabs in a business space but two in a family one. select_space_tab and
    // apply_loaded_space both check against this list, so a change here reaches both.
    if (space_role_manages(own_role) && !family)
        return {SpaceTab::People, SpaceTab::Groups, SpaceTab::Activity, SpaceTab::Rules};
    return {SpaceTab::People, SpaceTab::Groups};
}

void follow_window(const SettingsWindow& window, SpaceSection& section) {
    // Dropping the selection also drops its notice, pending ids and invite state; the rules under
    // way live in the section and stay.
    if (section.selected && (!window.space_page || window.space_page->space != section.selected->id))
        section.selected.reset();
}

const SelectedSpace* shown_space(const SettingsWindow& window, const SpaceSection& section) {
    if (!section.selected || !window.space_page || window.space_page->space != section.selected->id)
        return nullptr;
    // The pointer reaches into section.selected, so it ends when the selection is reset or
    // replaced; fetch it again after such a step.
    return &*section.selected;
}

SelectedSpace* shown_space(const SettingsWindow& window, SpaceSection& section) {
    // as_const picks the const overload; without it this function would call itself. Casting the
    // const away is well defined because the section came in as non-const.
    return const_cast<SelectedSpace*>(shown_space(window, std::as_const(section)));
}

const SpacePage* loaded_page(const SettingsWindow& window, const SpaceSection& section) {
    const auto* shown = shown_space(window, section);
    // Null means no shown space, a page still loading or a failed load; a caller that must tell
    // them apart has to look at the state.
    return shown != nullptr ? std::get_if<SpacePage>(&shown->state) : nullptr;
}

bool select_space(SettingsWindow& window, SpaceSection& section,
                  const std::optional<std::vector<SpaceSummary>>& spaces, const IdBytes& id,
                  std::optional<bool> vault_family) {
    if (!spaces) return false;
    const auto entry =
        std::find_if(spaces->begin(), spaces->end(), [&](const SpaceSummary& s) { return s.id == id; });
    if (entry == spaces->end()) return false;
    close_space_page_menu(window);
    // A whole new record, even when the same space is picked again: the state returns to Loading,
    // the tab to People, and Activity counts as not loaded.
    SelectedSpace fresh;
    fresh.summary = *entry;
    // The vault's kind overrides the list's and decides the tabs until a loaded page brings its
    // own.
    if (vault_family) fresh.summary.family = *vault_family;
    fresh.id = id;
    section.selected = std::move(fresh);
    window.section = SettingsSection::Spaces;
    // Must carry the same id as the selection; otherwise shown_space finds nothing and
    // follow_window drops the fresh selection.
    window.space_page = settings::SpacePage{id, std::nullopt};
    window.scroll_y = 0;
    return true;
}

// Also what `set_space_tab` names.
void drop_step_notices(SettingsWindow& window, SpaceSection& section, bool moved_on) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return;
    // Without a tab change, only a loaded page can show that no invitation waits; while loading or
    // after a failure the notices stay.
    if (!moved_on) {
        const auto* page = std::get_if<SpacePage>(&shown->state);
        if (page == nullptr || !page->invitations.empty()) return;
    }
    if (shown->notice) {
        const auto* created = std::get_if<NoticeCreated>(&*shown->notice);
        // A created notice with count 3 counts as sent and goes in either case; with count 0
        // nothing was sent, so it goes only on a tab change. Failed, removed and message notices
        // match neither test and stay.
        const bool sent =
            std::holds_alternative<NoticeInvited>(*shown->notice) || (created && created->count > 0);
        if (sent || (created && moved_on)) shown->notice.reset();
    }
    // The window's own notice is handled apart from the space's: one with addresses to retry
    // stays, and without a tab change it goes only if marked as sent.
    if (auto& page = window.space_page;
        page && page->space == shown->id && page->retry.empty() && (moved_on || page->sent))
        page->notice.reset();
}

TabOutcome select_space_tab(SettingsWindow& window, SpaceSection& section, SpaceTab tab) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr) return TabOutcome::Ignored;
    const auto* page = std::get_if<SpacePage>(&shown->state);
    const Role role = page != nullptr ? page->own_role : shown->summary.role;
    const bool family = page != nullptr ? page->family : shown->summary.family;
    const auto allowed = allowed_tabs(role, family);
    if (std::find(allowed.begin(), allowed.end(), tab) == allowed.end()) return TabOutcome::Ignored;
    // Compared before the tab is overwritten below. Choosing the current tab again keeps the
    // notices, yet still closes the menu and the add-person field and scrolls up.
    if (tab != shown->tab) drop_step_notices(window, section, true);
    shown->tab = tab;
    shown->group_field.reset();
    shown->group_highlight = 0;
    close_space_page_menu(window);
    window.scroll_y = 0;
    if (tab == SpaceTab::Activity && !shown->activity_loaded) {
        // Set when the load is asked for, not when it arrives, so ShownLoadActivity comes back
        // once per selection and the caller has to start the load then.
        shown->activity_loaded = true;
        return TabOutcome::ShownLoadActivity;
    }
    return TabOutcome::Shown;
}

LoadRequests load_requests(const sync::SpaceDetails& details, const IdBytes& own) {
    LoadRequests out;
    // Stands before the role check because pictures are wanted for plain members' views too.
    for (const auto& m : details.members)
        if (m.avatar_version) out.pictures.emplace_back(m.id, *m.avatar_version);
    if (!space_role_manages(role_of_wire(details.space.role))) return out;
    out.outside = true;
    // Looks only through `groups`; being in the group of everyone does not count as being in a
    // group.
    const auto in_a_group = [&](const IdBytes& id) {
        return std::any_of(details.groups.begin(), details.groups.end(), [&](const sync::SpaceGroup& g) {
            return std::any_of(g.members.begin(), g.members.end(),
                               [&](const sync::SpaceGroupMember& gm) { return gm.user_id == id; });
        });
    };
    // With the user as owner, an admin, a member in one group and a member in none, only the last
    // is asked about.
    for (const auto& m : details.members)
        if (m.id != own && m.role == sync::SpaceRole::Member && !in_a_group(m.id))
            out.reach_checks.push_back(m.id);
    return out;
}

SpacePage build_space_page(const sync::SpaceDetails& details, const IdBytes& own,
                           const std::map<IdBytes, PictureRef>& pictures,
                           const std::set<IdBytes>& sees_no_items,
                           const std::vector<sync::OutsidePerson>& outside) {
    SpacePage page;
    page.name = details.space.name;
    page.members.reserve(details.members.size());
    for (const auto& m : details.members) {
        // Filled by position in the order of SpaceMemberRow's fields. Several neighbours are
        // bools, so two swapped lines would compile and show the wrong marks.
        SpaceMemberRow row{m.email,
                           m.name,
                           m.id,
                           nullptr,
                           m.id == own,
                           m.needs_space_key,
                           m.confirmed,
                           sees_no_items.contains(m.id),
                           role_of_wire(m.role),
                           m.met};
        // A member whose picture is not in the map keeps the null avatar set above.
        if (const auto it = pictures.find(m.id); it != pictures.end()) row.avatar = it->second;
        page.members.push_back(std::move(row));
    }
    for (const auto& g : details.groups) {
        SpaceGroupEntry entry{g.name, {}, g.id};
        for (const auto& gm : g.members) entry.members.push_back(gm.user_id);
        page.groups.push_back(std::move(entry));
    }
    if (details.everyone) page.everyone_group = details.everyone->id;
    for (const auto& i : details.invitations)
        page.invitations.push_back(
            {profile::stores::parse_rfc3339(i.expires_at), i.email, i.id, role_of_wire(i.role)});
    // Only the number of items is kept. An empty list looks the same whether nobody is outside or
    // the listing failed, so `outside_failed` stays false here and is for the caller to set.
    for (const auto& o : outside) page.outside.push_back({o.email, o.user_id, o.items.size()});
    page.family = details.space.family;
    page.rules = {details.space.confirm_members, details.space.member_export, details.space.default_to_space};
    page.own_role = role_of_wire(details.space.role);
    return page;
}

void apply_loaded_space(const SettingsWindow& window, SpaceSection& section, const IdBytes& loaded,
                        SpacePage page) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || shown->id != loaded) return;
    const auto allowed = allowed_tabs(page.own_role, page.family);
    // The role may have changed since the tab was chosen: an admin on Rules who comes back as a
    // plain member lands on People.
    if (std::find(allowed.begin(), allowed.end(), shown->tab) == allowed.end()) shown->tab = SpaceTab::People;
    // The summary is read apart from the page: the Leave dialog and the created notice take the
    // space's name from it, and select_space_tab uses it when no page is loaded.
    shown->summary.name = page.name;
    shown->summary.family = page.family;
    shown->summary.role = page.own_role;
    // While a rules change travels, the page shows the rules the user set: the page may have been
    // read before the change reached the service.
    if (const auto sync = section.rules.find(loaded); sync != section.rules.end() && sync->second.in_flight)
        page.rules = sync->second.wanted;
    shown->state = std::move(page);
}

void apply_space_failure(const SettingsWindow& window, SpaceSection& section, const IdBytes& loaded) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || shown->id != loaded) return;
    if (!std::holds_alternative<SpacePage>(shown->state)) shown->state = Failed{};
}

std::string space_read_error_line(const account::CallError& error) {
    return "kestrava: could not read the space: " + error.debug_form();
}

bool begin_space_action(SettingsWindow& window, SpaceSection& section, const ActionStart& start,
                        bool vault_open) {
    if (!vault_open) return false;
    if (start.dialog) {
        // The new number identifies this action; it can be read from the section after the start
        // and later handed to dialog_waits_on.
        ++section.dialog_action;
        window.dialog.busy = true;
        if (!start.keep_error) {
            window.dialog.error.reset();
            window.dialog.error_input.reset();
        }
    }
    if (start.pending) {
        // With no shown space no row is marked, but the action still starts and true comes back.
        if (auto* shown = shown_space(window, section)) shown->pending_ids.push_back(*start.pending);
    }
    close_space_page_menu(window);
    return true;
}

void end_space_action(const SettingsWindow& window, SpaceSection& section,
                      const std::optional<IdBytes>& pending) {
    if (!pending) return;
    // Works on the space shown now. If the user has switched since the start, the old list already
    // went with its record.
    if (auto* shown = shown_space(window, section)) std::erase(shown->pending_ids, *pending);
}

bool outcome_applies(const SettingsWindow& window, const SpaceSection& section,
                     const std::optional<IdBytes>& space) {
    if (!space) return true;
    const auto* shown = shown_space(window, section);
    return shown != nullptr && shown->id == *space;
}

bool dialog_waits_on(const SettingsWindow& window, const SpaceSection& section, std::uint64_t action) {
    // The number tells apart two actions on a reopened dialog: if action 4 ends while 5 is
    // running, the dialog is busy but not with 4, so the answer is false.
    return window.dialog.open && window.dialog.busy && window.dialog.space && section.dialog_action == action;
}

std::string space_action_error_text(const account::CallError& error) {
    if (error.kind == account::CallError::Code && error.code == "last_owner")
        return i18n::tr("spaceWindow.lastOwner");
    return account::describe_error(error);
}

void show_space_action_error(DialogState& dialog, const account::CallError& error) {
    dialog.busy = false;
    // An error tied to the input is removed so that it does not stand beside the dialog-wide one.
    dialog.error_input.reset();
    dialog.error = space_action_error_text(error);
}

std::optional<SpaceDialog> leave_space_command(const SettingsWindow& window, const SpaceSection& section) {
    const auto* page = loaded_page(window, section);
    if (page == nullptr) return std::nullopt;
    const auto owners = std::count_if(page->members.begin(), page->members.end(),
                                      [](const SpaceMemberRow& m) { return m.role == Role::Owner; });
    // A sole owner among three members gives owners = 1 and is blocked; a second owner makes it 2
    // and leaving is offered.
    if (page->own_role != Role::Owner || owners > 1) {
        SpaceDialog d;
        d.kind = SpaceDialogKind::LeaveSpace;
        // Cannot be null here: loaded_page found its page through the same shown_space.
        d.text = shown_space(window, section)->summary.name;
        return d;
    }
    SpaceDialog d;
    d.kind = SpaceDialogKind::LeaveBlocked;
    d.flag = page->members.size() <= 1;
    return d;
}

std::expected<void, account::CallError> leave_outcome(std::expected<void, account::CallError> result) {
    if (result) return result;
    const auto& e = result.error();
    if (e.kind == account::CallError::Code && (e.code == "not_found" || e.code == "forbidden")) return {};
    return result;
}

std::string show_leave_result(SettingsWindow& window, SpaceSection& section, const std::string& name) {
    close_settings_dialog(window.dialog);
    // `name` is read after this reset, so it must not refer into the selection, such as to its
    // summary's name.
    section.selected.reset();
    window.space_page.reset();
    close_space_page_menu(window);
    window.scroll_y = 0;
    return i18n::tr("spaceWindow.left", {{"space", name}});
}

AnswerOutcome invitation_answer_outcome(bool accept, const std::string& space_name,
                                        const account::CallError* failure) {
    if (failure == nullptr) {
        if (!accept) return {i18n::tr("settingsWindow.declinedSpace"), true, false};
        return {i18n::tr("settingsWindow.joinedSpace", {{"space", space_name}}), true, true};
    }
    // After these answers the invitation can no longer be answered, so it counts as settled even
    // though the call failed. Any other failure leaves it in the list for another try. None of the
    // failures asks for a refresh of the spaces, "already_member" included.
    static constexpr std::array<std::string_view, 4> kGone{"expired", "stale_key", "not_found",
                                                           "already_member"};
    if (failure->kind == account::CallError::Code &&
        std::find(kGone.begin(), kGone.end(), failure->code) != kGone.end())
        return {i18n::tr("settingsWindow.invitationGone"), true, false};
    return {account::describe_error(*failure), false, false};
}

void begin_answer(SettingsWindow& window, SpaceSection& section, const IdBytes& invitation, bool accept) {
    // One answer is recorded at a time, and a second start overwrites the first. finish_answer has
    // to follow success and failure alike, or the section stays marked as answering.
    section.answering = true;
    section.answering_id = invitation;
    section.answer = accept ? AnswerKind::Join : AnswerKind::Decline;
    close_space_page_menu(window);
}

void finish_answer(SpaceSection& section) {
    section.answering = false;
    section.answering_id.reset();
    section.answer = AnswerKind::None;
}

}  // namespace kestrava::settings::space
