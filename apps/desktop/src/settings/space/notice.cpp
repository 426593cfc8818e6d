// The space notice's texts and the reminders. Pure; main thread.
#include "settings/space/notice.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "settings/space/people.hpp"

namespace kestrava::settings::space {

namespace {

// Chooses the one notice shown above a space's tabs and builds its text, icon and link.
// space_notice_view takes the first source that has something: the space's own notice, then the
// window's, then, on the People tab of a loaded page, a reminder drawn from the viewer's own row.
// set_space_notice fills the first source, and retry_failed_invitations empties it again while
// handing back the addresses to retry.
constexpr const char* kCheckIcon = "icons/circle-check.svg";
constexpr const char* kAlertIcon = "icons/triangle-alert.svg";
constexpr const char* kInfoIcon = "icons/info.svg";

std::string notice_count_text(std::uint64_t count, const char* one, const char* many,
                              std::string_view name = {}) {
    const std::string number = std::to_string(count);
    // Only exactly 1 takes the singular text; 0 takes the plural. Callers without a name pass an
    // empty one.
    return i18n::tr(count == 1 ? one : many, {{"count", number}, {"name", name}});
}

SpaceNoticeView held_notice_view(const SpaceNotice& notice, const std::string& space_name) {
    SpaceNoticeView v;
    // The default for good news: created and invited notices keep it, and the other kinds replace
    // it below.
    v.icon = kCheckIcon;
    if (const auto* created = std::get_if<NoticeCreated>(&notice)) {
        // Zero has a text of its own here, which is why notice_count_text, with its two forms, is
        // not used.
        const char* key = created->count == 0   ? "spaceWindow.createdNone"
                          : created->count == 1 ? "spaceWindow.createdOne"
                                                : "spaceWindow.createdMany";
        const std::string number = std::to_string(created->count);
        v.text = i18n::tr(key, {{"space", space_name}, {"count", number}});
    } else if (const auto* failed = std::get_if<NoticeCreatedFailed>(&notice)) {
        // The count is the number of addresses, so the text and the list to retry cannot disagree.
        v.text = notice_count_text(failed->addresses.size(), "spaceWindow.createdFailedOne",
                                   "spaceWindow.createdFailedMany");
        v.icon = kAlertIcon;
        v.link = NoticeLink::TryAgain;
        v.link_label = i18n::tr("spaceWindow.tryAgain");
        v.addresses = failed->addresses;
    } else if (const auto* invited = std::get_if<NoticeInvited>(&notice)) {
        v.text = notice_count_text(invited->count, "spaceWindow.invitedOne", "spaceWindow.invitedMany");
    } else if (const auto* removed = std::get_if<NoticeRemoved>(&notice)) {
        v.text = notice_count_text(removed->count, "spaceWindow.removedOne", "spaceWindow.removedMany",
                                   removed->name);
        v.icon = kAlertIcon;
    } else if (const auto* message = std::get_if<NoticeMessage>(&notice)) {
        v.text = message->text;
        v.icon = kAlertIcon;
        // Only a free message raises the alert mark; failed and removed notices change the icon
        // alone.
        v.alert = true;
    }
    return v;
}

// What the viewer still lacks, from their own row: an owner or admin without the space key
// waits for another admin; a member of a space that confirms people compares a code.
std::optional<SpaceNoticeView> reminder_view(const SpacePage& page) {
    const auto me =
        std::find_if(page.members.begin(), page.members.end(), [](const auto& m) { return m.is_me; });
    // Without the viewer's own row there is nothing to judge by, so no reminder is shown.
    if (me == page.members.end()) return std::nullopt;
    SpaceNoticeView v;
    v.icon = kInfoIcon;
    // Checked first and returned at once: an owner or admin lacking the key sees this text without
    // a link.
    if (me->role != Role::Member && me->needs_space_key) {
        v.text = i18n::tr("spaceWindow.joinedAdminWaiting");
        return v;
    }
    // Three things must hold together: a plain member, a space that confirms members, and a row
    // not yet confirmed. Once the row is confirmed the reminder goes.
    if (page.own_role != Role::Member || !page.rules.confirm_members || me->confirmed) return std::nullopt;
    v.text = i18n::tr("spaceWindow.compareCode");
    // Takes the first other owner or admin in the page's order. If the page lists none, the text
    // still shows, but without a link or a person.
    const auto admin = std::find_if(page.members.begin(), page.members.end(),
                                    [](const auto& m) { return !m.is_me && m.role != Role::Member; });
    if (admin != page.members.end()) {
        v.link = NoticeLink::SeeCode;
        v.link_label = i18n::tr("spaceWindow.seeCode");
        v.person = admin->user_id;
        v.person_name = shown_name(*admin);
    }
    return v;
}

}  // namespace

std::optional<SpaceNoticeView> space_notice_view(const SelectedSpace& shown,
                                                 const std::optional<std::string>& window_notice,
                                                 const std::vector<std::string>& window_retry) {
    // Hides the window's notice without clearing it, so that one comes into view once the space's
    // own is gone.
    if (shown.notice) return held_notice_view(*shown.notice, shown.summary.name);
    if (window_notice) {
        SpaceNoticeView v;
        v.text = *window_notice;
        v.icon = kCheckIcon;
        // Addresses to retry turn the same text into a warning with a "Try again" link.
        if (!window_retry.empty()) {
            v.icon = kAlertIcon;
            v.link = NoticeLink::TryAgain;
            v.link_label = i18n::tr("spaceWindow.tryAgain");
            v.addresses = window_retry;
        }
        return v;
    }
    const auto* page = std::get_if<SpacePage>(&shown.state);
    // The reminders need the member rows, so they wait for a loaded page.
    if (page == nullptr || shown.tab != SpaceTab::People) return std::nullopt;
    return reminder_view(*page);
}

std::string space_error_text(const account::CallError& error) {
    // Gives the same texts as space_action_error_text in mod.cpp; a change to one leaves the two
    // wordings apart unless the other follows.
    if (error.kind == account::CallError::Code && error.code == "last_owner")
        return i18n::tr("spaceWindow.lastOwner");
    return account::describe_error(error);
}

void set_space_notice(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                      SpaceNotice notice) {
    auto* shown = shown_space(window, section);
    // An outcome for a space the user has left is dropped and does not appear on the next one.
    if (shown == nullptr || shown->id != space) return;
    shown->notice = std::move(notice);
}

std::vector<std::string> retry_failed_invitations(const SettingsWindow& window, SpaceSection& section) {
    auto* shown = shown_space(window, section);
    if (shown == nullptr || !shown->notice) return {};
    std::vector<std::string> addresses;
    // Copied before the reset below, which destroys the list inside the notice.
    if (const auto* failed = std::get_if<NoticeCreatedFailed>(&*shown->notice)) addresses = failed->addresses;
    // Clears a notice of any kind; one that is not a failed creation goes as well and yields an
    // empty list. A second call finds no notice and returns nothing to send.
    shown->notice.reset();
    return addresses;
}

}  // namespace kestrava::settings::space
