// The create-space window offscreen on a real session with the application's key bindings: its
// first bounds and minimum size, one window however often it is asked for, the wizard walked by
// keyboard, Escape, Ctrl+W and locking, the opener brought back, and the screenshots for docs/
// when KESTRAVA_DOCS_DIR is set.
#include "create_space_view/create_space_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "accessibility_tree.hpp"
#include "account/account_state.hpp"
#include "controls/chips.hpp"
#include "controls/dialog_field.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "screenshot_look.hpp"
#include "session_fixture.hpp"
#include "window_keys_support.hpp"

namespace kestrava::create_space_view {
namespace {

using create_space::CreatePhase;
using create_space::WizardStep;
using testing_support::press_key;

// Every test gets a fresh fixture, so the account items, key bindings, opener and the recorded
// creations start anew each time. Tests drive the window through open(), type() and settle(), then
// read the window's state() or the recorded inputs.
class CreateSpaceWindowTest : public testing_support::SessionTest {
  protected:
    // The base SetUp comes first because globals, used by the lines after it, belongs to the
    // session. The locale is pinned to English since the tests compare button labels, the
    // placeholder and the preview as literal text.
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
        keys = std::make_unique<testing_support::InstalledKeys>(*globals);
        opener = std::make_unique<QWidget>();
        accounts = std::make_shared<account::AccountState>(folder.path(), settings::PasswordEvery::TwoWeeks,
                                                           enclave, device);
        globals->set(account::Accounts{accounts});
    }
    // Windows go first, while the opener, the bindings and the session they were opened with still
    // exist; the base TearDown runs last. topLevelWidgets() hands back its own list, so deleting a
    // window does not change the list being walked.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CreateSpaceWindow*>(w)) delete w;
        opener.reset();
        keys.reset();
        SessionTest::TearDown();
    }
    // The window opened as the application opens it, with creations recorded, not sent.
    CreateSpaceWindow* open(bool from_command_window = true) {
        // A null result is passed on to the caller before anything is set on the window, which is
        // why tests assert on the pointer before using it.
        auto* w = open_create_space_window(*globals, opener.get(), from_command_window);
        if (w == nullptr) return nullptr;
        // Replaces the window's creation callback before any key is pressed. The recorder only
        // stores the input, so no phase change follows by itself and tests move the window on with
        // set_phase().
        w->start_creation = [this](create_space::CreationInput in) { started.push_back(std::move(in)); };
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    static QPushButton* button(QWidget& w, const char* id) { return w.findChild<QPushButton*>(id); }
    // Adds to whatever the field already holds, since key clicks insert at the cursor and do not
    // replace the text.
    static void type(QLineEdit* input, const QString& text) {
        input->setFocus();
        QTest::keyClicks(input, text);
        QApplication::processEvents();
    }
    // Several passes, because handling one event can queue another. Objects passed to
    // deleteLater() are not destroyed here; tests that wait for a window to disappear send
    // DeferredDelete themselves.
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    std::unique_ptr<testing_support::InstalledKeys> keys;
    std::unique_ptr<QWidget> opener;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    std::shared_ptr<account::AccountState> accounts;
    // Grows by one for each creation the window starts, so a size of 1 also proves that no earlier
    // key press started one.
    std::vector<create_space::CreationInput> started;
};

TEST_F(CreateSpaceWindowTest, FirstBoundsAreCutToTheDisplayAndTheWindowStaysAtLeast400By240) {
    struct Case {
        const char* name;
        std::optional<QRect> display;
        QRect bounds;
    };
    // The window is 480 by 420 and centred: on 1280 by 800 that gives x = (1280 - 480) / 2 = 400
    // and y = (800 - 420) / 2 = 190. A side longer than the display is cut to it and starts at the
    // display's own origin, so the 300 by 200 display at (100, 50) is filled exactly.
    const Case cases[] = {
        {"room enough", QRect(0, 0, 1280, 800), QRect(400, 190, 480, 420)},
        {"a low display", QRect(0, 0, 1280, 400), QRect(400, 0, 480, 400)},
        {"a small display", QRect(100, 50, 300, 200), QRect(100, 50, 300, 200)},
        {"no display", std::nullopt, QRect(0, 0, 480, 420)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_space_bounds(c.display), c.bounds);
    }
    auto* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Kestrava");
    EXPECT_EQ(w->minimumSize(), QSize(400, 240));
    // Asks for less than the minimum on both sides, so the checks below see the limit enforced and
    // not just stored.
    w->resize(100, 100);
    EXPECT_GE(w->width(), 400);
    EXPECT_GE(w->height(), 240);
}

TEST_F(CreateSpaceWindowTest, AskedTwiceOneWindowThatKeepsItsFirstCaller) {
    auto* first = open(true);
    ASSERT_NE(first, nullptr);
    type(first->name_input(), "x");
    QWidget other;
    // The second request differs in both opener and flag, so the two checks after it would catch
    // either one being overwritten. The same pointer must come back.
    EXPECT_EQ(open_create_space_window(*globals, &other, false), first);
    EXPECT_TRUE(first->state().show_in_command_window);
    EXPECT_EQ(first->opener(), opener.get());
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<CreateSpaceWindow*>(w) != nullptr;
    EXPECT_EQ(windows, 1);

    // Plain delete runs the destructor at once, so the stored window id has to be back to 0 by the
    // next line without any event processing.
    delete first;
    EXPECT_EQ(globals->get<create_space::OpenWindow>().window, 0u) << "the next request opens a new one";
    auto* second = open(false);
    ASSERT_NE(second, nullptr);
    // property() gives an invalid QVariant for a name that was never set, so this proves the id
    // was attached to the new window.
    EXPECT_NE(second->property("kestravaCreateSpaceWindowId"), QVariant());
}

TEST_F(CreateSpaceWindowTest, LockedOpensNothing) {
    session::lock_session(*globals);
    EXPECT_EQ(open_create_space_window(*globals, opener.get(), true), nullptr);
}

TEST_F(CreateSpaceWindowTest, TheWizardWalkedByKeyboard) {
    auto* w = open();
    ASSERT_NE(w, nullptr);
    // Sent to the window and not to a field: Return on the first step accepts the purpose already
    // chosen and moves on to the name.
    press_key(*w, Qt::Key_Return, Qt::NoModifier);
    settle();
    EXPECT_EQ(w->state().step, WizardStep::Name);
    EXPECT_TRUE(w->name_input()->hasFocus());
    EXPECT_EQ(w->name_input()->placeholderText(), "Company name");

    // Return on an empty name keeps the wizard on this step and raises name_required; the typing
    // that follows clears it again.
    QTest::keyClick(w->name_input(), Qt::Key_Return);
    EXPECT_EQ(w->findChild<controls::DialogField*>() != nullptr, true);
    EXPECT_TRUE(w->state().name_required);

    // The spaces around the name are deliberate: the preview must start with the bare name, and
    // the creation recorded further down must hold "Casa".
    QTest::keyClicks(w->name_input(), "  Casa ");
    EXPECT_FALSE(w->state().name_required);
    auto* subject = w->findChild<QLabel*>("preview-subject");
    ASSERT_NE(subject, nullptr);
    settle();
    EXPECT_TRUE(subject->text().startsWith("An invitation to Casa"));
    // These labels show what the user typed. With Qt's automatic format, a name containing tags
    // could be drawn as rich text. people-hint is found while the name step is still current, so
    // it exists before its own step is reached.
    for (const char* id : {"preview-subject", "preview-text", "people-hint"})
        EXPECT_EQ(w->findChild<QLabel*>(id)->textFormat(), Qt::PlainText)
            << id << ": typed names and addresses";
    QTest::keyClick(w->name_input(), Qt::Key_Return);
    settle();
    EXPECT_EQ(w->state().step, WizardStep::People);
    EXPECT_TRUE(w->people_input()->hasFocus());

    QTest::keyClicks(w->people_input(), "Bea@Example.com, cle@example.com");
    EXPECT_EQ(w->state().invitations.entries.size(), 1u);
    EXPECT_EQ(w->people_input()->text(), " cle@example.com") << "text after a lone space stays as typed";
    auto* chips = w->findChild<controls::ChipFieldWidget*>("people-field");
    ASSERT_NE(chips, nullptr);
    EXPECT_EQ(chips->field().chips.size(), 1u);
    EXPECT_EQ(chips->field().chips[0].text, "bea@example.com");
    // Return has two meanings here. With text in the field it turns the text into a chip, making 2
    // invitations; pressed later on an empty field, it starts the creation with the 1 address left
    // after Backspace.
    QTest::keyClick(w->people_input(), Qt::Key_Return);
    EXPECT_EQ(w->people_input()->text(), "");
    EXPECT_EQ(button(*w, "space-next")->text(), "Create space and send 2 invitations");
    QTest::keyClick(w->people_input(), Qt::Key_Backspace);
    EXPECT_EQ(w->state().invitations.entries.size(), 1u)
        << "Backspace in the empty field removes the last chip";
    QTest::keyClick(w->people_input(), Qt::Key_Return);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].name, "Casa");
    EXPECT_EQ(started[0].addresses, std::vector<std::string>{"bea@example.com"});
    EXPECT_EQ(button(*w, "space-next")->text(), "Creating the space…");

    // Escape while creating does nothing; the creation's progress shows; Ctrl+W closes.
    press_key(*w, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(w->isVisible());
    // With one invitation the label uses the singular wording.
    w->set_phase(CreatePhase{CreatePhase::Kind::Sending, 1, 1});
    EXPECT_EQ(button(*w, "space-next")->text(), "Sending the invitation…");
    // QPointer turns null when the window is destroyed, so it can be checked after the close, when
    // w may no longer be used.
    QPointer<CreateSpaceWindow> alive(w);
    press_key(*w, Qt::Key_W, Qt::ControlModifier);
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    // Nothing in this test shows the opener beforehand, so its being visible can only come from
    // the window closing.
    EXPECT_TRUE(opener->isVisible()) << "the opener comes back while the vault is open";
}

// Each step as a screen reader meets it: the two purposes as radio buttons named by their
// titles, the chosen one checked; the name and the invite fields named; nothing that takes a
// click without a name and a role.
TEST_F(CreateSpaceWindowTest, EveryStepReadsToAScreenReader) {
    testing_support::ScreenReaderOn reader;
    auto* w = open();
    ASSERT_NE(w, nullptr);
    settle();
    auto nodes = testing_support::accessible_tree(w);
    testing_support::expect_named_controls(nodes);
    QStringList purposes, checked;
    for (const auto& n : nodes) {
        // Radio buttons reported as invisible are left out, so the counts cover what the current
        // step offers.
        if (n.role != QAccessible::RadioButton || n.state.invisible) continue;
        purposes << n.name;
        EXPECT_TRUE(n.state.checkable) << n.path;
        if (n.state.checked) checked << n.name;
    }
    EXPECT_EQ(purposes.size(), 2) << purposes.join(", ").toStdString();
    EXPECT_EQ(checked.size(), 1) << checked.join(", ").toStdString();

    press_key(*w, Qt::Key_Return, Qt::NoModifier);
    settle();
    ASSERT_EQ(w->state().step, WizardStep::Name);
    testing_support::expect_named_controls(testing_support::accessible_tree(w));
    type(w->name_input(), "Casa");
    QTest::keyClick(w->name_input(), Qt::Key_Return);
    settle();
    ASSERT_EQ(w->state().step, WizardStep::People);
    // The field is checked empty and then holding an address. Without a comma the address stays as
    // text, and the accessible name must be present in both states.
    for (const QString& typed : {QString(), QString("bea@example.com")}) {
        SCOPED_TRACE(typed.toStdString());
        type(w->people_input(), typed);
        testing_support::expect_named_controls(testing_support::accessible_tree(w));
        EXPECT_FALSE(
            QAccessible::queryAccessibleInterface(w->people_input())->text(QAccessible::Name).isEmpty());
    }
}

TEST_F(CreateSpaceWindowTest, CancelEscapeAndLockClose) {
    struct Case {
        const char* name;
        std::function<void(CreateSpaceWindow&)> act;
        bool opener_back;
    };
    // The first two cases close the window with the vault open and must show the opener; locking
    // closes it too but must leave the opener hidden.
    const Case cases[] = {
        {"Cancel on the purpose step", [](CreateSpaceWindow& w) { button(w, "space-back")->click(); }, true},
        {"Escape", [](CreateSpaceWindow& w) { press_key(w, Qt::Key_Escape, Qt::NoModifier); }, true},
        {"the vault locks", [this](CreateSpaceWindow&) { session::lock_session(*globals); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A locked session opens no window, so a case that runs after the locking one needs the
        // items adopted again.
        if (!current().vault)
            session::adopt_account_items(*globals, make_vault(),
                                         {1'700'000'000'000, std::chrono::seconds(2000)});
        // An earlier case may have left the opener visible, which would make the final check pass
        // or fail for the wrong reason.
        opener->hide();
        QPointer<CreateSpaceWindow> w(open());
        ASSERT_TRUE(w);
        c.act(*w);
        settle();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
        EXPECT_EQ(opener->isVisible(), c.opener_back);
    }
}

TEST_F(CreateSpaceWindowTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    // Leaves before the screenshot look is applied, so an ordinary run is not affected by it.
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::use_screenshot_look();
    const auto save = [&](QWidget& w, const char* name) {
        settle();
        QTest::qWait(200);
        // The image format follows from the .png suffix. Saving does not create directories, so
        // the target must already exist or the expectation fails.
        EXPECT_TRUE(w.grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };
    auto* w = open();
    ASSERT_NE(w, nullptr);
    save(*w, "create-space-purpose.png");
    press_key(*w, Qt::Key_Return, Qt::NoModifier);
    type(w->name_input(), "Silva Family");
    save(*w, "create-space-name.png");
    QTest::keyClick(w->name_input(), Qt::Key_Return);
    // The second address has no @ and becomes the invalid chip; the closing comma completes it.
    type(w->people_input(), "bea@example.com, carlos.example.com, ");
    save(*w, "create-space-people.png");
    // The invalid chip's remove button, then two more people and the create button.
    auto* chips = w->findChild<controls::ChipFieldWidget*>("people-field");
    ASSERT_NE(chips, nullptr);
    // Indexes count from 0: bea is 0 and the invalid carlos is 1. Clearing the field afterwards
    // removes anything left behind the last comma before new text is typed.
    chips->field().on_remove(1);
    w->people_input()->clear();
    type(w->people_input(), "dan@example.com,eva@example.com,");
    button(*w, "space-next")->click();
    ASSERT_EQ(started.size(), 1u);
    // bea, dan and eva make three invitations, matching the 3 given here.
    w->set_phase(CreatePhase{CreatePhase::Kind::Sending, 2, 3});
    save(*w, "create-space-sending.png");
    w->set_phase(CreatePhase{CreatePhase::Kind::Failed});
    save(*w, "create-space-failed.png");
}

}  // namespace
}  // namespace kestrava::create_space_view
