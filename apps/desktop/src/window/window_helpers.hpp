// Helpers around the globals: last activity, the first-window test, update phases, placing a
// window under the mouse and the ordered-out list. Main thread.
#pragma once

#include <QPoint>
#include <QRect>
#include <filesystem>
#include <span>

#include "globals/app_globals.hpp"
#include "globals/globals.hpp"

class QWidget;

namespace kestrava::window {

// The monotonic clock that does not advance while the computer sleeps.
[[nodiscard]] std::chrono::nanoseconds monotonic_now();
void set_last_activity(globals::Globals& globals, std::chrono::nanoseconds at);

// True only when both files exist; the vault is looked at first.
[[nodiscard]] bool has_local_vault(const std::filesystem::path& vault_path,
                                   const std::filesystem::path& device_path);

// A copy with its version text for installing and ready only. A value above 6 stops the program.
[[nodiscard]] startup::UpdatePhase update_phase_version(const startup::UpdatePhase& phase);

// Screens in the system's order: frame and visible frame, y growing downwards (Qt's).
struct ScreenFrames {
    QRect frame;
    QRect visible;
};
// The new top-left corner of a window of `size` for the mouse at `mouse`, or none when no
// screen contains the mouse. Centred horizontally; the top lies where a window of the
// reference height, centred vertically, would have its top.
[[nodiscard]] std::optional<QPoint> mouse_screen_origin(QPoint mouse, std::span<const ScreenFrames> screens,
                                                        QSize size, int reference_height);
void place_on_mouse_screen(QWidget* window, int reference_height);
// A new standalone window: `size` fitted to the primary screen, shown under the mouse, brought
// forward.
void show_new_window(QWidget* window, QSize size);

[[nodiscard]] bool is_ordered_out(const window::WindowHandle& handle, const globals::Globals& globals);
void forget_ordered_out(const window::WindowHandle& handle, globals::Globals& globals);

}  // namespace kestrava::window
