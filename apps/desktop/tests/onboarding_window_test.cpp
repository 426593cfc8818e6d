// The onboarding window's widgets over fake hooks: the welcome page, moving through the steps
// with Skip and the primary button, finishing, the pairing check turning a row to "Installed",
// the invitation panel's refusal and outcome (also after the window has gone), the envelope art,
// and (with KESTRAVA_DOCS_DIR set) one screenshot per page.
#include "onboarding_view/onboarding_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "accessibility_tree.hpp"
#include "autofill/autofill_start.hpp"
#include "fake_hot_keys.hpp"
#include "i18n/translations.hpp"
#include "onboarding_view/onboarding_bodies.hpp"
#include "screenshot_look.hpp"
#include "shell/recorder_view.hpp"
#include "temp_folder.hpp"

namespace kestrava::onboarding_view {
namespace {

using bridge::BrowserChoice;
using onboarding::InvitePage;
using onboarding::InviteState;
using S = onboarding::OnboardingStep;

// Drives the real onboarding window offscreen with hooks that record into the test fixture instead
// of touching files, browsers or the network. A click or key goes into the window, the window
// calls a hook, and the test reads either the fixture's counters and lists or the window's state
// and named widgets. Hooks that take a callback keep it, so a test decides when the file dialog or
// an invitation ends and with what. Exact texts are compared, so the locale is switched to English
// for the fixture's lifetime and put back afterwards.
struct English {
    English() : saved(i18n::current_locale()) { i18n::set_current_locale("en"); }
    ~English() { i18n::set_current_locale(saved); }
    std::string saved;
};

// The hooks capture this fixture, so it has to outlive the window; a window local to a test body
// does end first. Each test gets a fresh fixture, so counts start at zero and lists empty.
class OnboardingWindowTest : public ::testing::Test {
  protected:
    OnboardingHooks hooks(onboarding::StepConditions conditions = {}) {
        OnboardingHooks h;
        h.conditions = conditions;
        h.finished = [this] { ++finished; };
        // The callback is stored, not called: the dialog counts as open until the test calls
        // chooser, with a path for a choice or nullopt for a cancel. Opening it again replaces the
        // stored callback.
        h.choose_file = [this](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) {
            chooser = std::move(done);
        };
        h.hand_file_to_import_window = [this](const std::filesystem::path& p) { handed.push_back(p); };
        // Reads the flag at the moment of the call, so a test can let the first try fail and the
        // next succeed in the same window.
        h.turn_on_quick_unlock = [this] { return quick_unlock_works; };
        h.paired_clients = [this] { return clients; };
        h.install_extension = [this](const std::vector<onboarding::BrowserEntry>&, BrowserChoice b) {
            installs.push_back(b);
        };
        h.autofill_command = [] {
            return autofill::autofill_try_command("/opt/kestrava/bin/KestravaAutoFill");
        };
        h.check_autofill_enabled = [this] { ++autofill_checks; };
        h.own_email = [] { return std::string("me@example.com"); };
        h.has_spare_key = [](InvitePage) { return true; };
        // Keeps the outcome callback in pending, which holds the invitation in its sending state
        // until the test calls it. A second invitation overwrites the first one's callback.
        h.start_invitation = [this](InvitePage page, std::string address,
                                    std::function<void(onboarding::InviteOutcome)> done) {
            sent.emplace_back(page, address);
            pending = std::move(done);
        };
        return h;
    }
    // Gives an empty string for a label that is missing, hidden or blank alike. A label counts as
    // visible only once its window is shown, so call show() first.
    QString text_of(QWidget* w, const char* id) {
        auto* label = w->findChild<QLabel*>(id);
        return label != nullptr && label->isVisible() ? label->text() : QString();
    }
    QPushButton* button(QWidget* w, const char* id) { return w->findChild<QPushButton*>(id); }
    // ASSERT_NE needs a void function and returns only from this helper: when the button is
    // missing, the failure is recorded and the calling test carries on.
    void click(QWidget* w, const char* id) {
        auto* b = button(w, id);
        ASSERT_NE(b, nullptr) << id;
        QTest::mouseClick(b, Qt::LeftButton);
        // No event loop runs between clicks, so widgets given to deleteLater() would linger and
        // findChild could still return one from the page just left. This deletes them now.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Declared first, so English is set before the other members are built and restored after they
    // are destroyed.
    English english;
    globals::Globals globals;
    int finished = 0;
    std::function<void(std::optional<std::filesystem::path>)> chooser;
    std::vector<std::filesystem::path> handed;
    bool quick_unlock_works = false;
    std::vector<std::string> clients;
    std::vector<BrowserChoice> installs;
    int autofill_checks = 0;
    std::vector<std::pair<InvitePage, std::string>> sent;
    std::function<void(onboarding::InviteOutcome)> pending;
};

TEST_F(OnboardingWindowTest, WalksEveryStepAndFinishes) {
    // These conditions give seven steps: Import, BrowserExtension, MacAutoFill, TouchId, Shortcut,
    // AccountKey and RecoveryCode. With the default conditions MacAutoFill and TouchId drop out
    // and five remain.
    OnboardingWindow w(globals, hooks({true, true, false}));
    w.resize(600, 644);
    w.show();
    EXPECT_NE(button(&w, "go-to-vault"), nullptr);
    click(&w, "start");
    EXPECT_EQ(w.state().current, S::Import);
    EXPECT_EQ(text_of(&w, "progress"), "1 of 7");
    EXPECT_EQ(button(&w, "next")->text(), "Choose file…");

    // Import: the chosen file goes to the import window and the step moves on; a cancel stays.
    click(&w, "next");
    // Calling an empty std::function throws, so the test stops here if the click never reached the
    // hook.
    ASSERT_TRUE(chooser);
    chooser(std::nullopt);
    EXPECT_EQ(w.state().current, S::Import);
    click(&w, "next");
    chooser(std::filesystem::path("/tmp/export.csv"));
    EXPECT_EQ(handed, std::vector<std::filesystem::path>{"/tmp/export.csv"});
    EXPECT_EQ(w.state().current, S::BrowserExtension);
    // Searches by type alone, so any QTimer below the window would satisfy it. The null result
    // after Skip therefore means that no timer of any kind is left.
    EXPECT_NE(w.findChild<QTimer*>(), nullptr) << "the pairing check runs on this step";

    // set_browsers is not called here, so the row number belongs to the list the window starts
    // with, where Brave is expected at 1.
    click(&w, "install-1");
    EXPECT_EQ(installs, std::vector<BrowserChoice>{BrowserChoice::Brave});
    click(&w, "skip");
    EXPECT_EQ(w.state().current, S::MacAutoFill);
    EXPECT_EQ(w.findChild<QTimer*>(), nullptr) << "leaving the step stops the check";
    EXPECT_EQ(autofill_checks, 1);
    // No switch that switches nothing here: how the program is used, ready to copy.
    EXPECT_EQ(button(&w, "mac-autofill"), nullptr);
    EXPECT_EQ(text_of(&w, "autofill-command-text"),
              QString::fromStdString(autofill::autofill_try_command("/opt/kestrava/bin/KestravaAutoFill")));
    EXPECT_NE(w.findChild<QAbstractButton*>("autofill-command-copy"), nullptr);

    click(&w, "next");
    EXPECT_EQ(w.state().current, S::TouchId);
    EXPECT_EQ(text_of(&w, "progress"), "4 of 7");
    // On step 4 of 7 four markers must be reached. The sum does not tell which four, and a marker
    // without the property reads as false.
    int reached = 0;
    for (int i = 1; i <= 7; ++i) {
        auto* marker = w.findChild<QWidget*>(QString("marker-%1").arg(i));
        ASSERT_NE(marker, nullptr);
        reached += marker->property("reached").toBool() ? 1 : 0;
    }
    EXPECT_EQ(reached, 4);
    // quick_unlock_works is still false, so the step must stay and show its error; after the flag
    // is set, the same button moves on.
    click(&w, "next");
    EXPECT_EQ(w.state().current, S::TouchId);
    EXPECT_FALSE(text_of(&w, "touch-id-failed").isEmpty());
    quick_unlock_works = true;
    click(&w, "next");
    EXPECT_EQ(w.state().current, S::Shortcut);
    EXPECT_NE(w.recorder(), nullptr);
    click(&w, "next");
    EXPECT_EQ(w.state().current, S::AccountKey);
    EXPECT_EQ(w.recorder(), nullptr);
    click(&w, "skip");
    EXPECT_EQ(w.state().current, S::RecoveryCode);
    EXPECT_EQ(button(&w, "next")->text(), "Finish");
    ASSERT_TRUE(w.envelope_art());
    EXPECT_FALSE(w.envelope_art()->isEmpty());
    EXPECT_EQ(finished, 0);
    click(&w, "next");
    EXPECT_EQ(finished, 1);
}

// Without a pointer: each page opens with its first thing to do focused ("Get started", the
// step's own button, an invitation's e-mail field), and Return presses the focused button.
TEST_F(OnboardingWindowTest, KeysAloneWalkEveryStep) {
    // Default conditions: the walk goes from BrowserExtension straight to Shortcut.
    OnboardingWindow w(globals, hooks());
    w.resize(600, 644);
    w.show();
    w.activateWindow();
    // Qt reports no focus widget while the application has no active window, and the key helper
    // sends its keys to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const auto focused = [] {
        const QWidget* f = QApplication::focusWidget();
        return f != nullptr ? f->objectName() : QString();
    };
    // Looks up the focused widget for each key, as a real keyboard would, then runs deletions and
    // pending events so the new page has settled its focus before the next check.
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    };
    EXPECT_EQ(focused(), "start") << "not the link that leaves the onboarding";
    key(Qt::Key_Return);
    ASSERT_EQ(w.state().current, S::Import);
    EXPECT_EQ(focused(), "next");
    key(Qt::Key_Backtab);
    ASSERT_EQ(focused(), "skip");
    key(Qt::Key_Return);
    ASSERT_EQ(w.state().current, S::BrowserExtension);
    EXPECT_EQ(focused(), "next");
    key(Qt::Key_Return);
    ASSERT_EQ(w.state().current, S::Shortcut);
    EXPECT_EQ(focused(), "next");
    key(Qt::Key_Return);
    ASSERT_EQ(w.state().current, S::AccountKey);
    EXPECT_EQ(focused(), "secret-key-email");
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), "skip") << "the Invite button waits for an address";
    key(Qt::Key_Return);
    ASSERT_EQ(w.state().current, S::RecoveryCode);
    EXPECT_EQ(focused(), "recovery-email");
    // Two Tabs from the e-mail field must reach the primary button; the stop between them is not
    // checked.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), "next");
    EXPECT_EQ(finished, 0);
    key(Qt::Key_Return);
    EXPECT_EQ(finished, 1);
}

TEST_F(OnboardingWindowTest, WelcomeLinkFinishesAtOnce) {
    OnboardingWindow w(globals, hooks());
    w.show();
    click(&w, "go-to-vault");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(w.state().current, S::Welcome);
}

TEST_F(OnboardingWindowTest, PairingTurnsRowToInstalled) {
    OnboardingWindow w(globals, hooks());
    w.show();
    // The last two rows share BrowserChoice::Chrome, so a row named by its choice alone would call
    // Chromium "Google Chrome".
    w.set_browsers({{std::filesystem::path("/usr/bin/brave-browser"), true, BrowserChoice::Brave},
                    {std::filesystem::path("/usr/bin/google-chrome"), false, BrowserChoice::Chrome},
                    {std::filesystem::path("/usr/bin/chromium"), false, BrowserChoice::Chrome, true}});
    click(&w, "start");
    click(&w, "skip");
    ASSERT_EQ(w.state().current, S::BrowserExtension);
    EXPECT_NE(button(&w, "install-0"), nullptr);
    const auto names = [&](const char* row) {
        QStringList out;
        for (auto* label : w.findChild<QWidget*>(row)->findChildren<QLabel*>()) out << label->text();
        return out;
    };
    EXPECT_TRUE(names("browser-1").contains("Google Chrome"));
    EXPECT_TRUE(names("browser-2").contains("Chromium")) << names("browser-2").join(", ").toStdString();
    EXPECT_FALSE(names("browser-2").contains("Google Chrome"));
    clients = {"Brave"};
    // Called directly instead of waiting for the timer. Only "Brave" is paired, so row 0 changes
    // and row 1 keeps its Install button.
    w.refresh_paired();
    EXPECT_EQ(button(&w, "install-0"), nullptr);
    EXPECT_NE(w.findChild<QWidget*>("installed-0"), nullptr);
    EXPECT_NE(button(&w, "install-1"), nullptr);
}

TEST_F(OnboardingWindowTest, InvitePanelRefusesThenSendsAndDropsLateOutcome) {
    // On the heap, so the test can delete the window while an invitation is still under way.
    auto* w = new OnboardingWindow(globals, hooks());
    w->show();
    click(w, "start");
    click(w, "skip");
    click(w, "skip");
    ASSERT_EQ(w->state().current, S::Shortcut);
    click(w, "skip");
    ASSERT_EQ(w->state().current, S::AccountKey);
    // This pointer is used again after the refusal and after the error clears, so redrawing the
    // page for those must keep the same field alive.
    auto* field = w->invite_field(InvitePage::AccountKey);
    EXPECT_FALSE(button(w, "secret-key-invite")->isEnabled()) << "nothing typed";
    QTest::keyClicks(field, " ME@example.com ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(text_of(w, "secret-key-error"), "That's your own e-mail. Pick someone else.");
    EXPECT_TRUE(sent.empty());
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(w->state().invites[0].state, InviteState::Typing);
    EXPECT_EQ(w->findChild<QLabel*>("secret-key-error"), nullptr);

    // setText sends no key events; render() brings the page up to date with the new text before
    // the Invite button is clicked.
    field->setText("friend@example.com");
    w->render();
    click(w, "secret-key-invite");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, "friend@example.com");
    EXPECT_EQ(text_of(w, "secret-key-sent"), "friend@example.com");
    // While it is sent, neither Skip nor the primary button moves.
    click(w, "skip");
    click(w, "next");
    EXPECT_EQ(w->state().current, S::AccountKey);
    // A default outcome means success. Only entry 0, the account key's, becomes Invited; entry 1,
    // the recovery code's, stays as it was.
    pending({});
    EXPECT_EQ(w->state().invites[0].state, InviteState::Invited);
    EXPECT_EQ(w->state().invites[1].state, InviteState::Typing);
    EXPECT_NE(w->findChild<QWidget*>("secret-key-invited"), nullptr);

    click(w, "next");
    w->invite_field(InvitePage::RecoveryCode)->setText("other@example.com");
    w->render();
    click(w, "recovery-invite");
    ASSERT_EQ(sent.size(), 2u);
    // The fixture still holds the second invitation's callback, which must cope with its window
    // being destroyed.
    delete w;
    pending({.error_text = "late", .shared = false});  // the window is gone: dropped
}

// The characters &, < and > have a meaning in markup and would spoil the drawing if they went in
// unescaped.
TEST(EnvelopeArt, MarkupCharactersStillDraw) {
    for (const char* text : {"IF I FORGET", "A & B <C>", ">"}) {
        SCOPED_TRACE(text);
        const auto png = draw_envelope_art(text);
        ASSERT_TRUE(png);
        QImage image;
        ASSERT_TRUE(image.loadFromData(*png, "PNG"));
        EXPECT_EQ(image.size(), QSize(1136, 596));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "transparent";
        // Samples every second pixel of the lower right part, 148 rows by 318 columns or 47,064
        // points, and wants at least 21 more than half opaque.
        int inked = 0;
        for (int y = 300; y < 596; y += 2)
            for (int x = 500; x < 1136; x += 2) inked += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        EXPECT_GT(inked, 20);
    }
}

TEST_F(OnboardingWindowTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR names where to save them";
    testing_support::use_screenshot_look();
    testing_support::TempFolder dir;
    auto owned = std::make_unique<testing_support::FakeRegistrar>();
    // The registrar is moved out, so this factory can hand it over once.
    auto shortcuts = shell::shortcut::create_shortcuts(dir / "shortcut.json", false, [&] {
        return std::expected<std::unique_ptr<platform::HotKeyRegistrar>, std::string>(std::move(owned));
    });
    auto h = hooks({true, true, false});
    // The window gets a pointer to a local, which is declared before the window and so is
    // destroyed after it.
    h.shortcuts = [&] { return &shortcuts; };
    // Reports success inside the call itself, so the invited state is there for the last picture
    // without waiting.
    h.start_invitation = [](InvitePage, std::string, std::function<void(onboarding::InviteOutcome)> done) {
        done({});
    };
    OnboardingWindow w(globals, h);
    w.resize(600, 644);
    w.show();
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        QTest::qWait(50);
        EXPECT_TRUE(w.grab().save(QString("%1/%2.png").arg(QString::fromUtf8(docs), name)));
    };
    save("onboarding-welcome");
    click(&w, "start");
    save("onboarding-import");
    click(&w, "skip");
    // One paired browser and one unpaired put both kinds of row in the picture.
    w.set_browsers({{std::filesystem::path("/usr/bin/brave-browser"), true, BrowserChoice::Brave},
                    {std::filesystem::path("/usr/bin/google-chrome"), false, BrowserChoice::Chrome}});
    clients = {"Brave"};
    w.refresh_paired();
    save("onboarding-extension");
    click(&w, "skip");
    save("onboarding-autofill");
    click(&w, "skip");
    save("onboarding-fingerprint");
    click(&w, "skip");
    ASSERT_NE(w.recorder(), nullptr);
    w.recorder()->show_held(shell::shortcut::HeldModifiers{false, false, true, true});
    // Picks the last push button in child order, so reordering the recorder's buttons changes what
    // is clicked.
    QTest::mouseClick(w.recorder()->findChildren<QPushButton*>().back(), Qt::LeftButton);
    save("onboarding-shortcut");
    click(&w, "skip");
    // The own address, so this picture shows the refusal; the recovery page below shows an
    // invitation that went through.
    QTest::keyClicks(w.invite_field(InvitePage::AccountKey), "me@example.com");
    QTest::keyClick(w.invite_field(InvitePage::AccountKey), Qt::Key_Return);
    save("onboarding-account-key");
    click(&w, "skip");
    QTest::keyClicks(w.invite_field(InvitePage::RecoveryCode), "ana@example.com");
    QTest::keyClick(w.invite_field(InvitePage::RecoveryCode), Qt::Key_Return);
    save("onboarding-recovery-code");
}

// Every page as a screen reader meets it while it runs: named controls with their roles, and the
// invitation pages' e-mail fields named by their labels.
TEST_F(OnboardingWindowTest, EveryPageReadsToAScreenReader) {
    // Created before the window, so it is in force while the widgets are built and until they are
    // gone.
    testing_support::ScreenReaderOn reader;
    OnboardingWindow w(globals, hooks({true, true, false}));
    w.resize(600, 644);
    w.show();
    QApplication::processEvents();
    testing_support::expect_named_controls(testing_support::accessible_tree(&w));
    click(&w, "start");
    for (int page = 1; page <= 7; ++page) {
        SCOPED_TRACE(page);
        QApplication::processEvents();
        const auto nodes = testing_support::accessible_tree(&w);
        testing_support::expect_named_controls(nodes);
        const auto step = w.state().current;
        if (step == S::AccountKey || step == S::RecoveryCode) {
            const auto which = step == S::AccountKey ? InvitePage::AccountKey : InvitePage::RecoveryCode;
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(w.invite_field(which));
            EXPECT_EQ(field->role(), QAccessible::EditableText);
            EXPECT_EQ(field->text(QAccessible::Name),
                      QString::fromStdString(i18n::tr(onboarding::invite_page_label(which))));
        }
        // Six skips lead from the first step to the seventh, which is read but not left.
        if (page < 7) click(&w, "skip");
    }
}

}  // namespace
}  // namespace kestrava::onboarding_view
