// The People tab's rows, order, captions and menus. Pure; main thread.
#include "settings/space/people.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::settings::space {

namespace {

using PeopleEntry = PeopleMenuEntry;

// The gate for everything only an owner or admin gets: hand-over steps, the invite row,
// invitations and outsiders. For a plain member, hand_over_step gives no step and
// people_row_settled calls every row settled.
bool people_viewer_manages(const SpacePage& page) {
    return page.own_role == Role::Owner || page.own_role == Role::Admin;
}

// Lower-cases with the root locale, so neither the sort order nor a caption depends on the
// system's language rules. It works on whole UTF-8 text through ICU, because a byte-wise tolower
// would leave accented letters unchanged.
std::string people_lower(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A person the account never met waits for the same confirmation as one the space's rule asks for.
bool people_to_confirm(const SpacePage& page, const SpaceMemberRow& row) {
    // With confirm_members off, an unconfirmed person the account has met needs nothing; with it
    // on, the same person waits. Someone never met waits either way.
    return (page.rules.confirm_members && !row.confirmed) || !row.met;
}

// Must stay the exact negation of "hand_over_step returns a step": the same three conditions, with
// the same exemptions. If only one of the two is changed, rows with a button would no longer sort
// to the top, or rows without one would.
bool people_row_settled(const SpacePage& page, const SpaceMemberRow& row) {
    if (!people_viewer_manages(page) || row.is_me) return true;
    return (!row.needs_space_key || row.role == Role::Member) && !people_to_confirm(page, row) &&
           !row.sees_no_items;
}

// `group` stays 0 here; only put_in_group_menu sets it afterwards, for entries whose action is
// Group.
PeopleEntry people_entry(std::string label, std::string hint, bool checked, MenuAction action) {
    return {PeopleEntry::Kind::Normal, std::move(label), std::move(hint), checked, action, 0};
}
PeopleEntry people_destructive(std::string label, MenuAction action) {
    return {PeopleEntry::Kind::Destructive, std::move(label), {}, false, action, 0};
}
PeopleEntry people_separator() {
    return {PeopleEntry::Kind::Separator, {}, {}, false, MenuAction::None, 0};
}

constexpr std::array<std::string_view, 12> kShortMonthsEnglish{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by month minus one, like the English table, so both must keep twelve entries in calendar
// order.
constexpr std::array<std::string_view, 12> kShortMonthsPortuguese{
    "jan.", "fev.", "mar.", "abr.", "maio", "jun.", "jul.", "ago.", "set.", "out.", "nov.", "dez."};

}  // namespace

// The e-mail stands in only when the name is absent. Titles, the sort key and person_name_on_page
// all go through here, so a person is called the same everywhere.
std::string shown_name(const SpaceMemberRow& row) {
    return row.name ? *row.name : row.email;
}

// Returns positions rather than sorted rows, so a row view can still point back into
// `page.members`. The page itself is left untouched.
std::vector<std::size_t> person_row_order(const SpacePage& page) {
    struct Key {
        bool settled;
        bool me;
        Role role;
        std::string name;
    };
    // Keys are built once per member, at the same index as the member; otherwise every comparison
    // would repeat the ICU lower-casing.
    std::vector<Key> keys;
    keys.reserve(page.members.size());
    for (const auto& m : page.members)
        keys.push_back({people_row_settled(page, m), m.is_me, m.role, people_lower(shown_name(m))});
    std::vector<std::size_t> order(page.members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Each test decides only when the earlier ones tie. The viewer's own row is always settled, so
    // people who wait for a step come above the viewer. Roles compare by enumerator value, names
    // by their UTF-8 bytes, and rows equal in everything keep the page's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Key& x = keys[a];
        const Key& y = keys[b];
        if (x.settled != y.settled) return !x.settled;
        if (x.me != y.me) return x.me;
        if (x.role != y.role) return x.role < y.role;
        return x.name < y.name;
    });
    return order;
}

// The order of the tests is the order in which steps are offered. An admin who lacks the space key
// and was never met gets GiveKey first; once the page says the key is there, the same row gives
// Confirm. A missing key doesn't hold up a plain member, so that row goes straight on to the later
// tests.
std::optional<HandOverStep> hand_over_step(const SpacePage& page, const SpaceMemberRow& row) {
    if (!people_viewer_manages(page) || row.is_me) return std::nullopt;
    if (row.needs_space_key && row.role != Role::Member) return HandOverStep::GiveKey;
    if (people_to_confirm(page, row)) return HandOverStep::Confirm;
    if (row.sees_no_items) return HandOverStep::PutInGroup;
    return std::nullopt;
}

std::string space_role_label(Role role) {
    switch (role) {
        case Role::Owner:
            return i18n::tr("settingsWindow.owner");
        case Role::Admin:
            return i18n::tr("settingsWindow.roleAdmin");
        // Leaves the switch for the return below, which also gives every path a value.
        case Role::Member:
            break;
    }
    return i18n::tr("settingsWindow.roleMember");
}

// An owner may set any role or remove anyone, other owners included. An admin gets nothing on an
// owner, and a plain member gets no menu at all. The function doesn't know whether the person is
// the viewer; people_tab_view excludes that row itself.
std::optional<PeopleMenu> member_role_menu(Role viewer, Role person) {
    if (viewer == Role::Owner) {
        return PeopleMenu{
            "member-role-menu",
            272,
            {people_entry(space_role_label(Role::Member), i18n::tr("spaceWindow.roleMemberHint"),
                          person == Role::Member, MenuAction::RoleMember),
             people_entry(space_role_label(Role::Admin), i18n::tr("spaceWindow.roleAdminHint"),
                          person == Role::Admin, MenuAction::RoleAdmin),
             people_entry(space_role_label(Role::Owner), i18n::tr("spaceWindow.roleOwnerHint"),
                          person == Role::Owner, MenuAction::RoleOwner),
             people_separator(),
             people_destructive(i18n::tr("spaceWindow.removeFromSpace"), MenuAction::RemoveFromSpace)}};
    }
    if (viewer != Role::Admin || person == Role::Owner) return std::nullopt;
    PeopleMenu menu{"member-role-menu", 220, {}};
    // An admin viewing another admin gets "make member", a separator and removal; viewing a
    // member, only removal, since there is no lower role to give.
    if (person == Role::Admin) {
        menu.entries.push_back(
            people_entry(i18n::tr("spaceWindow.makeMember"), {}, false, MenuAction::MakeMember));
        menu.entries.push_back(people_separator());
    }
    menu.entries.push_back(
        people_destructive(i18n::tr("spaceWindow.removeFromSpace"), MenuAction::RemoveFromSpace));
    return menu;
}

PeopleMenu invitation_menu() {
    return {"invitation-menu",
            208,
            {people_entry(i18n::tr("spaceWindow.resendInvitation"), {}, false, MenuAction::Resend),
             people_destructive(i18n::tr("spaceWindow.cancelInvitation"), MenuAction::CancelInvitation)}};
}

PeopleMenu outsider_menu() {
    return {"outsider-menu",
            224,
            {people_destructive(i18n::tr("spaceWindow.removeFromAllItems"), MenuAction::RemoveFromAllItems)}};
}

// Groups come in page order, each checked when the person is already in it, so one menu serves
// both for adding and for showing membership.
PeopleMenu put_in_group_menu(const SpacePage& page, const IdBytes& person) {
    PeopleMenu menu{"put-in-group-menu", 220, {}};
    for (std::size_t i = 0; i < page.groups.size(); ++i) {
        const auto& g = page.groups[i];
        PeopleEntry e =
            people_entry(g.name, {}, std::find(g.members.begin(), g.members.end(), person) != g.members.end(),
                         MenuAction::Group);
        // A position in this page's groups, not an id: if the list changes while the menu is open,
        // the number may mean another group.
        e.group = i;
        menu.entries.push_back(std::move(e));
    }
    menu.entries.push_back(people_separator());
    menu.entries.push_back(
        people_entry(i18n::tr("spaceWindow.newGroupMenu"), {}, false, MenuAction::NewGroup));
    return menu;
}

std::string short_date(std::chrono::sys_seconds at, const LocalZone& zone, bool english) {
    const auto day = local_date(at, zone);
    const unsigned d = unsigned(day.day());
    // Turns the month into a table index, March (3) into 2. The clamp keeps the index within 0 to
    // 11 even for a month value out of range.
    const std::size_t m = std::clamp(unsigned(day.month()), 1u, 12u) - 1;
    if (english) return std::string(kShortMonthsEnglish[m]) + " " + std::to_string(d);
    // Portuguese writes the first of the month as an ordinal and the other days as plain numbers.
    return (d == 1 ? std::string("1º") : std::to_string(d)) + " de " + std::string(kShortMonthsPortuguese[m]);
}

// Only white space separates words: "ana maria souza" gives "AS", while "ana.souza" is one word
// and gives "A". Text with nothing but white space before the "@" gives an empty string.
std::string initials_of(std::string_view text) {
    const auto at = text.find('@');
    if (at != std::string_view::npos) text = text.substr(0, at);
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    // The first character of every word, words split at runs of Unicode white space.
    std::vector<UChar32> firsts;
    bool in_word = false;
    // Steps by code point, not by UTF-16 unit, so a character stored as a surrogate pair is read
    // whole.
    for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const UChar32 c = s.char32At(i);
        const bool space = vault::is_unicode_white_space(char32_t(c));
        // A character counts only on the change from space to non-space, so leading or repeated
        // spaces add no empty words.
        if (!space && !in_word) firsts.push_back(c);
        in_word = !space;
    }
    const auto upper = [](UChar32 c) {
        icu::UnicodeString letter(c);
        letter.toUpper(icu::Locale::getRoot());
        std::string out;
        letter.toUTF8String(out);
        return out;
    };
    if (firsts.empty()) return {};
    // With one word, first and last are the same entry; without this line "ana" would give "AA".
    if (firsts.size() == 1) return upper(firsts.front());
    return upper(firsts.front()) + upper(firsts.back());
}

// Byte 8 ends up highest and byte 15 lowest: with bytes 8 to 13 zero, byte 14 = 1 and byte 15 = 2,
// the key is 258. Ids that differ only in their first eight bytes share a key.
std::uint64_t row_key(const IdBytes& id) {
    std::uint64_t key = 0;
    for (std::size_t i = 8; i < 16; ++i) key = (key << 8) | id[i];
    return key;
}

PeopleTabView people_tab_view(const SpacePage& page, const std::vector<IdBytes>& busy_ids,
                              const LocalZone& zone, bool english) {
    PeopleTabView v;
    const bool manages = people_viewer_manages(page);
    const std::size_t count = page.members.size();
    v.heading = count == 1 ? i18n::tr("spaceWindow.personOne")
                           : i18n::tr("spaceWindow.personMany", {{"count", std::to_string(count)}});
    v.invite_row = manages;
    for (const std::size_t i : person_row_order(page)) {
        const auto& m = page.members[i];
        PersonRowView row;
        // The position in the page, not the display position, so an action finds the right member
        // after sorting.
        row.member = i;
        row.title = shown_name(m);
        row.you = m.is_me;
        row.busy = std::find(busy_ids.begin(), busy_ids.end(), m.user_id) != busy_ids.end();
        if (const auto step = hand_over_step(page, m)) {
            // Indexed by the HandOverStep value, so the pairs must follow the enum's order:
            // GiveKey, Confirm, PutInGroup. A new step needs a pair here too.
            static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSteps{{
                {"spaceWindow.waitingKey", "spaceWindow.giveKey"},
                {"spaceWindow.waitingConfirm", "spaceWindow.confirm"},
                {"spaceWindow.waitingGroup", "spaceWindow.putInGroup"},
            }};
            const auto& [text, button] = kSteps[std::size_t(*step)];
            row.step = StepView{*step, i18n::tr(text), i18n::tr(button)};
        } else {
            row.caption = m.email;
        }
        row.role_label = space_role_label(m.role);
        // A busy row loses its pill, so no second role change can start from it while an action
        // runs.
        row.role_pill = !m.is_me && !row.busy && member_role_menu(page.own_role, m.role).has_value();
        v.people.push_back(std::move(row));
    }
    // A plain member's view ends here: invitations and outsiders stay empty even if the page holds
    // some.
    if (!manages) return v;
    if (!page.invitations.empty()) v.invitations_heading = i18n::tr("spaceWindow.invitationsWaiting");
    for (std::size_t i = 0; i < page.invitations.size(); ++i) {
        const auto& inv = page.invitations[i];
        InvitationRowView row{i, inv.email, {}, i18n::tr("spaceWindow.invitationSent")};
        const std::string label = space_role_label(inv.role);
        // Inside the longer line the role is lower-cased; without a sending time the caption is
        // the role label alone, as written.
        if (inv.sent_at) {
            row.caption =
                i18n::tr("spaceWindow.invitationLine",
                         {{"role", people_lower(label)}, {"date", short_date(*inv.sent_at, zone, english)}});
        } else {
            row.caption = label;
        }
        v.invitations.push_back(std::move(row));
    }
    // A failed load keeps the heading even with no entries, because an empty heading means no
    // section and the failure would have nowhere to show.
    if (!page.outside.empty() || page.outside_failed) v.outside_heading = i18n::tr("spaceWindow.outside");
    v.outside_failed = page.outside_failed;
    for (std::size_t i = 0; i < page.outside.size(); ++i) {
        const auto& o = page.outside[i];
        v.outsiders.push_back({i, o.label, initials_of(o.label), i18n::tr("spaceWindow.outsideLine"),
                               o.item_count == 1 ? i18n::tr("spaceWindow.itemOne")
                                                 : i18n::tr("spaceWindow.itemMany",
                                                            {{"count", std::to_string(o.item_count)}})});
    }
    return v;
}

}  // namespace kestrava::settings::space
