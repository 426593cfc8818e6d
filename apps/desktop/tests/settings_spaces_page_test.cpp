// The spaces page and an open space's heading as records, without widgets: the page's layout by
// the store and the invitations, the member and invitation lines, the row menus, the answer
// buttons row by row, and the heading's tabs, name menu, People badge and loading cards.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "settings/space/mod.hpp"
#include "settings/space/people.hpp"
#include "settings/space/view.hpp"

namespace kestrava::settings::space::page_records {
namespace {

using namespace std::chrono;

// Fills the whole id with one byte, so ids made from different numbers differ in each byte and a
// row can be found again by its number. The builders from here on make plain records; the tests
// hand them to spaces_list_view or space_header_view and compare the texts and flags that come
// back. Those texts follow the current locale, so the English ones hold only while it is "en".
IdBytes id_of(std::uint8_t b) {
    IdBytes id{};
    id.fill(b);
    return id;
}

// A zone with one fixed offset: the lambda ignores the instant it is asked about, so no daylight
// saving enters the expected dates. It holds the offset by value and so may outlive this call.
LocalZone zone_at(hours offset) {
    return LocalZone{[offset](sys_seconds) { return duration_cast<seconds>(offset); }};
}

// The first id is the one begin_answer is given to name the row. The second is kept apart from it
// by adding 0x10, so invitation(1) carries ids filled with 0x01 and 0x11.
sync::IncomingInvitation invitation(std::uint8_t b, sync::SpaceRole role,
                                    std::string open_until = "2027-03-01T10:00:00Z") {
    return {id_of(b), id_of(std::uint8_t(b + 0x10)), "Team", role, "bea@example.com", std::move(open_until)};
}

// Only the id, role, member count and family flag vary; the names are the same for each entry, so
// tests tell entries apart by position.
SpaceListEntry space_entry(std::uint8_t b, Role role, std::uint32_t members = 2, bool family = false) {
    return {id_of(b), "Crew", role, "Ana", members, family};
}

// Turns tabs into their translated labels in the order given, so a comparison checks the order as
// well as the set.
std::vector<std::string> tab_names(const std::vector<SpaceTab>& tabs) {
    std::vector<std::string> out;
    for (const auto tab : tabs) out.push_back(i18n::tr(tab_label_key(tab)));
    return out;
}

TEST(SpacesPage, LayoutByTheStoreAndTheInvitations) {
    struct Case {
        const char* name;
        // No value means there is no list to show, and `failed` then decides between Loading and
        // Failed. An empty vector is a different case: a list that was read and holds no space.
        std::optional<std::vector<SpaceListEntry>> spaces;
        bool failed;
        std::size_t invitations;
        ListBody body;
        std::size_t shown_invitations, shown_spaces;
        bool create_in_heading;
    };
    const std::vector<SpaceListEntry> one{space_entry(0xC0, Role::Owner)};
    // The first two rows pass two invitations and expect none shown, because the page holds them
    // back until the list is loaded. An invitation alone makes the body Loaded rather than Empty,
    // but the create button moves to the heading only when there is a space.
    const Case cases[] = {
        {"no store yet", std::nullopt, false, 2, ListBody::Loading, 0, 0, false},
        {"failed", std::nullopt, true, 2, ListBody::Failed, 0, 0, false},
        {"no space, two invitations", std::vector<SpaceListEntry>{}, false, 2, ListBody::Loaded, 2, 0, false},
        {"one space, no invitation", one, false, 0, ListBody::Loaded, 0, 1, true},
        {"a space and an invitation", one, false, 1, ListBody::Loaded, 1, 1, true},
        {"neither", std::vector<SpaceListEntry>{}, false, 0, ListBody::Empty, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sync::IncomingInvitation> invitations;
        // Numbers start at 1 so that each invitation gets its own id.
        for (std::size_t i = 0; i < c.invitations; ++i)
            invitations.push_back(invitation(std::uint8_t(1 + i), sync::SpaceRole::Member));
        // The empty window and section mean that no answer and no dialog action is running.
        const auto v = spaces_list_view({}, {}, c.spaces, c.failed, invitations, zone_at(0h));
        EXPECT_EQ(v.body, c.body);
        EXPECT_EQ(v.invitations.size(), c.shown_invitations);
        EXPECT_EQ(v.spaces.size(), c.shown_spaces);
        EXPECT_EQ(create_space_in_heading(v), c.create_in_heading);
    }
}

TEST(SpacesPage, MemberLinesRolesAndRowMenus) {
    // Counts 0, 1 and 2 cover both sides of the singular: only 1 gives "member", while 0 takes the
    // plural.
    const std::vector<SpaceListEntry> spaces{space_entry(1, Role::Owner, 0), space_entry(2, Role::Owner, 1),
                                             space_entry(3, Role::Owner, 2)};
    const std::vector<sync::IncomingInvitation> invitations{invitation(1, sync::SpaceRole::Owner),
                                                            invitation(2, sync::SpaceRole::Admin),
                                                            invitation(3, sync::SpaceRole::Member)};
    // At offset zero, 10:00 UTC on March 1 stays on that day, which the three lines below rely on.
    const auto v = spaces_list_view({}, {}, spaces, false, invitations, zone_at(0h));
    ASSERT_EQ(v.spaces.size(), 3u);
    EXPECT_EQ(v.spaces[0].members_line, "0 members");
    EXPECT_EQ(v.spaces[1].members_line, "1 member");
    EXPECT_EQ(v.spaces[2].members_line, "2 members");
    ASSERT_EQ(v.invitations.size(), 3u);
    EXPECT_EQ(v.invitations[0].line, "bea@example.com invited you as Owner · open until March 1, 2027");
    EXPECT_EQ(v.invitations[1].line, "bea@example.com invited you as Admin · open until March 1, 2027");
    EXPECT_EQ(v.invitations[2].line, "bea@example.com invited you as Member · open until March 1, 2027");

    struct Case {
        Role role;
        bool family;
        std::vector<std::string> tabs;
    };
    const std::vector<std::string> two{"People", "Groups"};
    const std::vector<std::string> four{"People", "Groups", "Activity", "Rules"};
    // Four tabs need both a space that is not a family and a role of Admin or Owner. A family's
    // owner still gets two, and so does a member of either kind.
    const Case cases[] = {{Role::Member, false, two}, {Role::Member, true, two},  {Role::Admin, true, two},
                          {Role::Owner, true, two},   {Role::Admin, false, four}, {Role::Owner, false, four}};
    for (const auto& c : cases) {
        SCOPED_TRACE(i18n::tr(c.family ? "spaceWindow.familyAndRole" : "spaceWindow.kindAndRole",
                              {{"role", space_role_label(c.role)}}));
        // The row is copied out of the temporary view, so it stays valid after this statement.
        // With no row, at(0) throws instead of reading past the end.
        const auto row =
            spaces_list_view({}, {}, std::vector{space_entry(9, c.role, 2, c.family)}, false, {}, zone_at(0h))
                .spaces.at(0);
        std::vector<std::string> labels;
        for (const auto& e : row.menu) labels.push_back(e.label);
        EXPECT_EQ(labels, c.tabs);
    }
}

TEST(SpacesPage, AnswerButtonsRowByRow) {
    struct Button {
        bool enabled, busy;
        const char* label;
    };
    struct Case {
        const char* name;
        // No value means that no answer has been started, which differs from false, a running
        // decline.
        std::optional<bool> answering_first;  // join (true) or decline of the first invitation
        bool dialog_running;
        Button decline0, join0, decline1, join1;
    };
    const Button decline{true, false, "Decline"}, join{true, false, "Join"};
    const Button decline_off{false, false, "Decline"}, join_off{false, false, "Join"};
    // One running answer turns off the buttons of both rows, not just its own. Only the pressed
    // button is busy and changes its label; the others keep their usual words. A running dialog
    // action turns off all four and marks none busy.
    const Case cases[] = {
        {"no request", std::nullopt, false, decline, join, decline, join},
        {"declining the first", false, false, {false, true, "Declining…"}, join_off, decline_off, join_off},
        {"joining the first", true, false, decline_off, {false, true, "Joining…"}, decline_off, join_off},
        {"a dialog action runs", std::nullopt, true, decline_off, join_off, decline_off, join_off},
    };
    const std::vector<sync::IncomingInvitation> invitations{invitation(1, sync::SpaceRole::Member),
                                                            invitation(2, sync::SpaceRole::Admin)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsWindow window;
        SpaceSection section;
        window.dialog.busy = c.dialog_running;
        // The answer is started through begin_answer, so the section holds the state that a real
        // press would leave. Id 1 is the first invitation's, which makes row 0 the one being
        // answered.
        if (c.answering_first) begin_answer(window, section, id_of(1), *c.answering_first);
        // The list is empty but present, since without a list the view would show no invitations
        // to check.
        const auto v =
            spaces_list_view(window, section, std::vector<SpaceListEntry>{}, false, invitations, zone_at(0h));
        ASSERT_EQ(v.invitations.size(), 2u);
        const auto check = [](const AnswerButton& got, const Button& want) {
            // The wanted label is added to the message because the same lambda checks four
            // buttons.
            EXPECT_EQ(got.enabled, want.enabled) << want.label;
            EXPECT_EQ(got.busy, want.busy) << want.label;
            EXPECT_EQ(got.label, want.label);
        };
        check(v.invitations[0].decline, c.decline0);
        check(v.invitations[0].join, c.join0);
        check(v.invitations[1].decline, c.decline1);
        check(v.invitations[1].join, c.join1);
    }
    // Element numbers: the id's last eight bytes, big-endian.
    IdBytes id{};
    // Rising bytes make the order visible: bytes 8 to 15 must come out as 08 to 0f. An id from
    // id_of would give the same number whichever bytes were read, in either order.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = std::uint8_t(i);
    EXPECT_EQ(row_key(id), 0x08090a0b0c0d0e0fULL);
}

TEST(SpacesPage, TheOpenUntilDayInEveryZoneAndBothLanguages) {
    // Noon UTC stays on the same day over the whole range tried: at -11 it is 01:00 and at +11 it
    // is 23:00. At +12 it would already be midnight of the next day.
    const std::vector<sync::IncomingInvitation> invitations{
        invitation(1, sync::SpaceRole::Member, "2026-03-01T12:00:00Z"),
        invitation(2, sync::SpaceRole::Member, "2026-03-14T12:00:00Z"),
        invitation(3, sync::SpaceRole::Member, "soon")};
    struct Case {
        const char* locale;
        const char* first;
        const char* fourteenth;
    };
    // The 1st and the 14th are both needed because Portuguese writes the first of the month as
    // "1º" and other days as plain numbers.
    const Case cases[] = {{"pt-BR", "1º de março de 2026", "14 de março de 2026"},
                          {"en", "March 1, 2026", "March 14, 2026"}};
    for (const auto& c : cases) {
        i18n::set_current_locale(c.locale);
        for (int offset = -11; offset <= 11; ++offset) {
            SCOPED_TRACE(std::string(c.locale) + " at UTC" + std::to_string(offset));
            const auto v = spaces_list_view({}, {}, std::vector<SpaceListEntry>{}, false, invitations,
                                            zone_at(hours(offset)));
            // The space put before the date makes the match begin at a whole word, so a longer
            // number ending in the same digits would not pass.
            EXPECT_TRUE(v.invitations[0].line.ends_with(std::string(" ") + c.first)) << v.invitations[0].line;
            EXPECT_TRUE(v.invitations[1].line.ends_with(std::string(" ") + c.fourteenth))
                << v.invitations[1].line;
            // An unreadable time leaves the date out; the row is still there.
            EXPECT_TRUE(v.invitations[2].line.ends_with(" ")) << v.invitations[2].line;
        }
    }
    // The locale is shared by the whole process, so it is put back for the tests that compare
    // English texts. The checks above are EXPECT, which carry on after a failure, so this line is
    // still reached.
    i18n::set_current_locale("en");
}

// --- an open space's heading

SpacePage page_of(Role own, bool family, std::size_t waiting) {
    SpacePage p;
    p.name = "Team";
    p.own_role = own;
    p.family = family;
    SpaceMemberRow me;
    me.email = "me@example.com";
    me.is_me = true;
    me.role = own;
    me.needs_space_key = true;  // the user's own row never counts
    p.members.push_back(me);
    // Adds `waiting` people after the user's own row, so page_of(role, family, 12) has 13 members.
    for (std::size_t i = 0; i < waiting; ++i) {
        SpaceMemberRow m;
        m.email = "p" + std::to_string(i) + "@example.com";
        // Ids start at 10 and rise by one, so twelve people get 10 to 21 and none share an id.
        m.user_id = id_of(std::uint8_t(10 + i));
        m.role = Role::Member;
        // Confirmed but seeing no items: the row waits for that step and not for a missing
        // confirmation.
        m.confirmed = true;
        m.sees_no_items = true;
        p.members.push_back(m);
    }
    return p;
}

// A window showing space 0xA0 with `page`, or still loading from the list's entry.
struct OpenSpace {
    SettingsWindow window;
    SpaceSection section;
    // The order matters: the space must be selected before a page can be applied to it, and both
    // calls name the same id. Without a page the section stays loading, and the heading has just
    // the list's entry to go by.
    OpenSpace(Role role, bool family, std::optional<SpacePage> page) {
        const std::vector<SpaceSummary> list{{id_of(0xA0), "Team", family, role}};
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(select_space(window, section, list, id_of(0xA0), std::nullopt));
        if (page) apply_loaded_space(window, section, id_of(0xA0), std::move(*page));
    }
    // Builds the heading afresh from the current state, so a test may change the section first. It
    // needs a selected space, as it dereferences `selected` without checking.
    SpaceHeaderView header() const { return space_header_view(window, *section.selected); }
};

TEST(SpaceHeading, TabsAndNameMenuByRoleAndKind) {
    struct Case {
        Role role;
        bool family;
        std::vector<std::string> tabs;
        std::vector<std::string> name_menu;
    };
    const std::vector<std::string> two{"People", "Groups"};
    const std::vector<std::string> four{"People", "Groups", "Activity", "Rules"};
    const std::vector<std::string> owner_menu{"Rename space…", "Leave space…", "Delete space…"};
    const std::vector<std::string> admin_menu{"Rename space…", "Leave space…"};
    const std::vector<std::string> member_menu{"Leave space…"};
    const Case cases[] = {
        {Role::Member, false, two, member_menu}, {Role::Member, true, two, member_menu},
        {Role::Admin, true, two, admin_menu},    {Role::Admin, false, four, admin_menu},
        {Role::Owner, true, two, owner_menu},    {Role::Owner, false, four, owner_menu},
    };
    for (const auto& c : cases) {
        // For the loaded pass the list's entry is made wrong on purpose. With an admin of a space
        // that is no family, the list says member of a family, which would give two tabs and only
        // "Leave space…"; the page must win with four tabs and the rename entry.
        for (const bool loaded : {false, true}) {
            SCOPED_TRACE(i18n::tr(c.family ? "spaceWindow.familyAndRole" : "spaceWindow.kindAndRole",
                                  {{"role", space_role_label(c.role)}}) +
                         (loaded ? " loaded" : " loading"));
            // While loading the list's entry decides; once loaded the page does, even when the
            // list's entry is out of date.
            OpenSpace s(loaded ? Role::Member : c.role, loaded ? !c.family : c.family,
                        loaded ? std::optional(page_of(c.role, c.family, 0)) : std::nullopt);
            const auto h = s.header();
            std::vector<std::string> tabs, menu;
            for (const auto& t : h.tabs) tabs.push_back(t.label);
            for (const auto& e : h.name_menu) menu.push_back(e.label);
            EXPECT_EQ(tabs, c.tabs);
            EXPECT_EQ(menu, c.name_menu);
            // Leave and Delete are both marked destructive; Rename is the one entry that is not.
            for (const auto& e : h.name_menu)
                EXPECT_EQ(e.destructive, e.action != SpaceNameAction::Rename) << e.label;
            EXPECT_EQ(h.tabs.front().id, "tab-people");
        }
    }
    // Asks allowed_tabs directly as well, so the rule is checked apart from the heading that shows
    // it.
    EXPECT_EQ(tab_names(allowed_tabs(Role::Owner, false)), four);
}

TEST(SpaceHeading, ThePeopleBadge) {
    struct Case {
        const char* name;
        Role own;
        std::size_t waiting;
        bool loaded;
        const char* badge;
    };
    // Twelve waiting people give "12" and not "13", although the user's own row lacks the space
    // key too. Zero gives an empty badge, not "0".
    const Case cases[] = {
        {"nobody waits", Role::Owner, 0, true, ""},
        {"twelve wait", Role::Owner, 12, true, "12"},
        {"an admin sees them too", Role::Admin, 3, true, "3"},
        {"a member never sees it", Role::Member, 12, true, ""},
        {"still loading", Role::Owner, 12, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the loading case the count of 12 goes unused, since no page is built to carry it.
        OpenSpace s(c.own, false, c.loaded ? std::optional(page_of(c.own, false, c.waiting)) : std::nullopt);
        const auto h = s.header();
        EXPECT_EQ(h.tabs.at(0).badge, c.badge);
        // The loop runs over however many tabs there are, because a member has two and an owner or
        // admin here has four.
        for (std::size_t i = 1; i < h.tabs.size(); ++i) EXPECT_TRUE(h.tabs[i].badge.empty());
    }
}

TEST(SpaceHeading, LoadingCardsAndGapsByTab) {
    struct Case {
        SpaceTab tab;
        TabSkeleton skeleton;
        int gap;
    };
    // People alone has the wider gap of 24; the other tabs use 16.
    const Case cases[] = {{SpaceTab::People, {3, 4}, 24},
                          {SpaceTab::Groups, {3, 3}, 16},
                          {SpaceTab::Activity, {4, 5}, 16},
                          {SpaceTab::Rules, {5, 3}, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(i18n::tr(tab_label_key(c.tab)));
        // An owner of a space that is no family, since only such a space offers Activity and
        // Rules. No page is given, which keeps the body Loading.
        OpenSpace s(Role::Owner, false, std::nullopt);
        // Set before header() is called, because the cards and the gap are worked out from the tab
        // selected at that moment.
        s.section.selected->tab = c.tab;
        const auto h = s.header();
        EXPECT_EQ(h.body, PageBody::Loading);
        EXPECT_EQ(h.skeleton, c.skeleton);
        EXPECT_EQ(h.gap, c.gap);
    }
}

}  // namespace
}  // namespace kestrava::settings::space::page_records
