// The spaces section of the settings window against the stand-in run as a process, with the
// local account Ana: selecting a space (the requests it makes, by the request log), a late
// answer for another space, a failing reload, joining and leaving Bea's space, the blocked leave
// of a last owner, refused invitation answers, an inviter never met shown as still to be
// confirmed until the join, a hostile name drawn as plain text, dialogs whose space left the
// page before their answer, a rule flip answered after a fresh read, the Activity tab across tab
// switches, the page load's fan-out and a space's kind before its page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <nlohmann/json.hpp>

#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/client/fan_out.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "profile/account_stores.hpp"
#include "settings/settings_window.hpp"
#include "settings/space/view.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_activity.hpp"
#include "settings_view/space_section.hpp"
#include "space_calls/spaces.hpp"
#include "space_invites/space_invites.hpp"
#include "space_outcome.hpp"
#include "space_section_standin_fixture.hpp"

namespace kestrava::settings_view {
namespace {

using account::testing::SpaceOutcome;
using account::testing::wait_until;
using sync::IdBytes;
using sync::testing::Person;

class SpaceSectionAgainstStandIn : public space_fixtures::SpaceSectionStandIn {
  protected:
    void SetUp() override {
        SpaceSectionStandIn::SetUp();
        if (HasFatalFailure()) return;
        // Ana's business space Acme, with Bea joined as a member in no group.
        acme = made_space("Acme");
        join(*bea, acme, sync::SpaceRole::Member);
        make_section();
        load_store();
        standin->reset_requests();
    }
    // Bea's space Team with Ana invited; the invitation as Ana's list holds it.
    sync::IncomingInvitation team_invitation() {
        auto pass = sync::testing::circles_pass(*bea);
        auto created = sync::submit_new_space(sync::testing::call_of(*bea), pass.pass, "Team", false);
        EXPECT_TRUE(created);
        team = *created;
        EXPECT_TRUE(sync::invite_to_space(sync::testing::call_of(*bea), team, "ana@example.com",
                                          sync::SpaceRole::Member));
        auto mine = space_calls::fetch_space_invitations(*state, vault);
        EXPECT_TRUE(mine && mine->size() == 1u);
        space_invites::space_invites_mut(globals, [&](space_invites::Invites& i) { i.invitations = *mine; });
        return mine->front();
    }
    std::size_t requests(std::string_view method, std::string_view needle) const {
        std::size_t n = 0;
        for (const auto& line : log())
            if (line.starts_with(std::string(method) + " ") && line.find(needle) != std::string::npos) ++n;
        return n;
    }
    // The section's page drawn anew into `page` at `size`, shown and settled.
    void draw_page(std::unique_ptr<QWidget>& page, QSize size) {
        page.reset();
        page.reset(section->render_page());
        page->setParent(&window);
        page->resize(size);
        page->show();
        section->after_render();
        QApplication::processEvents();
    }
    // Whether a toast window shows `text` (an earlier test's toast may still be fading).
    static bool toast_shown(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<controls::ToastView*>(w); t != nullptr && t->toast().text == text)
                return true;
        return false;
    }

    // Ana in Bea's space Team through the section's Join.
    void join_team() {
        const auto invitation = team_invitation();
        section->answer_space_invitation(invitation.id, true);
        ASSERT_TRUE(wait_until([&] { return !section->record().answering; }));
    }
    const space::SpacePage& page() const { return std::get<space::SpacePage>(shown()->state); }
    // What the window does when the spaces store changes: a page the list no longer holds goes.
    void store_reloaded() {
        load_store();
        settings::reconcile_shown_space(record, globals.get<profile::stores::SpacesStoreGlobal>().store, {});
        section->follow_window();
    }
    // The section's page drawn into the window as the settings window draws it: the new page
    // first, then the old one goes.
    void draw() {
        drawn.reset(section->render_page());
        drawn->setParent(&window);
        drawn->resize(860, 660);
        drawn->show();
        section->after_render();
        QApplication::processEvents();
    }

    IdBytes acme{}, team{};
    std::unique_ptr<QWidget> drawn;
};

TEST_F(SpaceSectionAgainstStandIn, SelectingAManagedSpaceAsksWhatThePageNeeds) {
    // Bea has a picture; Ana has none.
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg";
    ASSERT_EQ(standin->call("PUT", "v1/account/avatar", {{"image", png}}, bea->token()).status, 200);
    load_store();
    standin->reset_requests();
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    const std::string space = "v1/spaces/" + standin::uuid_text(acme);
    EXPECT_EQ(requests("GET", space), 3u)
        << ::testing::PrintToString(log());  // the space, a reach check, outside
    EXPECT_EQ(requests("GET", space + "/members/" + standin::uuid_text(bea->id()) + "/items"), 1u);
    EXPECT_EQ(requests("GET", space + "/outside"), 1u);
    EXPECT_EQ(requests("GET", "/avatar"), 1u);
    EXPECT_EQ(requests("GET", "v1/users/" + standin::uuid_text(bea->id()) + "/avatar?v=1"), 1u);
    const auto& page = std::get<space::SpacePage>(shown()->state);
    ASSERT_EQ(page.members.size(), 2u);
    for (const auto& m : page.members) {
        EXPECT_EQ(m.is_me, m.user_id == acc.id);
        EXPECT_EQ(bool(m.avatar), m.user_id == bea->id());
        EXPECT_EQ(m.sees_no_items, m.user_id == bea->id());
    }

    // A reload keeps the pictures it holds.
    standin->reset_requests();
    section->reload();
    ASSERT_TRUE(wait_until([&] { return requests("GET", "/outside") == 1u; }));
    QApplication::processEvents();
    EXPECT_EQ(requests("GET", "/avatar"), 0u);

    // The last owner is led to pick another owner.
    section->leave_command();
    ASSERT_TRUE(record.dialog.space);
    EXPECT_EQ(record.dialog.space->kind, settings::SpaceDialogKind::LeaveBlocked);
    EXPECT_FALSE(record.dialog.space->flag);
}

// The listing of the people outside the space fails: the page says so beside the rest and
// offers to try again, rather than showing nobody outside; trying again lists them.
TEST_F(SpaceSectionAgainstStandIn, AFailedOutsideListingIsShownFailedWithATryAgain) {
    const std::string outside = "v1/spaces/" + standin::uuid_text(acme) + "/outside";
    standin->script(account::testing::scripted("GET", outside, 503, R"({"error":"unavailable"})"));
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    EXPECT_TRUE(std::get<space::SpacePage>(shown()->state).outside_failed);
    window.show();
    std::unique_ptr<QWidget> page;
    const auto draw = [&] { draw_page(page, QSize(800, 600)); };
    draw();
    ASSERT_NE(page->findChild<QWidget*>("outside-failed"), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>("outside-person"), nullptr);
    auto* again = page->findChild<QAbstractButton*>("outside-try-again");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Try again");

    standin->reset_requests();
    again->click();
    ASSERT_TRUE(wait_until([&] {
        return requests("GET", "/outside") >= 1u && loaded() &&
               !std::get<space::SpacePage>(shown()->state).outside_failed;
    }));
    draw();
    EXPECT_EQ(page->findChild<QWidget*>("outside-failed"), nullptr);
}

TEST_F(SpaceSectionAgainstStandIn, JoiningThenLeavingBeasSpace) {
    const auto invitation = team_invitation();
    EXPECT_EQ(invitation.inviter, bea->id());
    const auto met_bea = [&] {
        auto row = vault.with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_contact(v, bea->id()); });
        return row && *row && (*row)->met;
    };
    // Ana typed Bea's address into Acme's invitation: typing an address is meeting its person,
    // in every window alike (an inviter never met is the sync library's invitation tests' case).
    EXPECT_TRUE(met_bea());
    standin->reset_requests();
    section->answer_space_invitation(invitation.id, true);
    EXPECT_TRUE(section->record().answering);
    ASSERT_TRUE(wait_until([&] { return !section->record().answering; }));
    // Joining her space is meeting her: what she signs from now on counts.
    EXPECT_TRUE(met_bea());
    EXPECT_TRUE(toast_shown("You joined Team."));
    EXPECT_EQ(space_refreshes, 1);
    // The answered invitation leaves the list without asking for the list again.
    EXPECT_TRUE(space_invites::pending_space_invitations(globals).empty());
    EXPECT_EQ(requests("GET", "v1/invitations"), 0u);

    // As a plain member: no reach checks, no outside people.
    standin->reset_requests();
    section->select(team);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    EXPECT_EQ(requests("GET", "/items"), 0u);
    EXPECT_EQ(requests("GET", "/outside"), 0u);
    EXPECT_EQ(std::get<space::SpacePage>(shown()->state).own_role, space::Role::Member);

    section->leave_command();
    ASSERT_TRUE(record.dialog.space);
    ASSERT_EQ(record.dialog.space->kind, settings::SpaceDialogKind::LeaveSpace);
    section->confirm_dialog();
    EXPECT_TRUE(record.dialog.busy);
    ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
    EXPECT_TRUE(toast_shown("You left Team."));
    EXPECT_FALSE(record.space_page);
    const auto& list = std::get<std::vector<settings::model::Space>>(
        globals.get<profile::stores::SpacesStoreGlobal>().store.value);
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& s) { return s.id == team; }));
    EXPECT_EQ(requests("DELETE",
                       "v1/spaces/" + standin::uuid_text(team) + "/members/" + standin::uuid_text(acc.id)),
              1u);
}

TEST_F(SpaceSectionAgainstStandIn, RefusedAnswersSettleOnlyWhenTheInvitationIsGone) {
    const auto invitation = team_invitation();
    const std::string path = "v1/invitations/" + standin::uuid_text(invitation.id) + "/accept";
    struct Case {
        const char* code;
        int status;
        bool kept;
        const char* toast;
    };
    const Case cases[] = {
        {"forbidden", 403, true, "The server refused the request. Try again."},
        {"expired", 410, false, "This invitation is no longer valid. Ask whoever invited you for a new one."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        standin->script(
            account::testing::scripted("POST", path, c.status, nlohmann::json{{"error", c.code}}.dump()));
        section->answer_space_invitation(invitation.id, true);
        ASSERT_TRUE(wait_until([&] { return !section->record().answering; }));
        EXPECT_TRUE(toast_shown(c.toast));
        EXPECT_EQ(space_invites::pending_space_invitations(globals).size(), c.kept ? 1u : 0u);
    }
    EXPECT_EQ(space_refreshes, 0);
}

TEST_F(SpaceSectionAgainstStandIn, ALateAnswerAndAFailingReload) {
    team_invitation();
    section->answer_space_invitation(space_invites::pending_space_invitations(globals).front().id, true);
    ASSERT_TRUE(wait_until([&] { return !section->record().answering; }));
    // B then A before B's answer: A is shown.
    section->select(team);
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    QApplication::processEvents();
    ASSERT_TRUE(wait_until([&] { return requests("GET", "v1/spaces/" + standin::uuid_text(team)) >= 1u; }));
    QApplication::processEvents();
    EXPECT_EQ(std::get<space::SpacePage>(shown()->state).name, "Acme");
    EXPECT_EQ(shown()->id, acme);

    // A reload that cannot reach the service keeps the page and writes its line.
    standin->stop();
    ::testing::internal::CaptureStderr();
    const int before = redraws;
    section->reload();
    ASSERT_TRUE(wait_until([&] { return redraws > before; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrava: could not read the space: Offline"), std::string::npos) << err;
    EXPECT_EQ(std::get<space::SpacePage>(shown()->state).name, "Acme");
}

TEST_F(SpaceSectionAgainstStandIn, AHostileNameIsDrawnAsItIsWritten) {
    // A listener on a port of its own, which the name's image names, would hear any fetch of it;
    // a fixed port such as 9 also hears the other tests that use it as a dead address.
    const int trap = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = 0;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_size = sizeof at;
    const bool trapping = trap >= 0 && ::bind(trap, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                          ::listen(trap, 4) == 0 &&
                          ::getsockname(trap, reinterpret_cast<sockaddr*>(&at), &at_size) == 0;
    ASSERT_TRUE(trapping);
    const std::string hostile =
        "<b>x</b><img src=http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/x>";
    ASSERT_EQ(standin->call("PUT", "v1/account/profile", {{"name", hostile}}, bea->token()).status, 200);
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    window.show();
    QWidget* page = section->render_page();
    page->setParent(&window);
    page->resize(800, 600);
    page->show();
    section->after_render();
    QApplication::processEvents();
    bool found = false;
    // The member's row paints the name as written and gives screen readers the same text; a
    // label elsewhere on the page that shows it reads it as plain text.
    for (auto* row : page->findChildren<QWidget*>("person"))
        found = found || row->accessibleName() == QString::fromStdString(hostile);
    for (auto* label : page->findChildren<QLabel*>()) {
        if (!label->text().startsWith("<b>x</b>")) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(QString::fromStdString(hostile).startsWith(label->text().remove(QChar(0x2026))));
    }
    EXPECT_TRUE(found);
    if (!found)
        for (auto* row : page->findChildren<QWidget*>("person"))
            ADD_FAILURE() << row->accessibleName().toStdString();
    if (trapping) {
        QApplication::processEvents();
        pollfd waiting{trap, POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 200), 0);
    }
    if (trap >= 0) ::close(trap);
}

// Cy, whom Ana never met, invites her to his spaces while Bea, whose address Ana typed, invites
// her to hers. Cy's rows say he still needs to be confirmed, Bea's do not, and nothing Ana's
// computer sends names Cy, even while the service lists him as a member of Acme. Joining his
// space is meeting him: his other invitation then reads as Bea's do.
TEST_F(SpaceSectionAgainstStandIn, AnInviterNeverMetIsShownUnconfirmedUntilTheJoin) {
    const auto beas = team_invitation();
    Person cy = sync::testing::make_person(*standin, "cy@example.com");
    for (const char* name : {"Cy One", "Cy Two"}) {
        auto pass = sync::testing::circles_pass(cy);
        auto created = sync::submit_new_space(sync::testing::call_of(cy), pass.pass, name, false);
        ASSERT_TRUE(created);
        ASSERT_TRUE(sync::invite_to_space(sync::testing::call_of(cy), *created, "ana@example.com",
                                          sync::SpaceRole::Member));
    }
    standin->hostile("minted_member", {{"userId", standin::uuid_text(cy.id())}});
    standin->reset_requests();
    space_invites::refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return globals.get<space_invites::Invites>().loaded; }));

    // The page's record of the list, from the invitations as the refresh keeps them.
    const auto list_view = [&] {
        return space::spaces_list_view(record, section->record(), std::vector<space::SpaceListEntry>{}, false,
                                       space_invites::pending_space_invitations(globals), section->zone);
    };
    const auto unconfirmed_of = [&](const IdBytes& id) -> std::optional<std::string> {
        for (const auto& row : list_view().invitations)
            if (row.id == id) return row.unconfirmed;
        return std::nullopt;
    };
    const auto listed = space_invites::pending_space_invitations(globals);
    ASSERT_EQ(listed.size(), 3u);
    std::optional<sync::IncomingInvitation> first;
    for (const auto& inv : listed) {
        SCOPED_TRACE(inv.space_name);
        const bool from_cy = inv.inviter == cy.id();
        EXPECT_EQ(inv.inviter_met, !from_cy);
        EXPECT_EQ(
            unconfirmed_of(inv.id),
            std::optional<std::string>(from_cy ? "Still needs to be confirmed as the right person." : ""));
        if (from_cy && !first) first = inv;
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(unconfirmed_of(beas.id), std::optional<std::string>(""));
    window.show();
    draw();
    const auto note_of = [&](const IdBytes& id) -> QLabel* {
        auto* row =
            drawn->findChild<QWidget*>(QString("space-invitation-%1").arg(qulonglong(space::row_key(id))));
        return row != nullptr ? row->findChild<QLabel*>("invitation-unconfirmed") : nullptr;
    };
    ASSERT_NE(note_of(first->id), nullptr);
    EXPECT_EQ(note_of(first->id)->text(), "Still needs to be confirmed as the right person.");
    EXPECT_EQ(note_of(beas.id), nullptr);
    // Acme's page, which reads Cy's keys as a listed member.
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    for (const auto& r : standin->requests()) {
        if (r.method == "GET") continue;
        EXPECT_EQ(r.target.find(standin::uuid_text(cy.id())), std::string::npos)
            << r.method << " " << r.target;
        EXPECT_EQ(r.body.find(standin::uuid_text(cy.id())), std::string::npos) << r.method << " " << r.target;
    }
    standin->clear_hostile();

    section->answer_space_invitation(first->id, true);
    ASSERT_TRUE(wait_until([&] { return !section->record().answering; }));
    EXPECT_TRUE(toast_shown(QString::fromStdString("You joined " + first->space_name + ".")));
    const auto met =
        vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_contact(v, cy.id()); });
    ASSERT_TRUE(met && *met);
    EXPECT_TRUE((*met)->met);
    space_invites::refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] {
        const auto now = space_invites::pending_space_invitations(globals);
        return now.size() == 2u &&
               std::all_of(now.begin(), now.end(), [](const auto& i) { return i.inviter_met; });
    }));
    for (const auto& row : list_view().invitations) EXPECT_EQ(row.unconfirmed, "");
}

// Bea invites Ana to two spaces and a third invitation comes with a forged signature: the page
// draws two rows; Join shows "Joining…" with every other answer button off, then the row goes
// without a new list request and the space is in the table. A rule change the service refuses
// puts the switch back and shows the error among the space's notices.
TEST_F(SpaceSectionAgainstStandIn, JoiningFromThePageAndARefusedRuleChange) {
    for (const char* name : {"North", "South", "West"}) {
        auto pass = sync::testing::circles_pass(*bea);
        auto created = sync::submit_new_space(sync::testing::call_of(*bea), pass.pass, name, false);
        ASSERT_TRUE(created);
        ASSERT_TRUE(sync::invite_to_space(sync::testing::call_of(*bea), *created, "ana@example.com",
                                          sync::SpaceRole::Member));
    }
    standin->hostile("bad_invitations", {{"index", 2}, {"what", "signature"}});
    space_invites::refresh_space_invites(globals);
    ASSERT_TRUE(wait_until([&] { return globals.get<space_invites::Invites>().loaded; }));
    const auto listed = space_invites::pending_space_invitations(globals);
    ASSERT_EQ(listed.size(), 2u);
    standin->reset_requests();

    window.show();
    const auto button = [&](const char* id, const IdBytes& key) -> QPushButton* {
        return drawn->findChild<QPushButton*>(QString("%1-%2").arg(id).arg(qulonglong(space::row_key(key))));
    };
    draw();
    EXPECT_EQ(drawn->findChildren<QWidget*>(QRegularExpression("^space-invitation-")).size(), 2u);
    auto* join = button("join-space", listed[0].id);
    ASSERT_NE(join, nullptr);
    join->click();
    ASSERT_TRUE(section->record().answering);
    draw();
    EXPECT_EQ(button("join-space", listed[0].id)->text(), "Joining…");
    for (const char* id : {"join-space", "decline-space"})
        for (const auto& inv : listed) EXPECT_FALSE(button(id, inv.id)->isEnabled()) << id;

    ASSERT_TRUE(wait_until([&] { return !section->record().answering; }));
    EXPECT_TRUE(toast_shown(QString::fromStdString("You joined " + listed[0].space_name + ".")));
    draw();
    EXPECT_FALSE(button("join-space", listed[0].id));
    EXPECT_TRUE(button("join-space", listed[1].id));
    EXPECT_TRUE(button("space-open", listed[0].space_id));
    EXPECT_EQ(requests("GET", "v1/invitations"), 0u);

    // Acme is Ana's own: the refused change puts the export rule back.
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    section->select_tab(space::SpaceTab::Rules);
    standin->script(account::testing::scripted("PATCH", "v1/spaces/" + standin::uuid_text(acme), 403,
                                               R"({"error":"forbidden"})"));
    draw();
    auto* rule = drawn->findChild<QWidget*>("rule-export");
    ASSERT_NE(rule, nullptr);
    const bool before = std::get<space::SpacePage>(shown()->state).rules.member_export;
    QTest::mouseClick(rule, Qt::LeftButton);
    EXPECT_NE(std::get<space::SpacePage>(shown()->state).rules.member_export, before);
    ASSERT_TRUE(
        wait_until([&] { return std::get<space::SpacePage>(shown()->state).rules.member_export == before; }));
    ASSERT_TRUE(wait_until([&] { return !section->record().rules[acme].in_flight; }));
    draw();
    auto* notice = drawn->findChild<QWidget*>("space-notice");
    ASSERT_NE(notice, nullptr);
    bool told = false;
    for (auto* label : notice->findChildren<QLabel*>())
        told = told || label->text() == "The server refused the request. Try again.";
    EXPECT_TRUE(told);
    EXPECT_EQ(bodies("PATCH", "v1/spaces/" + standin::uuid_text(acme)).size(), 1u);
}

// The service lets the space go and, while the action's own sync pass waits, the spaces list
// reloads without it (as a sync run does): the page goes before the answer comes. The dialog
// still ends with its outcome, never left busy with its buttons off.
TEST_F(SpaceSectionAgainstStandIn, ADialogWhoseSpaceLeftThePageStillEnds) {
    join_team();
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* name;
        bool leave;  // else delete
        const char* toast;
    };
    const Case cases[] = {
        {"leaving Team", true, "You left Team."},
        {"deleting Acme", false, "Acme was deleted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        section->select(c.leave ? team : acme);
        ASSERT_TRUE(wait_until([&] { return loaded(); }));
        if (c.leave) {
            section->leave_command();
            ASSERT_EQ(record.dialog.space->kind, settings::SpaceDialogKind::LeaveSpace);
        } else {
            section->open_dialog(space::delete_space_dialog("Acme"));
            type_into_dialog(0, "correct horse 1");
        }
        standin::ScriptedAnswer pass;
        pass.method = "GET";
        pass.path = "v1/sync";
        pass.hold = c.name;
        standin->script(pass);
        standin->reset_requests();
        section->confirm_dialog();
        ASSERT_TRUE(record.dialog.busy);
        ASSERT_TRUE(wait_until([&] { return requests("GET", "v1/sync") == 1u; }));
        store_reloaded();
        ASSERT_FALSE(record.space_page);
        standin->release(c.name);
        EXPECT_TRUE(wait_until([&] { return !record.dialog.open; }));
        EXPECT_FALSE(record.dialog.busy);
        EXPECT_TRUE(toast_shown(c.toast));
    }
}

// Bea removed Ana from Team, or deleted it, while Ana's leave dialog was open: the leave finds
// nothing to leave, which is what Ana asked for. It ends as a leave, never as a failure whose
// "Try again" could not help.
TEST_F(SpaceSectionAgainstStandIn, LeavingASpaceThatWentAwayMeanwhileEndsAsLeft) {
    join_team();
    ASSERT_FALSE(HasFatalFailure());
    const std::string path =
        "v1/spaces/" + standin::uuid_text(team) + "/members/" + standin::uuid_text(acc.id);
    struct Case {
        const char* name;
        int status;
        const char* code;
    };
    for (const auto& c :
         {Case{"space gone", 404, "not_found"}, Case{"no member any more", 403, "forbidden"}}) {
        SCOPED_TRACE(c.name);
        section->select(team);
        ASSERT_TRUE(wait_until([&] { return loaded(); }));
        section->leave_command();
        ASSERT_TRUE(record.dialog.space);
        standin->script(account::testing::scripted("DELETE", path, c.status,
                                                   std::string(R"({"error":")") + c.code + R"("})"));
        section->confirm_dialog();
        ASSERT_TRUE(wait_until([&] { return !record.dialog.open; }));
        EXPECT_FALSE(record.dialog.error) << *record.dialog.error;
        EXPECT_FALSE(record.space_page);
        const controls::ToastView* toast = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<controls::ToastView*>(w); t != nullptr && t->isVisible()) toast = t;
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->toast().text, "You left Team.");
        EXPECT_EQ(toast->toast().mark, controls::ToastMark::Done);
        load_store();
    }
}

// A flip whose request waits while the space is selected again: the page read meanwhile (from
// before the change) shows the value on its way, and the answer sends nothing back.
TEST_F(SpaceSectionAgainstStandIn, ARuleFlipOutlivesAReadMadeBeforeIt) {
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    const std::string path = "v1/spaces/" + standin::uuid_text(acme);
    const bool before = page().rules.member_export;
    standin::ScriptedAnswer held;
    held.method = "PATCH";
    held.path = path;
    held.hold = "rules";
    standin->script(held);
    standin->reset_requests();
    section->select_tab(space::SpaceTab::Rules);
    section->flip_rule(1, !before);
    ASSERT_TRUE(wait_until([&] { return requests("PATCH", path) == 1u; }));
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    EXPECT_EQ(page().rules.member_export, !before);
    standin->release("rules");
    ASSERT_TRUE(wait_until([&] { return !section->record().rules[acme].in_flight; }));
    QApplication::processEvents();
    EXPECT_EQ(page().rules.member_export, !before);
    EXPECT_EQ(bodies("PATCH", path).size(), 1u);
    const auto details = standin->get(path, acc.device.token).json();
    EXPECT_EQ(details["space"]["policies"]["memberExport"], !before) << details.dump();
}

// The Activity tab keeps what it loaded and its filters while another tab is shown; selecting the
// space again starts afresh.
TEST_F(SpaceSectionAgainstStandIn, TheActivityTabKeepsItsLogAcrossTabs) {
    window.show();
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    const auto activity = [&]() -> SpaceActivityView* {
        return drawn ? drawn->findChild<SpaceActivityView*>("space-activity") : nullptr;
    };
    const auto settled = [&] {
        return activity() != nullptr && activity()->loader().state().loaded &&
               !activity()->loader().state().loading;
    };
    standin->reset_requests();
    section->select_tab(space::SpaceTab::Activity);
    draw();
    ASSERT_TRUE(wait_until(settled));
    activity()->choose_kind_entry(1);
    ASSERT_TRUE(wait_until([&] { return settled() && activity()->loader().state().kind == "member"; }));
    const auto fetched = requests("GET", "/audit");
    EXPECT_EQ(fetched, 2u);

    section->select_tab(space::SpaceTab::People);
    draw();
    section->select_tab(space::SpaceTab::Activity);
    section->select_tab(space::SpaceTab::Activity);
    draw();
    ASSERT_NE(activity(), nullptr);
    EXPECT_EQ(activity()->loader().state().kind, "member");
    QApplication::processEvents();
    EXPECT_EQ(requests("GET", "/audit"), fetched);

    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    section->select_tab(space::SpaceTab::Activity);
    draw();
    ASSERT_TRUE(wait_until(settled));
    EXPECT_FALSE(activity()->loader().state().kind);
    EXPECT_EQ(requests("GET", "/audit"), fetched + 1);
}

// After the space came, a load asks for the members' pictures, the reach checks and the outside
// people a few at a time: nine requests that the service keeps waiting are never all open at once,
// and the page still holds every answer.
TEST_F(SpaceSectionAgainstStandIn, ThePageAsksItsFurtherRequestsAFewAtATime) {
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg";
    std::vector<Person> more;
    for (const char* email : {"cy@example.com", "dan@example.com", "eve@example.com"}) {
        more.push_back(sync::testing::make_person(*standin, email));
        join(more.back(), acme, sync::SpaceRole::Member);
        ASSERT_FALSE(HasFatalFailure());
    }
    std::vector<const Person*> members{bea.get()};
    for (const auto& p : more) members.push_back(&p);
    const std::string space = "v1/spaces/" + standin::uuid_text(acme);
    for (const Person* p : members) {
        ASSERT_EQ(standin->call("PUT", "v1/account/avatar", {{"image", png}}, p->token()).status, 200);
        standin::ScriptedAnswer slow;
        slow.method = "GET";
        slow.path = "v1/users/" + standin::uuid_text(p->id()) + "/avatar";
        slow.delay_ms = 400;
        standin->script(slow);
    }
    standin::ScriptedAnswer slow;
    slow.method = "GET";
    slow.path = space + "/*";
    slow.delay_ms = 400;
    slow.times = 5;  // the four reach checks and the outside people
    standin->script(slow);
    standin->reset_requests();
    section->select(acme);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    EXPECT_EQ(requests("GET", "/avatar"), 4u);
    EXPECT_EQ(requests("GET", "/items"), 4u);
    EXPECT_EQ(requests("GET", "/outside"), 1u);
    EXPECT_GE(standin->most_in_flight(), 2);
    EXPECT_LE(standin->most_in_flight(), int(sync::kFanOut));
    ASSERT_EQ(page().members.size(), 5u);
    for (const auto& m : page().members) {
        EXPECT_EQ(bool(m.avatar), m.user_id != acc.id);
        EXPECT_EQ(m.sees_no_items, m.user_id != acc.id);
    }
}

// Bea's family space, which Ana joined as an admin from elsewhere: her vault has not synced it
// yet. Once its page has loaded, the space's entry in the list knows it is a family space: its
// menu offers no Activity or Rules, and selecting it again shows a family space while it loads.
TEST_F(SpaceSectionAgainstStandIn, ASpacesKindStaysWithItsEntry) {
    auto pass = sync::testing::circles_pass(*bea);
    auto home = sync::submit_new_space(sync::testing::call_of(*bea), pass.pass, "Home", true);
    ASSERT_TRUE(home);
    ASSERT_TRUE(sync::invite_to_space(sync::testing::call_of(*bea), *home, "ana@example.com",
                                      sync::SpaceRole::Admin));
    auto mine = space_calls::fetch_space_invitations(*state, vault);
    ASSERT_TRUE(mine && mine->size() == 1u);
    ASSERT_EQ(standin
                  ->call("POST", "v1/invitations/" + standin::uuid_text(mine->front().id) + "/accept",
                         nlohmann::ordered_json::object(), acc.device.token)
                  .status,
              204);
    load_store();
    section->select(*home);
    ASSERT_TRUE(wait_until([&] { return loaded(); }));
    ASSERT_TRUE(page().family);
    ASSERT_EQ(page().own_role, space::Role::Admin);

    settings::select_settings_section(record, settings::SettingsSection::Spaces, {});
    section->follow_window();
    window.show();
    section->toggle_menu(space::kSpaceRowMenu, *home);
    draw();
    auto* menu = window.findChild<QWidget*>("space-menu");
    ASSERT_NE(menu, nullptr);
    QStringList offered;
    for (auto* label : menu->findChildren<QLabel*>()) offered << label->text();
    EXPECT_EQ(offered.join(", ").toStdString(), "People, Groups");

    section->select(*home);
    ASSERT_FALSE(loaded());
    EXPECT_TRUE(shown()->summary.family);
    section->select_tab(space::SpaceTab::Activity);
    EXPECT_EQ(shown()->tab, space::SpaceTab::People);
}

}  // namespace
}  // namespace kestrava::settings_view
