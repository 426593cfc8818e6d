// The People actions' widgets in the settings window, offscreen: the role menu's entries open
// their dialogs, the invite dialog's field turns typing into chips (Backspace and Enter), the
// owner's role dropdown, the notice bar with its link, the safety-code forms, and the
// screenshots for docs/ when KESTRAVA_DOCS_DIR is set. Once more on Xvfb: the role menu takes
// real clicks while the pinned command window stands where it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "command_view/command_window.hpp"
#include "controls/chips.hpp"
#include "controls/notice_bar.hpp"
#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "qt_waits.hpp"
#include "screenshot_look.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "shell/app_shell.hpp"
#include "space_invites/space_invites.hpp"
#include "space_widgets_fixture.hpp"
#include "window/presentation.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::settings_view::people_view_tests {
namespace {

using namespace std::chrono;
using settings::SpaceDialogKind;
using space::Role;

using space_fixtures::vid;

// Rows start out confirmed, so a test that needs an unconfirmed person has to clear the flag
// itself, as page() does for its third member and the notice test does for Ana's own row.
space::SpaceMemberRow someone(std::uint8_t b, std::string email, std::optional<std::string> name, Role role) {
    auto m = space_fixtures::row_of(b, std::move(email), std::move(name), role);
    m.confirmed = true;
    return m;
}

// Each test gets an open settings window and fills in its page by hand through show(), so no test
// waits for a load. Clicks and keys go to widgets found by object name, and results are read from
// the widgets or from view->state(). A redraw may replace widgets, so after settle() a test should
// look a widget up again rather than trust an old pointer.
class PeopleActionWidgets : public space_fixtures::SpaceWidgetsTest {
  protected:
    // The fatal assertion matters: googletest skips the test body when SetUp fails fatally, so the
    // bodies can use `view` without a null check.
    void SetUp() override {
        SpaceWidgetsTest::SetUp();
        view = open_team_window();
        ASSERT_NE(view, nullptr);
    }
    // Three members with the ids 1, 2 and 3, which keyed() later takes as vid(1) to vid(3). Ana is
    // the viewer and takes the role under test, Bea is always an admin, and Cy has no name, so
    // dialogs about Cy use the e-mail address instead. Fred is outside the space, under the id
    // 0x60.
    static space::SpacePage page(Role own) {
        space::SpacePage p;
        p.name = "Team";
        p.own_role = own;
        p.rules.confirm_members = true;
        p.members = {someone(1, "ana@example.com", "Ana Lima", own),
                     someone(2, "bea@example.com", "Bea Souza", Role::Admin),
                     someone(3, "cy@example.com", std::nullopt, Role::Member)};
        // These two lines go by position in the list above: index 0 is Ana, index 2 is Cy.
        // Reordering the members would move the flags to other people.
        p.members[0].is_me = true;
        p.members[2].confirmed = false;
        p.outside = {{"fred.costa@example.com", vid(0x60), 3}};
        return p;
    }
    // Puts `p` on screen as if it had just been loaded. The space is selected first, so that the
    // page is applied to the space on show; both calls must name the same id. A test may call this
    // again to replace the page, as the notice test does.
    void show(space::SpacePage p) {
        view->spaces()->select(vid(0xA0));
        settle();
        space::apply_loaded_space(view->state(), view->spaces()->record(), vid(0xA0), std::move(p));
        view->redraw();
        settle();
    }
    template <typename W = QWidget>
    W* keyed(const char* name, const vault::IdBytes& id) const {
        // The class name is needed: this keyed() hides the base class's one, so an unqualified
        // call would not find the overload that takes the window. shot() below does the same.
        return SpaceWidgetsTest::keyed<W>(view, name, id);
    }
    QWidget* entry(const char* menu, const QString& label) const { return menu_entry(view, menu, label); }
    void shot(const char* name) const { SpaceWidgetsTest::shot(view, name); }
    // Gives an empty string while no dialog is drawn, so it can be polled before the dialog
    // appears.
    QString dialog_title() const {
        auto* t = view->findChild<QLabel*>("dialog-title");
        return t != nullptr ? t->text() : QString();
    }

    SettingsWindowView* view = nullptr;
};

TEST_F(PeopleActionWidgets, TheRoleMenuOpensItsDialogs) {
    show(page(Role::Owner));
    QTest::mouseClick(keyed<QPushButton>("member-role", vid(3)), Qt::LeftButton);
    settle();
    auto* admin = entry("member-role-menu", "Admin");
    ASSERT_NE(admin, nullptr);
    QTest::mouseClick(admin, Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog_title(), "Make cy@example.com an admin?");
    expect_typed_into_secret_input(view, "plant-Mp-3");
    // The error is written straight into the state, without sending the dialog. Nothing draws it
    // until redraw() is called.
    view->state().dialog.error = "Wrong master password.";
    view->state().dialog.error_input = 0;
    view->redraw();
    settle();
    EXPECT_EQ(view->findChild<QLabel*>("field-message")->text(), "Wrong master password.");
    shot("space-dialog-role.png");
    view->spaces()->close_dialog();
    settle();

    // Choosing the current role opens nothing; "Remove from space…" opens the removal.
    QTest::mouseClick(keyed<QPushButton>("member-role", vid(2)), Qt::LeftButton);
    settle();
    // Bea is already an admin in page(), so this picks the role she has. The menu must close and
    // no dialog may follow.
    QTest::mouseClick(entry("member-role-menu", "Admin"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().dialog.open);
    EXPECT_FALSE(view->state().open_menu);
    QTest::mouseClick(keyed<QPushButton>("member-role", vid(2)), Qt::LeftButton);
    settle();
    QTest::mouseClick(entry("member-role-menu", "Remove from space…"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog_title(), "Remove Bea Souza from the space?");
    EXPECT_EQ(view->findChild<QPushButton*>("confirm")->text(), "Remove");
    // Once the service listed what Bea reaches, the dialog names what stays with her.
    ASSERT_TRUE(view->state().dialog.space);
    // Set by hand in place of the service's answer. The value 1 also checks the singular, "the 1
    // item", in the sentence looked for below.
    view->state().dialog.space->kept_items = 1;
    view->redraw();
    settle();
    {
        bool said = false;
        // findChildren also returns hidden labels, so visibility is checked too. Only the end of
        // the text is compared, because the sentence follows other text in the same label.
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisible() &&
                label->text().endsWith("They keep the 1 item that was shared with them directly."))
                said = true;
        EXPECT_TRUE(said);
    }
    shot("space-dialog-remove.png");
    view->spaces()->close_dialog();
    settle();

    QTest::mouseClick(keyed<QPushButton>("outsider", vid(0x60)), Qt::LeftButton);
    settle();
    QTest::mouseClick(entry("outsider-menu", "Remove from all items…"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog_title(), "Remove fred.costa@example.com from all items?");
    shot("space-dialog-remove-outside.png");
}

TEST_F(PeopleActionWidgets, TheInviteDialogsField) {
    show(page(Role::Owner));
    QTest::mouseClick(view->findChild<QPushButton*>("invite-people"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->state().dialog.open);
    auto* input = view->findChild<QLineEdit*>("invite-input");
    ASSERT_NE(input, nullptr);
    // With no chips yet the button still counts one person, but it stays off until there is
    // somebody to invite.
    EXPECT_EQ(view->findChild<QPushButton*>("confirm")->text(), "Invite 1 person");
    EXPECT_FALSE(view->findChild<QPushButton*>("confirm")->isEnabled());
    QTest::keyClicks(input, "dan@example.com;eva");
    settle();
    input = view->findChild<QLineEdit*>("invite-input");
    EXPECT_EQ(input->text(), "eva");
    auto* field = view->findChild<controls::ChipFieldWidget*>("invite-field");
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->field().chips.size(), 1u);
    // Return turns the rest into a chip even though "eva" is no address. The chip is kept and
    // marked invalid, it counts towards "Invite 2 people", and it alone keeps the button off, as
    // the Backspace step below shows.
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    field = view->findChild<controls::ChipFieldWidget*>("invite-field");
    ASSERT_EQ(field->field().chips.size(), 2u);
    EXPECT_TRUE(field->field().chips[1].invalid);
    EXPECT_EQ(view->findChild<QLabel*>("invite-message")->text(), "Check this e-mail: eva");
    EXPECT_EQ(view->findChild<QPushButton*>("confirm")->text(), "Invite 2 people");
    EXPECT_FALSE(view->findChild<QPushButton*>("confirm")->isEnabled());

    QTest::mouseClick(view->findChild<QPushButton*>("invite-role"), Qt::LeftButton);
    settle();
    auto* menu = view->findChild<QWidget*>("invite-role-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), 160);
    EXPECT_TRUE(entry("invite-role-menu", "Member"));
    EXPECT_TRUE(entry("invite-role-menu", "Admin"));
    // Even an owner cannot invite somebody as an owner; the menu stops at Admin.
    EXPECT_FALSE(entry("invite-role-menu", "Owner"));
    shot("space-dialog-invite.png");
    QTest::mouseClick(entry("invite-role-menu", "Admin"), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->spaces()->record().selected->invite.role, Role::Admin);

    // Backspace in the empty field takes the last chip off; the message goes with it.
    input = view->findChild<QLineEdit*>("invite-input");
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Backspace);
    settle();
    field = view->findChild<controls::ChipFieldWidget*>("invite-field");
    ASSERT_EQ(field->field().chips.size(), 1u);
    // With the invalid chip gone, the line under the field returns to the hint for the chosen
    // role. That it speaks of admins shows that the choice outlived the redraws.
    EXPECT_EQ(view->findChild<QLabel*>("invite-message")->text(), "Admins open every item in the space.");
    EXPECT_TRUE(view->findChild<QPushButton*>("confirm")->isEnabled());
    // Cancel closes it and takes the input away.
    QTest::mouseClick(view->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().dialog.open);
    // A null pointer here means that the input left the window along with the dialog.
    EXPECT_FALSE(view->findChild<QLineEdit*>("invite-input"));
}

TEST_F(PeopleActionWidgets, AnAdminInvitesAsMemberOnly) {
    show(page(Role::Admin));
    view->spaces()->open_invite_dialog({"dan@example.com"});
    settle();
    // With only one role to give, the dropdown button is replaced by a plain label.
    EXPECT_FALSE(view->findChild<QPushButton*>("invite-role"));
    auto* role = view->findChild<QLabel*>("invite-role-label");
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->text(), "Member");
}

TEST_F(PeopleActionWidgets, SafetyCodeFormsAndTheNotice) {
    show(page(Role::Owner));
    // 60 digits, which the panel spreads over the 12 labels counted below, five to a label.
    const std::string code = "123456789012345678901234567890123456789012345678901234567890";
    // The last argument picks the form: true gives "The codes match" with a cancel button, false,
    // used further down, gives a single close button.
    view->spaces()->open_dialog(space::safety_code_dialog("cy@example.com", code, vid(3), true));
    settle();
    EXPECT_EQ(dialog_title(), "Security code with cy@example.com");
    auto* panel = view->findChild<QWidget*>("code-panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChildren<QLabel*>().size(), 12);
    EXPECT_EQ(view->findChild<QPushButton*>("confirm")->text(), "The codes match");
    EXPECT_TRUE(view->findChild<QPushButton*>("cancel"));
    shot("space-dialog-safety-code.png");
    view->spaces()->close_dialog();

    // A member with the rule on, not yet confirmed: the reminder, whose link opens the comparing form.
    auto member = page(Role::Member);
    // Index 0 is Ana's own row. The reminder is about the viewer's own confirmation; Cy's row is
    // unconfirmed in page() as well.
    member.members[0].confirmed = false;
    show(member);
    auto* bar = view->findChild<controls::NoticeBar*>("space-notice");
    ASSERT_NE(bar, nullptr);
    auto* see = bar->action("space-notice-link");
    ASSERT_NE(see, nullptr);
    EXPECT_EQ(see->text(), "See code");
    QTest::mouseClick(see, Qt::LeftButton);
    settle();
    ASSERT_TRUE(view->state().dialog.space);
    EXPECT_FALSE(view->state().dialog.space->flag);
    // With Ana as a plain member, Bea is the only admin on this page, and hers is the code that
    // the link offers.
    EXPECT_EQ(dialog_title(), "Security code with Bea Souza");
    // The session knows no contact for Bea: no code. The screenshot shows one.
    EXPECT_TRUE(view->state().dialog.space->code_groups.empty());
    view->spaces()->close_dialog();
    view->spaces()->open_dialog(space::safety_code_dialog("Bea Souza", code, vid(2), false));
    settle();
    EXPECT_TRUE(view->findChild<QPushButton*>("close"));
    EXPECT_FALSE(view->findChild<QPushButton*>("cancel"));
    shot("space-dialog-safety-code-compare.png");
    QTest::mouseClick(view->findChild<QPushButton*>("close"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().dialog.open);

    show(page(Role::Owner));
    // The notice is kept for a space id, so it must be given the id that show() selected.
    view->spaces()->set_notice(vid(0xA0), space::NoticeRemoved{"Dan Melo", 4});
    settle();
    // Looked up again, because the page was shown anew since the reminder's bar was found.
    bar = view->findChild<controls::NoticeBar*>("space-notice");
    ASSERT_NE(bar, nullptr);
    bool found = false;
    for (auto* label : bar->findChildren<QLabel*>())
        found = found || label->text() == "Dan Melo could see 4 passwords. It's worth changing each one.";
    EXPECT_TRUE(found);
    shot("space-notice-removed.png");
}

// Set in the run that StandaloneOverPinnedOnDisplay starts on Xvfb (xcb platform).
constexpr const char* kOnDisplay = "KESTRAVA_PEOPLE_ON_DISPLAY";

// Runs the events until `done` holds, at most 10 s (scaled); whether it holds.
template <typename Done>
bool wait_until(Done done) {
    return testing_support::wait_with_events(done, std::chrono::seconds(10));
}

// A real click of the X server's pointer at the middle of `w`.
void click_on_screen(const QWidget* w) {
    // Qt's global positions are in logical pixels while xdotool takes the X server's, so the two
    // agree only at a scale factor of 1.
    const QPoint at = w->mapToGlobal(w->rect().center());
    const std::string command =
        "xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1";
    // std::system blocks this thread, so the application handles the click only once events run
    // again. Callers therefore follow each click with wait_until.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The settings window comes in front of the pinned command window that stands over its People
// tab; the role button and the role menu then take the pointer's clicks. No window manager runs:
// nothing but the application puts the active window above the other.
TEST_F(PeopleActionWidgets, OnDisplayTheRoleMenuTakesClicksOverThePinnedCommandWindow) {
    // Without the variable the test would run offscreen, where there is no X pointer for xdotool
    // to move.
    if (!qEnvironmentVariableIsSet(kOnDisplay))
        GTEST_SKIP() << "runs in StandaloneOverPinnedOnDisplay's session";
    shell::keep_standalone_windows_in_front(*globals);
    globals->set(shell::Pinned{true});
    show(page(Role::Owner));
    // Without a window manager nothing else places the window; at the origin its role button has a
    // known place on the screen.
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    auto* role = keyed<QPushButton>("member-role", vid(3));
    ASSERT_NE(role, nullptr);

    // The command window brought forward over the role button, as the shortcut brings it.
    command_view::CommandWindow command(*globals);
    command.resize(800, 540);
    window::float_window(&command, true);
    // Places the 800 by 540 window so that the role button's centre falls 400 from its left edge
    // and 120 from its top, well inside it. A click there reaches the button only if the settings
    // window is in front.
    command.move(role->mapToGlobal(role->rect().center()) - QPoint(400, 120));
    command.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&command));
    command.raise();
    command.activateWindow();
    // The command window must really hold the focus first; otherwise activating the settings
    // window below would change nothing and the test would prove nothing.
    ASSERT_TRUE(wait_until([&] { return QGuiApplication::focusWindow() == command.windowHandle(); }));

    // Only activated, not raised: bringing it above the pinned window is left to the application,
    // which is what this test checks.
    view->activateWindow();
    ASSERT_TRUE(wait_until([&] { return QGuiApplication::focusWindow() == view->windowHandle(); }));
    settle();
    click_on_screen(role);
    // Had the command window taken the click, no menu would open and this wait would run out.
    ASSERT_TRUE(wait_until([&] { return entry("member-role-menu", "Admin") != nullptr; }))
        << "the click on the role button went to the command window";
    click_on_screen(entry("member-role-menu", "Admin"));
    ASSERT_TRUE(wait_until([&] { return dialog_title() == "Make cy@example.com an admin?"; }));
    EXPECT_EQ(QGuiApplication::focusWindow(), view->windowHandle());
}

TEST(StandaloneOverPinnedOnDisplay, TheRoleMenuTakesTheClicksOnXvfb) {
    // Keeps the rerun from starting another one when this test is reached with the variable
    // already set.
    if (qEnvironmentVariableIsSet(kOnDisplay)) GTEST_SKIP() << "the run on the display itself";
    if (!testing_support::have_tool("Xvfb") || !testing_support::have_tool("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool missing (scripts/deps installs them)";
    // The test is picked by its full name, so renaming the fixture or the test means changing this
    // string too.
    const std::string log = testing_support::rerun_on_xvfb(
        kOnDisplay, "PeopleActionWidgets.OnDisplayTheRoleMenuTakesClicksOverThePinnedCommandWindow", 120);
    // An exit code of 0 is not enough: googletest also returns 0 when the filter matches no test
    // or when the test skips itself. The count of one passed test and the absence of "SKIPPED"
    // rule those out.
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::settings_view::people_view_tests
