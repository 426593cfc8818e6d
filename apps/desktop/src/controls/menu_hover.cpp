/*
 * Decides what a pointer move over a menu row does: highlight it, open its submenu at once, or
 * schedule a switch away from a submenu that is open. All decisions read and write the owner's
 * MenuHoverState, which the scheduled task also reaches by pointer. The pending switch is kept in
 * that state, so clearing or replacing it cancels the task; opening and redrawing go back to the
 * owner through callbacks.
 */
#include "controls/menu_hover.hpp"

#include <QTimer>

namespace kestrava::controls {

namespace {

// Main-menu rows 2 and 4 own submenus 2 and 1.
std::optional<std::uint8_t> submenu_of(std::size_t row) {
    if (row == 2) return 2;
    if (row == 4) return 1;
    return std::nullopt;
}

void set_highlight(MenuHoverHost& host, std::size_t index) {
    if (host.state->highlighted_row == index) return;
    host.state->highlighted_row = index;
    host.redraw();
}

void leave(MenuHoverHost& host, std::size_t index) {
    auto& s = *host.state;
    // A late leave must not clear a highlight that has moved on: with row 3 highlighted, leaving
    // row 1 changes nothing.
    if (s.highlighted_row && *s.highlighted_row != index) return;
    const bool was_set = s.highlighted_row.has_value();
    s.highlighted_row.reset();
    if (was_set) host.redraw();
}

// Does not redraw; callers do that once afterwards.
void switch_to(MenuHoverHost& host, std::size_t index) {
    auto& s = *host.state;
    s.highlighted_row = index;
    if (auto code = submenu_of(index)) host.open_submenu(*code);
}

}  // namespace

void menu_row_hovered(MenuHoverHost& host, std::uint8_t level, std::size_t index, bool hovered) {
    auto& s = *host.state;
    const std::uint8_t g = s.open_menu;
    // Rows of a submenu or of menus 3 and up: only the open menu's own events count, and the
    // highlight follows without delay.
    if (level != 0 || g > 2) {
        if (level != g) return;
        if (hovered) {
            set_highlight(host, index);
        } else {
            leave(host, index);
        }
        return;
    }
    if (g == 1 || g == 2) {
        // The main-menu row whose submenu is open, the inverse of submenu_of; the two have to
        // change together.
        const std::size_t owner = g == 1 ? 4 : 2;
        if (hovered && index != owner) {
            // The task checks it is still the pending one before switching.
            auto state = host.state;
            // Copied, because the task runs after this call has returned and the reference may be
            // gone.
            auto h = host;
            // Cancels the earlier wait first: passing over rows 1, 3 and 5 restarts the 250 ms,
            // and only row 5 can switch.
            s.pending_switch.reset();
            s.pending_switch =
                PendingSwitch{index, host.schedule(kSwitchDelay, [h, state, index]() mutable {
                                  if (!state->pending_switch || state->pending_switch->row != index) return;
                                  // Ends this task once the switch is done.
                                  auto finished = std::move(state->pending_switch->task);
                                  // The task was moved out first, so this does not destroy it in
                                  // the middle of its own callback.
                                  state->pending_switch.reset();
                                  if (state->open_menu == 1 || state->open_menu == 2) {
                                      state->open_menu = 0;
                                      switch_to(h, index);
                                      h.redraw();
                                  }
                              })};
        } else if (hovered) {
            // Back on the owning row: the switch is called off and the submenu stays open.
            s.pending_switch.reset();
        } else if (s.pending_switch && s.pending_switch->row == index) {
            s.pending_switch.reset();
        }
        return;
    }
    // Main menu, no submenu open.
    if (hovered) {
        if (submenu_of(index)) {
            switch_to(host, index);
            host.redraw();
        } else {
            set_highlight(host, index);
        }
    } else {
        leave(host, index);
    }
}

void menu_row_clicked(MenuHoverHost& host, std::uint8_t level, std::size_t index) {
    if (host.activate_menu_row) host.activate_menu_row(level, index);
}

namespace {

class QtSwitchTask final : public SwitchTask {
  public:
    QtSwitchTask(std::chrono::milliseconds delay, std::function<void()> run) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        // `run` may destroy this task (it clears the pending switch); the timer goes later.
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(run));
        timer_->start(delay);
    }
    ~QtSwitchTask() override {
        // Stopped at once, so no timeout can fire before the deferred delete.
        timer_->stop();
        timer_->deleteLater();
    }

  private:
    QTimer* timer_;
};

}  // namespace

std::unique_ptr<SwitchTask> qt_switch_task(std::chrono::milliseconds delay, std::function<void()> run) {
    return std::make_unique<QtSwitchTask>(delay, std::move(run));
}

}  // namespace kestrava::controls
