// The spaces section's widgets in the settings window on a real session, offscreen: the list
// with a waiting invitation and its row menu, the selected space's tab bar and People tab for an
// owner and a member, the Failed state, the leave dialogs with their buttons and busy state,
// the empty page, invitations while one is joined, an inviter never met, the name menu, the
// rules, a member's empty Groups tab, a menu's check column, and the screenshots for docs/ when
// KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "filled_button_look.hpp"
#include "i18n/translations.hpp"
#include "popup_rows.hpp"
#include "profile/account_stores.hpp"
#include "screenshot_look.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "settings_window_fixture.hpp"
#include "shell/shell_state.hpp"
#include "space_invites/space_invites.hpp"
#include "space_widgets_fixture.hpp"
#include "startup/settings_start.hpp"
#include "sync_request_counter.hpp"

namespace kestrava::settings_view {
namespace {

using namespace std::chrono;
using settings::SpaceDialogKind;
using space::Role;

using space_fixtures::row_of;
using space_fixtures::vid;

class SpaceSectionWidgets : public space_fixtures::SpaceWidgetsTest {
  protected:
    void set_spaces() {
        globals->get<profile::stores::SpacesStoreGlobal>().store.value = space_fixtures::team_and_home();
        globals->notify<profile::stores::SpacesStoreGlobal>();
    }
    void add_invitation() {
        space_invites::space_invites_mut(*globals, [](space_invites::Invites& i) {
            i.invitations = {{vid(0x70), vid(0xC0), "Northwind", sync::SpaceRole::Admin, "cy@example.com",
                              "2027-03-01T10:00:00Z", vid(0x90), true}};
        });
    }

    SettingsWindowView* open_spaces() {
        auto* view = open_settings_window(*globals, nullptr);
        EXPECT_NE(view, nullptr);
        view->resize(955, 720);
        view->select_section(settings::SettingsSection::Spaces);
        settle();
        return view;
    }

    static space::SpacePage owner_page() {
        space::SpacePage p;
        p.name = "Team";
        p.own_role = Role::Owner;
        p.rules.confirm_members = true;
        p.members = {row_of(1, "me@example.com", "Ana Lima", Role::Owner),
                     row_of(2, "bea@example.com", "Bea Souza", Role::Admin),
                     row_of(3, "cy@example.com", std::nullopt, Role::Member),
                     row_of(4, "dan@example.com", "Dan Melo", Role::Member)};
        p.members[0].is_me = true;
        for (auto& m : p.members) m.confirmed = true;
        p.members[1].needs_space_key = true;
        p.members[2].confirmed = false;
        p.members[3].sees_no_items = true;
        p.invitations = {{sys_days(2027y / 3 / 1) + 12h, "eva@example.com", vid(0x50), Role::Admin}};
        p.outside = {{"fred.costa@example.com", vid(0x60), 3}};
        return p;
    }
    static space::SpacePage member_page() {
        space::SpacePage p = owner_page();
        p.own_role = Role::Member;
        p.members[0].role = Role::Member;
        p.members[1].role = Role::Owner;
        return p;
    }
    // Selects Team and shows `page` as its loaded page.
    void show_page(SettingsWindowView* view, std::optional<space::SpacePage> page) {
        view->spaces()->select(vid(0xA0));
        settle();
        auto& section = view->spaces()->record();
        ASSERT_TRUE(section.selected);
        if (page)
            space::apply_loaded_space(view->state(), section, vid(0xA0), std::move(*page));
        else
            space::apply_space_failure(view->state(), section, vid(0xA0));
        view->redraw();
        settle();
    }
};

TEST_F(SpaceSectionWidgets, TheListWithAnInvitationAndARowMenu) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    EXPECT_TRUE(view->findChild<QWidget*>("spaces-loading"));
    set_spaces();
    add_invitation();
    settle();
    auto* join = of_row<QPushButton>(view, "join-space", vid(0x70));
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->text(), "Join");
    EXPECT_TRUE(of_row(view, "decline-space", vid(0x70)));
    EXPECT_TRUE(view->findChild<QWidget*>("create-space-title"));
    ASSERT_TRUE(of_row(view, "space-open", vid(0xA0)));
    shot(view, "space-list.png");

    QTest::mouseClick(of_row(view, "space-more", vid(0xA0)), Qt::LeftButton);
    settle();
    auto* menu = view->findChild<QWidget*>("space-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    QTest::mouseClick(of_row(view, "space-open", vid(0xB0)), Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->spaces()->record().selected);
    EXPECT_EQ(view->spaces()->record().selected->id, vid(0xB0));
    EXPECT_TRUE(view->findChild<QWidget*>("space-loading"));
    EXPECT_FALSE(view->findChild<QWidget*>("tab-activity"));
}

// Every row of the spaces section's menus, clicked with the mouse in a window opened afresh for
// each: the list's row menu, a person's role menu and the space's name menu.
TEST_F(SpaceSectionWidgets, EveryRowOfEveryMenuTakesAMouseClick) {
    struct Case {
        const char* name;
        std::function<QWidget*(SettingsWindowView*)> trigger;
        const char* menu;
    };
    const Case cases[] = {
        {"space row", [](SettingsWindowView* v) { return of_row(v, "space-more", vid(0xA0)); }, "space-menu"},
        {"person's role",
         [this](SettingsWindowView* v) {
             show_page(v, owner_page());
             return keyed(v, "member-role", vid(2));
         },
         "member-role-menu"},
        {"space name",
         [this](SettingsWindowView* v) {
             show_page(v, owner_page());
             return v->findChild<QWidget*>("space-name");
         },
         "space-name-menu"},
    };
    std::size_t clicked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clicked += testing_support::click_every_popup_row(
            c.menu,
            [&]() -> QWidget* {
                close_settings_windows();
                auto* view = open_spaces();
                set_spaces();
                settle();
                if (QWidget* trigger = c.trigger(view)) QTest::mouseClick(trigger, Qt::LeftButton);
                settle();
                return view;
            },
            [] { settle(); });
    }
    EXPECT_GE(clicked, 6u);
}

// Repeated controls of the list carry their row's key in their element ids, and a menu's entries
// their position, so that a script or a screen reader's tree tells one row from another.
TEST_F(SpaceSectionWidgets, RepeatedControlsCarryTheirRowInTheirIds) {
    auto* view = open_spaces();
    set_spaces();
    add_invitation();
    settle();
    const auto key = [](std::uint8_t b) { return QString::number(qulonglong(space::row_key(vid(b)))); };
    struct Case {
        const char* name;
        QString id;
    };
    const Case cases[] = {
        {"a space's row", "space-" + key(0xA0)},
        {"another space's row", "space-" + key(0xB0)},
        {"its opener", "space-open-" + key(0xA0)},
        {"another opener", "space-open-" + key(0xB0)},
        {"its menu button", "space-more-" + key(0xB0)},
        {"an invitation's row", "space-invitation-" + key(0x70)},
        {"its Join", "join-space-" + key(0x70)},
        {"its Decline", "decline-space-" + key(0x70)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->findChildren<QWidget*>(c.id).size(), 1);
    }
    for (const char* shared : {"space", "space-open", "space-more", "join-space", "decline-space"})
        EXPECT_TRUE(view->findChildren<QWidget*>(shared).isEmpty()) << shared;

    QTest::mouseClick(view->findChild<QWidget*>("space-more-" + key(0xA0)), Qt::LeftButton);
    settle();
    auto* menu = view->findChild<QWidget*>("space-menu");
    ASSERT_NE(menu, nullptr);
    const QStringList tabs{"People", "Groups", "Activity", "Rules"};
    for (int i = 0; i < tabs.size(); ++i) {
        SCOPED_TRACE(i);
        auto* entry = menu->findChild<QWidget*>(QString("menu-item-%1").arg(i));
        ASSERT_NE(entry, nullptr);
        bool labelled = false;
        for (auto* label : entry->findChildren<QLabel*>()) labelled = labelled || label->text() == tabs[i];
        EXPECT_TRUE(labelled);
    }
}

TEST_F(SpaceSectionWidgets, AnOwnersPeopleTabWithItsRoleMenu) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    show_page(view, owner_page());
    for (const char* tab : {"tab-people", "tab-groups", "tab-activity", "tab-rules"})
        EXPECT_TRUE(view->findChild<QWidget*>(tab)) << tab;
    EXPECT_TRUE(view->findChild<QWidget*>("invite-people"));
    EXPECT_EQ(view->findChildren<QWidget*>("member-waiting").size(), 3);
    EXPECT_TRUE(keyed(view, "invitation", vid(0x50)));
    EXPECT_TRUE(keyed(view, "outsider", vid(0x60)));
    EXPECT_FALSE(keyed(view, "member-role", vid(1)));  // never on one's own row
    auto* pill = keyed<QPushButton>(view, "member-role", vid(2));
    ASSERT_NE(pill, nullptr);
    // The role pill and the step's button sit in their person's row: the pill 12 px from its
    // right edge, the button after the step's text and left of the pill.
    auto* bea = keyed(view, "person", vid(2));
    ASSERT_NE(bea, nullptr);
    EXPECT_EQ(pill->parentWidget(), bea);
    EXPECT_EQ(pill->geometry().right(), bea->width() - 13);
    auto* give = keyed(view, "member-waiting", vid(2));
    ASSERT_NE(give, nullptr);
    EXPECT_EQ(give->parentWidget(), bea);
    EXPECT_GT(give->x(), 64);
    EXPECT_LT(give->geometry().right(), pill->x());
    EXPECT_TRUE(bea->rect().contains(give->geometry()));
    QTest::mouseClick(pill, Qt::LeftButton);
    settle();
    auto* menu = view->findChild<QWidget*>("member-role-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), 272);
    view->resize(955, 1000);
    view->redraw();
    settle();
    shot(view, "space-people-owner.png");

    // The Groups tab, then back; a tab the viewer may not open is not drawn.
    QTest::mouseClick(view->findChild<QPushButton*>("tab-groups"), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->spaces()->record().selected->tab, space::SpaceTab::Groups);
    EXPECT_FALSE(view->findChild<QWidget*>("member-role-menu"));
}

// The listing of the people outside the space failed: their section says so and offers to try
// again, instead of leaving the section out as if nobody outside held anything.
TEST_F(SpaceSectionWidgets, AnOwnersPeopleTabWhoseOutsideListingFailed) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    auto page = owner_page();
    page.outside.clear();
    page.outside_failed = true;
    show_page(view, page);
    EXPECT_TRUE(view->findChild<QWidget*>("outside-failed"));
    auto* again = view->findChild<QAbstractButton*>("outside-try-again");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Try again");
    EXPECT_FALSE(keyed(view, "outsider", vid(0x60)));
    view->resize(955, 1000);
    view->redraw();
    settle();
    shot(view, "space-people-outside-failed.png");
}

// The space asks for no confirmation, but Dan is known only from the service's listing: his row
// waits to be confirmed and offers the safety code; Cy, whom the account met, waits for nothing.
TEST_F(SpaceSectionWidgets, APersonNeverMetWaitsToBeConfirmed) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    auto page = owner_page();
    page.rules.confirm_members = false;
    page.members[1].needs_space_key = false;
    page.members[3].sees_no_items = false;
    page.members[3].met = false;
    show_page(view, page);
    EXPECT_FALSE(keyed(view, "member-waiting", vid(3)));
    auto* confirm = keyed<QAbstractButton>(view, "member-waiting", vid(4));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Confirm");
    EXPECT_EQ(view->findChildren<QWidget*>("member-waiting").size(), 1);
    view->resize(955, 1000);
    view->redraw();
    settle();
    shot(view, "space-people-unconfirmed.png");
}

TEST_F(SpaceSectionWidgets, AMembersPeopleTab) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    show_page(view, member_page());
    EXPECT_FALSE(view->findChild<QWidget*>("invite-people"));
    EXPECT_TRUE(view->findChildren<QWidget*>("member-waiting").empty());
    EXPECT_TRUE(view->findChildren<QWidget*>("member-role").empty());
    EXPECT_FALSE(view->findChild<QWidget*>("tab-rules"));
    EXPECT_TRUE(view->findChildren<QWidget*>("sent-invitation").empty());
    // The rows paint their texts; screen readers get them as each row's name and description.
    const struct {
        std::uint8_t person;
        const char* name;
        const char* description;
    } rows[] = {
        {1, "Ana Lima", "You, me@example.com, Member"},
        {2, "Bea Souza", "bea@example.com, Owner"},
        {3, "cy@example.com", "cy@example.com, Member"},
        {4, "Dan Melo", "dan@example.com, Member"},
    };
    for (const auto& r : rows) {
        auto* row = keyed(view, "person", vid(r.person));
        ASSERT_NE(row, nullptr) << r.name;
        EXPECT_EQ(row->accessibleName(), r.name);
        EXPECT_EQ(row->accessibleDescription(), r.description) << r.name;
        EXPECT_TRUE(row->findChildren<QWidget*>().empty()) << r.name;
    }
    shot(view, "space-people-member.png");
}

TEST_F(SpaceSectionWidgets, FailedThenTheLeaveDialogs) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    show_page(view, std::nullopt);
    auto* retry = view->findChild<QWidget*>("space-try-again");
    ASSERT_NE(retry, nullptr);
    shot(view, "space-failed.png");

    // The only owner with others in the space: "See people" closes and shows People.
    space::SpacePage page = owner_page();
    space::apply_loaded_space(view->state(), view->spaces()->record(), vid(0xA0), page);
    view->spaces()->select_tab(space::SpaceTab::Groups);
    view->spaces()->leave_command();
    settle();
    auto* confirm = view->findChild<QPushButton*>("confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "See people");
    shot(view, "space-dialog-leave-blocked.png");
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().dialog.open);
    EXPECT_EQ(view->spaces()->record().selected->tab, space::SpaceTab::People);
    EXPECT_FALSE(view->findChild<QWidget*>("space-dialog"));

    // With another owner the leave dialog opens; busy, it shows "Leaving…" and Escape keeps it.
    page.members[1].role = Role::Owner;
    space::apply_loaded_space(view->state(), view->spaces()->record(), vid(0xA0), page);
    view->spaces()->leave_command();
    settle();
    EXPECT_EQ(view->findChild<QLabel*>("dialog-title")->text(), "Leave Team?");
    shot(view, "space-dialog-leave.png");
    view->state().dialog.busy = true;
    view->redraw();
    settle();
    confirm = view->findChild<QPushButton*>("confirm");
    EXPECT_EQ(confirm->text(), "Leaving…");
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(view->findChild<QPushButton*>("cancel")->isEnabled());
    EXPECT_EQ(settings::dismiss(view->state(), view->services()), settings::DismissOutcome::Nothing);
    view->state().dialog.busy = false;
    space::show_space_action_error(view->state().dialog, account::CallError::of_code("last_owner"));
    view->redraw();
    settle();
    EXPECT_EQ(view->findChild<QLabel*>("dialog-error")->text(), "The space needs at least one owner.");
    QTest::mouseClick(view->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().dialog.open);
}

TEST_F(SpaceSectionWidgets, ANameFieldKeepsItsTextAndShowsItsError) {
    auto* view = open_spaces();
    set_spaces();
    show_page(view, owner_page());
    settings::SpaceDialog dialog;
    dialog.kind = SpaceDialogKind::NewGroup;
    view->spaces()->open_dialog(dialog);
    settle();
    auto* field = view->findChild<QLineEdit*>("name-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "Finance");
    QTest::keyClicks(field, "   ");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    auto* message = view->findChild<QLabel*>("field-message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Type a name.");
    field = view->findChild<QLineEdit*>("name-field");
    EXPECT_EQ(field->text(), "   ");
    QTest::keyClicks(field, "K");
    settle();
    EXPECT_FALSE(view->findChild<QLabel*>("field-message"));
    EXPECT_EQ(view->findChild<QLineEdit*>("name-field")->text(), "   K");
}

TEST_F(SpaceSectionWidgets, TheEmptyPageThenInvitationsWithOneBeingJoined) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    globals->get<profile::stores::SpacesStoreGlobal>().store.value = std::vector<settings::model::Space>{};
    globals->notify<profile::stores::SpacesStoreGlobal>();
    settle();
    EXPECT_TRUE(view->findChild<QWidget*>("spaces-empty"));
    testing_support::expect_filled_button(view->findChild<QWidget*>("create-space"));
    EXPECT_FALSE(view->findChild<QWidget*>("create-space-title"));
    shot(view, "settings-spaces-empty.png");

    // Invitations without a space: only their section, and no "Create a space" anywhere.
    space_invites::space_invites_mut(*globals, [](space_invites::Invites& i) {
        i.invitations = {{vid(0x70), vid(0xC0), "Northwind", sync::SpaceRole::Admin, "cy@example.com",
                          "2027-03-01T10:00:00Z", vid(0x90), true},
                         {vid(0x71), vid(0xC1), "Acme <b>Ltd</b>", sync::SpaceRole::Owner, "dan@example.com",
                          "2027-04-14T10:00:00Z", vid(0x91), true}};
    });
    settle();
    EXPECT_FALSE(view->findChild<QWidget*>("spaces-empty"));
    EXPECT_FALSE(view->findChild<QWidget*>("create-space"));
    EXPECT_FALSE(view->findChild<QWidget*>("create-space-title"));
    EXPECT_FALSE(view->findChild<QWidget*>("spaces-header"));
    space::begin_answer(view->state(), view->spaces()->record(), vid(0x70), true);
    view->redraw();
    settle();
    auto* joining = of_row<QPushButton>(view, "join-space", vid(0x70));
    ASSERT_NE(joining, nullptr);
    EXPECT_EQ(joining->text(), "Joining…");
    for (const char* id : {"decline-space", "join-space"})
        for (const auto& key : {vid(0x70), vid(0x71)}) {
            auto* button = of_row<QPushButton>(view, id, key);
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->isEnabled()) << id;
        }
    // A name from another person is drawn as written.
    bool literal = false;
    for (auto* label : view->findChildren<QLabel*>())
        literal = literal || (label->text() == "Acme <b>Ltd</b>" && label->textFormat() == Qt::PlainText);
    EXPECT_TRUE(literal);
    shot(view, "settings-spaces-invitations.png");
    space::finish_answer(view->spaces()->record());
}

// A computer the service signed out offers nothing on the spaces page that would ask it. A space
// shown with its leave dialog open when the sign-out comes gives way to the list's page, the
// dialog closed; that page says the computer was signed out, whether the list was loaded (a
// space and an invitation), empty or failed, with neither Create, Join, Decline, a space to open
// nor Try again.
TEST_F(SpaceSectionWidgets, ASignedOutComputerOffersNoSpaceAction) {
    int requests = 0;
    syncing::testing::install_counting_syncing(*globals, requests);
    auto* view = open_spaces();
    set_spaces();
    add_invitation();
    space::SpacePage page = owner_page();
    page.members[1].role = Role::Owner;
    show_page(view, page);
    view->spaces()->leave_command();
    settle();
    ASSERT_TRUE(view->state().dialog.space);
    ASSERT_EQ(view->findChild<QLabel*>("dialog-title")->text(), "Leave Team?");

    auto revoked = syncing::syncing_snapshot(*globals);
    revoked.status = syncing::SyncStatus::Revoked;
    ASSERT_TRUE(syncing::replace_view(*globals, revoked));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->findChild<QWidget*>("spaces-signed-out") != nullptr; }));
    EXPECT_FALSE(view->state().dialog.open);
    EXPECT_FALSE(view->findChild<QWidget*>("space-dialog"));
    EXPECT_FALSE(view->findChild<QWidget*>("space-heading"));
    shot(view, "settings-spaces-signed-out.png");

    const auto offered = [&] {
        std::vector<std::string> out;
        for (auto* w : view->findChildren<QWidget*>()) {
            const QString id = w->objectName();
            for (const char* action : {"create-space", "join-space", "decline-space", "space-open",
                                       "space-more", "try-again", "space-try-again"})
                if (id == QLatin1String(action) || id.startsWith(QLatin1String(action) + '-'))
                    out.push_back(id.toStdString());
        }
        return out;
    };
    auto& store = globals->get<profile::stores::SpacesStoreGlobal>().store;
    using Held = decltype(store.value);
    const std::pair<const char*, Held> stores[] = {
        {"loaded", space_fixtures::team_and_home()},
        {"empty", std::vector<settings::model::Space>{}},
        {"failed", settings::stores::Failed{}},
        {"loading", settings::stores::NotLoaded{}},
    };
    for (const auto& [name, shown] : stores) {
        SCOPED_TRACE(name);
        store.value = shown;
        globals->notify<profile::stores::SpacesStoreGlobal>();
        settle();
        ASSERT_NE(view->findChild<QWidget*>("spaces-signed-out"), nullptr);
        EXPECT_EQ(view->findChild<QLabel*>("spaces-signed-out-title")->text(),
                  "This computer was signed out of the account");
        EXPECT_FALSE(view->findChild<QWidget*>("spaces-failed"));
        EXPECT_EQ(offered(), std::vector<std::string>{});
    }
    EXPECT_EQ(requests, 0);
}

// "Try again" under a spaces list that could not be read hands the press to the window, which
// loads its data again: the person, the devices and the spaces, once each.
TEST_F(SpaceSectionWidgets, TryAgainOnAFailedListLoadsTheWindowsDataAgain) {
    int loads = 0;
    auto& wiring = globals->get<SettingsWindowWiring>();
    wiring.refresh_person = wiring.refresh_devices = wiring.refresh_spaces = [&] { ++loads; };
    auto* view = open_spaces();
    auto& store = globals->get<profile::stores::SpacesStoreGlobal>().store;
    store.value = settings::stores::Failed{};
    globals->notify<profile::stores::SpacesStoreGlobal>();
    settle();
    auto* failed = view->findChild<QWidget*>("spaces-failed");
    ASSERT_NE(failed, nullptr);
    auto* again = failed->findChild<QAbstractButton*>("try-again");
    ASSERT_NE(again, nullptr);
    loads = 0;
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(loads, 3);
}

// An invitation whose inviter the account never met carries the note under its line, in the
// error colour; one from a person met has none. Both rows keep Join and Decline.
TEST_F(SpaceSectionWidgets, AnInviterNeverMetIsShownStillToBeConfirmed) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    space_invites::space_invites_mut(*globals, [](space_invites::Invites& i) {
        i.invitations = {{vid(0x70), vid(0xC0), "Northwind", sync::SpaceRole::Admin, "cy@example.com",
                          "2027-03-01T10:00:00Z", vid(0x90), false},
                         {vid(0x71), vid(0xC1), "Acme", sync::SpaceRole::Member, "dan@example.com",
                          "2027-04-14T10:00:00Z", vid(0x91), true}};
    });
    settle();
    const auto row = [&](const sync::IdBytes& id) { return of_row<QWidget>(view, "space-invitation", id); };
    ASSERT_NE(row(vid(0x70)), nullptr);
    ASSERT_NE(row(vid(0x71)), nullptr);
    auto* note = row(vid(0x70))->findChild<QLabel*>("invitation-unconfirmed");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Still needs to be confirmed as the right person.");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_EQ(row(vid(0x71))->findChild<QLabel*>("invitation-unconfirmed"), nullptr);
    // The note sits below the invitation's line, inside the row.
    QLabel* line = nullptr;
    for (auto* label : row(vid(0x70))->findChildren<QLabel*>())
        if (label->text().startsWith("cy@example.com invited you")) line = label;
    ASSERT_NE(line, nullptr);
    EXPECT_GE(note->mapTo(view, QPoint(0, 0)).y(), line->mapTo(view, QPoint(0, line->height())).y());
    EXPECT_LE(note->mapTo(view, QPoint(0, note->height())).y(),
              row(vid(0x70))->mapTo(view, QPoint(0, row(vid(0x70))->height())).y());
    for (const char* id : {"decline-space", "join-space"})
        for (const auto& key : {vid(0x70), vid(0x71)}) {
            auto* button = of_row<QPushButton>(view, id, key);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isEnabled()) << id;
        }
    shot(view, "settings-spaces-invitation-unconfirmed.png");

    // Portuguese has its own words.
    i18n::set_current_locale("pt-BR");
    view->redraw();
    settle();
    note = row(vid(0x70))->findChild<QLabel*>("invitation-unconfirmed");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Ainda precisa ser confirmado como a pessoa certa.");
    i18n::set_current_locale("en");
}

TEST_F(SpaceSectionWidgets, TheNameMenuTheRulesAndAMembersEmptyGroups) {
    testing_support::use_screenshot_look();
    auto* view = open_spaces();
    set_spaces();
    show_page(view, owner_page());
    EXPECT_TRUE(view->findChild<QWidget*>("spaces-crumb"));
    auto* name = view->findChild<QPushButton*>("space-name");
    ASSERT_NE(name, nullptr);
    QTest::mouseClick(name, Qt::LeftButton);
    settle();
    auto* menu = view->findChild<QWidget*>("space-name-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->width(), 208);
    // Against the name's left edge, 36 px below its top (the heading is drawn anew).
    name = view->findChild<QPushButton*>("space-name");
    const QPoint at = name->mapTo(menu->parentWidget(), QPoint(0, 0));
    EXPECT_EQ(menu->geometry().topLeft(), at + QPoint(0, 36));
    QStringList labels;
    for (auto* label : menu->findChildren<QLabel*>()) labels << label->text();
    EXPECT_EQ(labels, (QStringList{"Rename space…", "Leave space…", "Delete space…"}));
    EXPECT_TRUE(menu->findChildren<QWidget*>("menu-check").empty());
    shot(view, "settings-space-name-menu.png");
    // A press outside closes it.
    QTest::mouseClick(view->findChild<QWidget*>("space-kind"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->findChild<QWidget*>("space-name-menu"));

    QTest::mouseClick(view->findChild<QPushButton*>("tab-rules"), Qt::LeftButton);
    settle();
    for (const char* id : {"rule-confirm", "rule-export", "rule-default"}) {
        auto* rule = view->findChild<QWidget*>(id);
        ASSERT_NE(rule, nullptr) << id;
        EXPECT_TRUE(rule->isEnabled()) << id;
    }
    shot(view, "settings-space-rules.png");

    show_page(view, member_page());
    QTest::mouseClick(view->findChild<QPushButton*>("tab-groups"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(view->findChild<QWidget*>("groups-empty"));
    EXPECT_TRUE(view->findChild<QWidget*>("groups-only-admins"));
    EXPECT_FALSE(view->findChild<QWidget*>("new-group-empty"));
    EXPECT_FALSE(view->findChild<QWidget*>("tab-badge"));
    shot(view, "settings-space-groups-empty.png");
}

TEST_F(SpaceSectionWidgets, AMenuHasACheckColumnOnlyWithATickedEntry) {
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked ? "one ticked" : "none ticked");
        QWidget window;
        window.resize(600, 400);
        auto* anchor = new QPushButton(&window);
        anchor->setGeometry(560, 360, 28, 28);
        window.show();
        const std::vector<PopupEntry> entries{
            {QStringLiteral("Admin"), std::nullopt, [] {}},
            {.separator = true},
            {QStringLiteral("Member"), std::nullopt, [] {}, false, ticked},
        };
        auto* list = popup_list(
            false, 0, "role-menu", entries, anchor, 32, [] {}, settings::PopupCorner::Left);
        EXPECT_EQ(list->findChildren<QWidget*>("menu-check").size(), ticked ? 2u : 0u);
        EXPECT_EQ(list->findChildren<QWidget*>("menu-separator").size(), 1u);
        // Opened at the bottom-right corner: moved to stay 8 px inside the window.
        EXPECT_EQ(list->geometry().right() + 1, 600 - 8);
        EXPECT_EQ(list->geometry().bottom() + 1, 400 - 8);
    }
}

}  // namespace
}  // namespace kestrava::settings_view
