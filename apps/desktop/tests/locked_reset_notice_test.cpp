// The notice that this start's settings were reset, at the lock bar where the person stands
// first: what the start held back (usage events, crash reports) leaves only once the bar has
// drawn it. Offscreen, over a real vault; the screenshots of the lock bar's new states.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>

#include "controls/secret_input.hpp"
#include "crash/crash_filter.hpp"
#include "locked_fixture.hpp"
#include "locked_view/locked_view.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "settings/settings_globals.hpp"
#include "usage/track_event.hpp"

namespace kestrava::locked {
namespace {

using testing_support::kPassword;

class LockedResetNotice : public testing_support::UnlockFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first because it creates the state that is put into Accounts
        // below.
        UnlockFixture::SetUp();
        globals = std::make_unique<globals::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{});
        globals->set(session::LockPolicy{});
        globals->set(account::Accounts{state});
        env_.now = [] { return testing_support::kNow; };
        env_.we_are_frontmost = [] { return true; };
        // Background work started by the view runs on the fixture's own pool, so TearDown can wait
        // for it.
        env_.pool = &pool;
        env_.unlock = env();
    }
    void TearDown() override {
        // Workers finish first, then the events they posted are delivered while the globals still
        // exist; only after that are the globals destroyed.
        pool.waitForDone();
        QCoreApplication::processEvents();
        // The flag belongs to the process, not the fixture, so a test that ended early would
        // otherwise leave reports held for the next one.
        crash::held_until_notice_seen = false;
        globals.reset();
    }
    // As the start-up sets it up for settings that did not read cleanly.
    void hold_until_seen() {
        crash::held_until_notice_seen = true;
        // The callback clears the same flag, which lets a test learn from the flag alone that the
        // notice was reported as drawn.
        globals->set(settings::SettingsReset{[] { crash::held_until_notice_seen = false; }});
    }
    QThreadPool pool;
    std::unique_ptr<globals::Globals> globals;
    locked_view::LockedEnvironment env_;
};

TEST_F(LockedResetNotice, NothingLeavesUntilTheLockBarHasDrawnTheNotice) {
    hold_until_seen();
    std::atomic<int> sent{0};
    usage::UsageClientCell cell;
    ASSERT_TRUE(cell.set(usage::UsageClient{[&sent](sync::JsonObject) { ++sent; }, {}, "0.9.0", "x86_64"}));
    const std::atomic<bool> enabled{true};
    // Switched on so that a disabled setting is not what stops the report; exchange also returns
    // the old value for the end of the test.
    const bool crash_was_on = crash::crash_reports_on.exchange(true);
    // Builds a new event on each call, since the filter consumes it. An empty result from the
    // filter means the report was held back.
    const auto report_leaves = [] {
        crash::CrashEvent event;
        event.level = "fatal";
        return crash::filter_crash_report(std::move(event), std::nullopt).has_value();
    };

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new locked_view::Locked(*globals, state, false, env_, &window);
    layout->addWidget(view);
    // The view exists but has not been shown: constructing it must not count as the person having
    // seen the notice.
    usage::track_event_in(enabled, cell, usage::UsageEvent::plain(usage::EventKind::SignedIn));
    EXPECT_EQ(sent.load(), 0) << "held before anything is drawn";
    EXPECT_FALSE(report_leaves());

    const QSize size = view->preferred_size();
    EXPECT_GT(size.height(), kBarHeight) << "the notice makes room under the bar";
    window.resize(size);
    window.show();
    // Painting happens only while events are processed, so this runs them for up to five seconds
    // until the callback has cleared the flag.
    ASSERT_TRUE(testing_support::wait_with_events([] { return !crash::held_until_notice_seen.load(); },
                                                  std::chrono::seconds(5), {}));
    auto* title = window.findChild<QLabel*>("settings-reset-title");
    auto* text = window.findChild<QLabel*>("settings-reset-text");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), "Your settings were reset");
    EXPECT_TRUE(text->text().startsWith("Some settings couldn't be read and are back to their defaults."));
    // The room for the notice was already part of the preferred size, so drawing it does not
    // resize the window.
    EXPECT_EQ(window.size(), size);

    // Two events have been tracked by now but the count is 1: the one tracked while held is not
    // sent along with this one.
    usage::track_event_in(enabled, cell, usage::UsageEvent::plain(usage::EventKind::SignedIn));
    EXPECT_EQ(sent.load(), 1);
    EXPECT_TRUE(report_leaves());
    crash::crash_reports_on = crash_was_on;
}

TEST_F(LockedResetNotice, WithoutAResetThereIsNoNoticeAndNothingIsHeld) {
    locked_view::Locked view(*globals, state, false, env_);
    EXPECT_EQ(view.preferred_size(), QSize(kWidth, kBarHeight));
    EXPECT_EQ(view.findChild<QLabel*>("settings-reset-title"), nullptr);
    EXPECT_FALSE(crash::held_until_notice_seen.load());
}

TEST_F(LockedResetNotice, Screenshot) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    for (const char* f :
         {":/assets/fonts/rubik-latin-400-normal.woff", ":/assets/fonts/rubik-latin-500-normal.woff",
          ":/assets/fonts/rubik-latin-600-normal.woff",
          ":/assets/fonts/jetbrains-mono-latin-400-normal.woff"})
        QFontDatabase::addApplicationFont(f);
    // Globals and device.json carry over from one shot to the next, so each shot puts in or takes
    // out the reset itself.
    const auto shoot = [this](bool reset, bool damaged) {
        if (reset)
            hold_until_seen();
        else if (globals->has<settings::SettingsReset>())
            globals->remove<settings::SettingsReset>();
        if (damaged) testing_support::write_file(folder / "device.json", "{}");
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new locked_view::Locked(*globals, state, false, env_, &window);
        layout->addWidget(view);
        window.resize(view->preferred_size());
        window.show();
        // The damaged file shows only once an unlock has been tried. The preferred size is asked
        // for again afterwards, because the failure changes what the view has to show.
        if (damaged) {
            view->input()->set_secret(kPassword);
            emit view->input()->submitted(false);
            EXPECT_TRUE(testing_support::wait_with_events(
                [&] { return view->state().password.kind == PasswordKind::Failed; }, std::chrono::seconds(5),
                {}));
            window.resize(view->preferred_size());
        }
        // Runs the event loop for 50 ms so that pending layout and painting are done before the
        // window is grabbed.
        QTest::qWait(50);
        return window.grab().toImage();
    };
    // Damaged shots overwrite device.json, so its bytes are kept here and written back once all
    // shots are taken.
    const std::string whole = testing_support::file_bytes(folder / "device.json");
    // A braced list is evaluated left to right, so the shots are taken in the order they are
    // stacked: damaged file, reset settings, then both.
    std::vector<QImage> shots{shoot(false, true), shoot(true, false), shoot(true, true)};
    testing_support::write_file(folder / "device.json", whole);
    int height = 0;
    // Each shot brings a 12 pixel gap and the sheet adds one more: shots of 100, 150 and 200 give
    // 450 + 36 + 12 = 498 pixels of height.
    for (const auto& s : shots) height += s.height() + 12;
    QImage sheet(kWidth + 24, height + 12, QImage::Format_ARGB32);
    sheet.fill(QColor("#5b5f6b"));
    QPainter p(&sheet);
    int y = 12;
    for (const auto& s : shots) {
        p.drawImage(12, y, s);
        y += s.height() + 12;
    }
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromUtf8(docs) + "/lock-screen-device-file-and-reset-settings.png"));
}

}  // namespace
}  // namespace kestrava::locked
