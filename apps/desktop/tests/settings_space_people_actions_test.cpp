// The People actions' controllers without widgets: the space notice and its reminders, the
// failure texts of row actions, the invite dialog (typing, chips, messages, buttons, confirm and
// the sending's outcome), the people dialogs' success and failure steps, the rows' dialogs, the
// safety code's groups, and outcomes that arrive for a space no longer shown.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "settings/space/invite.hpp"
#include "settings/space/notice.hpp"
#include "settings/space/people_actions.hpp"

namespace kestrava::settings::space::people_actions_tests {
namespace {

using account::CallError;

// One byte repeated makes an id that is easy to tell apart. The file uses 1 to 3 for people, 0xA0
// and 0xB0 for the spaces Team and Home, 0x50 and up for invitations, 0x60 and up for outside
// entries, 0x70 for a group and 0x81 and up for items.
IdBytes pid(std::uint8_t b) {
    IdBytes id{};
    id.fill(b);
    return id;
}

// Rows start out confirmed; page_for() takes that back for Cy, and the reminder cases set it for
// the viewer.
SpaceMemberRow person(std::uint8_t b, std::string email, Role role,
                      std::optional<std::string> name = std::nullopt) {
    SpaceMemberRow m;
    m.email = std::move(email);
    m.name = std::move(name);
    m.user_id = pid(b);
    m.role = role;
    m.confirmed = true;
    return m;
}

// Ana (the viewer), Bea (admin), Cy (member, unconfirmed).
SpacePage page_for(Role own) {
    SpacePage p;
    p.name = "Team";
    p.own_role = own;
    p.members = {person(1, "ana@example.com", own, "Ana"), person(2, "Bea@Example.com", Role::Admin, "Bea"),
                 person(3, "cy@example.com", Role::Member)};
    p.members[0].is_me = true;
    p.members[2].confirmed = false;
    p.invitations = {{std::nullopt, "eva@example.com", pid(0x50), Role::Member},
                     {std::nullopt, "fay@example.com", pid(0x51), Role::Admin}};
    // The entry 0x60 is listed twice, so removing it must take out both rows and leave only 0x61.
    p.outside = {{"out@example.com", pid(0x60), 2},
                 {"other@example.com", pid(0x61), 1},
                 {"out@example.com", pid(0x60), 2}};
    return p;
}

// The state the controllers work on: a window and a section with Team selected. Passing
// std::nullopt instead of a page leaves the space selected but not loaded, which is how the tests
// reach the loading state.
struct Shown {
    SettingsWindow window;
    SpaceSection section;
    explicit Shown(std::optional<SpacePage> page = page_for(Role::Owner)) {
        const std::vector<SpaceSummary> list{{pid(0xA0), "Team", false, Role::Owner},
                                             {pid(0xB0), "Home", false, Role::Member}};
        // A constructor can't use the ASSERT macros, because they return from the function, so a
        // failed selection is only recorded here.
        EXPECT_TRUE(select_space(window, section, list, pid(0xA0), std::nullopt));
        if (page) apply_loaded_space(window, section, pid(0xA0), std::move(*page));
    }
    // Needs a selected space, which the constructor provides.
    SelectedSpace& shown() { return *section.selected; }
    // Throws std::bad_variant_access when no page is loaded. After switch_to_home() a page must be
    // applied before this is called.
    SpacePage& page() { return std::get<SpacePage>(shown().state); }
    // Leaves Home selected without a page and without a notice. Tests use it to make an outcome
    // for Team arrive late.
    void switch_to_home() {
        const std::vector<SpaceSummary> list{{pid(0xA0), "Team", false, Role::Owner},
                                             {pid(0xB0), "Home", false, Role::Member}};
        ASSERT_TRUE(select_space(window, section, list, pid(0xB0), std::nullopt));
    }
};

class SpacePeopleActions : public ::testing::Test {
  protected:
    // The expected texts are English and the locale outlives a test, so it is set again before
    // each one.
    void SetUp() override { i18n::set_current_locale("en"); }
};

// --- the notice

TEST_F(SpacePeopleActions, HeldNoticesByKindAndCount) {
    // One held notice and all that space_notice_view() must make of it: the text, the icon and the
    // link.
    struct Case {
        const char* name;
        SpaceNotice notice;
        const char* text;
        const char* icon;
        NoticeLink link;
    };
    // One takes the singular, zero and three the plural. A failed creation with no addresses still
    // offers to try again, and a message keeps its angle brackets as plain text.
    const Case cases[] = {
        {"created none", NoticeCreated{0}, "Team is ready. Invite people whenever you like.",
         "icons/circle-check.svg", NoticeLink::None},
        {"created one", NoticeCreated{1}, "Team is ready. 1 invitation sent.", "icons/circle-check.svg",
         NoticeLink::None},
        {"created many", NoticeCreated{3}, "Team is ready. 3 invitations sent.", "icons/circle-check.svg",
         NoticeLink::None},
        {"failed one", NoticeCreatedFailed{{"a@x.io"}},
         "The space was created, but 1 invitation didn't go out.", "icons/triangle-alert.svg",
         NoticeLink::TryAgain},
        {"failed none", NoticeCreatedFailed{{}}, "The space was created, but 0 invitations didn't go out.",
         "icons/triangle-alert.svg", NoticeLink::TryAgain},
        {"invited one", NoticeInvited{1}, "1 invitation sent.", "icons/circle-check.svg", NoticeLink::None},
        {"invited zero", NoticeInvited{0}, "0 invitations sent.", "icons/circle-check.svg", NoticeLink::None},
        {"removed one", NoticeRemoved{"Bea", 1}, "Bea could see 1 password. It's worth changing it.",
         "icons/triangle-alert.svg", NoticeLink::None},
        {"removed two", NoticeRemoved{"Bea", 2}, "Bea could see 2 passwords. It's worth changing each one.",
         "icons/triangle-alert.svg", NoticeLink::None},
        {"message", NoticeMessage{"<b>as written</b>"}, "<b>as written</b>", "icons/triangle-alert.svg",
         NoticeLink::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s(page_for(Role::Member));
        s.shown().notice = c.notice;
        // A held notice shows on Groups as well as on People, unlike the reminders tested below,
        // which belong to People alone.
        for (const SpaceTab tab : {SpaceTab::People, SpaceTab::Groups}) {
            s.shown().tab = tab;
            const auto v = space_notice_view(s.shown(), std::nullopt);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->text, c.text);
            EXPECT_EQ(v->icon, c.icon);
            EXPECT_EQ(v->link, c.link);
            // Only a NoticeMessage is an alert; the failed and removed notices share its warning
            // icon but are not.
            EXPECT_EQ(v->alert, std::holds_alternative<NoticeMessage>(c.notice));
        }
    }
}

TEST_F(SpacePeopleActions, RemindersFollowTheViewersOwnRow) {
    struct Case {
        const char* name;
        Role own;  // the page's own role
        Role row;  // the viewer's row
        bool needs_key;
        bool rule;
        bool confirmed;
        bool only_members;  // the others are plain members
        SpaceTab tab;
        const char* text;  // empty: none
        bool link;
    };
    // An admin or owner is reminded while their row lacks the space key, whatever the rule says. A
    // member is reminded only when the rule is on and the row is unconfirmed; a lacking key alone
    // gives a member nothing. With no admin or owner among the others the text stays but the link
    // goes, as there is nobody to compare with.
    const Case cases[] = {
        {"admin row without the key", Role::Admin, Role::Admin, true, true, false, false, SpaceTab::People,
         "You're in. The items arrive when another admin gives you access.", false},
        {"owner row without the key", Role::Owner, Role::Owner, true, false, true, false, SpaceTab::People,
         "You're in. The items arrive when another admin gives you access.", false},
        {"admin with the key", Role::Admin, Role::Admin, false, true, false, false, SpaceTab::People, "",
         false},
        {"member to confirm", Role::Member, Role::Member, false, true, false, false, SpaceTab::People,
         "To receive items, compare a code with an admin.", true},
        {"member without a key only", Role::Member, Role::Member, true, false, false, false, SpaceTab::People,
         "", false},
        {"member confirmed", Role::Member, Role::Member, false, true, true, false, SpaceTab::People, "",
         false},
        {"no admin to compare with", Role::Member, Role::Member, false, true, false, true, SpaceTab::People,
         "To receive items, compare a code with an admin.", false},
        {"another tab", Role::Member, Role::Member, false, true, false, false, SpaceTab::Groups, "", false},
        {"admin waiting on groups", Role::Admin, Role::Admin, true, false, true, false, SpaceTab::Groups, "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpacePage p = page_for(c.own);
        p.members[0].role = c.row;
        p.members[0].needs_space_key = c.needs_key;
        p.members[0].confirmed = c.confirmed;
        p.rules.confirm_members = c.rule;
        // Bea is the only admin besides the viewer, so making her a member leaves nobody for the
        // link.
        if (c.only_members) p.members[1].role = Role::Member;
        Shown s(p);
        s.shown().tab = c.tab;
        const auto v = space_notice_view(s.shown(), std::nullopt);
        if (std::string(c.text).empty()) {
            // The streamed part is evaluated only when the check fails, and then v holds a value,
            // so reading its text is fine.
            EXPECT_FALSE(v) << v->text;
            continue;
        }
        ASSERT_TRUE(v);
        EXPECT_EQ(v->text, c.text);
        EXPECT_EQ(v->icon, "icons/info.svg");
        EXPECT_EQ(v->link == NoticeLink::SeeCode, c.link);
        if (c.link) {
            EXPECT_EQ(v->link_label, "See code");
            // The link carries the person whose code to compare: Bea, the one admin on the page
            // other than the viewer.
            EXPECT_EQ(v->person, pid(2));
            EXPECT_EQ(v->person_name, "Bea");
        }
    }
    // A held notice wins over the reminder.
    SpacePage p = page_for(Role::Member);
    p.rules.confirm_members = true;
    p.members[0].confirmed = false;
    Shown s(p);
    // This viewer would get the confirm reminder, as the rule is on and the row unconfirmed, so
    // the invitation text proves which of the two wins.
    s.shown().notice = NoticeInvited{2};
    EXPECT_EQ(space_notice_view(s.shown(), std::nullopt)->text, "2 invitations sent.");
}

TEST_F(SpacePeopleActions, RowFailureTexts) {
    struct Case {
        const char* name;
        CallError error;
        const char* text;
    };
    // The code is compared whole: "last_owner_x" gets the general refusal, not the owner text. A
    // code without a text of its own, such as "keys_changed", gets the same refusal.
    const Case cases[] = {
        {"last owner", CallError::of_code("last_owner"), "The space needs at least one owner."},
        {"longer code", CallError::of_code("last_owner_x"), "The server refused the request. Try again."},
        {"keys changed", CallError::of_code("keys_changed"), "The server refused the request. Try again."},
        {"offline", CallError::offline(),
         "Couldn't reach the Kestrava server. Check your connection and try again."},
        {"rate limited", CallError::of_code("rate_limited"),
         "Too many attempts. Wait a few minutes and try again."},
        {"internal", CallError::internal(), "Something went wrong. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(space_error_text(c.error), c.text);
    }
    // Two failures in a row leave the second; one for a space no longer shown changes nothing.
    Shown s;
    show_row_action_error(s.window, s.section, pid(0xA0), CallError::offline());
    show_row_action_error(s.window, s.section, pid(0xA0), CallError::of_code("last_owner"));
    EXPECT_EQ(s.shown().notice, SpaceNotice(NoticeMessage{"The space needs at least one owner."}));
    s.switch_to_home();
    // The error names Team while Home is shown, so it must not appear on Home.
    show_row_action_error(s.window, s.section, pid(0xA0), CallError::internal());
    EXPECT_FALSE(s.shown().notice);
    // From here the id matches the selection, but the window shows no space page any more, and
    // that too must drop the error.
    s.window.space_page.reset();
    show_row_action_error(s.window, s.section, pid(0xB0), CallError::internal());
    EXPECT_FALSE(s.section.selected->notice);
}

TEST_F(SpacePeopleActions, TryAgainClearsTheNoticeAndGivesItsAddresses) {
    Shown s;
    s.shown().notice = NoticeCreatedFailed{{"a@x.io", "b@x.io"}};
    // The addresses are held in a copy, since the notice that carried them is gone once the call
    // returns. The call opens no dialog; the caller passes the addresses on to
    // open_invite_dialog().
    const auto addresses = retry_failed_invitations(s.window, s.section);
    EXPECT_EQ(addresses, (std::vector<std::string>{"a@x.io", "b@x.io"}));
    EXPECT_FALSE(s.shown().notice);
    open_invite_dialog(s.window, s.section, addresses, "ana@example.com");
    ASSERT_EQ(s.shown().invite.list.entries.size(), 2u);
    ASSERT_TRUE(s.window.dialog.space);
    EXPECT_EQ(s.window.dialog.space->kind, SpaceDialogKind::Invite);
}

// --- the invite dialog

TEST_F(SpacePeopleActions, OpeningWithAddresses) {
    Shown s;
    // A role left over from an earlier dialog. Opening must reset it, which the "Member" label
    // checked below shows.
    s.shown().invite.role = Role::Admin;
    // The first address is stored in lower case, so the second is a repeat and adds no chip.
    // "nobody" is no address but is kept as an invalid chip for the user to correct. That makes
    // two chips from three entries.
    open_invite_dialog(s.window, s.section, {"Dan@Example.com", "dan@example.com", "nobody"},
                       "ana@example.com");
    const auto v = invite_dialog_view(s.window, s.section);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->chips.size(), 2u);
    EXPECT_EQ(v->chips[0].address, "dan@example.com");
    EXPECT_FALSE(v->chips[0].invalid);
    EXPECT_EQ(v->chips[1].address, "nobody");
    EXPECT_TRUE(v->chips[1].invalid);
    ASSERT_TRUE(v->message);
    EXPECT_EQ(v->message->text, "Check this e-mail: nobody");
    // The label counts invalid chips too, so it says two people, while the one invalid chip is
    // enough to disable the button.
    EXPECT_EQ(v->confirm.label, "Invite 2 people");
    EXPECT_FALSE(v->confirm.enabled);
    EXPECT_EQ(v->role_label, "Member");
    EXPECT_EQ(v->joins_label, "Join as");

    // The people's addresses are refused without regard to ASCII case; without a loaded page
    // nobody is known and nothing is drawn.
    open_invite_dialog(s.window, s.section, {"bea@example.com"}, "ana@example.com");
    EXPECT_TRUE(s.shown().invite.list.entries.empty());
    EXPECT_EQ(invite_dialog_view(s.window, s.section)->message->text, "This person is already in the space.");
    // Without a page there are no members to compare with, so Bea's address is accepted as an
    // entry here.
    Shown loading(std::nullopt);
    open_invite_dialog(loading.window, loading.section, {"bea@example.com"}, "");
    EXPECT_EQ(loading.shown().invite.list.entries.size(), 1u);
    EXPECT_FALSE(invite_dialog_view(loading.window, loading.section));
    // Without a space page only the kind opens.
    SettingsWindow bare;
    SpaceSection none;
    // With no selected space there is nowhere to keep the addresses. The dialog state still gets
    // its kind, and the view has nothing to draw.
    open_invite_dialog(bare, none, {"a@x.io"}, "");
    ASSERT_TRUE(bare.dialog.space);
    EXPECT_EQ(bare.dialog.space->kind, SpaceDialogKind::Invite);
    EXPECT_FALSE(invite_dialog_view(bare, none));
}

TEST_F(SpacePeopleActions, TypingIntoTheField) {
    // One change of the field's text and what must be on screen after it. The steps of a case
    // share one dialog, so chips carry over from step to step.
    struct Step {
        const char* typed;
        bool whole;                        // Enter
        // An empty string clears the field, whereas no value leaves the text as typed; the two
        // must not be mixed up.
        std::optional<std::string> field;  // the field's new text; none: it keeps its own
        std::vector<std::string> chips;
        const char* message;  // empty: none
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"semicolon then Enter",
         {{"a@x.io;b@x.io", false, "b@x.io", {"a@x.io"}, ""},
          {"b@x.io", true, "", {"a@x.io", "b@x.io"}, ""}}},
        {"angle brackets", {{"<Dan@X.io>,", false, "", {"dan@x.io"}, ""}}},
        {"a separator alone stays", {{" ", false, std::nullopt, {}, ""}, {",", false, std::nullopt, {}, ""}}},
        {"only separators on Enter", {{" , ;", true, "", {}, ""}}},
        {"pasted pair", {{"a@x.io b@x.io", false, "b@x.io", {"a@x.io"}, ""}}},
        {"own address, then a keystroke",
         {{"ANA@example.com ", false, "", {}, "You're already in the space as the owner."},
          {"x", false, std::nullopt, {}, ""}}},
        {"repeated address",
         {{"a@x.io,", false, "", {"a@x.io"}, ""}, {"A@X.IO,", false, "", {"a@x.io"}, ""}}},
        {"a member's address", {{"cy@example.com,", false, "", {}, "This person is already in the space."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        open_invite_dialog(s.window, s.section, {}, "ana@example.com");
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.typed);
            if (step.whole) {
                // Enter on a text that isn't blank takes the text in and does not confirm the
                // dialog. That holds for " , ;" too, since separators are not blanks.
                EXPECT_FALSE(invite_enter_confirms(step.typed));
            }
            // The "x" after the refused own address returns no new text, yet it must still remove
            // the message of the step before.
            EXPECT_EQ(commit_invite_text(s.window, s.section, step.typed, step.whole, "ana@example.com"),
                      step.field);
            const auto v = invite_dialog_view(s.window, s.section);
            ASSERT_TRUE(v);
            std::vector<std::string> chips;
            for (const auto& chip : v->chips) chips.push_back(chip.address);
            EXPECT_EQ(chips, step.chips);
            EXPECT_EQ(v->message ? v->message->text : std::string(), step.message);
        }
    }
    // Only a blank field lets Enter confirm. The ideographic space U+3000 counts as blank, so the
    // test is wider than ASCII.
    for (const char* blank : {"", "   ", "\u3000"}) EXPECT_TRUE(invite_enter_confirms(blank)) << blank;
}

TEST_F(SpacePeopleActions, ChipsRolesAndMessages) {
    Shown s;
    open_invite_dialog(s.window, s.section, {"a@x.io", "b@x.io", "c@x.io"}, "");
    auto v = invite_dialog_view(s.window, s.section);
    EXPECT_EQ(v->confirm.label, "Invite 3 people");
    EXPECT_TRUE(v->confirm.enabled);
    EXPECT_FALSE(v->message);
    // An owner picks: Member, then Admin, never Owner; Admin gives the hint.
    EXPECT_TRUE(v->role_choice);
    ASSERT_EQ(v->role_menu.size(), 2u);
    EXPECT_EQ(v->role_menu[0].label, "Member");
    EXPECT_TRUE(v->role_menu[0].checked);
    EXPECT_EQ(v->role_menu[1].label, "Admin");
    // The menu is opened first so that the next step can show that choosing a role closes it.
    toggle_settings_menu(s.window, kInviteRoleMenu, {}, {});
    EXPECT_TRUE(invite_dialog_view(s.window, s.section)->role_menu_open);
    set_invite_role(s.window, s.section, Role::Admin);
    EXPECT_FALSE(s.window.open_menu);
    v = invite_dialog_view(s.window, s.section);
    EXPECT_EQ(v->role_label, "Admin");
    ASSERT_TRUE(v->message);
    EXPECT_EQ(v->message->text, "Admins open every item in the space.");
    EXPECT_FALSE(v->message->error);
    // Owner can't be given by invitation. The role falls back to Member and does not stay at the
    // Admin chosen before.
    set_invite_role(s.window, s.section, Role::Owner);
    EXPECT_EQ(s.shown().invite.role, Role::Member);

    // Removing: past the end nothing; the last one; each clears the last check.
    EXPECT_EQ(commit_invite_text(s.window, s.section, "ANA@x.io,", false, "ana@x.io"), "");
    EXPECT_EQ(s.shown().invite.list.outcome, space_calls::InviteOutcome::OwnAddress);
    // Index 7 is past the three entries, so none is removed, but the outcome still goes back to
    // Listed.
    remove_invite_entry(s.window, s.section, 7);
    EXPECT_EQ(s.shown().invite.list.entries.size(), 3u);
    EXPECT_EQ(s.shown().invite.list.outcome, space_calls::InviteOutcome::Listed);
    remove_invite_entry(s.window, s.section, 1);
    remove_last_invite_entry(s.window, s.section);
    v = invite_dialog_view(s.window, s.section);
    ASSERT_EQ(v->chips.size(), 1u);
    EXPECT_EQ(v->chips[0].address, "a@x.io");
    // One chip reads "Joins as"; with two, OpeningWithAddresses gets "Join as".
    EXPECT_EQ(v->joins_label, "Joins as");
    EXPECT_EQ(v->confirm.label, "Invite 1 person");
    remove_last_invite_entry(s.window, s.section);
    // The list is already empty after the call before, and removing from an empty list must do
    // nothing.
    remove_last_invite_entry(s.window, s.section);
    v = invite_dialog_view(s.window, s.section);
    // With no chips the label keeps the singular form and doesn't say zero; the button is disabled
    // instead.
    EXPECT_EQ(v->confirm.label, "Invite 1 person");
    EXPECT_FALSE(v->confirm.enabled);

    // An admin sees the role as plain text; busy, the button reads "Sending…".
    Shown admin(page_for(Role::Admin));
    open_invite_dialog(admin.window, admin.section, {"a@x.io"}, "");
    // Set by hand here, in place of starting an action. Cancel is disabled as well while the
    // sending runs.
    admin.window.dialog.busy = true;
    v = invite_dialog_view(admin.window, admin.section);
    EXPECT_FALSE(v->role_choice);
    EXPECT_EQ(v->role_label, "Member");
    EXPECT_EQ(v->confirm.label, "Sending…");
    EXPECT_TRUE(v->confirm.loading);
    EXPECT_FALSE(v->confirm.enabled);
    EXPECT_FALSE(v->cancel.enabled);
    // A dialog-wide error comes first.
    admin.window.dialog.busy = false;
    // The dialog-wide error is shown in the same place as the messages about the list and the
    // role.
    admin.window.dialog.error = "Couldn't send. Try again.";
    EXPECT_EQ(invite_dialog_view(admin.window, admin.section)->message->text, "Couldn't send. Try again.");
}

TEST_F(SpacePeopleActions, ConfirmTakesTheFieldInAndBuildsTheRequest) {
    struct Case {
        const char* name;
        std::vector<std::string> opened;
        const char* field;
        Role role;
        // Whether the caller must empty the field. It is true even when the text was refused or
        // turned into an invalid chip, and false when the field held nothing to take in.
        bool clear;
        std::vector<std::string> sent;  // empty: nothing sent
        sync::SpaceRole wire;
    };
    const Case cases[] = {
        {"field taken in",
         {"a@x.io"},
         "b@x.io",
         Role::Member,
         true,
         {"a@x.io", "b@x.io"},
         sync::SpaceRole::Member},
        {"admin role", {"a@x.io"}, "", Role::Admin, false, {"a@x.io"}, sync::SpaceRole::Admin},
        {"an invalid word", {"a@x.io"}, "word", Role::Member, true, {}, sync::SpaceRole::Member},
        {"own address only", {}, "ana@example.com", Role::Member, true, {}, sync::SpaceRole::Member},
        {"nothing at all", {}, "  ", Role::Member, false, {}, sync::SpaceRole::Member},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        open_invite_dialog(s.window, s.section, c.opened, "ana@example.com");
        set_invite_role(s.window, s.section, c.role);
        // The field's text goes in with the confirmation, so an address typed without a separator
        // isn't lost.
        const auto confirm = confirm_invite(s.window, s.section, c.field, "ana@example.com");
        EXPECT_EQ(confirm.clear_field, c.clear);
        if (c.sent.empty()) {
            EXPECT_FALSE(confirm.send);
            continue;
        }
        ASSERT_TRUE(confirm.send);
        EXPECT_EQ(confirm.send->addresses, c.sent);
        EXPECT_EQ(confirm.send->role, c.wire);
        // The request carries its space's id, which show_invitations_result() later needs to tell
        // whether that space is still shown.
        EXPECT_EQ(confirm.send->space, pid(0xA0));
    }
}

TEST_F(SpacePeopleActions, TheSendingsOutcome) {
    struct Case {
        const char* name;
        std::optional<SendOutcome> outcome;
        bool open;
        std::vector<std::string> chips;
        const char* error;  // empty: none
        std::optional<SpaceNotice> notice;
    };
    // The outcome holds the refused addresses and a count. With none refused, the dialog closes
    // and the notice takes the count from the outcome: the second case has three chips but says
    // one. Otherwise the dialog stays open with only the refused chips, so trying again doesn't
    // repeat the sent ones. A failed task has no outcome, so all chips stay and the text differs.
    const Case cases[] = {
        {"all sent", SendOutcome{{}, 3}, false, {"a@x.io", "b@x.io", "c@x.io"}, "", NoticeInvited{3}},
        {"one sent", SendOutcome{{}, 1}, false, {"a@x.io", "b@x.io", "c@x.io"}, "", NoticeInvited{1}},
        {"the second refused",
         SendOutcome{{"b@x.io"}, 3},
         true,
         {"b@x.io"},
         "Couldn't send. Try again.",
         std::nullopt},
        {"all refused",
         SendOutcome{{"a@x.io", "b@x.io", "c@x.io"}, 3},
         true,
         {"a@x.io", "b@x.io", "c@x.io"},
         "Couldn't send. Try again.",
         std::nullopt},
        {"the task failed",
         std::nullopt,
         true,
         {"a@x.io", "b@x.io", "c@x.io"},
         "Something went wrong. Try again.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        open_invite_dialog(s.window, s.section, {"a@x.io", "b@x.io", "c@x.io"}, "");
        // Admin is not the default, so finding it again after a failure shows that the chosen role
        // was kept for the next try.
        set_invite_role(s.window, s.section, Role::Admin);
        // The outcome below must end this running action, which is why busy is checked to be off
        // afterwards.
        ASSERT_TRUE(begin_space_action(s.window, s.section, {}, true));
        EXPECT_TRUE(show_invitations_result(s.window, s.section, pid(0xA0), c.outcome));
        EXPECT_EQ(s.window.dialog.open, c.open);
        EXPECT_FALSE(s.window.dialog.busy);
        EXPECT_EQ(s.window.dialog.error.value_or(""), c.error);
        EXPECT_EQ(s.shown().notice, c.notice);
        // The chips are compared only while the dialog is open; a closed one has no list to check.
        if (c.open) {
            std::vector<std::string> chips;
            const auto v = invite_dialog_view(s.window, s.section);
            for (const auto& chip : v->chips) chips.push_back(chip.address);
            EXPECT_EQ(chips, c.chips);
            EXPECT_EQ(s.shown().invite.role, Role::Admin);
        }
    }
    // For a space no longer shown: nothing changes and nothing reloads.
    Shown s;
    open_invite_dialog(s.window, s.section, {"a@x.io"}, "");
    s.switch_to_home();
    // Home now has a dialog of its own. Closing it on Team's late result would interrupt something
    // the user is doing elsewhere.
    open_space_dialog(s.window, SpaceDialog{SpaceDialogKind::LeaveSpace});
    EXPECT_FALSE(show_invitations_result(s.window, s.section, pid(0xA0), SendOutcome{{}, 1}));
    EXPECT_TRUE(s.window.dialog.open);
    EXPECT_FALSE(s.shown().notice);
}

// --- the people dialogs

TEST_F(SpacePeopleActions, RowDialogs) {
    struct Case {
        const char* name;
        Role current;
        Role chosen;
        bool opens;
        bool asks_password;
    };
    // Choosing the present role opens nothing. Raising someone to Admin or Owner asks for the
    // password, and so does taking Owner away; going from Admin to Member only asks for
    // confirmation.
    const Case cases[] = {
        {"admin to admin", Role::Admin, Role::Admin, false, false},
        {"member to member", Role::Member, Role::Member, false, false},
        {"admin to member", Role::Admin, Role::Member, true, false},
        {"owner to member", Role::Owner, Role::Member, true, true},
        {"member to admin", Role::Member, Role::Admin, true, true},
        {"admin to owner", Role::Admin, Role::Owner, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        // Opened first, because the menu must close on every choice, also when the role stays the
        // same and no dialog follows.
        toggle_settings_menu(s.window, kMemberRoleMenu, pid(2), {});
        const auto d = choose_person_role(s.window, "Bea", pid(2), c.current, c.chosen);
        EXPECT_FALSE(s.window.open_menu);
        ASSERT_EQ(d.has_value(), c.opens);
        if (!d) continue;
        EXPECT_EQ(d->kind, SpaceDialogKind::ChangeRole);
        EXPECT_EQ(d->text, "Bea");
        EXPECT_EQ(d->id, pid(2));
        EXPECT_EQ(d->role, std::uint8_t(c.chosen));
        EXPECT_EQ(d->flag, c.asks_password);
        // The flag decides the inputs: one password field when it is set and none when it isn't.
        EXPECT_EQ(space_dialog_inputs(*d, "").size(), c.asks_password ? 1u : 0u);
    }
    // Always leads to Member and needs no password, as with the admin to member case above.
    const auto member = make_member_dialog("Bea", pid(2));
    EXPECT_EQ(member.role, std::uint8_t(Role::Member));
    EXPECT_FALSE(member.flag);
    EXPECT_EQ(remove_person_dialog("Bea", pid(2)).kind, SpaceDialogKind::RemovePerson);
    const auto outside = remove_outside_dialog("out@example.com", pid(0x60));
    EXPECT_EQ(space_dialog_view(outside, {})->title, "Remove out@example.com from all items?");
    EXPECT_EQ(new_group_dialog(pid(3)).person, pid(3));

    // A person's shown name: the name, else the e-mail; nobody listed gives nothing.
    Shown s;
    EXPECT_EQ(person_name_on_page(s.window, s.section, pid(2)), "Bea");
    // Cy has no name on the page, so the e-mail stands in.
    EXPECT_EQ(person_name_on_page(s.window, s.section, pid(3)), "cy@example.com");
    EXPECT_EQ(person_name_on_page(s.window, s.section, pid(9)), "");
}

// The removal dialog says what stays with the person: the space's items shared with them
// directly, each counted once however many ways reach it; items they reach only through a group
// or the space go with the removal.
TEST_F(SpacePeopleActions, TheRemovalSaysWhatStaysWithThePerson) {
    // The part of the text that is there in every case. The sentence about kept items is added
    // only once a listing has named at least one.
    const std::string part =
        "They leave every group and lose access to the space's items. The keys they "
        "had change now.";
    // An item shared with the person directly: it has no group and the last flag is set.
    // via_group() is the reverse, with a group id and that flag off.
    const auto direct = [](std::uint8_t item) {
        return sync::MemberItem{pid(item), vault::ShareLevel::View, std::nullopt, true, true};
    };
    const auto via_group = [](std::uint8_t item) {
        return sync::MemberItem{pid(item), vault::ShareLevel::Edit, pid(0x70), true, false};
    };
    struct Case {
        const char* name;
        std::vector<sync::MemberItem> items;
        std::string description;
    };
    // In the third case the item 0x81 comes three times, twice directly and once through the
    // group, and counts as one. In the fourth only 0x81 and 0x83 are direct, so the count is two
    // out of three items.
    const Case cases[] = {
        {"nothing listed", {}, part},
        {"through a group only", {via_group(0x81), via_group(0x82)}, part},
        {"one directly, also through a group",
         {via_group(0x81), direct(0x81), direct(0x81)},
         part + " They keep the 1 item that was shared with them directly."},
        {"two directly",
         {direct(0x81), via_group(0x82), direct(0x83)},
         part + " They keep the 2 items that were shared with them directly."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        open_space_dialog(s.window, remove_person_dialog("Cy", pid(3)));
        // The dialog opens without waiting for the listing, so its text must make sense before the
        // items are known.
        EXPECT_EQ(space_dialog_view(*s.window.dialog.space, s.window.dialog)->description, part)
            << "before the listing came";
        ASSERT_TRUE(note_kept_items(s.window, pid(3), c.items));
        EXPECT_EQ(space_dialog_view(*s.window.dialog.space, s.window.dialog)->description, c.description);
    }
    {
        // The count must also go into a translated sentence. The locale is set back at the end of
        // this block because the checks below run in the same test.
        i18n::set_current_locale("pt-BR");
        Shown s;
        open_space_dialog(s.window, remove_person_dialog("Cy", pid(3)));
        ASSERT_TRUE(note_kept_items(s.window, pid(3), {direct(0x81), direct(0x82)}));
        const auto description = space_dialog_view(*s.window.dialog.space, s.window.dialog)->description;
        // The description is optional, so its presence is tested before its ending is read.
        EXPECT_TRUE(
            description &&
            description->ends_with(" A pessoa continua com os 2 itens compartilhados diretamente com ela."))
            << description.value_or("");
        i18n::set_current_locale("en");
    }
    // A late listing finds another dialog, another person's, a busy one or none: nothing changes.
    Shown s;
    open_space_dialog(s.window, remove_person_dialog("Bea", pid(2)));
    // The dialog is about Bea, and a listing for Cy would put the wrong count under her name.
    EXPECT_FALSE(note_kept_items(s.window, pid(3), {direct(0x81)}));
    // Once the action runs, the text the user agreed to must stay as it was, even though the
    // person matches.
    s.window.dialog.busy = true;
    EXPECT_FALSE(note_kept_items(s.window, pid(2), {direct(0x81)}));
    EXPECT_FALSE(s.window.dialog.space->kept_items);
    s.window.dialog.busy = false;
    open_space_dialog(s.window, remove_outside_dialog("out@example.com", pid(0x60)));
    // The id 0x60 matches this dialog, but its kind is not the removal of a person, so the listing
    // is still turned away.
    EXPECT_FALSE(note_kept_items(s.window, pid(0x60), {direct(0x81)}));
    close_settings_dialog(s.window.dialog);
    EXPECT_FALSE(note_kept_items(s.window, pid(2), {direct(0x81)}));
}

TEST_F(SpacePeopleActions, SafetyCodeGroups) {
    struct Case {
        const char* code;
        std::vector<std::string> groups;
    };
    // Groups have five digits and the last takes what is left: seven digits give five and two. An
    // empty code gives no groups at all, not one empty group.
    const Case cases[] = {
        {"", {}},
        {"1234567", {"12345", "67"}},
        {"1234567890", {"12345", "67890"}},
        {"12", {"12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(code_groups(c.code), c.groups);
    }
    // Sixty digits make twelve groups: three rows of four in the panel.
    const auto d = safety_code_dialog("Bea", std::string(60, '7'), pid(2), true);
    EXPECT_EQ(d.code_groups.size(), 12u);
    EXPECT_TRUE(d.flag);
    EXPECT_EQ(space_dialog_view(d, {})->title, "Security code with Bea");
    // A locked vault gives no code.
    vault::db::SharedVault locked;
    EXPECT_EQ(pair_safety_code(locked, pid(2)), "");
}

TEST_F(SpacePeopleActions, SuccessStepsEditTheShownPage) {
    {
        Shown s;
        // The dialog is opened first so that each block can also show whether success closes it.
        open_space_dialog(s.window, safety_code_dialog("Cy", "123", pid(3), true));
        EXPECT_TRUE(apply_member_confirmed(s.window, s.section, pid(0xA0), pid(3)));
        EXPECT_FALSE(s.window.dialog.open);
        // Index 2 is Cy, the one row that page_for() leaves unconfirmed.
        EXPECT_TRUE(s.page().members[2].confirmed);
    }
    {
        Shown s;
        open_space_dialog(s.window, remove_outside_dialog("out@example.com", pid(0x60)));
        EXPECT_TRUE(apply_outside_removed(s.window, s.section, pid(0xA0), pid(0x60)));
        // Two of the three rows share the removed id, so one call must drop both.
        ASSERT_EQ(s.page().outside.size(), 1u);
        EXPECT_EQ(s.page().outside[0].entry_id, pid(0x61));
    }
    struct Removal {
        const char* name;
        // How many passwords the removed person could see. No value means the number isn't known,
        // and that is treated like zero: no notice about changing passwords.
        std::optional<std::uint64_t> count;
        std::optional<SpaceNotice> notice;
    };
    const Removal removals[] = {
        {"unknown", std::nullopt, std::nullopt},
        {"none", 0, std::nullopt},
        {"one", 1, NoticeRemoved{"Cy", 1}},
        {"two", 2, NoticeRemoved{"Cy", 2}},
    };
    for (const auto& r : removals) {
        SCOPED_TRACE(r.name);
        Shown s;
        // An earlier notice serves as a marker: with a count of one or more it is replaced,
        // otherwise it must still be there.
        s.shown().notice = NoticeInvited{1};
        open_space_dialog(s.window, remove_person_dialog("Cy", pid(3)));
        EXPECT_TRUE(apply_person_removed(s.window, s.section, pid(0xA0), "Cy", r.count));
        EXPECT_FALSE(s.window.dialog.open);
        EXPECT_EQ(s.shown().notice, r.notice ? r.notice : std::optional<SpaceNotice>(NoticeInvited{1}));
    }
    {
        Shown s;
        // Cancelling an invitation works from its row, so no dialog is opened here.
        apply_invitation_cancelled(s.window, s.section, pid(0xA0), pid(0x50));
        ASSERT_EQ(s.page().invitations.size(), 1u);
        EXPECT_EQ(s.page().invitations[0].email, "fay@example.com");
    }
    // An outcome for a space no longer shown leaves the shown one, its dialog and notice alone.
    Shown s;
    s.switch_to_home();
    // Home gets a page with the same people, invitations and outside entries as Team. Each id in
    // the calls below exists on it, so only the check of the space id keeps these outcomes from
    // changing it.
    apply_loaded_space(s.window, s.section, pid(0xB0), page_for(Role::Member));
    open_space_dialog(s.window, remove_person_dialog("Bea", pid(2)));
    EXPECT_FALSE(apply_member_confirmed(s.window, s.section, pid(0xA0), pid(3)));
    EXPECT_FALSE(apply_person_removed(s.window, s.section, pid(0xA0), "Cy", 3));
    EXPECT_FALSE(apply_role_changed(s.window, s.section, pid(0xA0)));
    EXPECT_FALSE(apply_outside_removed(s.window, s.section, pid(0xA0), pid(0x60)));
    // Gives no result to check; the invitation count below shows that it changed nothing.
    apply_invitation_cancelled(s.window, s.section, pid(0xA0), pid(0x50));
    EXPECT_TRUE(s.window.dialog.open);
    EXPECT_FALSE(s.shown().notice);
    EXPECT_FALSE(s.page().members[2].confirmed);
    EXPECT_EQ(s.page().outside.size(), 3u);
    EXPECT_EQ(s.page().invitations.size(), 2u);
    EXPECT_FALSE(outcome_applies(s.window, s.section, pid(0xA0)));
    EXPECT_TRUE(outcome_applies(s.window, s.section, pid(0xB0)));
    // An outcome without a space id isn't tied to one space, so it applies to whichever is shown.
    EXPECT_TRUE(outcome_applies(s.window, s.section, std::nullopt));
}

TEST_F(SpacePeopleActions, FailureStepsByAction) {
    // The same error as it reads in a dialog in general and in the role change's own step.
    struct Case {
        const char* name;
        CallError error;
        const char* dialog_wide;  // show_space_action_error
        const char* role;         // the role change's own
        bool at_input;
    };
    // Only the last owner case differs between the two: in general it gets a text of its own,
    // while the role change gives the plain refusal. Only the wrong password is tied to the input.
    const Case cases[] = {
        {"last owner", CallError::of_code("last_owner"), "The space needs at least one owner.",
         "The server refused the request. Try again.", false},
        {"wrong password", CallError::wrong_password(), "Wrong master password.", "Wrong master password.",
         true},
        {"offline", CallError::offline(),
         "Couldn't reach the Kestrava server. Check your connection and try again.",
         "Couldn't reach the Kestrava server. Check your connection and try again.", false},
        {"keys changed", CallError::of_code("keys_changed"), "The server refused the request. Try again.",
         "The server refused the request. Try again.", false},
        {"internal", CallError::internal(), "Something went wrong. Try again.",
         "Something went wrong. Try again.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare dialog state is enough, since these steps take no window and no space id.
        DialogState dialog;
        dialog.open = true;
        dialog.busy = true;
        show_space_action_error(dialog, c.error);
        EXPECT_FALSE(dialog.busy);
        EXPECT_EQ(dialog.error, c.dialog_wide);
        // A second state, so that nothing the first call wrote can make the role change's checks
        // pass.
        DialogState role;
        role.open = role.busy = true;
        show_role_change_error(role, c.error);
        EXPECT_FALSE(role.busy);
        EXPECT_EQ(role.error, c.role);
        // Set only for a wrong password, which the user can correct in that field; other failures
        // concern the dialog as a whole.
        EXPECT_EQ(role.error_input.has_value(), c.at_input);
    }
}

}  // namespace
}  // namespace kestrava::settings::space::people_actions_tests
