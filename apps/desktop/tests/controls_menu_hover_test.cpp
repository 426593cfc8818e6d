// The popup menus' hover rules with a fake timer, and the composer's send button.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <map>
#include <memory>

#include "controls/composer.hpp"
#include "controls/menu_hover.hpp"

namespace kestrava::controls {
namespace {

// A timer that runs tasks when the test moves its clock.
class FakeTimers {
  public:
    struct Task final : SwitchTask {
        // The flag is shared with the queue entry, so the entry can still read it after the task
        // is gone.
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        // Destroying the task is how a switch is cancelled. Its entry stays in the queue and is
        // skipped when it falls due.
        ~Task() override { *alive = false; }
    };
    SwitchScheduler scheduler() {
        // The returned function keeps a pointer to this object, so the timers must outlive it and
        // stay where they are.
        return [this](std::chrono::milliseconds delay, std::function<void()> run) {
            auto task = std::make_unique<Task>();
            queue_.emplace(now_ + delay, Entry{task->alive, std::move(run)});
            return task;
        };
    }
    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        while (!queue_.empty() && queue_.begin()->first <= until) {
            // The entry is taken out of the queue before it runs, because the callback may
            // schedule more work or destroy its own task. The clock is set to the due time first,
            // so that new delays count from there.
            auto entry = std::move(queue_.begin()->second);
            now_ = queue_.begin()->first;
            queue_.erase(queue_.begin());
            if (*entry.alive) entry.run();
        }
        now_ = until;
    }

  private:
    struct Entry {
        std::shared_ptr<bool> alive;
        std::function<void()> run;
    };
    std::chrono::milliseconds now_{0};
    // A multimap keeps entries by due time and lets several share one, running those in the order
    // they were added.
    std::multimap<std::chrono::milliseconds, Entry> queue_;
};

// The command window as far as its menus go.
struct Window {
    MenuHoverState state;
    FakeTimers timers;
    int redraws = 0;
    std::vector<std::pair<std::uint8_t, std::size_t>> activated;
    MenuHoverHost host;
    // The host points into this object through its state pointer and its callbacks, so a Window
    // must not be copied or moved.
    Window() {
        host.state = &state;
        host.redraw = [this] { ++redraws; };
        host.schedule = timers.scheduler();
        host.activate_menu_row = [this](std::uint8_t l, std::size_t i) { activated.emplace_back(l, i); };
        host.open_submenu = [this](std::uint8_t code) {
            // This may destroy the task whose callback is running. That works because advance has
            // already moved the callback into a local entry.
            state.pending_switch.reset();
            if (code != state.open_menu) {
                state.open_menu = code;
                state.highlighted_row.reset();
                ++redraws;
            }
        };
    }
    void enter(std::uint8_t level, std::size_t row) { menu_row_hovered(host, level, row, true); }
    void leave(std::uint8_t level, std::size_t row) { menu_row_hovered(host, level, row, false); }
};

using namespace std::chrono_literals;

TEST(MenuHover, SubmenuStaysWhenThePointerCrossesToItsOwner) {
    Window w;
    w.state.open_menu = 1;
    // Submenu 1 belongs to row 4, so the pointer passes over row 3 on its way there. The 100 ms
    // spent on it are short of the 250 ms delay, and reaching row 4 drops any pending switch.
    w.enter(0, 3);
    w.timers.advance(100ms);
    w.leave(0, 3);
    w.enter(0, 4);
    w.timers.advance(500ms);
    EXPECT_EQ(w.state.open_menu, 1);
    EXPECT_FALSE(w.state.pending_switch);
}

TEST(MenuHover, RestingOnAnotherOwnerSwitchesSubmenus) {
    Window w;
    w.state.open_menu = 1;
    w.enter(0, 2);
    // One millisecond short of the delay nothing has happened yet. The switch comes at exactly 250
    // ms.
    w.timers.advance(249ms);
    EXPECT_EQ(w.state.open_menu, 1);
    w.timers.advance(1ms);
    EXPECT_EQ(w.state.open_menu, 2);
    EXPECT_FALSE(w.state.pending_switch);
}

TEST(MenuHover, RestingOnAPlainRowClosesTheSubmenu) {
    Window w;
    w.state.open_menu = 2;
    // Row 0 owns no submenu, so resting on it returns to menu 0, the main one, and the row keeps
    // its highlight.
    w.enter(0, 0);
    w.timers.advance(250ms);
    EXPECT_EQ(w.state.open_menu, 0);
    EXPECT_EQ(w.state.highlighted_row, 0u);
}

TEST(MenuHover, OwnerOpensAtOnceWithoutASubmenu) {
    Window w;
    w.state.open_menu = 0;
    w.enter(0, 2);
    EXPECT_EQ(w.state.open_menu, 2);
    Window other;
    other.state.open_menu = 0;
    // A row's number is not its submenu's code: row 4 opens submenu 1, while row 2 opens submenu
    // 2.
    other.enter(0, 4);
    EXPECT_EQ(other.state.open_menu, 1);
    // With submenu 2 open, row 4 waits for the delay.
    w.enter(0, 4);
    EXPECT_EQ(w.state.open_menu, 2);
    Window plain;
    plain.state.open_menu = 0;
    plain.enter(0, 1);
    EXPECT_EQ(plain.state.highlighted_row, 1u);
    EXPECT_EQ(plain.redraws, 1);
    plain.enter(0, 1);
    EXPECT_EQ(plain.redraws, 1);  // unchanged: no redraw
}

TEST(MenuHover, LeavingKeepsAnotherRowsHighlight) {
    Window w;
    w.state.open_menu = 3;
    w.enter(3, 3);
    // A report of leaving a row can arrive after another row was entered, so it may only clear the
    // highlight of its own row.
    w.leave(3, 2);
    EXPECT_EQ(w.state.highlighted_row, 3u);
    w.leave(3, 3);
    EXPECT_FALSE(w.state.highlighted_row);
    const int redraws = w.redraws;
    w.leave(3, 3);
    EXPECT_EQ(w.redraws, redraws);
}

TEST(MenuHover, ClosedMenusAndOtherMenusIgnoreReports) {
    Window w;
    w.state.open_menu = 4;
    w.enter(3, 1);  // a row of a menu that is not open
    EXPECT_FALSE(w.state.highlighted_row);
    menu_row_clicked(w.host, 4, 2);
    EXPECT_EQ(w.activated, (std::vector<std::pair<std::uint8_t, std::size_t>>{{4, 2}}));
    // With no menu open, even a row that owns a submenu must not open it.
    w.state.open_menu = kNoMenu;
    w.enter(4, 0);
    w.enter(0, 2);
    EXPECT_FALSE(w.state.highlighted_row);
    EXPECT_EQ(w.state.open_menu, kNoMenu);
}

TEST(MenuHover, ReplacingThePendingSwitchCancelsTheOldOne) {
    Window w;
    w.state.open_menu = 1;
    w.enter(0, 0);
    w.timers.advance(200ms);
    // The first switch was due at 250 ms and the new one is due at 450. At 300 ms submenu 1 is
    // still open, which shows the old one did not run, and at 450 submenu 2 opens.
    w.enter(0, 2);  // a new switch, the old one is cancelled
    w.timers.advance(100ms);
    EXPECT_EQ(w.state.open_menu, 1);
    w.timers.advance(150ms);
    EXPECT_EQ(w.state.open_menu, 2);
}

TEST(MenuHover, QtTimerSwitchRunsAndCancels) {
    int runs = 0;
    auto cancelled = qt_switch_task(10ms, [&] { ++runs; });
    cancelled.reset();
    // Declared before it is assigned because the callback refers to it and resets it.
    std::unique_ptr<SwitchTask> kept;
    kept = qt_switch_task(10ms, [&] {
        ++runs;
        kept.reset();  // the switch clears its own pending entry
    });
    // Waits well past both 10 ms delays, so the cancelled task would have been counted had it run.
    QTest::qWait(60);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(kept);
}

TEST(SendButton, States) {
    struct Case {
        const char* name;
        bool sending, disabled;
        std::string_view icon;
        Ink ink;
        bool marked_disabled;
    };
    // Sending outranks disabled: with both set the button shows the spinner in the normal ink and
    // is not marked disabled.
    const Case cases[] = {
        {"idle", false, false, "icons/send-horizontal.svg", Ink::Foreground, false},
        {"disabled", false, true, "icons/send-horizontal.svg", Ink::DisabledForeground, true},
        {"sending", true, false, "icons/loader-circle.svg", Ink::Foreground, false},
        {"sending and disabled: spinner, not greyed", true, true, "icons/loader-circle.svg", Ink::Foreground,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = send_button_look(c.sending, c.disabled);
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.icon_ink, c.ink);
        EXPECT_EQ(look.disabled, c.marked_disabled);
        EXPECT_EQ(look.spinning, c.sending);
        SendButton button("share-send", "Send", c.sending, c.disabled);
        // A button that is sending stays enabled, so the widget itself does not block a click
        // during a send.
        EXPECT_EQ(button.isEnabled(), !c.marked_disabled);
        EXPECT_EQ(button.toolTip(), "Send");
    }
}

}  // namespace
}  // namespace kestrava::controls
