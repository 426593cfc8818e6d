// The lock screen widget over a real vault: the outcomes it shows, the dropped view, help
// timing, reveal, the eased resize and asking first. Offscreen.
#include "locked_view/locked_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "controls/secret_input.hpp"
#include "locked_fixture.hpp"
#include "locked_view/asking_first.hpp"
#include "locked_view/lock_window.hpp"
#include "locked_view/window_resize.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "timer_waits.hpp"
#include "window/presentation.hpp"

namespace kestrava::locked {
namespace {

using namespace std::chrono_literals;
using testing_support::kNow;
using testing_support::kPassword;

// Registers the bundled fonts for the tests whose result depends on real glyph widths or pixels.
// The other tests run with whatever font the platform gives.
void load_app_fonts() {
    for (const char* f :
         {":/assets/fonts/rubik-latin-400-normal.woff", ":/assets/fonts/rubik-latin-500-normal.woff",
          ":/assets/fonts/rubik-latin-600-normal.woff",
          ":/assets/fonts/jetbrains-mono-latin-400-normal.woff"}) {
        QFontDatabase::addApplicationFont(f);
    }
}

// Adds the app globals, a worker pool and a view environment to the unlock fixture. Work started
// by a view runs on the pool and reports back through the event loop, so a test submits something,
// then pumps events with wait_for until the state it wants appears.
class LockedViewTest : public testing_support::UnlockFixture {
  public:
    void SetUp() override {
        // Runs first because it prepares the state that is handed to Accounts below.
        UnlockFixture::SetUp();
        // New globals for each test, so a session or a marker such as AskedFirst left by one test
        // cannot change the next.
        globals = std::make_unique<globals::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{});
        globals->set(session::LockPolicy{});
        globals->set(account::Accounts{state});
    }
    void TearDown() override {
        // The order matters: the pool finishes its work, then the results it posted are delivered,
        // and the globals go last, since those handlers may still use them.
        pool.waitForDone();
        QCoreApplication::processEvents();
        globals.reset();
    }
    // The environment has a fixed clock, so a quick unlock saved at kNow counts as fresh whatever
    // the real date. The `after` hook keeps its default here; the help test replaces it with a
    // hand-moved timer.
    locked_view::LockedEnvironment view_env() {
        locked_view::LockedEnvironment e;
        e.now = [] { return kNow; };
        e.we_are_frontmost = [] { return true; };
        // The fixture's own pool, so waitForDone in TearDown and in the tests covers the work the
        // view starts.
        e.pool = &pool;
        e.unlock = env();
        return e;
    }
    // The default argument is evaluated at the call, so `where` names the test line that waited
    // and not this helper.
    template <typename F>
    bool wait_for(F done, std::source_location where = std::source_location::current()) {
        // Pumps events while it waits, because the results of pool work arrive through the event
        // loop. A plain sleep would hold them back.
        return testing_support::wait_with_events(done, std::chrono::milliseconds(2500), {}, where);
    }
    bool vault_open() { return globals->get<session::Session>().vault != nullptr; }
    // Replaces the whole text at once instead of sending keys. The view takes it as an edit, which
    // is what brings it back from Wrong or Failed to Typing.
    void type(locked_view::Locked& view, const char* text) { view.input()->set_secret(text); }

    QThreadPool pool;
    std::unique_ptr<globals::Globals> globals;
};

// One view goes through a wrong and then a right password, which shows that a failure leaves the
// vault file untouched and the view ready for another attempt.
TEST_F(LockedViewTest, WrongThenRightPassword) {
    QWidget window;
    window.resize(kWidth, kBarHeight);
    auto* view = new locked_view::Locked(*globals, state, false, view_env(), &window);
    window.show();
    type(*view, "correct horse");
    ::testing::internal::CaptureStderr();
    emit view->input()->submitted(false);
    // The view lives in this thread, so its slot has run by the time the emit returns and Checking
    // can be read without pumping events.
    EXPECT_EQ(view->state().password.kind, PasswordKind::Checking);
    emit view->input()->submitted(false);  // Enter twice: one check
    EXPECT_EQ(view->state().attempt, 1u);
    ASSERT_TRUE(wait_for([&] { return view->state().password.kind != PasswordKind::Checking; }));
    // A wrong password is an ordinary outcome and prints nothing. Capture started before the
    // submit so that output from the worker would be included.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(view->state().password.kind, PasswordKind::Wrong);
    EXPECT_TRUE(view->input()->all_selected());
    EXPECT_FALSE(window.findChildren<QVariantAnimation*>().isEmpty());  // shaking
    EXPECT_EQ(view->input()->secret(), "correct horse");                // kept to show, selected
    EXPECT_FALSE(vault_open());
    EXPECT_EQ(testing_support::file_bytes(folder / "vault.sqlite"), vault_before);

    type(*view, kPassword);
    EXPECT_EQ(view->state().password.kind, PasswordKind::Typing);
    emit view->input()->submitted(false);
    ASSERT_TRUE(wait_for([&] { return vault_open(); }));
    // Success puts the password state back to Typing, not into a state of its own.
    EXPECT_EQ(view->state().password.kind, PasswordKind::Typing);
}

// Keys pressed during the check are held back from the password field and replayed to whatever has
// the focus after the unlock. The keys are "mai", Backspace, "il", so a replay in order gives "ma"
// and then "mail"; a lost Backspace would give "maiil".
TEST_F(LockedViewTest, KeysTypedWhileThePasswordIsCheckedReachTheUnlockedWindowInOrder) {
    QWidget window;
    window.resize(kWidth, kBarHeight + 60);
    auto* view = new locked_view::Locked(*globals, state, false, view_env(), &window);
    // The unlocked window's search field takes the focus once the vault is open, as the command
    // window does.
    auto* search = new QLineEdit(&window);
    search->move(0, kBarHeight);
    // The focus moves inside the change signal, which fires when the opened vault is put into the
    // globals. The search field is the context object, so the connection ends with it.
    QObject::connect(globals.get(), &globals::Globals::changed, search, [&] {
        if (vault_open()) search->setFocus();
    });
    window.show();
    window.activateWindow();
    // Keyboard focus takes effect only in an active window, so the focus calls below depend on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->input()->setFocus();
    type(*view, kPassword);
    emit view->input()->submitted(false);
    ASSERT_EQ(view->state().password.kind, PasswordKind::Checking);
    QTest::keyClicks(view->input(), "mai");
    QTest::keyClick(view->input(), Qt::Key_Backspace);
    QTest::keyClicks(view->input(), "il");
    EXPECT_EQ(view->input()->secret(), kPassword) << "nothing typed later joins the password";
    ASSERT_TRUE(wait_for([&] { return vault_open(); }));
    EXPECT_TRUE(wait_for([&] { return search->text() == "mail"; })) << search->text().toStdString();
}

TEST_F(LockedViewTest, TheEntranceWaveAndPopPlayAgainWhenTheWindowIsShown) {
    struct Case {
        const char* name;
        const char* reduced_motion;
        bool plays;
    };
    for (const auto& c : {Case{"motion on", "0", true}, Case{"reduced motion", "1", false}}) {
        SCOPED_TRACE(c.name);
        // Set before the view is built and kept for the whole case, so both building and showing
        // the view see the same setting.
        qputenv("QT_REDUCED_MOTION", c.reduced_motion);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new locked_view::Locked(*globals, state, false, view_env(), &host);
        layout->addWidget(view);
        host.resize(kWidth, kBarHeight);
        host.show();
        auto* wave = view->findChild<QWidget*>("locked-wave");
        ASSERT_NE(wave, nullptr);
        EXPECT_FALSE(wave->isVisible()) << "a card not shown now starts still";
        EXPECT_FALSE(view->pop_running());
        // The change of ShowCount is what starts the wave and the pop. Showing the host above did
        // not, as the two checks before this one confirm.
        globals->set(shell::ShowCount{1});
        EXPECT_EQ(wave->isVisible(), c.plays);
        EXPECT_EQ(view->pop_running(), c.plays);
        if (c.plays) {
            EXPECT_EQ(wave->geometry(), view->rect()) << "the ring runs along the card's edge";
            EXPECT_DOUBLE_EQ(host.windowOpacity(), 0) << "the pop starts transparent";
            // Margins are left, top, right, bottom. They shrink the card inside a window of
            // constant size, so the pop needs no window resize.
            EXPECT_EQ(layout->contentsMargins(), QMargins(6, 1, 6, 1)) << "and 1 % in from each side";
            // The shell's reveal after the first paint leaves the fade to the pop.
            window::reveal_window_after_paint(&host, kBarHeight, true);
            // The reveal acts after a paint, so events have to run before the opacity says
            // anything about it.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_LT(host.windowOpacity(), 1) << "no full-opacity frame before the pop's";
            EXPECT_TRUE(wait_for([&] { return !wave->isVisible() && !view->pop_running(); }))
                << "both go when they end";
        }
        EXPECT_DOUBLE_EQ(host.windowOpacity(), 1);
        // Holds for both cases: with motion the margins have returned to zero, and with reduced
        // motion they were not changed.
        EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0)) << "full size, never beyond";
        if (c.plays) {
            view->toggle_help(true);
            view->show_pop_frame(0);
            // The sides stay at 6 because the width is the same, while top and bottom go from 1 to
            // 2 with the taller window. This shows that the inset is worked out from the current
            // height and not kept from the first pop.
            EXPECT_EQ(layout->contentsMargins(), QMargins(6, 2, 6, 2)) << "from the help panel's height";
            view->show_pop_frame(1);
        }
    }
    // The variable belongs to the whole process and would switch off motion in the tests that
    // follow.
    qunsetenv("QT_REDUCED_MOTION");
}

TEST_F(LockedViewTest, FailureTextReplacesThePlaceholderUntilTyping) {
    // Without this file the unlock ends in Failed and not in Wrong: the password itself was not
    // judged.
    std::filesystem::remove(folder / "device.json");
    locked_view::Locked view(*globals, state, false, view_env());
    view.resize(kWidth, kBarHeight);
    view.show();
    type(view, kPassword);
    emit view.input()->submitted(false);
    ASSERT_TRUE(wait_for([&] { return view.state().password.kind == PasswordKind::Failed; }));
    // The field has to be empty for the message to be seen, since the message takes the place of
    // the placeholder. After a wrong password the text stays instead.
    EXPECT_TRUE(view.input()->empty());
    // The failure text wraps within the bar.
    const auto shown = [&] { return view.placeholder_label()->text().replace('\n', ' '); };
    EXPECT_EQ(shown(), "The keyring didn't respond. Unlock it and try again.");
    type(view, "a");
    EXPECT_EQ(view.state().password.kind, PasswordKind::Typing);
    // Emptying the field again shows the normal placeholder: the edit dropped the failure, it did
    // not just cover it.
    view.input()->clear();
    EXPECT_EQ(shown(), "Master password to unlock");
}

// The view is deleted right after the submit, while the check may be waiting, running or done. In
// each case the vault must stay closed and the key must not survive.
TEST_F(LockedViewTest, ADroppedViewClosesTheVaultAndZeroesTheKeptKey) {
    auto* view = new locked_view::Locked(*globals, state, false, view_env());
    type(*view, kPassword);
    emit view->input()->submitted(false);
    delete view;
    // First the worker ends, then the result it posted is delivered. Checking before both steps
    // could pass simply because nothing had happened yet.
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(vault_open());
    // The kept key is shared state guarded by this mutex, so it is read under the lock. Both the
    // flag and the bytes are checked, since clearing `held` alone would leave the key in memory.
    std::lock_guard lock(state->kept.mutex);
    EXPECT_FALSE(state->kept.held);
    EXPECT_TRUE(std::all_of(state->kept.key.begin(), state->kept.key.end(), [](auto b) { return b == 0; }));
}

// Time for the help panel's steps, moved on by hand: each task runs when its time comes and
// only while its owner lives.
class FakeTimer {
  public:
    // The returned hook captures this timer, so the timer must outlive the environment and any
    // view that holds the hook.
    locked_view::LockedEnvironment::After hook() {
        return [this](std::chrono::milliseconds delay, QObject* owner, std::function<void()> task) {
            pending_.push_back({now_ + delay, QPointer<QObject>(owner), std::move(task)});
        };
    }
    // Runs every task due within `by`, earliest first (tasks may add more), then moves on.
    void advance(std::chrono::milliseconds by, const std::function<void()>& after_each) {
        // The end is fixed before the loop starts. A task added by another task runs in this call
        // only if it is due by then.
        const auto until = now_ + by;
        while (true) {
            // The list is unsorted. min_element returns the first of equal times, so tasks due at
            // the same moment run in the order they were added.
            auto next = std::min_element(pending_.begin(), pending_.end(),
                                         [](const Pending& a, const Pending& b) { return a.at < b.at; });
            // A task due exactly at the end still runs. That is why advancing by 0 ms runs a step
            // scheduled with no delay, and why 80 ms ends the fade when 79 ms does not.
            if (next == pending_.end() || next->at > until) break;
            // Taken out of the list before it runs, because the task may schedule another one, and
            // growing the vector would invalidate `next`.
            Pending due = std::move(*next);
            pending_.erase(next);
            // The clock stands at the task's own time while it runs, so delays it asks for count
            // from there and not from the end of the advance. With two chained 80 ms steps, the
            // second is due at 160.
            now_ = due.at;
            // A task whose owner is gone is dropped without running, but after_each is still
            // called.
            if (!due.owner.isNull()) due.task();
            after_each();
        }
        now_ = until;
    }

  private:
    struct Pending {
        // Absolute time on the fake clock, not the remaining delay.
        std::chrono::milliseconds at;
        QPointer<QObject> owner;
        std::function<void()> task;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Pending> pending_;
};

TEST_F(LockedViewTest, HelpStepsFollowTheClockAndADoubleClickNeverDraws) {
    enum class Step { Open, Close, Advance };
    struct Action {
        Step step;
        std::chrono::milliseconds by{0};
    };
    struct Case {
        const char* name;
        std::vector<Action> actions;
        Help final_help;
        int final_height;
        // Whether the panel was drawn at any moment looked at, not just at the end. A flash during
        // a double click would leave the same final state as no flash.
        bool ever_drawn;
    };
    // In "reopened while fading" the close at 0 ms would hide the panel at 80 ms, but it is opened
    // again at 40 ms. The last advance runs to 240 ms, past that point, so the old closing step
    // must no longer have an effect.
    const Case cases[] = {
        {"opened", {{Step::Open}, {Step::Advance, 0ms}}, Help::Shown, kHelpHeight, true},
        {"not shown before its step runs", {{Step::Open}}, Help::Growing, kHelpHeight, false},
        {"closing waits for the fade",
         {{Step::Open}, {Step::Advance, 0ms}, {Step::Close}, {Step::Advance, 79ms}},
         Help::Fading,
         kHelpHeight,
         true},
        {"closed after the fade",
         {{Step::Open}, {Step::Advance, 0ms}, {Step::Close}, {Step::Advance, 80ms}},
         Help::Hidden,
         kBarHeight,
         true},
        {"reopened while fading",
         {{Step::Open},
          {Step::Advance, 0ms},
          {Step::Close},
          {Step::Advance, 40ms},
          {Step::Open},
          {Step::Advance, 200ms}},
         Help::Shown,
         kHelpHeight,
         true},
        {"double click",
         {{Step::Open}, {Step::Close}, {Step::Advance, 300ms}},
         Help::Hidden,
         kBarHeight,
         false},
        {"double click after a pause",
         {{Step::Open},
          {Step::Close},
          {Step::Advance, 300ms},
          {Step::Open},
          {Step::Close},
          {Step::Advance, 300ms}},
         Help::Hidden,
         kBarHeight,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the window so that it is destroyed after it: the view keeps a hook
        // pointing to this timer.
        FakeTimer timer;
        auto e = view_env();
        e.after = timer.hook();
        QWidget window;  // never active: each resize is one step
        window.resize(kWidth, kBarHeight);
        auto* view = new locked_view::Locked(*globals, state, false, e, &window);
        bool drawn = false;
        // Runs after every action and also after each task inside an advance, so a panel drawn
        // between two steps is noticed. Pumping events first lets a requested resize take place.
        const auto look = [&] {
            QCoreApplication::processEvents();
            drawn = drawn || help_panel_drawn(view->state());
        };
        for (const auto& a : c.actions) {
            switch (a.step) {
                case Step::Open:
                    view->toggle_help(true);
                    break;
                case Step::Close:
                    view->toggle_help(false);
                    break;
                case Step::Advance:
                    timer.advance(a.by, look);
                    break;
            }
            look();
        }
        EXPECT_EQ(view->state().help, c.final_help);
        EXPECT_EQ(window.height(), c.final_height);
        EXPECT_EQ(drawn, c.ever_drawn);
    }
}

// Two separate events end a reveal: the window losing activation, with the text still there, and
// the field becoming empty. After the second, the next password starts out masked.
TEST_F(LockedViewTest, RevealIsMaskedAgainOnDeactivationAndWhenEmptied) {
    locked_view::Locked view(*globals, state, false, view_env());
    type(view, "abc");
    view.toggle_password_reveal();
    EXPECT_TRUE(view.state().revealed);
    EXPECT_FALSE(view.input()->masked());
    view.activation_changed(false);
    EXPECT_FALSE(view.state().revealed);
    EXPECT_TRUE(view.input()->masked());
    view.toggle_password_reveal();
    view.input()->clear();
    EXPECT_FALSE(view.state().revealed);
    EXPECT_TRUE(view.input()->masked());
}

// Each block builds its own view on the same globals, and the view is gone before the next block
// starts. They cover no saved quick unlock, one saved with the marker set, and one saved without
// it.
TEST_F(LockedViewTest, OfferOnlyWhileFreshAndAskedFirstIsConsumed) {
    {
        locked_view::Locked view(*globals, state, true, view_env());
        EXPECT_FALSE(view.state().touch_id_offered);
        // With nothing to offer, the view starts as Asked, so no prompt is scheduled.
        EXPECT_EQ(view.state().touch_id, TouchId::Asked);
        EXPECT_FALSE(view.prompt_pending());
    }
    // Saved at the same kNow that the view's clock returns, so its age is zero and it counts as
    // fresh.
    ASSERT_TRUE(account::save_quick_unlock(state->quick_unlock(), unlock_key().span(), kNow).has_value());
    globals->set(shell::AskedFirst{});
    {
        locked_view::Locked view(*globals, state, true, view_env());
        EXPECT_TRUE(view.state().touch_id_offered);
        // Building the view removes the marker, so it suppresses one automatic prompt and not
        // those of later views. The next block relies on this.
        EXPECT_FALSE(globals->has<shell::AskedFirst>());
        EXPECT_EQ(view.state().touch_id, TouchId::Asked);
        EXPECT_FALSE(view.prompt_pending());
    }
    {
        // Fresh, no marker: a prompt 400 ms later, which does nothing while the window is not active.
        locked_view::Locked view(*globals, state, true, view_env());
        EXPECT_TRUE(view.prompt_pending());
        EXPECT_TRUE(wait_for([&] { return !view.prompt_pending(); }));
        // The delayed prompt ran out without asking, so the state is still Unasked. This view is
        // not shown, so it cannot be active.
        EXPECT_EQ(view.state().touch_id, TouchId::Unasked);
        // A click on the fingerprint opens the vault.
        view.unlock_with_touch_id();
        EXPECT_EQ(view.state().touch_id, TouchId::Asking);
        ASSERT_TRUE(wait_for([&] { return vault_open(); }));
        EXPECT_EQ(view.state().touch_id, TouchId::Asked);
    }
}

// The offer is worked out again after a failed prompt and goes away only when the saved quick
// unlock can no longer be used. The fake presence decides how each prompt ends.
TEST_F(LockedViewTest, FailedAttemptsRecomputeTheOffer) {
    ASSERT_TRUE(account::save_quick_unlock(state->quick_unlock(), unlock_key().span(), kNow).has_value());
    locked_view::Locked view(*globals, state, false, view_env());
    ASSERT_TRUE(view.state().touch_id_offered);
    enclave.presence.answer = platform::PresenceAnswer::Cancelled;
    view.unlock_with_touch_id();
    ASSERT_TRUE(wait_for([&] { return view.state().touch_id == TouchId::Asked; }));
    EXPECT_TRUE(view.state().touch_id_offered);  // cancelled: unchanged
    enclave.presence.answer = platform::PresenceAnswer::LockedOut;
    view.unlock_with_touch_id();
    // Starting a prompt moves the state to Asking at once, so the Asked left by the previous
    // attempt cannot satisfy this wait.
    ASSERT_TRUE(wait_for([&] { return view.state().touch_id == TouchId::Asked; }));
    EXPECT_TRUE(view.state().touch_id_offered);   // locked out, recomputed: still fresh
    enclave.presence.state = platform::Bytes{7};  // fingers changed
    enclave.presence.answer = platform::PresenceAnswer::Failed;
    view.unlock_with_touch_id();
    ASSERT_TRUE(wait_for([&] { return view.state().touch_id == TouchId::Asked; }));
    EXPECT_FALSE(view.state().touch_id_offered);
    EXPECT_FALSE(vault_open());
}

// `grown` must be signalled exactly once per unlock, whether the resize reaches its end or a lock
// cuts it short.
TEST_F(LockedViewTest, TheWindowTellsWhenItHasGrownFromTheLockBar) {
    for (const bool lock_while_growing : {false, true}) {
        SCOPED_TRACE(lock_while_growing ? "locked while growing" : "grown");
        locked_view::LockWindow window(
            *globals, state, [](QWidget* parent) { return new QWidget(parent); }, view_env());
        int grown = 0;
        QObject::connect(&window, &locked_view::LockWindow::grown, [&] { ++grown; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        EXPECT_FALSE(window.growing());
        type(*window.locked(), kPassword);
        emit window.locked()->input()->submitted(false);
        ASSERT_TRUE(wait_for([&] { return vault_open(); }));
        EXPECT_TRUE(window.growing());
        // The vault is already open but the window is still growing, so opening the vault is not
        // the moment to treat the window as full size.
        EXPECT_EQ(grown, 0);
        if (lock_while_growing) {
            session::lock_session(*globals);
            EXPECT_FALSE(window.growing());
            // Locking ends the growth and still signals it, so a listener waiting for the end is
            // not left waiting.
            EXPECT_EQ(grown, 1);
            EXPECT_LT(window.height(), 540);
        } else {
            ASSERT_TRUE(wait_for([&] { return grown > 0; }));
            EXPECT_FALSE(window.growing());
            EXPECT_EQ(window.size(), QSize(800, 540));
        }
        // Lets late work and events run before counting again, to catch a second signal.
        pool.waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(grown, 1);
        // The grown case leaves the vault open. It is locked here so that the next round starts
        // from the lock screen.
        if (vault_open()) session::lock_session(*globals);
    }
}

TEST(LockedResize, EasedFrameKeepsTopAndCentre) {
    const QRect start(100, 50, 560, 72);
    for (double p : {0.0, 0.3, 0.7, 1.0}) {
        SCOPED_TRACE(p);
        const QRect f = locked_view::eased_frame(start, 800, 540, p);
        EXPECT_EQ(f.y(), 50);
        // The centre is 100 + 560 / 2 = 380. Positions are whole pixels, so it may be off by up to
        // one.
        EXPECT_NEAR(f.x() + f.width() / 2.0, 100 + 280, 1);
    }
    // At full progress the left edge is 380 - 800 / 2 = -20. The frame is not pushed back to zero,
    // as that would move the centre.
    EXPECT_EQ(locked_view::eased_frame(start, 800, 540, 1), QRect(-20, 50, 800, 540));
    // A step counts for at most 32 ms, so a long stall slows the animation instead of making it
    // jump.
    EXPECT_EQ(locked_view::capped_step(100ms), 32ms);
    EXPECT_EQ(locked_view::capped_step(2s), 32ms);
    EXPECT_EQ(locked_view::capped_step(10ms), 10ms);
    // The sleep fills up a 16 ms frame: 16 - 4 = 12. Work that took longer than a frame still gets
    // 1 ms, not zero or a negative time.
    EXPECT_EQ(locked_view::next_sleep(4ms), 12ms);
    EXPECT_EQ(locked_view::next_sleep(20ms), 1ms);
}

TEST(LockedResize, StepsAndASecondResizeStartsWhereTheFirstStopped) {
    QWidget window;
    window.setGeometry(100, 50, 560, 72);
    window.show();
    // This clock stands still, so the progress made by the first step does not come from elapsed
    // time.
    std::chrono::nanoseconds now{0};
    auto clock = [&now] { return now; };
    locked_view::ResizeSlot slot =
        std::make_unique<locked_view::ResizeAnimation>(&window, 150ms, 560, 239, clock);
    EXPECT_TRUE(slot->step());  // progress 16/150
    const int first = window.height();
    EXPECT_GT(first, 72);
    EXPECT_LT(first, 239);
    EXPECT_EQ(window.geometry().y(), 50);
    // Destroying the animation stops it without jumping to its target or back to its start.
    slot.reset();  // dropped: stays where it was
    QCoreApplication::processEvents();
    EXPECT_EQ(window.height(), first);
    // The second animation starts from the window's present height, so its first step lies between
    // `first` and 72.
    slot = std::make_unique<locked_view::ResizeAnimation>(&window, 150ms, 560, 72, clock);
    EXPECT_TRUE(slot->step());
    EXPECT_LT(window.height(), first);
    EXPECT_GT(window.height(), 72);
}

TEST(LockedResize, OneStepWhenInactiveOrWithReducedMotion) {
    QWidget window;
    window.setGeometry(100, 50, 560, 72);
    locked_view::ResizeSlot slot;
    locked_view::resize_window_in_slot(slot, 150ms, &window, 560, 239);  // never activated offscreen
    // An empty slot means there is nothing to animate: the final size was requested in one go.
    EXPECT_EQ(slot, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.geometry(), QRect(100, 50, 560, 239));
    qputenv("QT_REDUCED_MOTION", "1");
    window.show();
    EXPECT_EQ(locked_view::resize_window_eased(&window, 150ms, 560, 72), nullptr);
    QCoreApplication::processEvents();
    qunsetenv("QT_REDUCED_MOTION");
    EXPECT_EQ(window.geometry(), QRect(100, 50, 560, 72));
}

// Follows the prompt shown before any window exists, through the shell's hooks, once cancelled and
// once successful.
TEST_F(LockedViewTest, AskingFirstCancelledShowsTheLockScreenWithoutASecondPrompt) {
    // Uses the real time and not kNow, because should_ask_first takes only the globals and gets no
    // clock from the test.
    ASSERT_TRUE(account::save_quick_unlock(state->quick_unlock(), unlock_key().span(),
                                           std::chrono::system_clock::now())
                    .has_value());
    EXPECT_TRUE(locked_view::should_ask_first(*globals));
    int starts = 0;
    // The hooks are filled in through the reference to the stored object, so the shell sees them
    // without another set.
    auto& hooks = globals->set(shell::ShellHooks{});
    hooks.should_ask_first = [this] { return locked_view::should_ask_first(*globals); };
    hooks.start_asking_first = [this, &starts](bool then_new_item) {
        ++starts;
        locked_view::start_asking_first(*globals, then_new_item, &pool);
    };
    enclave.presence.answer = platform::PresenceAnswer::Cancelled;
    EXPECT_TRUE(shell::asking_first_takes_over(*globals, false));
    EXPECT_TRUE(globals->has<shell::AskingFirst>());
    // While AskingFirst is set, a further press is still reported as taken over but starts no
    // second prompt, even when it asks for a new item. `starts` stays at 1.
    EXPECT_TRUE(shell::asking_first_takes_over(*globals, false));  // a repeated press
    EXPECT_TRUE(shell::asking_first_takes_over(*globals, true));
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(wait_for([&] { return !globals->has<shell::AskingFirst>(); }));
    // A cancelled prompt swaps AskingFirst for AskedFirst. The view built below consumes that
    // marker and so does not ask a second time.
    EXPECT_TRUE(globals->has<shell::AskedFirst>());
    EXPECT_FALSE(vault_open());
    locked_view::Locked view(*globals, state, true, view_env());
    EXPECT_FALSE(view.prompt_pending());
    EXPECT_FALSE(globals->has<shell::AskedFirst>());

    // Succeeding: the vault is open before any window shows.
    enclave.presence.answer = platform::PresenceAnswer::Present;
    EXPECT_TRUE(shell::asking_first_takes_over(*globals, false));
    ASSERT_TRUE(wait_for([&] { return vault_open(); }));
    // Success leaves no marker, so a later lock screen is free to prompt.
    EXPECT_FALSE(globals->has<shell::AskedFirst>());
    EXPECT_FALSE(locked_view::should_ask_first(*globals));
    // The shell's re-focus after showing runs before the globals go.
    EXPECT_TRUE(testing_support::wait_past_timers_of(shell::kRefocusDelay));
}

TEST(FitInLines, WrapsAtWordEndsAndElidesOnlyWhatNeedsAnotherLine) {
    QFont font = QApplication::font();
    font.setPointSize(20);
    const QFontMetrics fm(font);
    // Room for three words plus 2 pixels of slack. Measuring with the same font that is passed to
    // fit_in_lines keeps the cases independent of the platform's font.
    const int narrow = fm.horizontalAdvance("alpha beta gamma") + 2;
    struct Case {
        const char* name;
        QString text;
        int width;
        int max_lines;
        QString expected;  // empty: elided (checked by its shape)
    };
    const Case cases[] = {
        {"fits on one line", "alpha beta gamma delta", 4 * narrow, 2, "alpha beta gamma delta"},
        {"wraps onto a second line", "alpha beta gamma delta", narrow, 2, "alpha beta gamma\ndelta"},
        {"two lines fill both", "alpha beta gamma alpha beta gamma", narrow, 2,
         "alpha beta gamma\nalpha beta gamma"},
        {"a third line is elided", "alpha beta gamma alpha beta gamma delta epsilon", narrow, 2, ""},
        {"one line allowed", "alpha beta gamma delta", narrow, 1, ""},
        {"no width yet", "alpha beta gamma delta", 0, 2, "alpha beta gamma delta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 0, as before the first layout, returns the text unchanged; eliding to nothing
        // would lose it.
        const QString fitted = locked_view::fit_in_lines(c.text, font, c.width, c.max_lines);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(fitted, c.expected);
            continue;
        }
        const QStringList lines = fitted.split('\n');
        // Where the text is cut depends on the font, so the shape is checked instead: all allowed
        // lines are used, the last ends in an ellipsis and none is wider than the limit.
        EXPECT_EQ(lines.size(), c.max_lines);
        EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
        for (const auto& line : lines) EXPECT_LE(fm.horizontalAdvance(line), c.width) << line.toStdString();
    }
}

TEST_F(LockedViewTest, KeyringFailureTextFitsTheBarWhole) {
    // Comes before the view is built, since the wrapping depends on the widths of these fonts.
    load_app_fonts();
    // Moved away instead of deleted, so the same failure can be caused and then undone.
    std::filesystem::rename(folder / "device.json", folder / "device.json.away");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new locked_view::Locked(*globals, state, false, view_env(), &window);
    layout->addWidget(view);
    window.resize(kWidth, kBarHeight);
    window.show();
    type(*view, kPassword);
    emit view->input()->submitted(false);
    ASSERT_TRUE(wait_for([&] { return view->state().password.kind == PasswordKind::Failed; }));
    QCoreApplication::processEvents();
    std::filesystem::rename(folder / "device.json.away", folder / "device.json");

    const QLabel* label = view->placeholder_label();
    const QString full = QString::fromStdString(view->state().password.failure);
    const QStringList lines = label->text().split('\n');
    ASSERT_GT(full.size(), 0);
    EXPECT_EQ(lines.size(), 2) << label->text().toStdString();  // too long for one line in the bar
    // Joining with spaces gives back the full message, so the breaks replaced spaces and no
    // ellipsis was put in.
    EXPECT_EQ(lines.join(' '), full);                           // nothing cut off
    const QFontMetrics fm(label->font());
    for (const auto& line : lines)
        EXPECT_LE(fm.horizontalAdvance(line), label->width()) << line.toStdString();
    EXPECT_LE(fm.lineSpacing() * lines.size(), label->height());
    // The message must fit the bar; the bar must not grow through its layout to fit the message.
    EXPECT_EQ(window.size(), QSize(kWidth, kBarHeight));
}

// Draws four states of the lock screen below one another into one picture. It runs only when the
// output folder is given, so a normal test run writes nothing.
TEST_F(LockedViewTest, Screenshot) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    load_app_fonts();
    // Builds a window, brings its view into the wanted state and waits briefly for painting. The
    // window owns the view, so the caller must keep it for as long as it uses the view.
    const auto hosted = [this](auto&& arrange) {
        auto window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new locked_view::Locked(*globals, state, false, view_env(), window.get());
        layout->addWidget(view);
        window->resize(kWidth, kBarHeight);
        window->show();
        arrange(*view);
        QTest::qWait(50);
        return std::pair(std::move(window), view);
    };
    std::vector<QImage> shots;
    {
        auto [w, v] = hosted([](locked_view::Locked&) {});
        shots.push_back(w->grab().toImage());
    }
    {
        auto [w, v] = hosted([this](locked_view::Locked& view) {
            type(view, "tr0ub4dor&3");
            emit view.input()->submitted(false);
            // A failed ASSERT returns from this lambda only, not from the test, so the picture is
            // still taken.
            ASSERT_TRUE(wait_for([&] { return view.state().password.kind == PasswordKind::Wrong; }));
        });
        QTest::qWait(400);  // the shake is over
        shots.push_back(w->grab().toImage());
    }
    {
        std::filesystem::rename(folder / "device.json", folder / "device.json.away");
        auto [w, v] = hosted([this](locked_view::Locked& view) {
            type(view, kPassword);
            emit view.input()->submitted(false);
            ASSERT_TRUE(wait_for([&] { return view.state().password.kind == PasswordKind::Failed; }));
        });
        shots.push_back(w->grab().toImage());
        // Put back after the grab, so the state shown next starts with the file in place.
        std::filesystem::rename(folder / "device.json.away", folder / "device.json");
    }
    {
        auto [w, v] = hosted([this](locked_view::Locked& view) {
            view.toggle_help(true);
            ASSERT_TRUE(wait_for([&] { return view.state().help == Help::Shown; }));
        });
        w->resize(kWidth, kHelpHeight);
        QTest::qWait(200);
        EXPECT_EQ(w->size(), QSize(kWidth, kHelpHeight));
        shots.push_back(w->grab().toImage());
    }
    int height = 0;
    // Each picture brings a 12 pixel gap below it, and the sheet adds one more at the top. Four
    // pictures therefore add 60 pixels to their own heights.
    for (const auto& s : shots) height += s.height() + 12;
    QImage sheet(kWidth + 24, height + 12, QImage::Format_ARGB32);
    sheet.fill(QColor("#5b5f6b"));
    QPainter p(&sheet);
    int y = 12;
    for (const auto& s : shots) {
        p.drawImage(12, y, s);
        y += s.height() + 12;
    }
    // The painter must be finished with the image before it is saved.
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromUtf8(docs) + "/lock-screen.png"));
}

}  // namespace
}  // namespace kestrava::locked
