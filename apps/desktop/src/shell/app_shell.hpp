// Showing, hiding and toggling the application: the one place that decides how it comes
// forward and goes away, and the Dock rule (taskbar hints here). Main thread.
#pragma once

#include <sys/types.h>

#include <QUrl>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "globals/globals.hpp"
#include "shell/shell_state.hpp"

class QWidget;

namespace kestrava::shell {

inline constexpr int kMainReferenceHeight = 540;
inline constexpr std::chrono::milliseconds kRefocusDelay{250};
inline constexpr std::chrono::milliseconds kPopupFallback{1500};

// The application's windows: top-level windows and dialogs that are not menus, the menu bar,
// popups or the toast.
[[nodiscard]] std::vector<QWidget*> application_windows();
[[nodiscard]] bool is_toast_window(const QWidget* window);

[[nodiscard]] QWidget* main_window(const globals::Globals& globals);
[[nodiscard]] bool app_hidden(const globals::Globals& globals);
[[nodiscard]] bool main_window_shown(const globals::Globals& globals);
[[nodiscard]] bool any_window_visible(const globals::Globals& globals);
[[nodiscard]] std::vector<QWidget*> windows_except_toast();

void bring_window_to_front(globals::Globals& globals, QWidget* window);
void order_out_window(globals::Globals& globals, QWidget* window);
void order_out_main_window(globals::Globals& globals);
// Undoes a hide of the application: shows again the windows it hid that are not ordered out.
void activate_app(globals::Globals& globals);

void set_requested_page(globals::Globals& globals, std::optional<QUrl> page);
[[nodiscard]] std::optional<QUrl> requested_page(const globals::Globals& globals);

[[nodiscard]] Standalone& standalone_state_or_default(globals::Globals& globals);
// The Dock rule's decision: the new `dock_shown`, or none for no change.
[[nodiscard]] std::optional<bool> dock_change(bool standalone_open, bool pinned, bool dock_shown);
void update_dock_presence(globals::Globals& globals);
// From now on a window of `Standalone` that becomes the active window is raised above the
// application's other windows, so that the pinned command window never covers the settings,
// import, export, create-space or feedback window (and their menus) the user is working in. A
// window manager does the same; without one (a bare X server) nothing else would.
void keep_standalone_windows_in_front(globals::Globals& globals);
// Applies `dock_shown` to the main window's taskbar and pager hints.
void apply_dock_presence(globals::Globals& globals);
// Applies it to `window`, the main window about to be shown, without waiting for the X server on
// the main thread; `then` runs once it is set, in a later turn (not when the window is gone).
void apply_dock_presence_aside(globals::Globals& globals, QWidget* window, std::function<void()> then);

void show_main_window(globals::Globals& globals, bool fade);
// While a quick-unlock prompt of the first showing is open, only activates; when one should be
// asked first, starts it (then the new-item picker when asked). True when either happened.
[[nodiscard]] bool asking_first_takes_over(globals::Globals& globals, bool then_new_item);
void bring_app_forward(globals::Globals& globals);
void hide_app(globals::Globals& globals);
void request_new_item(globals::Globals& globals);

// The toggle's decision from what is frontmost.
enum class ToggleChoice { Hide, AskBrowser, BringForward };
struct ToggleInput {
    std::optional<pid_t> frontmost;  // none: unknown
    pid_t own_pid = 0;
    bool has_active_window = false;
    bool bridge_exists = false;
};
[[nodiscard]] ToggleChoice decide_toggle(const ToggleInput& input);
// The popup fallback's decision, 1.5 s after the browser was asked: show the application when
// none of its windows is visible and the browser's popup did not take the focus, that is this
// process is in front, or the window that was active when the browser was asked still is (an X
// server never makes a process without a window the frontmost one). A popup drawn inside the
// browser's own window moves neither the focus nor the active window, so a request from the
// asked session since tells that its popup opened.
struct PopupFallbackInput {
    bool window_visible = false;
    std::optional<pid_t> frontmost;  // none: unknown
    pid_t own_pid = 0;
    std::optional<std::uint32_t> active_when_asked;  // the active window's id then; none: unknown
    std::optional<std::uint32_t> active_now;
    bool browser_spoke = false;
};
[[nodiscard]] bool popup_fallback_shows(const PopupFallbackInput& input);
// The frontmost application: the active window's owner, else this process while one of its
// windows has the focus, else unknown.
[[nodiscard]] std::optional<pid_t> frontmost_pid();
void toggle_app(globals::Globals& globals);

// Opens the first window as the start-up does; set by the start-up.
struct FirstWindowOpener {
    static constexpr std::string_view kGlobalName = "kestrava::shell::FirstWindowOpener";
    std::function<void()> open;
};

}  // namespace kestrava::shell
