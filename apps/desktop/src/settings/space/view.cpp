// The spaces list and the selected space's header as records. Pure; main thread.
#include "settings/space/view.hpp"

#include "account/account_stores.hpp"
#include "i18n/translations.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings::space {

namespace {

std::vector<SpaceMenuEntry> space_menu_tabs(Role role, bool family) {
    std::vector<SpaceMenuEntry> out;
    for (const SpaceTab tab : allowed_tabs(role, family)) out.push_back({tab, i18n::tr(tab_label_key(tab))});
    return out;
}

// The open-until day with its year; a Portuguese "1 de" reads "1º de".
std::string invitation_day(std::string_view expires_at, const LocalZone& zone) {
    const auto at = stores::parse_rfc3339(expires_at);
    if (!at) return {};
    const auto day = local_date(*at, zone);
    // Any other "current" year makes the day text carry its year.
    std::string text = format_day(day, day.year() + std::chrono::years(1), i18n::current_locale());
    if (text.starts_with("1 de ")) text = "1º de " + text.substr(5);
    return text;
}

}  // namespace

SpacesListView spaces_list_view(const SettingsWindow& window, const SpaceSection& section,
                                const std::optional<std::vector<SpaceListEntry>>& spaces, bool failed,
                                const std::vector<sync::IncomingInvitation>& invitations, const LocalZone& zone) {
    SpacesListView v;
    if (!spaces) {
        v.body = failed ? ListBody::Failed : ListBody::Loading;
        return v;
    }
    v.body = ListBody::Loaded;
    const bool dialog_running = window.dialog.busy;
    for (const auto& inv : invitations) {
        InvitationAnswerRow row;
        row.id = inv.id;
        row.space_name = inv.space_name;
        row.initials = initials_of(inv.space_name);
        row.line = i18n::tr("settingsWindow.invitationLine",
                            {{"email", inv.inviter_email},
                             {"role", space_role_label(role_of_wire(inv.role))},
                             {"date", invitation_day(inv.expires_at, zone)}});
        const bool this_one = section.answering && section.answering_id == inv.id;
        const bool declining = this_one && section.answer == AnswerKind::Decline;
        const bool joining = this_one && section.answer == AnswerKind::Join;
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
        row.members_line = s.members == 1
                               ? i18n::tr("settingsWindow.membersOne")
                               : i18n::tr("settingsWindow.members", {{"count", std::to_string(s.members)}});
        row.owner = s.owner;
        row.access = space_role_label(s.role);
        row.menu_open = window.open_menu && window.open_menu->menu == kSpaceRowMenu &&
                        window.open_menu->target == MenuTarget{s.id};
        // The list does not know a space's kind: its own kind comes with its page.
        const auto* shown = shown_space(window, section);
        const bool family = shown != nullptr && shown->id == s.id && shown->summary.family;
        row.menu = space_menu_tabs(s.role, family);
        v.spaces.push_back(std::move(row));
    }
    return v;
}

SpaceHeaderView space_header_view(const SettingsWindow& window, const SelectedSpace& shown) {
    SpaceHeaderView v;
    v.name = shown.summary.name;
    v.initials = initials_of(shown.summary.name);
    v.kind_line = i18n::tr(shown.summary.family ? "spaceWindow.familyAndRole" : "spaceWindow.kindAndRole",
                           {{"role", space_role_label(shown.summary.role)}});
    for (const SpaceTab tab : allowed_tabs(shown.summary.role, shown.summary.family))
        v.tabs.push_back({tab, std::string(tab_element_id(tab)), i18n::tr(tab_label_key(tab)), tab == shown.tab});
    if (std::holds_alternative<SpacePage>(shown.state))
        v.body = PageBody::Tab;
    else if (std::holds_alternative<Failed>(shown.state))
        v.body = PageBody::Failed;
    v.tab = shown.tab;
    if (window.space_page) {
        v.notice = window.space_page->notice;
    }
    return v;
}

}  // namespace kestrava::settings::space
