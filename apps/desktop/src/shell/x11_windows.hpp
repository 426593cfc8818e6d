// What the shell asks of the X11 window manager: the frontmost application's process and the
// taskbar and pager hints that stand for the Dock icon. Main thread; nothing on other platforms.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace kestrava::shell {

// _NET_WM_PID of the window _NET_ACTIVE_WINDOW names; none when the window manager does not
// say (or the platform is not X11).
[[nodiscard]] std::optional<pid_t> active_window_pid();

// The id of the window _NET_ACTIVE_WINDOW names; none when the window manager does not say.
[[nodiscard]] std::optional<std::uint32_t> active_window_id();

// The window that holds the X input focus; none when no window does (or not on X11).
[[nodiscard]] std::optional<std::uint32_t> input_focus_window();

// Sets or clears _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on the window, on
// the mapped window through the window manager and on the property for its next mapping.
void set_skip_taskbar(QWidget* window, bool skip);
// The same for a window not yet shown, the X server's answer waited for aside
// (window::set_net_wm_state_aside): `skip()` as it is once the answer is back, then `then`.
void set_skip_taskbar_aside(QWidget* window, std::function<bool()> skip, std::function<void()> then);

}  // namespace kestrava::shell
