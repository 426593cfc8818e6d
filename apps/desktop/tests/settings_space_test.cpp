// The space section's controllers without widgets: the dialogs' drawing records and confirm
// step, the action runner's start and end, loading the selected space (requests, page, stale and
// failed loads), leaving, selecting a space and a tab, the People tab's rows, order and menus,
// and answering an invitation.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "locale_guard.hpp"
#include "settings/space/dialogs.hpp"
#include "settings/space/mod.hpp"
#include "settings/space/people.hpp"
#include "settings/space/view.hpp"

namespace kestrava::settings::space {
namespace {

using namespace std::chrono;

// Fills the whole id with one byte, so two test ids are equal exactly when their seeds are. The
// seed can then be used as a short name: sid(2) is the same person in a page, a dialog and a
// pending list. It also makes results built from id bytes easy to state by hand, as with row_key
// at the end of the People tab tests.
IdBytes sid(std::uint8_t b) {
    IdBytes id{};
    id.fill(b);
    return id;
}

// A fixed offset of zero keeps the expected dates the same on any machine. With the computer's own
// zone, a time near midnight could fall on the neighbouring day and change the text.
const LocalZone kUtc{[](sys_seconds) { return seconds{0}; }};

// Fills in four fields and leaves the rest at their defaults. A row made this way counts as
// settled in the People tab, so a test that wants a waiting step must set the flag for it
// (needs_space_key, sees_no_items, met or confirmed) itself.
SpaceMemberRow member(std::uint8_t b, std::string email, Role role,
                      std::optional<std::string> name = std::nullopt) {
    SpaceMemberRow m;
    m.email = std::move(email);
    m.name = std::move(name);
    m.user_id = sid(b);
    m.role = role;
    return m;
}

// A window showing space 0xA0 ("Team") with the given page, or still loading.
struct Shown {
    SettingsWindow window;
    SpaceSection section;

    // Goes through the same two steps as a real load: select first, then apply the page. Without a
    // page the section stays in Loading. The role and family arguments fill the list's summary,
    // while a page brings its own role and kind, so a test that needs both to agree passes the
    // role twice, as in Shown(team_page(Role::Member), Role::Member).
    explicit Shown(std::optional<SpacePage> page = std::nullopt, Role role = Role::Owner,
                   bool family = false) {
        const std::vector<SpaceSummary> list{{sid(0xA0), "Team", family, role},
                                             {sid(0xB0), "Home", true, Role::Member}};
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and can't be used in a constructor. The last argument is the vault's kind for the space;
        // nullopt leaves the list's family flag in force.
        EXPECT_TRUE(select_space(window, section, list, sid(0xA0), std::nullopt));
        if (page) apply_loaded_space(window, section, sid(0xA0), std::move(*page));
    }
    // Valid only while a space is selected, since it dereferences the optional without a check.
    // After show_leave_result or follow_window has dropped the selection, a test must look at
    // section.selected instead.
    SelectedSpace& shown() { return *section.selected; }
};

// The given role goes both to the page and to Ana's row, which is marked as the viewer, so the two
// can't disagree. With the default role Ana is the one owner and Bea a plain member; Bea is
// sid(2), the id the dialog and action tests use.
SpacePage team_page(Role own = Role::Owner) {
    SpacePage p;
    p.name = "Team";
    p.own_role = own;
    p.members = {member(1, "ana@example.com", own, "Ana"), member(2, "bea@example.com", Role::Member, "Bea")};
    p.members[0].is_me = true;
    return p;
}

// The service's form of the same space, with no groups, invitations or family flag. Tests add
// those afterwards, so what they check comes from the fields they set.
sync::SpaceDetails details_of(sync::SpaceRole own, std::vector<sync::SpaceMember> members) {
    sync::SpaceDetails d;
    d.space.name = "Team";
    d.space.id = sid(0xA0);
    d.space.role = own;
    d.members = std::move(members);
    return d;
}

sync::SpaceMember wire_member(std::uint8_t b, sync::SpaceRole role,
                              std::optional<std::uint64_t> avatar = std::nullopt) {
    sync::SpaceMember m;
    m.id = sid(b);
    m.email = "p" + std::to_string(b) + "@example.com";
    m.role = role;
    m.avatar_version = avatar;
    return m;
}

// --- dialogs

TEST(SpaceDialogs, ErrorsShowInTheFieldOrOnTheirOwnLine) {
    // error_input is left at its default here, meaning the error belongs to no particular input.
    // Such an error goes into the dialog's field if it has one and onto its own line otherwise;
    // the checks after the loop set an input number and get a different result.
    DialogState failed;
    failed.open = true;
    failed.error = "Offline text";
    struct Case {
        const char* name;
        SpaceDialog dialog;
        DialogBody body;
        bool in_field;
    };
    // For ChangeRole the flag after the empty list says whether the master password is asked for,
    // and the last number is the chosen role: 0 owner, 1 admin, 2 member. Hence the same kind
    // gives a password field in one row and a bare error line in the next.
    const Case cases[] = {
        {"rename space", {SpaceDialogKind::RenameSpace}, DialogBody::NameField, true},
        {"delete space", {SpaceDialogKind::DeleteSpace, "Team"}, DialogBody::PasswordField, true},
        {"new group", {SpaceDialogKind::NewGroup}, DialogBody::NameField, true},
        {"rename group", {SpaceDialogKind::RenameGroup, "Kids"}, DialogBody::NameField, true},
        {"role with password",
         {SpaceDialogKind::ChangeRole, "Bea", sid(2), {}, true, 1},
         DialogBody::PasswordField,
         true},
        {"role without password",
         {SpaceDialogKind::ChangeRole, "Bea", sid(2), {}, false, 2},
         DialogBody::ErrorLine,
         false},
        {"leave", {SpaceDialogKind::LeaveSpace, "Team"}, DialogBody::ErrorLine, false},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message; otherwise a failing check in the loop would
        // not tell which row it came from.
        SCOPED_TRACE(c.name);
        const auto v = space_dialog_view(c.dialog, failed);
        // The view is optional: a kind this function doesn't draw, such as Invite below, gives
        // none. Stopping here keeps the next lines from dereferencing an empty result.
        ASSERT_TRUE(v);
        EXPECT_EQ(v->body, c.body);
        // The text must appear in exactly one of the two places. Checking both in each case
        // catches an error that is shown twice as well as one that is lost.
        EXPECT_EQ(v->field_message, c.in_field ? std::optional<std::string>("Offline text") : std::nullopt);
        EXPECT_EQ(v->error_line, c.in_field ? std::nullopt : std::optional<std::string>("Offline text"));
    }
    // An error of another input is shown by no dialog; one of input 0 only by a field.
    DialogState other = failed;
    other.error_input = 1;
    EXPECT_FALSE(space_dialog_view({SpaceDialogKind::RenameSpace}, other)->field_message);
    other.error_input = 0;
    EXPECT_FALSE(space_dialog_view({SpaceDialogKind::LeaveSpace, "Team"}, other)->error_line);
    EXPECT_EQ(space_dialog_view({SpaceDialogKind::NewGroup}, other)->field_message, "Offline text");
    EXPECT_FALSE(space_dialog_view({SpaceDialogKind::Invite}, failed));
}

TEST(SpaceDialogs, ButtonsByKindIdleAndBusy) {
    // The last two values in the DialogButton rows below are busy and enabled. Idle gives false,
    // true; while a request runs the confirm button gives true, false.
    DialogState idle, busy;
    busy.busy = true;
    const auto del_idle = space_dialog_view({SpaceDialogKind::DeleteSpace, "Team"}, idle);
    EXPECT_EQ(del_idle->title, "Delete Team?");
    EXPECT_EQ(del_idle->action,
              (DialogButton{"confirm", "Delete space", ButtonStyle::Destructive, false, true}));
    EXPECT_EQ(del_idle->cancel, (DialogButton{"cancel", "Cancel", ButtonStyle::Plain, false, true}));
    const auto del_busy = space_dialog_view({SpaceDialogKind::DeleteSpace, "Team"}, busy);
    EXPECT_EQ(del_busy->action,
              (DialogButton{"confirm", "Deleting…", ButtonStyle::Destructive, true, false}));
    // Cancel is disabled along with the confirm button, so the dialog can't be dismissed by it
    // while the deletion is under way.
    EXPECT_FALSE(del_busy->cancel->enabled);

    // LeaveBlocked starts no request: confirming it just closes it and leads elsewhere. Its button
    // therefore stays enabled and keeps its label even with the busy state passed in. The flag
    // chooses between the two texts: true when the viewer is alone and must invite someone, false
    // when another member could become owner.
    const auto invite = space_dialog_view({SpaceDialogKind::LeaveBlocked, {}, {}, {}, true}, busy);
    EXPECT_EQ(invite->title, "Invite someone before leaving?");
    EXPECT_EQ(invite->action, (DialogButton{"confirm", "Invite", ButtonStyle::Primary, false, true}));
    const auto people = space_dialog_view({SpaceDialogKind::LeaveBlocked, {}, {}, {}, false}, busy);
    EXPECT_EQ(people->title, "Pick another owner before leaving?");
    EXPECT_EQ(people->action, (DialogButton{"confirm", "See people", ButtonStyle::Primary, false, true}));

    // The flag separates looking at the code from confirming it. While comparing there is nothing
    // to cancel, so the single button is a plain Close; with the flag set, Cancel appears and the
    // action says that the codes match.
    SpaceDialog code{SpaceDialogKind::SafetyCode, "Bea", sid(2), {}, false};
    code.code_groups = {"11111", "22222", "33333", "44444", "55555", "66666",
                        "77777", "88888", "99999", "00000", "12"};
    const auto comparing = space_dialog_view(code, idle);
    EXPECT_FALSE(comparing->cancel);
    EXPECT_EQ(comparing->action, (DialogButton{"close", "Close", ButtonStyle::Plain, false, true}));
    // The groups pass through untouched, including the last one with two digits instead of five,
    // so the drawing code must not count on equal lengths.
    EXPECT_EQ(comparing->code_groups.size(), 11u);
    EXPECT_EQ(comparing->title, "Security code with Bea");
    code.flag = true;
    const auto confirming = space_dialog_view(code, idle);
    EXPECT_TRUE(confirming->cancel);
    EXPECT_EQ(confirming->action->label, "The codes match");
    EXPECT_EQ(
        space_dialog_view({SpaceDialogKind::ChangeRole, "Bea", sid(2), {}, true, 0}, busy)->action->label,
        "Changing…");
    EXPECT_EQ(space_dialog_view({SpaceDialogKind::RemoveOutside, "x@example.com"}, idle)->title,
              "Remove x@example.com from all items?");
}

TEST(SpaceDialogs, InputsByKind) {
    // The second argument is the space's current name, and renaming a space starts from it.
    // Renaming a group starts from the dialog's own text instead: with "Kids" in the dialog and
    // "Team" as the argument, the input holds "Kids". The first value of an input marks it as a
    // password, which is true for deleting the space.
    EXPECT_EQ(space_dialog_inputs({SpaceDialogKind::RenameSpace}, "Team"),
              (std::vector<DialogInput>{{false, "Team", ""}}));
    EXPECT_EQ(space_dialog_inputs({SpaceDialogKind::DeleteSpace}, "Team"),
              (std::vector<DialogInput>{{true, "", ""}}));
    EXPECT_EQ(space_dialog_inputs({SpaceDialogKind::NewGroup}, "Team"),
              (std::vector<DialogInput>{{false, "", "Finance"}}));
    EXPECT_EQ(space_dialog_inputs({SpaceDialogKind::RenameGroup, "Kids"}, "Team"),
              (std::vector<DialogInput>{{false, "Kids", ""}}));
    EXPECT_TRUE(
        space_dialog_inputs({SpaceDialogKind::ChangeRole, "Bea", sid(2), {}, false, 2}, "Team").empty());
    // The number of inputs has to match what space_dialog_view draws: one for a role change with a
    // password, none without. If the two went apart, an error could be aimed at a field that isn't
    // there.
    EXPECT_EQ(space_dialog_inputs({SpaceDialogKind::ChangeRole, "Bea", sid(2), {}, true, 1}, "Team").size(),
              1u);
    EXPECT_TRUE(space_dialog_inputs({SpaceDialogKind::LeaveSpace, "Team"}, "Team").empty());
}

TEST(SpaceDialogs, ConfirmDecidesTheActionAndItsArguments) {
    SpacePage page = team_page();
    // Cy is the page's one listed member besides Ana who is not a plain member; the RemovePerson
    // checks at the end of this test need such a row.
    page.members.push_back(member(3, "cy@example.com", Role::Admin));
    Shown s(page);
    const std::string long_name(150, 'x');
    struct Case {
        const char* name;
        SpaceDialog dialog;
        std::string input;
        ConfirmKind kind;
        std::string sent_name;
    };
    // Trimming covers Unicode spaces as well as ASCII ones: the no-break space U+00A0 and the tab
    // go from around "Crew", and a group name made of blanks and the ideographic space U+3000
    // counts as empty. The length limit is for space names alone: 150 letters become 100 in a
    // rename, while a new group sends all 150.
    const Case cases[] = {
        {"space name trimmed", {SpaceDialogKind::RenameSpace}, " \u00a0Crew\t", ConfirmKind::Start, "Crew"},
        {"space name cut",
         {SpaceDialogKind::RenameSpace},
         long_name,
         ConfirmKind::Start,
         std::string(100, 'x')},
        {"group name whole", {SpaceDialogKind::NewGroup}, long_name, ConfirmKind::Start, long_name},
        {"blank group", {SpaceDialogKind::NewGroup}, "  \u3000 ", ConfirmKind::NameRequired, ""},
        {"blank rename group", {SpaceDialogKind::RenameGroup, "Kids"}, "", ConfirmKind::NameRequired, ""},
        {"leave blocked closes", {SpaceDialogKind::LeaveBlocked}, "", ConfirmKind::Close, ""},
        {"comparing code closes",
         {SpaceDialogKind::SafetyCode, "Bea", sid(2), {}, false},
         "",
         ConfirmKind::Close,
         ""},
        {"confirming code starts",
         {SpaceDialogKind::SafetyCode, "Bea", sid(2), {}, true},
         "",
         ConfirmKind::Start,
         "Bea"},
        {"leave keeps the name", {SpaceDialogKind::LeaveSpace, "Team"}, "", ConfirmKind::Start, "Team"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto step = confirm_space_dialog(s.window, s.section, c.dialog, c.input);
        EXPECT_EQ(step.kind, c.kind);
        // The arguments mean something only for Start. For NameRequired and Close nothing is sent,
        // so the table's empty sent_name is not compared.
        if (c.kind == ConfirmKind::Start) {
            EXPECT_EQ(step.args.name, c.sent_name);
            // The dialog records carry no space id; it comes from the space that is shown, here
            // 0xA0, whatever the dialog's kind.
            EXPECT_EQ(step.args.space, sid(0xA0));
        }
    }
    // A long name of multi-byte letters is cut at 100 letters, not bytes.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "é";
    const auto cut = confirm_space_dialog(s.window, s.section, {SpaceDialogKind::RenameSpace}, accents);
    // "é" takes two bytes in UTF-8, so the 150 letters are 300 bytes and the kept 100 letters are
    // 200. A cut at 100 bytes would keep 50 letters, and with an odd limit it could split one in
    // half.
    EXPECT_EQ(cut.args.name.size(), 200u);

    // Roles go out in the service's order.
    for (const auto& [role, wire] :
         {std::pair{0, sync::SpaceRole::Owner}, std::pair{1, sync::SpaceRole::Admin},
          std::pair{2, sync::SpaceRole::Member}}) {
        const auto step = confirm_space_dialog(
            s.window, s.section, {SpaceDialogKind::ChangeRole, "Bea", sid(2), {}, true, std::uint8_t(role)},
            "pw");
        EXPECT_EQ(step.args.wire_role, wire);
        // The dialog counts down from owner (0, 1, 2) and the service counts up to it, so the
        // number is turned round: 0 becomes 2, 1 stays 1, 2 becomes 0. Sending the dialog's number
        // as it is would make an owner of someone meant to be a member. The cast to int also fixes
        // the enum's own values.
        EXPECT_EQ(int(step.args.wire_role), 2 - role);
        EXPECT_TRUE(step.args.with_password);
    }
    // Not-a-plain-member: set for a listed admin, cleared for a member and for nobody listed.
    for (const auto& [b, flag] : {std::pair{3, true}, std::pair{2, false}, std::pair{9, false}}) {
        // Seed 3 is Cy the admin, 2 is Bea the member, and 9 is on no row of the page. The role is
        // looked up in the loaded page when confirming, because the dialog record holds only the
        // person's id.
        const auto step = confirm_space_dialog(
            s.window, s.section, {SpaceDialogKind::RemovePerson, "x", sid(std::uint8_t(b))}, "");
        EXPECT_EQ(step.args.not_plain_member, flag) << b;
    }
}

TEST(SpaceDialogs, TheWindowsConfirmStep) {
    Shown s(team_page());
    open_space_dialog(s.window, {SpaceDialogKind::NewGroup});
    // confirm_open_dialog takes the dialog from the window and is given just the typed text. An
    // empty result means that nothing happened (busy or not open); a result with a kind means the
    // step was decided. That is why NameRequired is returned here and not an empty value.
    const auto blank = confirm_open_dialog(s.window, s.section, "   ");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->kind, ConfirmKind::NameRequired);
    EXPECT_EQ(s.window.dialog.error, "Type a name.");
    // Input 0 is the name field, so space_dialog_view shows the message inside it. The dialog
    // stays idle, and the user can correct the name and confirm again.
    EXPECT_EQ(s.window.dialog.error_input, 0u);
    EXPECT_FALSE(s.window.dialog.busy);

    // A busy dialog ignores a second confirm.
    s.window.dialog.busy = true;
    EXPECT_FALSE(confirm_open_dialog(s.window, s.section, "Kids"));
    s.window.dialog.busy = false;

    // After the space page has gone, confirming closes the dialog and starts nothing.
    s.window.space_page.reset();
    const auto gone = confirm_open_dialog(s.window, s.section, "Kids");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, ConfirmKind::Close);
    EXPECT_FALSE(s.window.dialog.open);
    // The step before closed the dialog, so a late second confirm, such as a repeated key press,
    // finds nothing open and gives no result.
    EXPECT_FALSE(confirm_open_dialog(s.window, s.section, "Kids"));
}

// --- the action runner

TEST(SpaceActionRunner, StartAndEnd) {
    Shown s(team_page());
    open_space_dialog(s.window, {SpaceDialogKind::LeaveSpace, "Team"});
    // An old error and an open menu are set up so that both outcomes can be told apart: a refused
    // start must leave them as they are, and an accepted one must clear them.
    s.window.dialog.error = "earlier";
    s.window.open_menu = OpenMenu{kMemberRoleMenu, sid(2)};
    const DialogState before = s.window.dialog;

    // With false as the last argument the action can't start, and then nothing may change. If the
    // dialog were marked busy here, no outcome would ever come to release it.
    EXPECT_FALSE(begin_space_action(s.window, s.section, {}, false));
    EXPECT_EQ(s.window.dialog.error, before.error);
    EXPECT_FALSE(s.window.dialog.busy);
    EXPECT_TRUE(s.window.open_menu);

    ASSERT_TRUE(begin_space_action(s.window, s.section, {}, true));
    EXPECT_TRUE(s.window.dialog.busy);
    EXPECT_FALSE(s.window.dialog.error);
    EXPECT_FALSE(s.window.open_menu);

    // The role change keeps the shown error; two actions on one person stand twice, and the
    // first outcome takes both away.
    s.window.dialog.busy = false;
    s.window.dialog.error = "Wrong master password.";
    ASSERT_TRUE(begin_space_action(s.window, s.section, {true, sid(2), true}, true));
    EXPECT_EQ(s.window.dialog.error, "Wrong master password.");
    ASSERT_TRUE(begin_space_action(s.window, s.section, {false, sid(2), false}, true));
    ASSERT_TRUE(begin_space_action(s.window, s.section, {false, sid(3), false}, true));
    // Starting adds the person's id without looking for an earlier entry, so the list keeps
    // duplicates in the order of the starts: 2, 2, 3. Ending removes by value and not by position,
    // which is why 3 survives.
    EXPECT_EQ(s.shown().pending_ids, (std::vector<IdBytes>{sid(2), sid(2), sid(3)}));
    end_space_action(s.window, s.section, sid(2));
    EXPECT_EQ(s.shown().pending_ids, (std::vector<IdBytes>{sid(3)}));
}

TEST(SpaceActionRunner, FailureTexts) {
    struct Case {
        const char* name;
        account::CallError error;
        const char* text;
    };
    const Case cases[] = {
        {"last owner", account::CallError::of_code("last_owner"), "The space needs at least one owner."},
        {"other code", account::CallError::of_code("forbidden"),
         "The server refused the request. Try again."},
        {"rate limited", account::CallError::of_code("rate_limited"),
         "Too many attempts. Wait a few minutes and try again."},
        {"internal", account::CallError::internal(), "Something went wrong. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogState d;
        d.open = true;
        // Starts busy and with an input number from an earlier error. Showing a failure must clear
        // both: a leftover busy flag would block the next confirm, and a leftover input 0 would
        // hide the text in a dialog without a field, such as the one for leaving.
        d.busy = true;
        d.error_input = 0;
        show_space_action_error(d, c.error);
        EXPECT_FALSE(d.busy);
        EXPECT_TRUE(d.open);
        EXPECT_EQ(d.error, c.text);
        EXPECT_FALSE(d.error_input);
    }
}

// --- loading

TEST(SpaceLoading, WhatALoadAsksFor) {
    const IdBytes me = sid(1);
    auto admin_space =
        details_of(sync::SpaceRole::Admin,
                   {wire_member(1, sync::SpaceRole::Admin, 3), wire_member(2, sync::SpaceRole::Member),
                    wire_member(3, sync::SpaceRole::Member, 7), wire_member(4, sync::SpaceRole::Owner)});
    auto r = load_requests(admin_space, me);
    // Each picture is asked for by member and version, the viewer's own included: of the four
    // members, 1 has version 3 and 3 has version 7, while 2 and 4 have none.
    EXPECT_EQ(r.pictures, (std::vector<std::pair<IdBytes, std::uint64_t>>{{sid(1), 3}, {sid(3), 7}}));
    // A reach check asks whether a person sees any items, and it is made for plain members outside
    // all groups. Admin 1 and owner 4 are left out by role, which leaves 2 and 3.
    EXPECT_EQ(r.reach_checks, (std::vector<IdBytes>{sid(2), sid(3)}));
    EXPECT_TRUE(r.outside);

    // Every plain member in a group: no reach checks.
    sync::SpaceGroup g;
    g.members = {{sid(2), sync::GroupRole::Member, true}, {sid(3), sync::GroupRole::Member, true}};
    admin_space.groups = {g};
    EXPECT_TRUE(load_requests(admin_space, me).reach_checks.empty());

    // A member asks for neither; no version, no picture.
    const auto member_space = details_of(sync::SpaceRole::Member, {wire_member(1, sync::SpaceRole::Member),
                                                                   wire_member(2, sync::SpaceRole::Member)});
    r = load_requests(member_space, me);
    EXPECT_TRUE(r.pictures.empty());
    EXPECT_TRUE(r.reach_checks.empty());
    EXPECT_FALSE(r.outside);

    // No own id (a broken vault lock gives zeros): every plain member without a group is checked.
    admin_space.groups.clear();
    EXPECT_EQ(load_requests(admin_space, IdBytes{}).reach_checks, (std::vector<IdBytes>{sid(2), sid(3)}));
}

TEST(SpaceLoading, ThePageFromTheAnswers) {
    // Each flag is set on one member only, so a value that lands on the wrong row shows up: the
    // viewer is 1, the one without items is 2, the one without the key is 3.
    auto d = details_of(sync::SpaceRole::Owner,
                        {wire_member(1, sync::SpaceRole::Owner), wire_member(2, sync::SpaceRole::Member),
                         wire_member(3, sync::SpaceRole::Admin)});
    d.space.family = true;
    d.space.confirm_members = true;
    d.members[2].needs_space_key = true;
    d.invitations = {{sid(0x50), "new@example.com", sync::SpaceRole::Admin, "2027-03-01T10:00:00Z"},
                     {sid(0x51), "odd@example.com", sync::SpaceRole::Member, "soon"}};
    sync::OutsidePerson o{"out@example.com", sid(0x60), {{sid(0x70)}, {sid(0x71)}}};
    // The fourth argument lists the people whose reach check found nothing. It holds sid(2), so
    // that row gets sees_no_items while the admin's does not.
    const auto page = build_space_page(d, sid(1), {}, {sid(2)}, {o});
    EXPECT_EQ(page.name, "Team");
    EXPECT_EQ(page.own_role, Role::Owner);
    EXPECT_TRUE(page.family);
    EXPECT_TRUE(page.rules.confirm_members);
    ASSERT_EQ(page.members.size(), 3u);
    EXPECT_TRUE(page.members[0].is_me);
    EXPECT_FALSE(page.members[1].is_me);
    EXPECT_TRUE(page.members[1].sees_no_items);
    EXPECT_FALSE(page.members[2].sees_no_items);
    EXPECT_TRUE(page.members[2].needs_space_key);
    EXPECT_EQ(page.members[2].role, Role::Admin);
    ASSERT_EQ(page.invitations.size(), 2u);
    EXPECT_EQ(page.invitations[0].role, Role::Admin);
    // The text date is read as UTC. An unreadable one, "soon" in the second invitation, leaves the
    // time empty and keeps the invitation, so one bad date can't cost the whole page.
    EXPECT_EQ(page.invitations[0].sent_at, sys_days(2027y / 3 / 1) + 10h);
    EXPECT_FALSE(page.invitations[1].sent_at);
    ASSERT_EQ(page.outside.size(), 1u);
    EXPECT_EQ(page.outside[0].label, "out@example.com");
    EXPECT_EQ(page.outside[0].entry_id, sid(0x60));
    // An outsider's items are reduced to their number; the two entries given above count as 2.
    EXPECT_EQ(page.outside[0].item_count, 2u);
}

TEST(SpaceLoading, StaleFailedAndReloadedPages) {
    // A then B: A's page arrives late and is dropped.
    Shown s;
    const std::vector<SpaceSummary> list{{sid(0xA0), "Team", false, Role::Owner},
                                         {sid(0xB0), "Home", true, Role::Member}};
    ASSERT_TRUE(select_space(s.window, s.section, list, sid(0xB0), std::nullopt));
    ASSERT_TRUE(select_space(s.window, s.section, list, sid(0xA0), std::nullopt));
    SpacePage b = team_page(Role::Member);
    b.name = "Home";
    // Space 0xA0 was selected last, so the late answer here is the one for 0xB0. The id passed
    // with the answer is compared with the selected one; as they differ, the page is dropped and
    // the section goes on waiting. Without that check the window would show Home's people under
    // Team's name.
    apply_loaded_space(s.window, s.section, sid(0xB0), b);
    EXPECT_TRUE(std::holds_alternative<Loading>(s.shown().state));
    apply_loaded_space(s.window, s.section, sid(0xA0), team_page());
    EXPECT_TRUE(std::holds_alternative<SpacePage>(s.shown().state));

    // A failing reload keeps the shown page.
    apply_space_failure(s.window, s.section, sid(0xA0));
    // A failure replaces Loading but not a loaded page, so a broken connection during a reload
    // doesn't take away what the user is looking at.
    EXPECT_TRUE(std::holds_alternative<SpacePage>(s.shown().state));
    EXPECT_EQ(space_read_error_line(account::CallError::offline()),
              "kestrava: could not read the space: Offline");

    // A first load that fails shows Failed, and stays Failed until a result arrives.
    Shown fresh;
    apply_space_failure(fresh.window, fresh.section, sid(0xA0));
    EXPECT_TRUE(std::holds_alternative<Failed>(fresh.shown().state));
    apply_space_failure(fresh.window, fresh.section, sid(0xA0));
    EXPECT_TRUE(std::holds_alternative<Failed>(fresh.shown().state));
    // Failed is no final state: the next page that arrives for the selected space replaces it, so
    // a retry needs no new selection.
    apply_loaded_space(fresh.window, fresh.section, sid(0xA0), team_page());
    EXPECT_TRUE(std::holds_alternative<SpacePage>(fresh.shown().state));

    // Activity open on a business space whose reload says member: back to People; the summary
    // follows the page.
    ASSERT_EQ(select_space_tab(s.window, s.section, SpaceTab::Activity), TabOutcome::ShownLoadActivity);
    // A member has no Activity tab, so staying on it would leave the window on a tab that the
    // header no longer offers. The name and role are copied into the summary too, because the
    // header is drawn from it.
    SpacePage demoted = team_page(Role::Member);
    demoted.name = "Crew";
    apply_loaded_space(s.window, s.section, sid(0xA0), demoted);
    EXPECT_EQ(s.shown().tab, SpaceTab::People);
    EXPECT_EQ(s.shown().summary.name, "Crew");
    EXPECT_EQ(s.shown().summary.role, Role::Member);
}

TEST(SpaceLoading, TheErrorLineQuotesARefusedRequestsCode) {
    struct Case {
        const char* name;
        account::CallError error;
        const char* line;
    };
    // Unlike the texts shown in dialogs, this line keeps the exact cause. A code is quoted inside
    // Server(...), whether it came from the service or from the client's own layer, and the other
    // failures appear by name, with the keyring's cause in brackets.
    const Case cases[] = {
        {"refused", account::CallError::of_code("last_owner"),
         "kestrava: could not read the space: Server(\"last_owner\")"},
        {"the layer's own code", account::CallError::of_code("invalid_response"),
         "kestrava: could not read the space: Server(\"invalid_response\")"},
        {"offline", account::CallError::offline(), "kestrava: could not read the space: Offline"},
        {"no keyring", account::CallError::device_keys(account::CallError::DeviceKeysCause::Unavailable),
         "kestrava: could not read the space: DeviceKeys(Unavailable)"},
        {"internal", account::CallError::internal(), "kestrava: could not read the space: Internal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(space_read_error_line(c.error), c.line);
    }
}

// --- selecting

TEST(SpaceSelecting, SelectAndTabs) {
    SettingsWindow window;
    SpaceSection section;
    const std::vector<SpaceSummary> list{{sid(0xA0), "Team", false, Role::Owner}};
    // Two ways to fail: the list is not there yet (nullopt), or it lacks the id. In both the
    // window and the section must stay untouched, which is why this test starts from an empty pair
    // and not from Shown.
    EXPECT_FALSE(select_space(window, section, std::nullopt, sid(0xA0), std::nullopt));
    EXPECT_FALSE(select_space(window, section, list, sid(0xEE), std::nullopt));
    EXPECT_FALSE(section.selected);
    EXPECT_FALSE(window.space_page);

    // The vault's kind wins over the list's.
    ASSERT_TRUE(select_space(window, section, list, sid(0xA0), true));
    EXPECT_TRUE(section.selected->summary.family);
    // The list says business, but the vault's answer made it a family space, and that alone is
    // enough to refuse Activity although the role is Owner.
    EXPECT_EQ(select_space_tab(window, section, SpaceTab::Activity), TabOutcome::Ignored);
    ASSERT_TRUE(select_space(window, section, list, sid(0xA0), std::nullopt));
    EXPECT_FALSE(section.selected->summary.family);

    // Activity loads once per selection; selecting again starts afresh.
    EXPECT_EQ(select_space_tab(window, section, SpaceTab::Activity), TabOutcome::ShownLoadActivity);
    EXPECT_EQ(select_space_tab(window, section, SpaceTab::Activity), TabOutcome::Shown);
    // Leaves traces of use behind (a running action, a notice, a scroll position) so that the next
    // select has something to clear. Any of them surviving would show up as old state on a freshly
    // opened space.
    section.selected->pending_ids.push_back(sid(1));
    window.space_page->notice = "1 invitation sent.";
    window.scroll_y = 300;
    ASSERT_TRUE(select_space(window, section, list, sid(0xA0), std::nullopt));
    EXPECT_EQ(section.selected->tab, SpaceTab::People);
    EXPECT_TRUE(section.selected->pending_ids.empty());
    EXPECT_TRUE(std::holds_alternative<Loading>(section.selected->state));
    EXPECT_FALSE(window.space_page->notice);
    EXPECT_EQ(window.scroll_y, 0);
    EXPECT_EQ(select_space_tab(window, section, SpaceTab::Activity), TabOutcome::ShownLoadActivity);

    // A member gets neither Activity nor Rules; a family space neither, whatever the role.
    Shown member(team_page(Role::Member), Role::Member);
    EXPECT_EQ(select_space_tab(member.window, member.section, SpaceTab::Rules), TabOutcome::Ignored);
    EXPECT_EQ(member.shown().tab, SpaceTab::People);
    EXPECT_EQ(select_space_tab(member.window, member.section, SpaceTab::Groups), TabOutcome::Shown);
    SpacePage family = team_page();
    family.family = true;
    // The list used by Shown says business here, and only the page says family. The tab is refused
    // all the same, so the loaded page overrides what the list claimed.
    Shown home(family);
    EXPECT_EQ(select_space_tab(home.window, home.section, SpaceTab::Activity), TabOutcome::Ignored);

    // Showing any tab drops the Groups tab's add-person field with what was typed in it.
    Shown typing(team_page());
    typing.shown().group_field = sid(0x40);
    EXPECT_EQ(select_space_tab(typing.window, typing.section, SpaceTab::People), TabOutcome::Shown);
    EXPECT_FALSE(typing.shown().group_field);

    // The window dropping its page drops the selection.
    window.space_page.reset();
    // The window can drop its page without telling the section. This call brings the two back in
    // line, and after it the selection is empty, so pointers or references into it must not be
    // kept across it.
    follow_window(window, section);
    EXPECT_FALSE(section.selected);
}

// --- leaving

TEST(SpaceLeaving, WhichDialogAndTheResult) {
    struct Case {
        const char* name;
        Role own;
        std::vector<Role> others;
        SpaceDialogKind kind;
        bool invite;
    };
    // Leaving is blocked when the viewer is an owner and there is no other one. With two owners it
    // is allowed; as the sole owner next to an admin and a member it is blocked with the flag off;
    // with nobody else the flag is on and the dialog offers an invitation. Members and admins may
    // leave in either case shown.
    const Case cases[] = {
        {"member", Role::Member, {Role::Owner}, SpaceDialogKind::LeaveSpace, false},
        {"admin", Role::Admin, {Role::Owner}, SpaceDialogKind::LeaveSpace, false},
        {"one of two owners", Role::Owner, {Role::Owner}, SpaceDialogKind::LeaveSpace, false},
        {"only owner", Role::Owner, {Role::Admin, Role::Member}, SpaceDialogKind::LeaveBlocked, false},
        {"alone", Role::Owner, {}, SpaceDialogKind::LeaveBlocked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpacePage page;
        page.name = "Team";
        page.own_role = c.own;
        // The viewer's row is not marked is_me, so the decision can't depend on that mark. The
        // others get seeds from 10 up and so never share the viewer's id.
        page.members = {member(1, "me@example.com", c.own)};
        for (std::size_t i = 0; i < c.others.size(); ++i)
            page.members.push_back(member(std::uint8_t(10 + i), "o@example.com", c.others[i]));
        Shown s(page, c.own);
        const auto d = leave_space_command(s.window, s.section);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_EQ(d->flag, c.invite);
        if (c.kind == SpaceDialogKind::LeaveSpace) {
            EXPECT_EQ(d->text, "Team");
        }
    }
    Shown loading;
    // Before the page has arrived the members are unknown, and with them whether another owner
    // exists, so no dialog is offered.
    EXPECT_FALSE(leave_space_command(loading.window, loading.section));

    Shown s(team_page(Role::Member), Role::Member);
    open_space_dialog(s.window, {SpaceDialogKind::LeaveSpace, "Team"});
    s.window.dialog.busy = true;
    s.window.scroll_y = 120;
    // The name is passed in because the selection it could be read from is cleared by this very
    // call. The returned text is for the toast; the dialog, page, selection and scroll position
    // are all reset together, so nothing still points at the space.
    EXPECT_EQ(show_leave_result(s.window, s.section, "Team"), "You left Team.");
    EXPECT_FALSE(s.window.dialog.open);
    EXPECT_FALSE(s.window.dialog.busy);
    EXPECT_FALSE(s.window.space_page);
    EXPECT_FALSE(s.section.selected);
    EXPECT_EQ(s.window.scroll_y, 0);
    // The left space stands in the list twice on purpose: both entries must go, and the others
    // must keep their order.
    std::vector<SpaceSummary> list{{sid(0xB0)}, {sid(0xA0)}, {sid(0xC0)}, {sid(0xA0)}};
    remove_left_space(list, sid(0xA0));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, sid(0xB0));
    EXPECT_EQ(list[1].id, sid(0xC0));
}

// A banner about invitations that went out goes once none of them waits or the user moves to
// another tab; a failure that offers "Try again" stays until acted on.
TEST(SpaceNotices, ABannerAboutAStepGoesWhenItIsDoneOrTheUserMovesOn) {
    struct Case {
        const char* name;
        std::optional<SpaceNotice> notice;
        std::optional<bool>
            window_sent;  // a window notice of a just-created space: whether it counts sent ones
        bool waiting;     // the page lists invitations still waiting
        bool moved_on;
        bool kept;
    };
    // The count in a notice decides whether it waits for anything. NoticeCreated{2} goes as soon
    // as no invitation is pending; NoticeCreated{0} never had any, so an empty list is no reason
    // to drop it and it goes only on a change of tab. Failures and plain error messages survive
    // the change. The window's own notice follows the same rules, with a flag in place of the
    // count.
    const Case cases[] = {
        {"created, two waiting", NoticeCreated{2}, std::nullopt, true, false, true},
        {"created, both joined", NoticeCreated{2}, std::nullopt, false, false, false},
        {"created alone, nothing to wait for", NoticeCreated{0}, std::nullopt, false, false, true},
        {"created alone, another tab", NoticeCreated{0}, std::nullopt, false, true, false},
        {"invited, answered", NoticeInvited{1}, std::nullopt, false, false, false},
        {"invited, waiting, another tab", NoticeInvited{1}, std::nullopt, true, true, false},
        {"some failed, another tab", NoticeCreatedFailed{{"x@example.com"}}, std::nullopt, false, true, true},
        {"an error, another tab", NoticeMessage{"Couldn't send."}, std::nullopt, false, true, true},
        {"window: sent, both joined", std::nullopt, true, false, false, false},
        {"window: sent, waiting", std::nullopt, true, true, false, true},
        {"window: none sent, nothing waits", std::nullopt, false, false, false, true},
        {"window: none sent, another tab", std::nullopt, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpacePage page = team_page();
        if (c.waiting) page.invitations.push_back({std::nullopt, "cy@example.com", sid(9), Role::Member});
        Shown s(page);
        s.shown().notice = c.notice;
        if (c.window_sent) {
            // Two types share this name. The qualified one is the window's record of an open page
            // (id, notice and the flag for sent invitations); the unqualified SpacePage in this
            // namespace is the loaded content with its members and groups.
            s.window.space_page =
                settings::SpacePage{sid(0xA0), std::string("Team is ready."), {}, *c.window_sent};
        }
        // Changing the tab drops the notices by itself, so the direct call is made only in the
        // other branch, where false says that the user has not moved.
        if (c.moved_on)
            EXPECT_EQ(select_space_tab(s.window, s.section, SpaceTab::Groups), TabOutcome::Shown);
        else
            drop_step_notices(s.window, s.section, false);
        if (c.notice) {
            EXPECT_EQ(s.shown().notice.has_value(), c.kept);
        }
        if (c.window_sent) {
            EXPECT_EQ(s.window.space_page->notice.has_value(), c.kept);
        }
    }
}

// A leave that finds nothing to leave is done; a failure that trying again can mend stays one.
TEST(SpaceLeaving, AnAnswerThatTheAccountIsOutAlreadyCountsAsLeft) {
    using account::CallError;
    struct Case {
        const char* name;
        std::optional<CallError> answer;
        bool left;
    };
    // The codes "not_found" and "forbidden" both mean here that the account is no longer in the
    // space, which is what leaving was meant to reach. This reading belongs to leaving: elsewhere
    // "forbidden" is an ordinary refusal, so leave_outcome has to see the answer before it is
    // turned into an error text.
    const Case cases[] = {
        {"sent", std::nullopt, true},
        {"space gone", CallError::of_code("not_found"), true},
        {"no member any more", CallError::of_code("forbidden"), true},
        {"last owner", CallError::of_code("last_owner"), false},
        {"refused otherwise", CallError::of_code("invalid_request"), false},
        {"offline", CallError::offline(), false},
        {"internal", CallError::internal(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A default-made std::expected<void, ...> holds success, so the "sent" case needs no
        // assignment.
        std::expected<void, CallError> answer;
        if (c.answer) answer = std::unexpected(*c.answer);
        const auto outcome = leave_outcome(answer);
        EXPECT_EQ(outcome.has_value(), c.left);
        if (!c.left) {
            // A real failure is handed on unchanged, so the caller can still pick the text that
            // fits its code.
            EXPECT_EQ(outcome.error(), *c.answer);
        }
    }
}

// --- the People tab

TEST(SpacePeopleTab, OrderCaptionsAndSteps) {
    SpacePage p;
    p.own_role = Role::Owner;
    p.members = {
        member(1, "zed@example.com", Role::Member, "zed"), member(2, "me@example.com", Role::Owner, "Me"),
        member(3, "ada@example.com", Role::Member, "Ada"), member(4, "ADA2@example.com", Role::Member, "ada"),
        member(5, "kim@example.com", Role::Admin, "Kim"),  member(6, "new@example.com", Role::Admin, "New")};
    p.members[1].is_me = true;
    p.members[5].needs_space_key = true;
    p.members[0].sees_no_items = true;
    // Kim's id is passed as pending, which marks that row busy and takes away its role pill until
    // the action ends. It has no effect on the order.
    const auto v = people_tab_view(p, {sid(5)}, kUtc, true);
    std::vector<std::string> titles;
    for (const auto& r : v.people) titles.push_back(r.title);
    // Unsettled first (New then zed by role), then the viewer, then owners, admins, members by
    // lower-cased name, equal names in their earlier order.
    EXPECT_EQ(titles, (std::vector<std::string>{"New", "zed", "Me", "Kim", "Ada", "ada"}));
    EXPECT_EQ(v.heading, "6 people");
    EXPECT_TRUE(v.invite_row);
    EXPECT_EQ(v.people[0].step->text, "Access to the items still needs to be given.");
    EXPECT_EQ(v.people[0].step->button, "Give access");
    EXPECT_EQ(v.people[1].step->button, "Put in a group");
    EXPECT_TRUE(v.people[2].you);
    // The viewer's own row shows the role as a plain label and not as a menu, since one's own role
    // isn't changed from the list.
    EXPECT_FALSE(v.people[2].role_pill);
    EXPECT_EQ(v.people[2].caption, "me@example.com");
    EXPECT_EQ(v.people[2].role_label, "Owner");
    EXPECT_TRUE(v.people[3].busy);
    EXPECT_FALSE(v.people[3].role_pill);
    EXPECT_TRUE(v.people[4].role_pill);

    // The rule on: unconfirmed people wait for confirmation; a plain member without the key
    // shows no "Give access".
    SpacePage r = p;
    r.rules.confirm_members = true;
    // Confirms everybody first, so that the single row unconfirmed below is the only reason for a
    // step. The flags left over from the first part are moved as well: New has the key now, and
    // zed lacks it but is a plain member.
    for (auto& m : r.members) m.confirmed = true;
    r.members[5].needs_space_key = false;
    r.members[0].sees_no_items = false;
    r.members[0].needs_space_key = true;
    r.members[2].confirmed = false;
    const auto rv = people_tab_view(r, {}, kUtc, true);
    // Ada now leads as the one unsettled person. The rest follow as Me, Kim, New, ada, zed, so
    // index 5 is zed, whose missing key gives no step.
    EXPECT_EQ(rv.people[0].title, "Ada");
    EXPECT_EQ(rv.people[0].step->text, "Still needs to be confirmed as the right person.");
    EXPECT_FALSE(rv.people[5].step);

    // A member sees one section, no invite row, no steps, no pills.
    SpacePage m = p;
    // The copy still holds people with open steps and an invitation; they are hidden because of
    // the viewer's role and not for want of data.
    m.own_role = Role::Member;
    m.invitations = {{sys_days(2027y / 3 / 1), "x@example.com", sid(9), Role::Member}};
    const auto mv = people_tab_view(m, {}, kUtc, true);
    EXPECT_FALSE(mv.invite_row);
    EXPECT_TRUE(mv.invitations.empty());
    for (const auto& row : mv.people) {
        EXPECT_FALSE(row.step);
        EXPECT_FALSE(row.role_pill);
    }
    SpacePage alone;
    alone.own_role = Role::Member;
    alone.members = {member(1, "me@example.com", Role::Member)};
    alone.members[0].is_me = true;
    EXPECT_EQ(people_tab_view(alone, {}, kUtc, true).heading, "1 person");
}

// A person the account knows only from the service's listing waits for the same confirmation
// as the rule asks for, with the rule off too, and counts on the tab's badge; confirming them
// settles the row. A member viewer still sees no steps.
TEST(SpacePeopleTab, APersonNeverMetStillNeedsToBeConfirmed) {
    SpacePage p;
    p.own_role = Role::Admin;
    p.members = {member(1, "me@example.com", Role::Admin, "Me"),
                 member(2, "ada@example.com", Role::Member, "Ada"),
                 member(3, "zed@example.com", Role::Member, "Zed")};
    p.members[0].is_me = true;
    // Only met is changed; the page's confirm_members rule stays off. The step must therefore come
    // from this flag alone.
    p.members[2].met = false;
    const auto v = people_tab_view(p, {}, kUtc, true);
    ASSERT_EQ(v.people.size(), 3u);
    EXPECT_EQ(v.people[0].title, "Zed");
    ASSERT_TRUE(v.people[0].step);
    EXPECT_EQ(v.people[0].step->step, HandOverStep::Confirm);
    EXPECT_EQ(v.people[0].step->text, "Still needs to be confirmed as the right person.");
    EXPECT_EQ(v.people[0].step->button, "Confirm");
    // Zed moves ahead of the viewer, giving Zed, Me, Ada. Index 2 is Ada, who is known already and
    // needs nothing.
    EXPECT_FALSE(v.people[2].step);
    EXPECT_EQ(people_badge_count(SpacePageState{p}), 1u);
    {
        // The extra block limits the life of the guard, so the Portuguese locale applies to these
        // two checks and not to those after it.
        testing_support::LocaleGuard pt("pt-BR");
        const auto pv = people_tab_view(p, {}, kUtc, false);
        EXPECT_EQ(pv.people[0].step->text, "Ainda precisa ser confirmado como a pessoa certa.");
        EXPECT_EQ(pv.people[0].step->button, i18n::tr("spaceWindow.confirm"));
    }

    SpacePage confirmed = p;
    // Both flags are set, as they would be once the person has been confirmed. The row then drops
    // back to its place by name (Me, Ada, Zed), which is why it is found at index 2 below.
    confirmed.members[2].confirmed = confirmed.members[2].met = true;
    EXPECT_EQ(people_badge_count(SpacePageState{confirmed}), 0u);
    EXPECT_EQ(people_tab_view(confirmed, {}, kUtc, true).people[2].caption, "zed@example.com");

    SpacePage member_view = p;
    member_view.own_role = Role::Member;
    for (const auto& row : people_tab_view(member_view, {}, kUtc, true).people) EXPECT_FALSE(row.step);
}

TEST(SpacePeopleTab, InvitationsOutsidersAndDates) {
    SpacePage p;
    p.own_role = Role::Admin;
    p.invitations = {{sys_days(2027y / 3 / 1) + 12h, "a@example.com", sid(1), Role::Admin},
                     {std::nullopt, "b@example.com", sid(2), Role::Member}};
    p.outside = {{"one@example.com", sid(3), 1}, {"zero.person@example.com", sid(4), 0}};
    const auto v = people_tab_view(p, {}, kUtc, true);
    EXPECT_EQ(v.invitations_heading, "Invitations waiting for an answer");
    // The caption shows the day of the stored time as it is, with no period added: March 1 at noon
    // gives "Mar 1". Without a time the whole phrase shrinks to the role.
    EXPECT_EQ(v.invitations[0].caption, "Joins as admin · valid until Mar 1");
    EXPECT_EQ(v.invitations[1].caption, "Member");
    EXPECT_EQ(v.invitations[0].pill, "Invitation sent");
    EXPECT_EQ(v.outside_heading, "Outside the space");
    EXPECT_EQ(v.outsiders[0].pill, "1 item");
    // Zero takes the plural form; just 1 is written as "1 item".
    EXPECT_EQ(v.outsiders[1].pill, "0 items");
    EXPECT_EQ(v.outsiders[1].initials, "Z");
    EXPECT_EQ(v.outsiders[0].caption, "Only sees or edits what they received");

    struct Case {
        sys_seconds at;
        bool english;
        const char* text;
    };
    const LocalZone minus3{[](sys_seconds) { return -hours(3); }};
    // In Portuguese the first day of a month is an ordinal ("1º") and other days are plain
    // numbers. May is written in full as "maio" with no dot, while March is shortened to "mar.".
    const Case dates[] = {
        {sys_days(2027y / 3 / 1) + 12h, true, "Mar 1"}, {sys_days(2027y / 3 / 1) + 12h, false, "1º de mar."},
        {sys_days(2027y / 3 / 14), true, "Mar 14"},     {sys_days(2027y / 3 / 14) + 12h, false, "14 de mar."},
        {sys_days(2027y / 5 / 2), false, "2 de maio"},
    };
    for (const auto& c : dates) EXPECT_EQ(short_date(c.at, kUtc, c.english), c.text);
    // The zone decides the day: midnight UTC is the evening before at UTC-3.
    EXPECT_EQ(short_date(sys_days(2027y / 3 / 14), minus3, true), "Mar 13");
    struct Monogram {
        const char* text;
        const char* initials;
    };
    // The text is cut at the first @, split at whitespace (U+3000 included), and the first letters
    // of the first and last words are taken: "ana maria souza" gives "AS". A dot does not split,
    // so "first.last" gives one letter. Upper-casing follows Unicode and may lengthen the result,
    // as "ß" becomes "SS". If nothing stands before the @, there are no initials.
    const Monogram monograms[] = {
        {"", ""},
        {"@example.com", ""},
        {"first.last@example.com", "F"},
        {"  ana  maria\u3000souza ", "AS"},
        {"bea", "B"},
        {"élan@example.com", "É"},
        {"ßen", "SS"},
        {"a@b@c", "A"},
    };
    for (const auto& m : monograms) EXPECT_EQ(initials_of(m.text), m.initials) << m.text;
    // Eight id bytes are packed into a 64-bit key. With all bytes equal to 01 the value is the
    // same in either byte order, so the order itself is not fixed by this check.
    EXPECT_EQ(row_key(sid(0x01)), 0x0101010101010101u);
}

TEST(SpacePeopleTab, MenusPerViewer) {
    const auto owner_on_admin = member_role_menu(Role::Owner, Role::Admin);
    ASSERT_TRUE(owner_on_admin);
    EXPECT_EQ(owner_on_admin->width, 272);
    // An owner gets the three roles, a separator and the removal, which makes five. The tick
    // follows the person's present role, here the second entry.
    ASSERT_EQ(owner_on_admin->entries.size(), 5u);
    EXPECT_EQ(owner_on_admin->entries[0].label, "Member");
    EXPECT_EQ(owner_on_admin->entries[0].hint, "Sees only what is shared with them.");
    EXPECT_TRUE(owner_on_admin->entries[1].checked);
    EXPECT_FALSE(owner_on_admin->entries[0].checked);
    EXPECT_EQ(owner_on_admin->entries[2].action, MenuAction::RoleOwner);
    EXPECT_EQ(owner_on_admin->entries[3].kind, PeopleMenuEntry::Kind::Separator);
    EXPECT_EQ(owner_on_admin->entries[4].kind, PeopleMenuEntry::Kind::Destructive);
    EXPECT_EQ(owner_on_admin->entries[4].label, "Remove from space…");

    const auto admin_on_admin = member_role_menu(Role::Admin, Role::Admin);
    ASSERT_TRUE(admin_on_admin);
    EXPECT_EQ(admin_on_admin->width, 220);
    ASSERT_EQ(admin_on_admin->entries.size(), 3u);
    EXPECT_EQ(admin_on_admin->entries[0].label, "Change to Member…");
    // An admin can only remove a plain member. An admin has no say over an owner, and a member
    // over nobody; for them the result is empty and not a menu without entries.
    const auto admin_on_member = member_role_menu(Role::Admin, Role::Member);
    ASSERT_EQ(admin_on_member->entries.size(), 1u);
    EXPECT_EQ(admin_on_member->entries[0].action, MenuAction::RemoveFromSpace);
    EXPECT_FALSE(member_role_menu(Role::Admin, Role::Owner));
    EXPECT_FALSE(member_role_menu(Role::Member, Role::Member));

    EXPECT_EQ(invitation_menu().width, 208);
    EXPECT_EQ(outsider_menu().width, 224);
    SpacePage p;
    p.groups = {{"Kids", {sid(2)}, sid(0x40)}, {"Work", {}, sid(0x41)}};
    const auto groups = put_in_group_menu(p, sid(2));
    EXPECT_EQ(groups.width, 220);
    // The page's groups come first in their own order, ticked where the person is in them (Kids
    // holds sid(2), Work is empty), and the entry for a new group closes the list.
    ASSERT_EQ(groups.entries.size(), 4u);
    EXPECT_TRUE(groups.entries[0].checked);
    EXPECT_FALSE(groups.entries[1].checked);
    EXPECT_EQ(groups.entries[3].label, "New group…");
}

// --- the spaces list and the invitation answers

TEST(SpaceInvitationAnswers, OutcomesAndButtons) {
    struct Case {
        const char* name;
        bool accept;
        std::optional<account::CallError> failure;
        const char* toast;
        bool settled;
        bool refresh;
    };
    // Settled means that the invitation is finished with, either answered or no longer usable; the
    // four codes for the second case share one text. After a refusal or a lost connection it stays
    // open, so the user can answer again. The spaces list is refreshed only after a successful
    // join, as nothing else adds a space.
    const Case cases[] = {
        {"declined", false, std::nullopt, "Invitation declined.", true, false},
        {"joined", true, std::nullopt, "You joined Team.", true, true},
        {"expired", true, account::CallError::of_code("expired"),
         "This invitation is no longer valid. Ask whoever invited you for a new one.", true, false},
        {"already member", true, account::CallError::of_code("already_member"),
         "This invitation is no longer valid. Ask whoever invited you for a new one.", true, false},
        {"stale key", false, account::CallError::of_code("stale_key"),
         "This invitation is no longer valid. Ask whoever invited you for a new one.", true, false},
        {"not found", true, account::CallError::of_code("not_found"),
         "This invitation is no longer valid. Ask whoever invited you for a new one.", true, false},
        {"forbidden", true, account::CallError::of_code("forbidden"),
         "The server refused the request. Try again.", false, false},
        {"offline", true, account::CallError::offline(),
         "Couldn't reach the Kestrava server. Check your connection and try again.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for success; otherwise it points into the case, which outlives the
        // call.
        const auto o = invitation_answer_outcome(c.accept, "Team", c.failure ? &*c.failure : nullptr);
        EXPECT_EQ(o.toast, c.toast);
        EXPECT_EQ(o.settled, c.settled);
        EXPECT_EQ(o.refresh_spaces, c.refresh);
    }
    EXPECT_EQ(invitation_answer_outcome(true, "", nullptr).toast, "You joined .");

    SettingsWindow window;
    SpaceSection section;
    std::vector<sync::IncomingInvitation> invitations{
        {sid(1), sid(0xA0), "Team", sync::SpaceRole::Member, "ana@example.com", "2027-03-01T10:00:00Z"},
        {sid(2), sid(0xB0), "Home", sync::SpaceRole::Admin, "bea@example.com", "later"}};
    const std::vector<SpaceListEntry> spaces{{sid(0xC0), "Crew", Role::Owner, "Ana", 1}};
    window.open_menu = OpenMenu{kSpaceRowMenu, sid(0xC0)};
    auto v = spaces_list_view(window, section, spaces, false, invitations, kUtc);
    ASSERT_EQ(v.body, ListBody::Loaded);
    EXPECT_EQ(v.invitations[0].line, "ana@example.com invited you as Member · open until March 1, 2027");
    // A date that can't be read leaves the end of the line empty, and the invitation is still
    // listed and can be answered.
    EXPECT_EQ(v.invitations[1].line, "bea@example.com invited you as Admin · open until ");
    EXPECT_TRUE(v.invitations[0].join.enabled);
    EXPECT_EQ(v.spaces[0].members_line, "1 member");
    EXPECT_TRUE(v.spaces[0].menu_open);
    EXPECT_EQ(v.spaces[0].menu.size(), 4u);

    // Marks one answer as running, with true for joining. Any open menu is closed at the same
    // time.
    begin_answer(window, section, sid(1), true);
    EXPECT_FALSE(window.open_menu);
    v = spaces_list_view(window, section, spaces, false, invitations, kUtc);
    EXPECT_EQ(v.invitations[0].join.label, "Joining…");
    EXPECT_TRUE(v.invitations[0].join.busy);
    EXPECT_FALSE(v.invitations[0].decline.enabled);
    // Answers go one at a time: while the first invitation is being joined, the other one's button
    // is disabled too, until finish_answer releases both.
    EXPECT_FALSE(v.invitations[1].join.enabled);
    finish_answer(section);
    v = spaces_list_view(window, section, spaces, false, invitations, kUtc);
    EXPECT_TRUE(v.invitations[1].join.enabled);
    EXPECT_EQ(v.invitations[0].join.label, "Join");

    // A missing list means loading or failed, and the flag after it tells which. The failed view
    // leaves out the invitations although they are passed in.
    EXPECT_EQ(spaces_list_view(window, section, std::nullopt, false, invitations, kUtc).body,
              ListBody::Loading);
    const auto failed = spaces_list_view(window, section, std::nullopt, true, invitations, kUtc);
    EXPECT_EQ(failed.body, ListBody::Failed);
    EXPECT_TRUE(failed.invitations.empty());
}

TEST(SpaceHeader, KindRoleTabsAndBody) {
    Shown s(std::nullopt, Role::Admin);
    // Before the page arrives the header is drawn from the summary, so the kind, role and tabs are
    // there at once and just the body shows that it is loading.
    auto h = space_header_view(s.window, s.shown());
    EXPECT_EQ(h.kind_line, "Business · Admin");
    EXPECT_EQ(h.body, PageBody::Loading);
    ASSERT_EQ(h.tabs.size(), 4u);
    EXPECT_EQ(h.tabs[3].id, "tab-rules");
    EXPECT_TRUE(h.tabs[0].selected);
    apply_space_failure(s.window, s.section, sid(0xA0));
    EXPECT_EQ(space_header_view(s.window, s.shown()).body, PageBody::Failed);
    // The page differs from the summary in both kind and role. The header has to follow it:
    // "Business · Admin" with four tabs turns into "Family · Member" with two, since Activity and
    // Rules are not offered here. The page also replaces the failed state set just before.
    SpacePage family = team_page(Role::Member);
    family.family = true;
    apply_loaded_space(s.window, s.section, sid(0xA0), family);
    h = space_header_view(s.window, s.shown());
    EXPECT_EQ(h.kind_line, "Family · Member");
    EXPECT_EQ(h.tabs.size(), 2u);
    EXPECT_EQ(h.body, PageBody::Tab);
}

}  // namespace
}  // namespace kestrava::settings::space
