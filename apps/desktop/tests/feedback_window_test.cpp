// The feedback window: its phase rules, then the window against the stand-in run as a process
// (what arrives, the three failure texts, the keys while sending, one window at a time, closing
// on lock and the window it came from coming back), and its two screenshots.
#include "feedback/feedback_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "accessibility_tree.hpp"
#include "account_server_fixture.hpp"
#include "controls/look.hpp"
#include "feedback/feedback_phase.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "profile/feedback.hpp"
#include "screenshot_look.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"

namespace kestrava::feedback {
namespace {

using Kind = FeedbackPhase::Kind;

struct English {
    English() : saved(i18n::current_locale()) { i18n::set_current_locale("en"); }
    ~English() { i18n::set_current_locale(saved); }
    std::string saved;
};

TEST(FeedbackText, TrimsWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string typed;
        std::string sent;
    };
    // The escapes are UTF-8: C2 A0, E3 80 80 and E2 80 A8 are each one white-space character, so
    // trimming has to work on whole characters. FF is not valid UTF-8 and has to survive as typed.
    const Case cases[] = {
        {"leading spaces and a trailing line break", "   The list jumps\n", "The list jumps"},
        {"inside kept", "\ta  b\nc \r\n", "a  b\nc"},
        {"only white space", " \n\t\r\n ", ""},
        {"no-break and ideographic spaces", "\xC2\xA0hi\xE3\x80\x80", "hi"},
        {"line separator at the end", "x\xE2\x80\xA8", "x"},
        {"emoji kept", "\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
        {"a stray byte is text", " \xFF ", "\xFF"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedback_text(c.typed), c.sent);
        // From a fresh phase, sending is allowed exactly when something is left after trimming.
        EXPECT_EQ(can_send(FeedbackPhase{}, c.typed), !c.sent.empty());
    }
}

TEST(FeedbackPhaseRules, SubmitAnswersAndEdits) {
    English en;
    struct Case {
        const char* name;
        std::optional<account::CallError> failure;
        FeedbackPhase after;
    };
    const Case cases[] = {
        {"accepted", std::nullopt, {Kind::Sent, std::nullopt}},
        {"offline",
         account::CallError::offline(),
         {Kind::Writing, "Couldn't reach the Kestrava server. Check your connection and try again."}},
        {"rate limited",
         account::CallError::of_code("rate_limited"),
         {Kind::Writing, "Too many attempts. Wait a few minutes and try again."}},
        {"another code",
         account::CallError::of_code("forbidden"),
         {Kind::Writing, "Something went wrong. Try again."}},
        {"the layer's own failure",
         account::CallError::internal(),
         {Kind::Writing, "Something went wrong. Try again."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an error on show, so the step into Sending also proves that a new attempt
        // clears it.
        FeedbackPhase phase{Kind::Writing, "an earlier failure"};
        EXPECT_EQ(begin_submit(phase, "  hi \n"), std::optional<std::string>("hi"));
        EXPECT_EQ(phase, (FeedbackPhase{Kind::Sending, std::nullopt})) << "the shown error goes";
        EXPECT_FALSE(begin_submit(phase, "hi")) << "no second submit while sending";
        EXPECT_FALSE(dismiss_closes(phase));
        EXPECT_FALSE(feedback_text_changed(phase));
        apply_feedback_result(phase, c.failure);
        EXPECT_EQ(phase, c.after);
        EXPECT_TRUE(dismiss_closes(phase));
        apply_feedback_result(phase, account::CallError::offline());
        EXPECT_EQ(phase, c.after) << "an answer outside sending changes nothing";
        // Editing reports a change only when there is an error to clear: true after each failure,
        // false after the accepted case.
        EXPECT_EQ(feedback_text_changed(phase), c.failure.has_value());
        EXPECT_FALSE(phase.error);
        // A failure leaves the phase at Writing, where the text can be sent again; Sent is final.
        EXPECT_EQ(begin_submit(phase, "again").has_value(), phase.kind == Kind::Writing)
            << "nothing after sent";
    }
    // A blank report is refused before the phase moves, so it does not pass through Sending.
    FeedbackPhase blank;
    EXPECT_FALSE(begin_submit(blank, " \n "));
    EXPECT_EQ(blank, FeedbackPhase{});
}

class FeedbackWindowTest : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal failure in the base's SetUp returns only from that function, so it has to be
        // checked here before the fixture's parts are used.
        if (HasFatalFailure()) return;
        globals = std::make_unique<globals::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{std::chrono::seconds(1000)});
        globals->set(session::LockPolicy{});
        auto map = std::make_shared<keymap::KeyMap>();
        ASSERT_TRUE(keymap::bind_all(*map).has_value());
        dispatcher = std::make_shared<keymap::KeyDispatcher>(*map);
        // As a filter on the application, the dispatcher sees key events before the focused widget
        // does.
        qApp->installEventFilter(dispatcher.get());
        globals->set(startup::KeyBindings{map, dispatcher});
        globals->set(profile::make_feedback_sender(state));
        real = vault::db::testing::make_real_account("correct horse");
        auto v = vault::db::testing::set_up_vault(dir.path() / "session.sqlite", real);
        ASSERT_TRUE(v);
        session::adopt_account_items(*globals, std::move(*v), {1, std::chrono::seconds(2000)});
        // Starts hidden, so that its visibility later tells whether the feedback window brought it
        // back.
        from = std::make_unique<QWidget>();
        from->resize(200, 100);
        from->hide();
    }
    // The windows go first, while the globals and the widget they were opened with still exist.
    // topLevelWidgets returns its list by value, so deleting inside the loop does not disturb it.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<FeedbackWindow*>(w)) delete w;
        QApplication::processEvents();
        from.reset();
        // The dispatcher is null when SetUp stopped before making it.
        if (dispatcher) qApp->removeEventFilter(dispatcher.get());
        globals.reset();
        ServiceFixture::TearDown();
    }

    FeedbackWindow* open() {
        open_feedback_window(*globals, from.get());
        QApplication::processEvents();
        return window();
    }
    // Finds a visible window only; a hidden or closed one gives null, although windows() still
    // counts it until it is deleted.
    static FeedbackWindow* window() {
        FeedbackWindow* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<FeedbackWindow*>(w); f != nullptr && f->isVisible()) found = f;
        return found;
    }
    static int windows() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<FeedbackWindow*>(w) != nullptr;
        return n;
    }
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        for (const auto& r : standin->requests())
            if (r.method == "POST" && r.target.ends_with("v1/feedback")) out.push_back(r.body);
        return out;
    }
    // The key goes to the widget that has the focus, as a real one would, and to the window itself
    // only when nothing has it.
    static void key(FeedbackWindow* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w;
        QTest::keyClick(target, k, mods);
        QApplication::processEvents();
    }
    static QPushButton* button(FeedbackWindow* w, const char* id) { return w->findChild<QPushButton*>(id); }
    // Judges by the opacity effect, not by whether the widget is enabled; a widget without an
    // effect counts as not dimmed.
    static bool dimmed(QWidget* widget) {
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        return effect != nullptr && effect->opacity() < 0.75;
    }
    // Empty when the label is missing or hidden, so a text left in a hidden label does not count
    // as shown.
    static QString error_text(FeedbackWindow* w) {
        auto* label = w->findChild<QLabel*>("feedback-error");
        return label != nullptr && label->isVisible() ? label->text() : QString();
    }

    English en;
    std::unique_ptr<globals::Globals> globals;
    std::shared_ptr<keymap::KeyDispatcher> dispatcher;
    vault::db::testing::RealAccount real;
    std::unique_ptr<QWidget> from;
};

TEST_F(FeedbackWindowTest, CtrlEnterSendsTheTrimmedTextWithTheVersionAndTheSystem) {
    auto* w = open();
    ASSERT_NE(w, nullptr);
    w->text_area()->setFocus();
    QTest::keyClicks(w->text_area(), "   It works");
    key(w, Qt::Key_Return);  // a line break, not a send
    EXPECT_EQ(w->text_area()->toPlainText(), "   It works\n");
    EXPECT_EQ(w->phase().kind, Kind::Writing);
    key(w, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(account::testing::wait_until([&] { return w->phase().kind == Kind::Sent; }))
        << error_text(w).toStdString() << " phase " << int(w->phase().kind) << " reports " << reports().size()
        << " focus "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    const std::string os = profile::describe_operating_system();
    // The whole body is compared, so the leading spaces and the line break from the plain Enter
    // must both be gone from the description.
    EXPECT_EQ(reports(), std::vector<std::string>{R"({"description":"It works","appVersion":"0.9.0","os":")" +
                                                  os + R"("})"});
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(os.rfind("linux ", 0), 0u) << os;
    auto* finish = button(w, "finish");
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(finish->isVisible());
    QTest::mouseClick(finish, Qt::LeftButton);
    QApplication::processEvents();
    // processEvents leaves deferred deletions waiting, so they are carried out by hand here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(from->isVisible()) << "the window it came from comes back";
}

// Every control of the window is named for a screen reader, the text field by what it asks,
// before and after something is typed.
TEST_F(FeedbackWindowTest, EveryControlReadsToAScreenReader) {
    // Made before the window opens and kept to the end of the test, so both rounds run with the
    // reader on.
    testing_support::ScreenReaderOn reader;
    auto* w = open();
    ASSERT_NE(w, nullptr);
    // The first round types nothing and the second fills the field, whose name must stay the
    // question and not become the text.
    for (const char* typed : {"", "It works"}) {
        SCOPED_TRACE(typed);
        QTest::keyClicks(w->text_area(), typed);
        QApplication::processEvents();
        testing_support::expect_named_controls(testing_support::accessible_tree(w));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(w->text_area())->text(QAccessible::Name),
                  "What's on your mind?");
    }
}

TEST_F(FeedbackWindowTest, WhiteSpaceOnlyKeepsSendDimmedAndCtrlEnterInert) {
    auto* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(dimmed(button(w, "send")));
    // Spaces, a tab and line breaks make the field non-empty, but nothing is left of them after
    // trimming.
    w->text_area()->setPlainText("  \n\t \n");
    QApplication::processEvents();
    EXPECT_TRUE(dimmed(button(w, "send")));
    key(w, Qt::Key_Return, Qt::ControlModifier);
    QTest::mouseClick(button(w, "send"), Qt::LeftButton);
    // Equality with a fresh phase covers the error too: neither the key nor the click may leave a
    // message behind.
    EXPECT_EQ(w->phase(), FeedbackPhase{});
    w->text_area()->setPlainText("  x");
    // Checked with no pass through the event loop in between, so the button has to follow the text
    // change at once.
    EXPECT_FALSE(dimmed(button(w, "send")));
    EXPECT_TRUE(reports().empty());
}

TEST_F(FeedbackWindowTest, FailuresShowTheirTextAndKeepWhatWasTyped) {
    struct Case {
        const char* name;
        int status;  // 0: the stand-in is stopped
        const char* body;
        const char* shown;
    };
    const Case cases[] = {
        {"rate limited", 429, R"({"error":"rate_limited"})",
         "Too many attempts. Wait a few minutes and try again."},
        {"another refusal", 500, R"({"error":"unavailable"})", "Something went wrong. Try again."},
        {"unreachable", 0, "", "Couldn't reach the Kestrava server. Check your connection and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = open();
        ASSERT_NE(w, nullptr);
        if (c.status != 0)
            standin->script(account::testing::scripted("POST", "v1/feedback", c.status, c.body));
        else
            standin->stop();
        w->text_area()->setPlainText("Crash on export");
        key(w, Qt::Key_Return, Qt::ControlModifier);
        // A failed send brings the phase back to Writing. That is also the phase before sending,
        // so the error text checked next is what proves that the answer came.
        ASSERT_TRUE(account::testing::wait_until([&] { return w->phase().kind == Kind::Writing; }));
        EXPECT_EQ(error_text(w).toStdString(), c.shown);
        EXPECT_EQ(w->text_area()->toPlainText(), "Crash on export");
        // The focus returns to the field first, so that the added character arrives as ordinary
        // typing.
        w->text_area()->setFocus();
        QTest::keyClicks(w->text_area(), "!");
        QApplication::processEvents();
        EXPECT_EQ(error_text(w), QString()) << "typing clears the error";
        EXPECT_FALSE(w->phase().error);
        // Each case opens its own window, so this one has to be gone before the next round.
        w->close();
        QApplication::processEvents();
    }
}

TEST_F(FeedbackWindowTest, WhileSendingOnlyCtrlWClosesAndTheReportStillArrives) {
    auto* w = open();
    ASSERT_NE(w, nullptr);
    standin::ScriptedAnswer slow = account::testing::scripted("POST", "v1/feedback", 200, "null");
    // The slow answer keeps the window in Sending while the keys and buttons below are tried.
    slow.trickle_ms = 300;
    standin->script(slow);
    w->text_area()->setPlainText("Slow but sure");
    QTest::mouseClick(button(w, "send"), Qt::LeftButton);
    ASSERT_EQ(w->phase().kind, Kind::Sending);
    EXPECT_EQ(button(w, "send")->text(), "Sending…");
    EXPECT_TRUE(dimmed(button(w, "cancel")));
    key(w, Qt::Key_Escape);
    QTest::mouseClick(button(w, "cancel"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(window(), w) << "Escape and Cancel do nothing while sending";
    key(w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(window(), nullptr);
    ASSERT_TRUE(account::testing::wait_until([&] { return reports().size() == 1; }));
    EXPECT_EQ(reports()[0].find(R"({"description":"Slow but sure")"), 0u);
    // The worker has to finish before the events below can deliver its answer to the closed
    // window, within this test and not during teardown.
    settings::stores::api_pool().waitForDone(10000);
    QApplication::processEvents();  // the answer finds no window and is dropped
}

TEST_F(FeedbackWindowTest, OneWindowAtATimeAndALockClosesIt) {
    auto* w = open();
    ASSERT_NE(w, nullptr);
    w->text_area()->setPlainText("kept");
    // Hidden but not closed, so the next call must bring this same window back, with its text, and
    // not make another.
    w->hide();
    open_feedback_window(*globals, from.get());
    QApplication::processEvents();
    // This count includes hidden windows, so a second one would be noticed even if it did not
    // show.
    EXPECT_EQ(windows(), 1);
    EXPECT_EQ(window(), w) << "the open window comes forward";
    EXPECT_EQ(w->text_area()->toPlainText(), "kept");
    session::lock_session(*globals);
    QApplication::processEvents();
    // The lock may leave the window's deletion deferred, and the count below is taken only after
    // that has run.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows(), 0);
    EXPECT_FALSE(from->isVisible()) << "nothing comes back over a locked vault";
    // The record of the open window must be back at 0 after the lock, so that it names no window.
    EXPECT_EQ(globals->get<OpenFeedbackWindow>().window, 0u);
}

TEST_F(FeedbackWindowTest, BothHeadingsHoldTheMessageTileInTheKeysMark) {
    English en;
    auto* w = open();
    ASSERT_NE(w, nullptr);
    const QColor mark = controls::look()(controls::Ink::KeyMark);
    const auto tiles = w->findChildren<QLabel*>("feedback-tile");
    // Both pages exist from the start and findChildren looks into hidden ones too, so two tiles
    // are found while one page shows.
    ASSERT_EQ(tiles.size(), 2) << "the writing page's and the sent page's";
    for (auto* tile : tiles) {
        EXPECT_EQ(tile->size(), QSize(40, 40));
        const QImage icon = tile->pixmap().toImage();
        ASSERT_FALSE(icon.isNull());
        int marked = 0, other = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Smoothed edges are partly transparent and their colour can be rounded, so only
                // fully opaque pixels are compared.
                if (c.alpha() < 255) continue;
                (c.rgb() == mark.rgb() ? marked : other) += 1;
            }
        // Without this an icon that is transparent throughout would pass, since it has no pixel of
        // another colour either.
        EXPECT_GT(marked, 0);
        EXPECT_EQ(other, 0) << "the icon is drawn in one colour";
    }
    // The writing page's heading has the title alone; the paragraph follows it.
    auto* description = w->findChild<QLabel*>("feedback-description");
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), "Report a bug, suggest an idea or tell us what's working well.");
}

TEST_F(FeedbackWindowTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    // Skips unless a folder is named, so an ordinary run writes no pictures.
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR names where to save them";
    // Set before the window opens, so that it is built with this look.
    testing_support::use_screenshot_look();
    const auto save = [&](FeedbackWindow* w, const char* name) {
        QApplication::processEvents();
        // Gives the window a moment to lay out and paint before it is grabbed.
        QTest::qWait(50);
        EXPECT_TRUE(w->grab().save(QString("%1/%2.png").arg(QString::fromUtf8(docs), name)));
    };
    auto* w = open();
    ASSERT_NE(w, nullptr);
    // The refusal is meant for the first send alone; the second one below has to be accepted.
    standin->script(account::testing::scripted("POST", "v1/feedback", 429, R"({"error":"rate_limited"})"));
    w->text_area()->setPlainText("The list jumps to the top after I copy a password from the second page.");
    key(w, Qt::Key_Return, Qt::ControlModifier);
    // Waits for the error and not for Writing, which already holds before anything is sent.
    ASSERT_TRUE(account::testing::wait_until([&] { return w->phase().error.has_value(); }));
    save(w, "feedback-writing");
    // The failed send kept the text in the field, so the same report can go again without typing.
    key(w, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(account::testing::wait_until([&] { return w->phase().kind == Kind::Sent; }));
    save(w, "feedback-sent");
}

}  // namespace
}  // namespace kestrava::feedback
