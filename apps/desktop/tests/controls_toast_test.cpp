// Toast placement, in-place updates, replacement and timers, on fake screens and a fake clock;
// and the application's own toast windows when something else closed one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <map>

#include "controls/look.hpp"
#include "controls/toast.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::controls {
namespace {

using namespace std::chrono_literals;

// Runs the toast logic against a fake host with a hand-turned clock, then checks real toast
// windows and how they are drawn. show_toast opens, updates or replaces windows through ToastHost
// and leaves its delayed work with the host; the fake records each window in a map and keeps the
// tasks until advance reaches their time. ToastState carries the current window from one call to
// the next, so calls that belong together must share one state and one host. The later tests use
// the overload without a host, and paint ToastView into images to sample or save.
class FakeToastHost : public ToastHost {
  public:
    // Entries stay in the map after closing, so a test can still see how each window ended:
    // closed_at_once and fade_started tell the two ways apart, and open turns false for both.
    struct Window {
        std::string display;
        ToastRect bounds;
        Toast toast;
        bool open = true;
        bool closed_at_once = false;
        bool gone = false;  // closed by something other than the toasts
        std::optional<std::chrono::milliseconds> fade_started;
        int updates = 0;
    };
    std::vector<ToastDisplay> screens;
    bool has_primary = true;
    bool refuse_windows = false;
    std::map<ToastWindowId, Window> windows;
    // Time moves in advance and nowhere else, so the tests never sleep.
    std::chrono::milliseconds now{0};

    std::vector<ToastDisplay> displays() const override { return screens; }
    std::optional<ToastDisplay> primary() const override {
        if (!has_primary || screens.empty()) return std::nullopt;
        // The first screen counts as the primary one, which makes it "main" in the fixture.
        return screens.front();
    }
    std::expected<ToastWindowId, std::string> open(const ToastDisplay& d, const ToastRect& b,
                                                   const Toast& t) override {
        if (refuse_windows) return std::unexpected(std::string("no window"));
        Window w;
        w.display = d.id;
        w.bounds = b;
        w.toast = t;
        windows[next_] = w;
        return next_++;
    }
    bool update(ToastWindowId id, const Toast& t) override {
        // at throws on an id that open never handed out, where operator[] would quietly make a new
        // entry.
        auto& w = windows.at(id);
        // False tells the caller that the window is gone; its text and update count stay as they
        // were.
        if (w.gone) return false;
        w.toast = t;
        ++w.updates;
        return true;
    }
    void close_now(ToastWindowId id) override {
        windows.at(id).open = false;
        windows.at(id).closed_at_once = true;
    }
    void fade_out_and_close(ToastWindowId id) override {
        // The fade takes no time here: its start is noted and the window counts as closed straight
        // away.
        windows.at(id).fade_started = now;
        windows.at(id).open = false;
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        timers_.emplace(now + delay, std::move(task));
    }
    // Runs the tasks that fall due within the span, in time order, and sets now to each task's own
    // time first, so a delay asked for inside a task counts from when that task ran. A task due
    // exactly at the end runs too: one set at 0 for 2000 ms fires on advance(2000ms).
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        while (!timers_.empty() && timers_.begin()->first <= until) {
            now = timers_.begin()->first;
            // The task is moved out and its entry erased before the call, because the task may add
            // timers, and begin() could then be another entry.
            auto task = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            task();
        }
        // The clock goes on to the end of the span even when the last task came earlier or there
        // was none.
        now = until;
    }
    std::size_t open_count() const {
        std::size_t n = 0;
        for (const auto& [id, w] : windows) n += w.open ? 1 : 0;
        return n;
    }

  private:
    // Ids count up from 1 and are not reused, so the tests can name the first window as at(1) and
    // the second as at(2). A refused open takes no number.
    ToastWindowId next_ = 1;
    // Several tasks may share one due time, so a plain map would drop some. Those with equal times
    // run in the order they were added.
    std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
};

class Toasts : public ::testing::Test {
  protected:
    // Each rectangle is x, y, width and height; side begins at x 1920, where main ends.
    void SetUp() override { host.screens = {{"main", {0, 0, 1920, 1040}}, {"side", {1920, 0, 1280, 984}}}; }
    FakeToastHost host;
    ToastState state;
};

TEST_F(Toasts, PlacedAtTheBottomCentre) {
    // Across, (1920 - 336) / 2 = 792; down, 1040 - 48 - 64 = 928.
    EXPECT_EQ(toast_bounds({0, 0, 1920, 1040}), (ToastRect{792, 928, 336, 64}));
    // 48 px between the toast's bottom and the visible area's bottom.
    const auto b = toast_bounds({100, 30, 1000, 700});
    EXPECT_EQ(30 + 700 - (b.y + b.height), 48);
    // The area's own offset counts: its middle is at 100 + 1000 / 2 = 600.
    EXPECT_EQ(b.x + b.width / 2, 600);
}

TEST_F(Toasts, CallsOnePointFiveSecondsApartShareOneWindow) {
    ASSERT_TRUE(show_toast(state, host, {"In the trash for 30 days.", std::nullopt}, std::string("main")));
    host.advance(1500ms);
    ASSERT_TRUE(show_toast(state, host, {"Moved to the archive.", std::nullopt}, std::string("main")));
    ASSERT_EQ(host.windows.size(), 1u);
    auto& w = host.windows.begin()->second;
    EXPECT_EQ(w.toast.text, "Moved to the archive.");
    EXPECT_EQ(w.updates, 1);
    host.advance(1999ms);
    // The second call at 1500 started the two seconds again, so at 3499 there is no fade yet,
    // although the first call's two seconds ran out at 2000.
    EXPECT_FALSE(w.fade_started);
    host.advance(1ms);
    ASSERT_TRUE(w.fade_started);
    EXPECT_EQ(*w.fade_started, 3500ms);
    // The state lets go of the window as its fade starts, so a later call opens a new one instead
    // of updating one that is going away.
    EXPECT_FALSE(state.window);
}

TEST_F(Toasts, AnotherScreenReplacesAtOnce) {
    ASSERT_TRUE(show_toast(state, host, {"One", std::nullopt}, std::string("main")));
    ASSERT_TRUE(show_toast(state, host, {"Two", std::nullopt}, std::string("side")));
    ASSERT_EQ(host.windows.size(), 2u);
    // A change of screen closes the old window without a fade and opens another; the open window
    // is not moved.
    EXPECT_TRUE(host.windows.at(1).closed_at_once);
    EXPECT_FALSE(host.windows.at(1).fade_started);
    EXPECT_EQ(host.windows.at(2).display, "side");
    EXPECT_EQ(host.windows.at(2).bounds, toast_bounds({1920, 0, 1280, 984}));
    // The first call's timer never touches the second toast.
    host.advance(2000ms);
    EXPECT_TRUE(host.windows.at(2).fade_started);
    EXPECT_EQ(host.open_count(), 0u);
}

TEST_F(Toasts, DetailGrowsInPlace) {
    ASSERT_TRUE(show_toast(state, host, {"Field removed", std::nullopt}, std::string("main")));
    ASSERT_TRUE(show_toast(state, host, {"Field removed", QString("The history still has it.")},
                           std::string("main")));
    ASSERT_EQ(host.windows.size(), 1u);
    EXPECT_EQ(host.windows.at(1).toast.detail, QString("The history still has it."));
    // update is given no rectangle, so the bounds set at opening must already have room for the
    // detail line.
    EXPECT_EQ(host.windows.at(1).bounds.width, 336);
    EXPECT_EQ(host.windows.at(1).bounds.height, 64);
}

TEST_F(Toasts, ScreenChoiceAndFailures) {
    // Unknown or no window: the primary screen.
    ASSERT_TRUE(show_toast(state, host, {"a", std::nullopt}, std::nullopt));
    EXPECT_EQ(host.windows.at(1).display, "main");
    // An id that matches no screen falls back to the primary one. That is main, where the first
    // toast is still up, so it is updated and the count stays at 1.
    ASSERT_TRUE(show_toast(state, host, {"b", std::nullopt}, std::string("unplugged")));
    EXPECT_EQ(host.windows.size(), 1u);

    FakeToastHost empty;
    ToastState fresh;
    // With no screen to show on, the call fails and leaves the state's generation at 0.
    EXPECT_FALSE(show_toast(fresh, empty, {"a", std::nullopt}, std::nullopt));
    EXPECT_EQ(fresh.generation, 0u);

    // Copied to keep the screens; the copy brings the recorded windows along, so they are cleared.
    FakeToastHost refusing = host;
    refusing.windows.clear();
    refusing.refuse_windows = true;
    ToastState other;
    EXPECT_FALSE(show_toast(other, refusing, {"a", std::nullopt}, std::nullopt));
    // After a refused open the state names no window, so it does not point at one that was never
    // made.
    EXPECT_FALSE(other.window);
}

TEST_F(Toasts, OlderTimerNeverClosesANewerToast) {
    ASSERT_TRUE(show_toast(state, host, {"a", std::nullopt}, std::string("main")));
    host.advance(1900ms);
    ASSERT_TRUE(show_toast(state, host, {"b", std::nullopt}, std::string("main")));
    host.advance(100ms);  // the first call's timer fires here
    EXPECT_TRUE(host.windows.at(1).open);
    EXPECT_TRUE(state.window);
    // A call while the toast fades out opens a fresh one.
    host.advance(1900ms);
    // The clock stands at 1900 + 100 + 1900 = 3900, two seconds after the second call, so that
    // toast has run out.
    EXPECT_FALSE(host.windows.at(1).open);
    ASSERT_TRUE(show_toast(state, host, {"c", std::nullopt}, std::string("main")));
    EXPECT_EQ(host.windows.size(), 2u);
    EXPECT_TRUE(host.windows.at(2).open);
}

// A toast window closed behind the toasts' back within its two seconds: the next call opens a
// fresh one and shows its text there, and that toast keeps its own full two seconds.
TEST_F(Toasts, AWindowClosedElsewhereIsOpenedAfresh) {
    ASSERT_TRUE(show_toast(state, host, {"New recovery code made", std::nullopt}, std::string("main")));
    // Imitates a window lost without either of the host's close calls: the state still names it,
    // and update will answer false.
    host.windows.at(1).gone = true;
    host.windows.at(1).open = false;
    host.advance(500ms);
    ASSERT_TRUE(show_toast(state, host, {"You left the item.", std::nullopt}, std::string("main")));
    ASSERT_EQ(host.windows.size(), 2u);
    EXPECT_EQ(host.windows.at(1).updates, 0);
    const auto& fresh = host.windows.at(2);
    EXPECT_TRUE(fresh.open);
    EXPECT_EQ(fresh.toast.text, "You left the item.");
    EXPECT_EQ(fresh.display, "main");
    ASSERT_EQ(state.window, std::optional<ToastWindowId>(2));
    // The second toast opened at 500 and is due at 2500. This stops at 2499, past 2000, when the
    // first call's two seconds ended, and the new window must still be open.
    host.advance(1999ms);
    EXPECT_TRUE(fresh.open);
    host.advance(1ms);
    ASSERT_TRUE(fresh.fade_started);
    EXPECT_EQ(*fresh.fade_started, 2500ms);
    EXPECT_FALSE(host.windows.at(1).fade_started);
}

// The application's own toasts: a toast window that something else closed or deleted while its
// two seconds ran (a window system, a sweep of the top-level windows) leaves the next toast
// shown, in a window of its own.
TEST(QtToasts, TheNextToastShowsAfterItsWindowWasClosedElsewhere) {
    // Picks visible toasts by their text, so another toast among the top-level widgets is not
    // counted. QPointer turns null when its widget is deleted, which lets the result be kept
    // across the step that ends the window.
    const auto shown = [](const QString& text) {
        std::vector<QPointer<ToastView>> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<ToastView*>(w);
                t != nullptr && t->isVisible() && t->toast().text == text)
                out.emplace_back(t);
        return out;
    };
    struct Case {
        const char* name;
        void (*end)(ToastView*);
    };
    const Case cases[] = {
        {"deleted", [](ToastView* t) { delete t; }},
        {"closed", [](ToastView* t) { t->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(show_toast("First of two toasts", std::nullopt, nullptr));
        auto first = shown("First of two toasts");
        ASSERT_EQ(first.size(), 1u);
        c.end(first.front());
        ASSERT_TRUE(show_toast("Second of two toasts", std::nullopt, nullptr));
        auto second = shown("Second of two toasts");
        ASSERT_EQ(second.size(), 1u);
        EXPECT_NE(second.front(), first.front());
        // The second toast is removed by hand, so it is not left on screen when the next case
        // shows its first one.
        delete second.front().data();
        QApplication::processEvents();
    }
}

// The disc wears what happened, and the message is wrapped whole inside the pill, never cut.
TEST(ToastLook, TheDiscNamesWhatHappenedAndTheMessageWrapsWhole) {
    struct Case {
        const char* name;
        Toast toast;
        Ink disc;
    };
    const Case cases[] = {
        {"done", {"You left Team.", std::nullopt, ToastMark::Done}, Ink::Key},
        {"failed",
         {"The server refused the request. Try again.", std::nullopt, ToastMark::Failed},
         Ink::Error},
        {"failed with a detail",
         {"The server refused the request. Try again.", QString("Nothing was changed."), ToastMark::Failed},
         Ink::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = toast_message_layout(c.toast, kToastWidth);
        // Joining the lines with spaces must give back the full text, which would fail if a word
        // were dropped or shortened.
        EXPECT_EQ(layout.lines.join(' ').simplified(), c.toast.text);
        EXPECT_LE(layout.lines.size(), 2);
        // A detail adds 18 below the message, and the two together must still leave 8 of the
        // pill's height free.
        const qreal block = layout.height + (c.toast.detail ? 18 : 0);
        EXPECT_LE(block, kToastHeight - 8);
        EXPECT_LE(layout.width, kToastWidth - 64 - 24);

        ToastView view(c.toast);
        view.resize(kToastWidth, kToastHeight);
        // grab paints the view without showing it, so one pixel of the result is enough to tell
        // which ink filled the disc.
        const QImage image = view.grab().toImage();
        // Inside the disc, clear of its icon.
        EXPECT_EQ(image.pixelColor(16, kToastHeight / 2).rgb(), look()(c.disc).rgb());
    }
}

// docs/toast-marks.png: a done toast, a failure whose text wraps, and a failure with a detail.
TEST(ToastLook, Screenshots) {
    // Without the variable there is nowhere to write the picture, so the test is skipped rather
    // than failed.
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    std::vector<QImage> shots;
    for (const Toast& t :
         {Toast{"You left Team.", std::nullopt, ToastMark::Done},
          Toast{"The server refused the request. Try again.", std::nullopt, ToastMark::Failed},
          Toast{"Couldn't reach the Kestrava server.", QString("Nothing was changed."), ToastMark::Failed}}) {
        ToastView view(t);
        view.setAttribute(Qt::WA_TranslucentBackground);
        view.resize(kToastWidth, kToastHeight);
        QImage shot(view.size(), QImage::Format_ARGB32);
        // The image starts transparent and the view is rendered without its window background, so
        // what the toast does not paint stays clear in the picture.
        shot.fill(Qt::transparent);
        view.render(&shot, {}, {}, QWidget::DrawChildren);
        shots.push_back(shot);
    }
    ASSERT_TRUE(testing_support::save_side_by_side(shots, QString::fromUtf8(docs) + "/toast-marks.png"));
}

}  // namespace
}  // namespace kestrava::controls
