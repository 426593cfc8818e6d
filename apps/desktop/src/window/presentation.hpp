// How windows come onto the screen: fade and slide, reveal after the first paints, the
// rounded outline, the pinned level and the product title. Main thread.
#pragma once

#include <QPointF>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "globals/app_globals.hpp"
#include "kestrava/platform/display_preferences.hpp"

class QWidget;

namespace kestrava::globals {
class Globals;
}

namespace kestrava::window {

// Frameless with a transparent background (the view draws the panel, the compositor the
// shadow), on top only when floating; shown, raised and activated.
void present_borderless_window(QWidget* window, bool floating);

inline constexpr std::chrono::milliseconds kFadeIn{200};
inline constexpr std::chrono::milliseconds kFadeOut{150};
inline constexpr double kSlideDistance = 8;
inline constexpr std::chrono::milliseconds kFrameStep{16};
inline constexpr std::chrono::milliseconds kRevealFallback{300};

// Cubic ease-out of t in [0, 1].
[[nodiscard]] double ease_out(double t);
// Opacity and downward offset at elapsed time t (seconds) of a fade of duration d.
struct FadeFrame {
    double opacity;
    double offset;  // points below the resting place
    bool done;
};
[[nodiscard]] FadeFrame fade_frame(bool show, double elapsed, double duration, double slide);

// The one reading of the reduced-motion setting every animation obeys: QT_REDUCED_MOTION, or
// the desktop's enable-animations through the XDG desktop portal (asked again after a second).
// Main thread.
[[nodiscard]] bool reduced_motion();

// Fades a window in (show) or out; `finished` runs when the animation ends. Reduced motion
// (QT_REDUCED_MOTION or the platform's setting) keeps the slide at 0.
void present_window_animated(QWidget* window, bool show, std::function<void()> finished = {});

// Marks that an animation of the window's content drives the window's opacity, so the reveal
// after the first paint leaves it alone.
void set_entrance_running(QWidget* window, bool running);

// Places the window under the mouse and brings it forward; with `fade` it stays transparent
// until it has painted (or the fallback delay passed), unless an entrance animation of its own
// owns its opacity by then (see `set_entrance_running`).
void reveal_window_after_paint(QWidget* window, int reference_height, bool fade);

// The closed outline of a rounded rectangle: 100 points (25 per corner), or the four corners.
[[nodiscard]] std::vector<QPointF> window_outline(double radius, double width, double height, bool squircle);
// Radius and corner shape for a window: 48 and squircle from 96 points up, else 32 and round.
struct CornerStyle {
    double radius;
    bool squircle;
};
[[nodiscard]] CornerStyle corner_style(double width, double height);

// Unpinned, the window and its child windows stay above other windows (Qt's stay-on-top
// hint, _NET_WM_STATE_ABOVE on X11); pinned, they are ordinary windows. Applied in place, the
// window is never re-created.
void float_window(QWidget* window, bool pinned);

// The windows that may draw a translucent background, each once; an entry goes when its window
// is destroyed.
struct TranslucentWindows {
    static constexpr std::string_view kGlobalName = "kestrava::window::TranslucentWindows";
    std::vector<WindowHandle> windows;
};
// Puts the window on the list (once), until the window is destroyed.
void mark_window_translucent(globals::Globals& globals, const QWidget* window);
// The desktop's display preferences the borderless windows read as they open; the system's
// unless this global says otherwise (tests).
struct DisplayPreferencesSource {
    static constexpr std::string_view kGlobalName = "kestrava::window::DisplayPreferencesSource";
    std::shared_ptr<const platform::DisplayPreferences> preferences;
};
// Puts the window on the list unless the desktop reduces transparency (no compositor runs).
void mark_translucent_unless_reduced(globals::Globals& globals, const QWidget* window);
// Whether the window of `widget` is on the list.
[[nodiscard]] bool wants_translucency(const globals::Globals& globals, const QWidget* widget);

// Every window of the application is titled "Kestrava"; what a screen reader calls it adds the
// window's role, already translated ("Kestrava — Sign in"). Called again as the role changes.
void set_product_window_title(QWidget* window, const QString& role = {});

}  // namespace kestrava::window
