// The frame of the task windows (import, export, feedback, create-space): a window decorated by
// the window manager and titled "Kestrava", at least 400 × 240, on the theme's background, with
// the standard layout (the 52-point strip above "task-body") and the "TransferWindow" key context
// whose Escape and Ctrl+W reach the window's own handlers, Return for its default button (see
// make_default_button), listed among the standalone windows;
// bringing one forward, and bringing its opener back when it goes. Main thread.
#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>

namespace kestrava::globals {
class Globals;
}

namespace kestrava::window {

class WindowLayout;

inline constexpr QSize kTaskWindowMinimum{400, 240};

// What Escape (`transfer_window::Dismiss`) and Ctrl+W (`transfer_window::CloseWindow`) do.
struct TaskWindowActions {
    std::function<void()> dismiss;
    std::function<void()> close;
};

// Makes `window` a task window of `size` and returns its layout (owned by the window). The key
// handlers are heard only while the application's key bindings are installed.
WindowLayout* task_window_frame(globals::Globals& globals, QWidget* window, QSize size,
                                TaskWindowActions actions);

// An open task window comes back: off the ordered-out list, shown, raised and activated.
void bring_forward(globals::Globals& globals, QWidget* window);
// The window a task window was opened from comes back, only while a vault is open.
void return_to_opener(globals::Globals& globals, const QPointer<QWidget>& opener);
// Whether the session holds an unlocked vault.
[[nodiscard]] bool task_vault_open(const globals::Globals& globals);

}  // namespace kestrava::window
