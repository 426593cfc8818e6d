// Window helpers, handlers and window presentation of the application core.
#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "globals/globals.hpp"
#include "startup/handlers.hpp"
#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::startup {
namespace {

// Checks window helpers, the quit, reopen and link handlers, and the numbers behind window shape
// and fading. Helpers that remember windows keep their lists in a Globals object, so a test sets a
// list there, calls the helper and reads the list back. Each such test makes its own Globals and
// shares no list with the others. The shape and fade functions are checked by their return values
// alone.
TEST(WindowHelpers, HasLocalVaultNeedsBothFiles) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestrava-hlv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto vault = dir / "vault.sqlite", device = dir / "device.json";
    EXPECT_FALSE(window::has_local_vault(vault, device));
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // check.
    std::ofstream(vault).put('x');
    EXPECT_FALSE(window::has_local_vault(vault, device));
    std::filesystem::create_directory(device);  // any kind of file counts
    EXPECT_TRUE(window::has_local_vault(vault, device));
    std::filesystem::remove(vault);
    EXPECT_FALSE(window::has_local_vault(vault, device));
    std::filesystem::remove_all(dir);
}

TEST(WindowHelpers, MouseScreenOrigin) {
    // The first rectangle decides which screen holds the mouse, the second where the window goes:
    // a mouse at (10, 10) lies above the visible area, which starts at y 50, and still picks the
    // first screen.
    const window::ScreenFrames screens[] = {
        {QRect(0, 0, 1000, 1000), QRect(0, 50, 1000, 900)},
        {QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 600)},
    };
    struct Case {
        const char* name;
        QPoint mouse;
        QSize size;
        // The height that is centred in place of the window's own when it is larger, so windows of
        // different heights share a top edge. With 900 visible and a reference of 600, the top is
        // 50 + (900 - 600) / 2 = 200. A window 800 high uses its own height, giving 50 + 50, and a
        // reference of 2000 is cut to 900, giving 50.
        int reference;
        std::optional<QPoint> want;
    };
    // The mouse at x 1000 is on the edge of both screens and the first listed wins;
    // QRect::contains alone would end the first screen at 999. On the second screen the width 401
    // leaves (800 - 401) / 2 = 199.5, expected as 200.
    const Case cases[] = {
        {"grows downwards from the reference top", {10, 10}, {400, 400}, 600, QPoint(300, 50 + 150)},
        {"taller than the reference", {10, 10}, {400, 800}, 600, QPoint(300, 50 + 50)},
        {"clamped to the visible height", {10, 10}, {400, 400}, 2000, QPoint(300, 50)},
        {"shared edge picks the first screen", {1000, 300}, {400, 400}, 0, QPoint(300, 50 + 250)},
        {"second screen", {1500, 300}, {401, 200}, 0, QPoint(1000 + 200, 200)},
        {"outside every screen", {5000, 5000}, {400, 400}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(window::mouse_screen_origin(c.mouse, screens, c.size, c.reference), c.want);
    }
}

TEST(WindowHelpers, OrderedOutList) {
    globals::Globals globals;
    QWidget a, b;
    const auto ha = window::WindowHandle::of(&a), hb = window::WindowHandle::of(&b);
    int notified = 0;
    QObject::connect(&globals, &globals::Globals::changed, [&](const QString&) { ++notified; });
    EXPECT_FALSE(window::is_ordered_out(ha, globals));
    window::forget_ordered_out(ha, globals);  // no global: nothing, nobody told
    // The first window is listed twice: one call has to remove both entries and give a single
    // notice.
    globals.set(window::OrderedOut{{ha, hb, ha}});
    // Setting the global may itself have raised the count.
    notified = 0;
    // Same id but another type, so it is a different window: nothing is removed and nobody is
    // told.
    window::forget_ordered_out(window::WindowHandle{ha.id, std::type_index(typeid(int))}, globals);
    EXPECT_EQ(notified, 0);
    window::forget_ordered_out(ha, globals);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(globals.get<window::OrderedOut>().windows, std::vector<window::WindowHandle>{hb});
}

TEST(WindowHelpers, UpdatePhaseVersion) {
    EXPECT_EQ(window::update_phase_version({UpdatePhaseKind::Ready, "1.2.0"}).version, "1.2.0");
    EXPECT_EQ(window::update_phase_version({UpdatePhaseKind::Installing, ""}).version, "");
    // A failed phase drops its text, so "stale" comes out empty.
    EXPECT_EQ(window::update_phase_version({UpdatePhaseKind::Failed, "stale"}),
              (UpdatePhase{UpdatePhaseKind::Failed, ""}));
}

TEST(Handlers, QuitHidesWhilePinned) {
    globals::Globals globals;
    std::string did;
    const auto run = [&] {
        handle_quit(
            globals, [&] { did = "hide"; }, [&] { did = "quit"; });
    };
    run();
    EXPECT_EQ(did, "quit");  // no Pinned global yet
    globals.set(shell::Pinned{true});
    run();
    EXPECT_EQ(did, "hide");
    // Written through the reference that get returns, so the handler has to read the current value
    // at each quit.
    globals.get<shell::Pinned>().value = false;
    run();
    EXPECT_EQ(did, "quit");
}

TEST(Handlers, ReopenPicksTheNewestOpenStandaloneWindow) {
    globals::Globals globals;
    EXPECT_EQ(window_to_reopen(globals, nullptr), nullptr);
    QWidget older, newer;
    // Made on the heap so that it can be destroyed while the list still names it. Being last it
    // would be the newest, and the lookup has to pass over it without touching the dead window.
    auto* closed = new QWidget;
    globals.set(shell::Standalone{{&older, &newer, closed}});
    delete closed;
    EXPECT_EQ(window_to_reopen(globals, nullptr), &newer);
    // A window handed in wins over the order of the list.
    EXPECT_EQ(window_to_reopen(globals, &older), &older);
    bool forward = false;
    // Reopening has to bring this window back: its entry leaves the list and the fallback callback
    // is not run.
    globals.set(window::OrderedOut{{window::WindowHandle::of(&newer)}});
    handle_reopen(globals, [&] { forward = true; });
    EXPECT_FALSE(forward);
    EXPECT_TRUE(globals.get<window::OrderedOut>().windows.empty());
    globals.set(shell::Standalone{});
    handle_reopen(globals, [&] { forward = true; });
    EXPECT_TRUE(forward);
    newer.close();
}

TEST(Handlers, OpenedUrlsWaitUntilTaken) {
    OpenedUrls channel;
    channel.forward({"kestrava://add-device?x"});
    channel.forward({"a", "b"});
    // Batches come out whole and in the order they went in; the two are not merged.
    EXPECT_EQ(channel.take(), OpenedUrlBatch{"kestrava://add-device?x"});
    EXPECT_EQ(channel.take(), (OpenedUrlBatch{"a", "b"}));
    EXPECT_EQ(channel.take(), std::nullopt);
    channel.close();
    channel.forward({"late"});
    EXPECT_EQ(channel.take(), std::nullopt);
}

TEST(Handlers, ForwardOpenedUrlsFillsTheLaunchChannelUntilItIsFull) {
    globals::Globals globals;
    forward_opened_urls(globals, {"before the launch"});  // no channel yet: dropped, no crash
    auto channel = std::make_shared<OpenedUrls>();
    globals.set(OpenedUrlsChannel{channel});
    // Numbered 0 to 69, so the loop below can tell which were kept: 0 to 63 arrive and the last
    // six are lost.
    for (int i = 0; i < 70; ++i) forward_opened_urls(globals, {vault::SecretString(std::to_string(i))});
    int taken = 0;
    while (auto batch = channel->take()) {
        EXPECT_EQ(*batch, OpenedUrlBatch{vault::SecretString(std::to_string(taken))});
        ++taken;
    }
    EXPECT_EQ(taken, 64);  // the batches beyond the channel's room are dropped, the first ones kept
}

TEST(Presentation, OutlineAndCorners) {
    // The width is the same in all four checks, so the height alone moves the style from radius 32
    // to the squircle of 48.
    EXPECT_EQ(window::corner_style(300, 90).radius, 32);
    EXPECT_FALSE(window::corner_style(300, 90).squircle);
    EXPECT_EQ(window::corner_style(300, 100).radius, 48);
    EXPECT_TRUE(window::corner_style(300, 100).squircle);

    // Each corner has 25 points, starting at the top left. Point 0 is on the left edge at (0, 48),
    // point 24 on the top edge at (48, 0), point 25 starts the next corner at x 152, and point 99
    // ends on the left edge at y 52.
    const auto outline = window::window_outline(48, 200, 100, true);
    ASSERT_EQ(outline.size(), 100u);
    EXPECT_NEAR(outline[0].x(), 0, 1e-6);
    EXPECT_NEAR(outline[0].y(), 48, 1e-6);
    EXPECT_NEAR(outline[24].x(), 48, 1e-6);
    EXPECT_NEAR(outline[24].y(), 0, 1e-6);
    EXPECT_NEAR(outline[25].x(), 200 - 48, 1e-6);
    EXPECT_NEAR(outline[99].y(), 100 - 48, 1e-6);

    const auto stadium = window::window_outline(48, 60, 300, false);  // radius shrinks to 30
    EXPECT_NEAR(stadium[0].y(), 30, 1e-6);
    EXPECT_NEAR(stadium[24].x(), 30, 1e-6);
    // Without a radius each corner is a single point, not 25 on the same spot.
    EXPECT_EQ(window::window_outline(0, 10, 10, false).size(), 4u);
}

TEST(Presentation, FadeFrames) {
    const auto start = window::fade_frame(true, 0, 0.2, 8);
    EXPECT_NEAR(start.opacity, 0, 1e-9);
    EXPECT_NEAR(start.offset, 8, 1e-9);
    const auto late = window::fade_frame(true, 0.1, 0.2, 8);  // jumps to the elapsed time's value
    // Half the time has passed, so the cubic ease-out gives 1 - 0.5³ = 0.875.
    EXPECT_NEAR(late.opacity, 1 - std::pow(0.5, 3), 1e-9);
    EXPECT_EQ(window::fade_frame(true, 0.3, 0.2, 0).offset, 0);
    // Fading out is done as soon as the elapsed time equals the duration, and ends where fading in
    // starts: opacity 0, offset 8.
    EXPECT_TRUE(window::fade_frame(false, 0.15, 0.15, 8).done);
    EXPECT_EQ(window::fade_frame(false, 0.15, 0.15, 8).opacity, 0);
    EXPECT_EQ(window::fade_frame(false, 0.15, 0.15, 8).offset, 8);
}

TEST(Presentation, TitleAndLevel) {
    QWidget w;
    window::set_product_window_title(&w);
    EXPECT_EQ(w.windowTitle(), "Kestrava");
    window::float_window(&w, false);
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The flag works in reverse to the call's name: true clears the stay-on-top hint, false sets
    // it.
    window::float_window(&w, true);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(Presentation, TranslucentWindowsOncePerWindowAndOnlyWhileItLives) {
    globals::Globals globals;
    // Declared after the globals and so destroyed before them, while its entry can still be
    // removed.
    QWidget kept;
    window::mark_window_translucent(globals, &kept);
    window::mark_window_translucent(globals, &kept);
    ASSERT_NE(globals.try_get<window::TranslucentWindows>(), nullptr);
    EXPECT_EQ(globals.get<window::TranslucentWindows>().windows.size(), 1u) << "marked twice, listed once";

    // A window made where a destroyed one lived is not taken for it.
    alignas(QWidget) unsigned char place[sizeof(QWidget)];
    auto* first = new (place) QWidget;
    window::mark_window_translucent(globals, first);
    EXPECT_TRUE(window::wants_translucency(globals, first));
    EXPECT_EQ(globals.get<window::TranslucentWindows>().windows.size(), 2u);
    // Placement new needs the destructor called by hand. That alone has to drop the entry, taking
    // the list from two to one; a list of bare addresses would then take the second widget for the
    // first.
    first->~QWidget();
    EXPECT_EQ(globals.get<window::TranslucentWindows>().windows.size(), 1u);
    auto* second = new (place) QWidget;
    EXPECT_FALSE(window::wants_translucency(globals, second));
    EXPECT_TRUE(window::wants_translucency(globals, &kept));
    second->~QWidget();

    // Globals that go before the window are left alone when it goes.
    auto early = std::make_unique<globals::Globals>();
    auto outliving = std::make_unique<QWidget>();
    window::mark_window_translucent(*early, outliving.get());
    early.reset();
    // There is no expectation here: the test passes if destroying the window does not reach into
    // the Globals already gone.
    outliving.reset();
}

}  // namespace
}  // namespace kestrava::startup
