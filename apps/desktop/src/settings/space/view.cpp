// The spaces list and the selected space's header as records. Pure; main thread.
#include "settings/space/view.hpp"

#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings::space {

namespace {

// Takes the tabs and their order from allowed_tabs, as space_header_view does for its tab bar, so
// a row's menu and the opened space's tabs agree for the same role and kind.
std::vector<SpaceMenuEntry> space_menu_tabs(Role role, bool family) {
    std::vector<SpaceMenuEntry> out;
    for (const SpaceTab tab : allowed_tabs(role, family)) out.push_back({tab, i18n::tr(tab_label_key(tab))});
    return out;
}

// The open-until day with its year; a Portuguese "1 de" reads "1º de".
std::string invitation_day(std::string_view expires_at, const LocalZone& zone) {
    // A time that does not parse gives an empty text, so the invitation keeps its line with an
    // empty date instead of being left out.
    const auto at = profile::stores::parse_rfc3339(expires_at);
    if (!at) return {};
    // The day is counted in the given zone, so an instant near midnight UTC can fall on the day
    // before or after there.
    const auto day = local_date(*at, zone);
    // Any other "current" year makes the day text carry its year.
    std::string text = format_day(day, day.year() + std::chrono::years(1), i18n::current_locale());
    // The space after the 1 keeps other days out: "1 de março" becomes "1º de março", while "11 de
    // março" starts with "11" and stays as it is.
    if (text.starts_with("1 de ")) text = "1º de " + text.substr(5);
    return text;
}

}  // namespace

SpacesListView spaces_list_view(const SettingsWindow& window, const SpaceSection& section,
                                const std::optional<std::vector<SpaceListEntry>>& spaces, bool failed,
                                const std::vector<sync::IncomingInvitation>& invitations,
                                const LocalZone& zone, bool signed_out) {
    SpacesListView v;
    // Tested before the list, so a list still held by the store yields no rows once the service
    // has signed this computer out.
    if (signed_out) {
        v.body = ListBody::SignedOut;
        return v;
    }
    // Without a list the invitations are held back too, even if some were passed in. `failed`
    // counts only here: once there is a list, a later failure does not hide it.
    if (!spaces) {
        v.body = failed ? ListBody::Failed : ListBody::Loading;
        return v;
    }
    // Empty needs both lists to be empty. With no space and one invitation the body is Loaded, so
    // Loaded alone does not promise a space row.
    v.body = spaces->empty() && invitations.empty() ? ListBody::Empty : ListBody::Loaded;
    const bool dialog_running = window.dialog.busy;
    for (const auto& inv : invitations) {
        InvitationAnswerRow row;
        row.id = inv.id;
        row.space_name = inv.space_name;
        row.initials = initials_of(inv.space_name);
        row.line =
            i18n::tr("settingsWindow.invitationLine", {{"email", inv.inviter_email},
                                                       {"role", space_role_label(role_of_wire(inv.role))},
                                                       {"date", invitation_day(inv.expires_at, zone)}});
        // Only the service vouches for an inviter the account never met: joining is what meets them.
        if (!inv.inviter_met) row.unconfirmed = i18n::tr("spaceWindow.waitingConfirm");
        // The id counts only while an answer is running, so one left over from an earlier answer
        // marks no row.
        const bool this_one = section.answering && section.answering_id == inv.id;
        const bool declining = this_one && section.answer == AnswerKind::Decline;
        const bool joining = this_one && section.answer == AnswerKind::Join;
        // A running dialog blocks every row, and a running answer blocks the other rows. While A
        // of A and B is being joined, A shows the joining label and a busy Join button, its
        // Decline is disabled but not busy, and both buttons of B are disabled with their usual
        // labels.
        const bool blocked = dialog_running || (section.answering && !this_one);
        row.decline = {i18n::tr(declining ? "common.declining" : "settingsWindow.declineSpace"),
                       !blocked && !joining && !declining, declining};
        row.join = {i18n::tr(joining ? "common.joining" : "settingsWindow.joinSpace"),
                    !blocked && !joining && !declining, joining};
        v.invitations.push_back(std::move(row));
    }
    for (const auto& s : *spaces) {
        SpaceListRow row;
        row.id = s.id;
        row.name = s.name;
        row.initials = initials_of(s.name);
        // Only exactly 1 takes the singular text; 0 goes through the counted one as "0".
        row.members_line = s.members == 1
                               ? i18n::tr("settingsWindow.membersOne")
                               : i18n::tr("settingsWindow.members", {{"count", std::to_string(s.members)}});
        row.owner = s.owner;
        row.access = space_role_label(s.role);
        // The menu kind alone would open the menu on every row, so the target must also be this
        // space's id. The first operand guards the two dereferences.
        row.menu_open = window.open_menu && window.open_menu->menu == kSpaceRowMenu &&
                        window.open_menu->target == MenuTarget{s.id};
        row.menu = space_menu_tabs(s.role, s.family);
        v.spaces.push_back(std::move(row));
    }
    return v;
}

// Checks the rows as well as the body, because a list holding only invitations is Loaded too.
bool create_space_in_heading(const SpacesListView& view) {
    return view.body == ListBody::Loaded && !view.spaces.empty();
}

TabSkeleton tab_skeleton(SpaceTab tab) {
    switch (tab) {
        case SpaceTab::People:
            return {3, 4};
        case SpaceTab::Groups:
            return {3, 3};
        case SpaceTab::Activity:
            return {4, 5};
        case SpaceTab::Rules:
            break;
    }
    // Rules lands here through its break, and the return after the switch also covers a value
    // outside the listed tabs.
    return {5, 3};
}

std::uint32_t people_badge_count(const SpacePageState& state) {
    // get_if gives null while the state holds anything but a loaded page, so loading and failure
    // both count as 0.
    const auto* page = std::get_if<SpacePage>(&state);
    if (page == nullptr) return 0;
    std::uint32_t count = 0;
    for (const auto& m : page->members)
        if (hand_over_step(*page, m)) ++count;
    return count;
}

// Builds the whole header from the summary, so the name, menu and tabs are there before the page
// has loaded; only the body state and the badge depend on `shown.state`.
SpaceHeaderView space_header_view(const SettingsWindow& window, const SelectedSpace& shown) {
    // The summary follows the loaded page (`apply_loaded_space`), else it is the list's entry.
    SpaceHeaderView v;
    v.name = shown.summary.name;
    v.initials = initials_of(shown.summary.name);
    v.kind_line = i18n::tr(shown.summary.family ? "spaceWindow.familyAndRole" : "spaceWindow.kindAndRole",
                           {{"role", space_role_label(shown.summary.role)}});
    // No target is compared, unlike for the row menus: the header belongs to the one selected
    // space.
    v.name_menu_open = window.open_menu && window.open_menu->menu == kSpaceNameMenu;
    // space_name_menu decides which actions appear and in what order; the switch only adds the
    // label and the destructive flag, set for Leave and Delete but not for Rename.
    for (const auto action : space_name_menu(shown.summary.role)) {
        switch (action) {
            case SpaceNameAction::Rename:
                v.name_menu.push_back({action, i18n::tr("spaceWindow.renameSpaceMenu"), false});
                break;
            case SpaceNameAction::Leave:
                v.name_menu.push_back({action, i18n::tr("spaceWindow.leaveSpaceMenu"), true});
                break;
            case SpaceNameAction::Delete:
                v.name_menu.push_back({action, i18n::tr("spaceWindow.deleteSpaceMenu"), true});
                break;
        }
    }
    // Counted once before the loop, since it walks all members of the page.
    const std::uint32_t badge = people_badge_count(shown.state);
    for (const SpaceTab tab : allowed_tabs(shown.summary.role, shown.summary.family)) {
        TabView t{tab, std::string(tab_element_id(tab)), i18n::tr(tab_label_key(tab)), tab == shown.tab, {}};
        if (tab == SpaceTab::People && badge != 0) t.badge = std::to_string(badge);
        v.tabs.push_back(std::move(t));
    }
    // With neither alternative held, the body keeps its default, Loading.
    if (std::holds_alternative<SpacePage>(shown.state))
        v.body = PageBody::Tab;
    else if (std::holds_alternative<Failed>(shown.state))
        v.body = PageBody::Failed;
    v.tab = shown.tab;
    v.skeleton = tab_skeleton(shown.tab);
    v.gap = shown.tab == SpaceTab::People ? 24 : 16;
    return v;
}

}  // namespace kestrava::settings::space
