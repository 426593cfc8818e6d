// The Groups and Rules tabs' controllers without widgets: the cards and their people, the
// add-person field's suggestions and Enter, putting people in and out, the group and space
// dialogs' success and failure steps (a group whose person could not be added keeps its dialog
// with the error), the space's name cut, and the rules with one request in flight per space.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "settings/space/groups.hpp"
#include "settings/space/notice.hpp"

namespace kestrava::settings::space::groups_tests {
namespace {

using account::CallError;

// Fills the whole id with one byte, so ids compare equal exactly when their byte does. The byte
// tells what an id stands for here: 1 to 8 are people, 0x40 and 0x41 the page's two groups, 0xA0
// and 0xB0 the two spaces; 0x99, 0x50 and 0x77 match nothing on the page.
IdBytes gid(std::uint8_t b) {
    IdBytes id{};
    id.fill(b);
    return id;
}

SpaceMemberRow someone(std::uint8_t b, std::string email, std::optional<std::string> name = std::nullopt) {
    SpaceMemberRow m;
    m.email = std::move(email);
    m.name = std::move(name);
    m.user_id = gid(b);
    return m;
}

// Ana (the viewer) and seven others; Finance holds Zoe, Bea and someone not listed.
SpacePage groups_page(Role own = Role::Owner) {
    SpacePage p;
    p.name = "Team";
    p.own_role = own;
    // The order matters: suggestions keep it (Ana, Zoe, bea), while a card's people are sorted
    // without regard to case (bea before Zoe). Gus alone has another mail domain, so that a search
    // by domain finds just him.
    p.members = {someone(1, "ana@example.com", "Ana"),   someone(2, "zoe@example.com", "Zoe"),
                 someone(3, "bea@example.com", "bea"),   someone(4, "carl@example.com"),
                 someone(5, "dora@example.com", "Dora"), someone(6, "eli@example.com", "Eli"),
                 someone(7, "fin@example.com", "Fin"),   someone(8, "gus@mail.example", "Gus")};
    p.members[0].is_me = true;
    // Bea starts with the flag set so that PuttingPeopleInAndOut can watch an addition to a group
    // clear it.
    p.members[2].sees_no_items = true;
    // Finance names three ids but only two have a row in members, so its count and its chips
    // differ on purpose. The tests reach the groups by index, 0 for Finance and 1 for Design.
    p.groups = {{"Finance", {gid(2), gid(3), gid(0x99)}, gid(0x40)}, {"Design", {}, gid(0x41)}};
    return p;
}

// Holds the two records the controllers change together, the window and the Spaces section, with
// Team selected as if picked from the list. Each instance starts afresh, so a test can build
// several for different roles or pages.
struct Shown {
    SettingsWindow window;
    SpaceSection section;
    // Passing nullopt leaves Team selected with its page still loading; page() must not be called
    // then, only shown().
    explicit Shown(std::optional<SpacePage> page = groups_page()) {
        const std::vector<SpaceSummary> list{{gid(0xA0), "Team", false, Role::Owner},
                                             {gid(0xB0), "Home", false, Role::Member}};
        EXPECT_TRUE(select_space(window, section, list, gid(0xA0), std::nullopt));
        if (page) apply_loaded_space(window, section, gid(0xA0), std::move(*page));
    }
    // Valid only while a space is selected. After apply_space_deleted the optional is empty, so
    // those tests look at section.selected itself.
    SelectedSpace& shown() { return *section.selected; }
    // std::get throws std::bad_variant_access unless the state holds a loaded page. It returns a
    // reference into the state, so tests can change the page in place.
    SpacePage& page() { return std::get<SpacePage>(shown().state); }
    // Moves to Home with a page whose people and groups have the same ids as Team's. A late answer
    // for Team that was matched by group id alone would therefore visibly change Home, and the
    // tests would catch it.
    void switch_to_home() {
        const std::vector<SpaceSummary> list{{gid(0xA0), "Team", false, Role::Owner},
                                             {gid(0xB0), "Home", false, Role::Member}};
        ASSERT_TRUE(select_space(window, section, list, gid(0xB0), std::nullopt));
        SpacePage home = groups_page(Role::Member);
        home.name = "Home";
        apply_loaded_space(window, section, gid(0xB0), std::move(home));
    }
};

class SpaceGroups : public ::testing::Test {
  protected:
    // The expectations compare English texts literally, so the locale is set before each test
    // whatever ran earlier.
    void SetUp() override { i18n::set_current_locale("en"); }
};

// Keeps the order, so comparing its result checks the sorting as well as who is listed.
std::vector<std::string> labels(const std::vector<GroupPerson>& people) {
    std::vector<std::string> out;
    for (const auto& p : people) out.push_back(p.label);
    return out;
}

TEST_F(SpaceGroups, CardsForOwnersAndMembers) {
    Shown s;
    auto v = groups_tab_view(s.shown(), s.page(), "");
    ASSERT_EQ(v.cards.size(), 2u);
    EXPECT_EQ(v.cards[0].count, "3 people");  // the id without a person counts
    // The id 0x99 has no member row and so gets no chip, though the count above includes it.
    EXPECT_EQ(labels(v.cards[0].people), (std::vector<std::string>{"bea", "Zoe"}));
    EXPECT_TRUE(v.cards[0].menu_button);
    EXPECT_TRUE(v.cards[0].editable);
    EXPECT_EQ(v.cards[1].count, "0 people");
    EXPECT_EQ(v.cards[1].empty_text, "Add person");
    EXPECT_FALSE(v.cards[1].footer_hint);
    // Busy: dimmed and not editable; the menu stays.
    s.shown().pending_ids.push_back(gid(0x40));
    v = groups_tab_view(s.shown(), s.page(), "");
    EXPECT_TRUE(v.cards[0].busy);
    EXPECT_FALSE(v.cards[0].editable);
    EXPECT_TRUE(v.cards[0].menu_button);

    // A member sees the cards read-only.
    Shown member(groups_page(Role::Member));
    v = groups_tab_view(member.shown(), member.page(), "");
    EXPECT_FALSE(v.manages);
    EXPECT_FALSE(v.cards[0].menu_button);
    EXPECT_FALSE(v.cards[0].editable);
    EXPECT_EQ(v.cards[1].empty_text, "Nobody in the group yet.");
    // One person in the space: the hint under every card, for owners only.
    SpacePage alone = groups_page();
    // Only Ana's row remains while Finance still lists 2, 3 and 0x99. The count therefore stays at
    // three, and no chip can be drawn because none of those ids has a row.
    alone.members.resize(1);
    Shown lonely(alone);
    v = groups_tab_view(lonely.shown(), lonely.page(), "");
    EXPECT_TRUE(v.cards[0].footer_hint);
    EXPECT_EQ(v.cards[0].count, "3 people");
    EXPECT_TRUE(v.cards[0].people.empty());
    EXPECT_EQ(group_menu().entries.front().label, "Rename group…");
    EXPECT_EQ(group_menu().entries.back().label, "Delete group…");
}

TEST_F(SpaceGroups, Suggestions) {
    const SpacePage page = groups_page();
    // Design is empty, so all eight people are candidates. With nothing typed the list stops at
    // six, which drops Fin and Gus. For Finance, Zoe and bea are left out first and the cap
    // applied afterwards, so Fin and Gus come back: eight less two is exactly six.
    const auto& design = page.groups[1];
    struct Case {
        const char* typed;  // lower case, as the caller passes it
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {"Ana", "Zoe", "bea", "carl@example.com", "Dora", "Eli"}},
        {"   ", {"Ana", "Zoe", "bea", "carl@example.com", "Dora", "Eli"}},
        {"ar", {"carl@example.com"}},
        {"mail.example", {"Gus"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(labels(group_suggestions(page, design, c.typed)), c.expected);
    }
    // People already in the group are not suggested.
    EXPECT_EQ(labels(group_suggestions(page, page.groups[0], "")),
              (std::vector<std::string>{"Ana", "carl@example.com", "Dora", "Eli", "Fin", "Gus"}));

    Shown s;
    // The result tells whether anything changed: opening a field that is already open gives false.
    ASSERT_TRUE(open_group_field(s.window, s.section, gid(0x41)));
    EXPECT_FALSE(open_group_field(s.window, s.section, gid(0x41)));
    // The view takes the text as typed and ignores its case, unlike group_suggestions, which is
    // handed lower case.
    auto v = groups_tab_view(s.shown(), s.page(), "DORA");
    EXPECT_TRUE(v.cards[1].field_open);
    EXPECT_EQ(labels(v.suggestions), (std::vector<std::string>{"Dora"}));
    EXPECT_FALSE(v.marked);  // one suggestion: no mark, yet Enter takes it
    EXPECT_EQ(group_field_enter(s.window, s.section, gid(0x41), "DORA"), gid(5));
    // With no suggestion left Enter yields no id, so nobody is added by a name that matches no
    // one.
    EXPECT_FALSE(group_field_enter(s.window, s.section, gid(0x41), "nobody"));
    v = groups_tab_view(s.shown(), s.page(), "");
    // With several suggestions the first is marked, and Enter takes the marked one: here Ana, id
    // 1.
    EXPECT_EQ(v.marked, 0u);
    EXPECT_EQ(group_field_enter(s.window, s.section, gid(0x41), ""), gid(1));
    // Focus lost: an empty field closes, one with text stays; another group's field replaces it.
    EXPECT_FALSE(group_field_focus_lost(s.window, s.section, gid(0x41), false));
    EXPECT_TRUE(s.shown().group_field);
    // The section remembers one open field per selected space, so opening Finance's field closes
    // Design's without a separate step.
    ASSERT_TRUE(open_group_field(s.window, s.section, gid(0x40)));
    EXPECT_FALSE(groups_tab_view(s.shown(), s.page(), "").cards[1].field_open);
    EXPECT_TRUE(group_field_focus_lost(s.window, s.section, gid(0x40), true));
    EXPECT_FALSE(s.shown().group_field);
}

TEST_F(SpaceGroups, PuttingPeopleInAndOut) {
    Shown s;
    // A null error means the service accepted the request. The same addition is applied twice to
    // show that a repeated answer does not list the person twice.
    apply_group_addition(s.window, s.section, gid(0xA0), gid(0x41), gid(3), nullptr);
    apply_group_addition(s.window, s.section, gid(0xA0), gid(0x41), gid(3), nullptr);
    EXPECT_EQ(s.page().groups[1].members, (std::vector<IdBytes>{gid(3)}));
    EXPECT_FALSE(s.page().members[2].sees_no_items);
    // Zoe is now in Finance twice, as 2, 3, 0x99, 2. The removal has to take out both entries,
    // leaving 3 and 0x99 in their order.
    s.page().groups[0].members.push_back(gid(2));
    apply_group_removal(s.window, s.section, gid(0xA0), gid(0x40), gid(2), nullptr);
    EXPECT_EQ(s.page().groups[0].members, (std::vector<IdBytes>{gid(3), gid(0x99)}));
    const CallError refused = CallError::of_code("forbidden");
    // A refused removal leaves the people alone and only sets the notice; the chip stays because
    // bea is still in the group.
    apply_group_removal(s.window, s.section, gid(0xA0), gid(0x40), gid(3), &refused);
    EXPECT_EQ(s.page().groups[0].members.size(), 2u);
    EXPECT_EQ(s.shown().notice, SpaceNotice(NoticeMessage{"The server refused the request. Try again."}));
    // For a space no longer shown nothing changes.
    s.switch_to_home();
    // Both outcomes are tried for Team while Home is shown. Neither the refusal's notice nor the
    // new person may reach Home, whose Design group has the same id 0x41.
    apply_group_addition(s.window, s.section, gid(0xA0), gid(0x41), gid(4), &refused);
    apply_group_addition(s.window, s.section, gid(0xA0), gid(0x41), gid(4), nullptr);
    EXPECT_FALSE(s.shown().notice);
    EXPECT_TRUE(s.page().groups[1].members.empty());
}

TEST_F(SpaceGroups, GroupDialogsSteps) {
    {
        // The group exists but its person could not be added: the dialog stays with the error,
        // idle, and the space is not read again.
        Shown s;
        open_space_dialog(s.window, SpaceDialog{SpaceDialogKind::NewGroup});
        // Set by hand to stand for a request under way, so that the check below proves the failure
        // makes the dialog usable again.
        s.window.dialog.busy = true;
        const CallError failed = CallError::offline();
        // False tells the caller not to read the space again. The dialog keeps the id of the group
        // just made, which the next confirmation needs.
        EXPECT_FALSE(apply_group_created(s.window, s.section, gid(0xA0), gid(0x50), "Crew", &failed));
        EXPECT_TRUE(s.window.dialog.open);
        EXPECT_FALSE(s.window.dialog.busy);
        EXPECT_EQ(s.window.dialog.error,
                  "Couldn't reach the Kestrava server. Check your connection and try again.");
        EXPECT_FALSE(s.window.dialog.error_input);
        EXPECT_FALSE(s.shown().notice);
        // Confirming the same name again only adds the person to the group already made; another
        // name makes its own group.
        ASSERT_TRUE(s.window.dialog.space);
        struct Case {
            const char* typed;
            std::optional<IdBytes> made;
        };
        // The typed name is trimmed before it is compared with the group already made: "  Crew "
        // matches "Crew" and carries 0x50 in made_group, while "Band" carries nothing, so a new
        // group is created.
        for (const auto& c : {Case{"  Crew ", gid(0x50)}, Case{"Band", std::nullopt}}) {
            SCOPED_TRACE(c.typed);
            const auto step = confirm_space_dialog(s.window, s.section, *s.window.dialog.space, c.typed);
            ASSERT_EQ(step.kind, ConfirmKind::Start);
            EXPECT_EQ(step.args.made_group, c.made);
        }
        EXPECT_TRUE(apply_group_created(s.window, s.section, gid(0xA0), gid(0x50), "Crew", nullptr));
        EXPECT_FALSE(s.window.dialog.open);
    }
    {
        Shown s;
        open_space_dialog(s.window, SpaceDialog{SpaceDialogKind::RenameGroup});
        EXPECT_TRUE(apply_group_renamed(s.window, s.section, gid(0xA0), gid(0x41), "Art"));
        EXPECT_EQ(s.page().groups[1].name, "Art");
        EXPECT_FALSE(s.window.dialog.open);
        // No group has the id 0x77, yet the result is still true: it depends on the space being
        // the one shown, not on finding the group.
        EXPECT_TRUE(apply_group_renamed(s.window, s.section, gid(0xA0), gid(0x77), "Gone"));
        // A second copy of Finance checks that deleting by id removes every match. Three entries
        // go down to one, Design, by now renamed to Art.
        s.page().groups.push_back(s.page().groups[0]);
        EXPECT_TRUE(apply_group_deleted(s.window, s.section, gid(0xA0), gid(0x40)));
        ASSERT_EQ(s.page().groups.size(), 1u);
        EXPECT_EQ(s.page().groups[0].name, "Art");
    }
    {
        // Renaming while the page loads: the summary only.
        Shown s(std::nullopt);
        open_space_dialog(s.window, SpaceDialog{SpaceDialogKind::RenameSpace});
        EXPECT_TRUE(apply_space_renamed(s.window, s.section, gid(0xA0), "Crew"));
        EXPECT_EQ(s.shown().summary.name, "Crew");
        EXPECT_FALSE(s.window.dialog.open);
    }
    // Every answer below is for Team while Home is shown, so each returns false and leaves Home's
    // open dialog, its groups and its name as they are.
    Shown s;
    s.switch_to_home();
    open_space_dialog(s.window, SpaceDialog{SpaceDialogKind::LeaveSpace});
    EXPECT_FALSE(apply_group_created(s.window, s.section, gid(0xA0), gid(0x50), "Crew", nullptr));
    EXPECT_FALSE(apply_group_renamed(s.window, s.section, gid(0xA0), gid(0x41), "Art"));
    EXPECT_FALSE(apply_group_deleted(s.window, s.section, gid(0xA0), gid(0x41)));
    EXPECT_FALSE(apply_space_renamed(s.window, s.section, gid(0xA0), "Crew"));
    EXPECT_TRUE(s.window.dialog.open);
    EXPECT_EQ(s.page().groups.size(), 2u);
    EXPECT_EQ(s.shown().summary.name, "Home");
}

TEST_F(SpaceGroups, NamesAsConfirmSendsThem) {
    std::string emoji;
    // Each of these characters takes four bytes in UTF-8 and two units in UTF-16. Keeping exactly
    // 100 of them, 400 bytes, shows that the cut counts whole characters and cannot split one.
    for (int i = 0; i < 150; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600
    std::string first100;
    for (int i = 0; i < 100; ++i) first100 += "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        SpaceDialogKind kind;
        std::string typed;
        ConfirmKind step;
        std::string sent;
    };
    // Only the space's name is cut, at 100 characters; group names go out whole. Blanks are
    // trimmed by their Unicode meaning, so a wide space, a paragraph separator or a no-break space
    // counts as blank, and a name made only of them is refused before any request.
    const Case cases[] = {
        {"space, 150 emoji", SpaceDialogKind::RenameSpace, emoji, ConfirmKind::Start, first100},
        {"group, 150 emoji", SpaceDialogKind::NewGroup, emoji, ConfirmKind::Start, emoji},
        {"rename group", SpaceDialogKind::RenameGroup, emoji, ConfirmKind::Start, emoji},
        {"blanks around", SpaceDialogKind::RenameSpace, "\u3000 Crew \u2029", ConfirmKind::Start, "Crew"},
        {"only blanks", SpaceDialogKind::NewGroup, " \u00A0\u205F ", ConfirmKind::NameRequired, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        const auto step = confirm_space_dialog(s.window, s.section, SpaceDialog{c.kind}, c.typed);
        EXPECT_EQ(step.kind, c.step);
        // A step that does not start carries no name to send, so the name is compared only for
        // those that do.
        if (c.step == ConfirmKind::Start) {
            EXPECT_EQ(step.args.name, c.sent);
        }
    }
}

TEST_F(SpaceGroups, DeletingTheSpace) {
    Shown s;
    open_space_dialog(s.window, delete_space_dialog("Team"));
    s.window.dialog.busy = true;
    show_delete_space_error(s.window.dialog, CallError::wrong_password());
    EXPECT_FALSE(s.window.dialog.busy);
    EXPECT_EQ(s.window.dialog.error, "Wrong master password.");
    // Index 0 marks the password field as the one in error, not just the dialog as a whole.
    EXPECT_EQ(s.window.dialog.error_input, 0u);
    show_delete_space_error(s.window.dialog, CallError::of_code("last_owner"));
    EXPECT_EQ(s.window.dialog.error, "The server refused the request. Try again.");
    // Returns the text for the toast, since the page and the dialog that could have shown it are
    // gone by then.
    EXPECT_EQ(apply_space_deleted(s.window, s.section, gid(0xA0), "Team"), "Team was deleted.");
    EXPECT_FALSE(s.window.dialog.open);
    EXPECT_FALSE(s.section.selected);
    EXPECT_FALSE(s.window.space_page);
    EXPECT_EQ(s.window.section, SettingsSection::Spaces);

    // Whichever space is shown goes; another space's dialog stays.
    Shown other;
    other.switch_to_home();
    open_space_dialog(other.window, SpaceDialog{SpaceDialogKind::LeaveSpace});
    EXPECT_EQ(apply_space_deleted(other.window, other.section, gid(0xA0), "Team"), "Team was deleted.");
    EXPECT_TRUE(other.window.dialog.open);
    EXPECT_FALSE(other.section.selected);

    EXPECT_EQ(space_name_menu(Role::Owner),
              (std::vector<SpaceNameAction>{SpaceNameAction::Rename, SpaceNameAction::Leave,
                                            SpaceNameAction::Delete}));
    EXPECT_EQ(space_name_menu(Role::Admin),
              (std::vector<SpaceNameAction>{SpaceNameAction::Rename, SpaceNameAction::Leave}));
    EXPECT_EQ(space_name_menu(Role::Member), (std::vector<SpaceNameAction>{SpaceNameAction::Leave}));
}

TEST_F(SpaceGroups, RuleRows) {
    SpacePage page = groups_page();
    // The order is confirm_members, member_export, default_to_space. Rows and the index given to
    // change_space_rule follow it, so index 1 is the export rule.
    page.rules = {true, false, true};
    const auto rows = rule_rows(page);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "rule-confirm");
    EXPECT_EQ(rows[1].title, "Members can export the space's items");
    EXPECT_EQ(rows[1].hint, "When off, only admins export.");
    EXPECT_TRUE(rows[0].checked);
    EXPECT_FALSE(rows[1].checked);
    EXPECT_FALSE(rows[0].line_above);
    EXPECT_TRUE(rows[2].line_above);
    EXPECT_TRUE(rows[2].enabled);
    for (const auto& r : rule_rows(groups_page(Role::Member))) EXPECT_FALSE(r.enabled);
}

TEST_F(SpaceGroups, OneRulesRequestInFlightPerSpace) {
    // The rules as groups_page leaves them, all off; the last check compares Home against this.
    const sync::PoliciesJson loaded{false, false, false};
    Shown s;
    // The flip shows at once and sends all three.
    auto sent = change_space_rule(s.window, s.section, 1, true, true);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->rules, (sync::PoliciesJson{false, true, false}));
    EXPECT_EQ(sent->space, gid(0xA0));
    // A second flip meanwhile changes the page only; the answer sends the page's set.
    EXPECT_FALSE(change_space_rule(s.window, s.section, 0, true, true));
    EXPECT_EQ(s.page().rules, (sync::PoliciesJson{true, true, false}));
    // The answer was for {false, true, false}, but the page has moved on to {true, true, false},
    // so the whole newer set is sent. The next answer finds page and request equal, and the
    // sending ends.
    auto next = apply_rules_answer(s.window, s.section, gid(0xA0), nullptr);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rules, (sync::PoliciesJson{true, true, false}));
    EXPECT_FALSE(apply_rules_answer(s.window, s.section, gid(0xA0), nullptr));
    EXPECT_FALSE(s.section.rules[gid(0xA0)].in_flight);
    EXPECT_FALSE(s.shown().notice);

    // A refusal puts back what its own request changed and shows the text; a flip made after the
    // request stays, and goes out next.
    ASSERT_TRUE(change_space_rule(s.window, s.section, 2, true, true));
    EXPECT_FALSE(change_space_rule(s.window, s.section, 0, false, true));
    const CallError refused = CallError::of_code("forbidden");
    const auto after = apply_rules_answer(s.window, s.section, gid(0xA0), &refused);
    // Before the request the page was {true, true, false}. It sent rule 2 on, then rule 0 was
    // flipped off, giving {false, true, true}. The refusal undoes rule 2 only, and what is left
    // still differs from what the service holds, so it goes out.
    EXPECT_EQ(s.page().rules, (sync::PoliciesJson{false, true, false}));
    EXPECT_EQ(s.shown().notice, SpaceNotice(NoticeMessage{"The server refused the request. Try again."}));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rules, (sync::PoliciesJson{false, true, false}));
    EXPECT_FALSE(apply_rules_answer(s.window, s.section, gid(0xA0), nullptr));
    // A reload while a request travels keeps what the user set.
    ASSERT_TRUE(change_space_rule(s.window, s.section, 1, false, true));
    apply_loaded_space(s.window, s.section, gid(0xA0), groups_page());
    EXPECT_EQ(s.page().rules, (sync::PoliciesJson{false, false, false}));
    // So does a fresh page of the space selected again, read before the change reached the
    // service: the answer then sends nothing back.
    const std::vector<SpaceSummary> list{{gid(0xA0), "Team", false, Role::Owner}};
    // The request's state is kept in the section by space id, not in the page, so it outlives
    // selecting the space again.
    ASSERT_TRUE(select_space(s.window, s.section, list, gid(0xA0), std::nullopt));
    SpacePage older = groups_page();
    // This page still has the export rule on, as it was before the flip. Were it taken as it is,
    // the answer would find a difference and send the old value back, undoing the user's change.
    older.rules = {false, true, false};
    apply_loaded_space(s.window, s.section, gid(0xA0), std::move(older));
    EXPECT_EQ(s.page().rules, (sync::PoliciesJson{false, false, false}));
    EXPECT_FALSE(apply_rules_answer(s.window, s.section, gid(0xA0), nullptr));
    EXPECT_EQ(s.page().rules, (sync::PoliciesJson{false, false, false}));
    EXPECT_FALSE(s.section.rules[gid(0xA0)].in_flight);

    // A locked vault sends nothing; an answer for a space no longer shown changes nothing there.
    Shown locked;
    EXPECT_FALSE(change_space_rule(locked.window, locked.section, 1, true, false));
    // The page shows the flip even though nothing was sent, and no request is recorded as under
    // way, so a later flip is not left waiting for an answer.
    EXPECT_TRUE(locked.page().rules.member_export);
    EXPECT_FALSE(locked.section.rules[gid(0xA0)].in_flight);
    Shown moved;
    ASSERT_TRUE(change_space_rule(moved.window, moved.section, 1, true, true));
    moved.switch_to_home();
    EXPECT_FALSE(apply_rules_answer(moved.window, moved.section, gid(0xA0), &refused));
    EXPECT_FALSE(moved.shown().notice);
    EXPECT_EQ(moved.page().rules, loaded);
}

}  // namespace
}  // namespace kestrava::settings::space::groups_tests
