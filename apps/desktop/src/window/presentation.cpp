// Window presentation on Qt.
#include "window/presentation.hpp"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "globals/globals.hpp"
#include "kestrava/platform/display_preferences.hpp"
#include "window/net_wm_state.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::window {

// Starts fast and slows towards the end: 0 gives 0, 0.5 gives 0.875 and 1 gives 1.
double ease_out(double t) {
    return 1 - std::pow(1 - t, 3);
}

// The offset follows the opacity, so a window is `slide` away when clear and in place when opaque.
// Halfway through with a slide of 8, showing gives opacity 0.875 and offset 1, hiding 0.125 and 7.
// From the full duration on, the exact end values are returned, so no rounding is left in the last
// frame.
FadeFrame fade_frame(bool show, double elapsed, double duration, double slide) {
    const double t = elapsed / duration;
    if (t >= 1) return show ? FadeFrame{1, 0, true} : FadeFrame{0, slide, true};
    const double e = ease_out(std::max(0.0, t));
    const double a = show ? e : 1 - e;
    return FadeFrame{a, (1 - a) * slide, false};
}

// The variable can only switch motion off: 0 or a text that is not a number falls through to the
// portal. It is read at each call, while the portal's answer is kept.
bool reduced_motion() {
    if (const char* v = std::getenv("QT_REDUCED_MOTION"); v != nullptr && std::atoi(v) != 0) return true;
    // The portal answers over the session bus, a round trip to other processes that a busy
    // machine makes long, and this is asked at every frame of a spinner: once a second at most.
    static std::optional<bool> animations;
    static std::optional<std::chrono::steady_clock::time_point> asked;
    const auto now = std::chrono::steady_clock::now();
    if (!asked || now - *asked >= std::chrono::seconds(1)) {
        animations = platform::portal_enable_animations();
        // The time is noted even when the portal gave no answer, so a silent portal is not asked
        // at every frame either.
        asked = now;
    }
    // No answer counts as animations being wanted.
    return animations.has_value() && !*animations;
}

void present_window_animated(QWidget* window, bool show, std::function<void()> finished) {
    // Without a native window there is nothing to animate, and `finished` runs before this
    // function returns.
    if (window == nullptr || window->windowHandle() == nullptr) {
        if (finished) finished();
        return;
    }
    // Reduced motion drops the slide only; the fade still runs for its full duration.
    const double slide = reduced_motion() ? 0 : kSlideDistance;
    const double duration = std::chrono::duration<double>(show ? kFadeIn : kFadeOut).count();
    // Each frame places the window from this height instead of adding to the last one, so rounding
    // does not build up. A vertical move made during the animation is overwritten, while x is read
    // afresh and kept. After a hide the window stays `slide` lower.
    const int base_y = window->y();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The timer is the window's child: if the window is destroyed first, the animation ends and
    // `finished` is not called.
    auto* timer = new QTimer(window);
    timer->setInterval(kFrameStep);
    QPointer<QWidget> target(window);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (target.isNull()) return;
        // Progress comes from the clock, not from counting ticks, so a late tick skips ahead and
        // the duration holds.
        const auto frame = fade_frame(show, clock->nsecsElapsed() / 1e9, duration, slide);
        target->setWindowOpacity(frame.opacity);
        target->move(target->x(), base_y + int(std::lround(frame.offset)));
        if (frame.done) {
            // Stopped before `finished` runs, so a callback that spins the event loop gets no
            // further ticks. Deletion is deferred because the timer is still emitting its signal.
            timer->stop();
            timer->deleteLater();
            if (finished) finished();
        }
    });
    timer->start();
}

namespace {
constexpr const char* kEntranceRunning = "kestrava-entrance-running";
}  // namespace

void reveal_window_after_paint(QWidget* window, int reference_height, bool fade) {
    if (window == nullptr) return;
    window::place_on_mouse_screen(window, reference_height);
    // Has to come before `show()`, or the window could flash before its content is painted.
    if (fade) window->setWindowOpacity(0);
    window->show();
    window->raise();
    window->activateWindow();
    if (!fade) return;
    QPointer<QWidget> target(window);
    // Runs twice, from the queued turns and from the fallback, and the second run changes nothing
    // more. While the entrance animation is marked as running the opacity is left to it, as a jump
    // to 1 would break its fade.
    const auto reveal = [target] {
        if (target && !target->property(kEntranceRunning).toBool()) target->setWindowOpacity(1);
    };
    // Two turns of the event loop let the first frames paint; the fallback covers no frames.
    QTimer::singleShot(0, window, [target, reveal] { QTimer::singleShot(0, target, reveal); });
    QTimer::singleShot(kRevealFallback, window, reveal);
}

// The mark has to be set before the pending reveals of `reveal_window_after_paint` run, for them
// to leave the opacity alone.
void set_entrance_running(QWidget* window, bool running) {
    if (window != nullptr) window->setProperty(kEntranceRunning, running);
}

// The shorter side decides: 400 × 95 still gets 32 and false, 96 × 96 gets 48 and true.
CornerStyle corner_style(double width, double height) {
    return std::min(width, height) >= 96 ? CornerStyle{48, true} : CornerStyle{32, false};
}

// Walks the outline clockwise from the left edge, 25 points to a corner, and does not repeat the
// first point at the end.
std::vector<QPointF> window_outline(double radius, double w, double h, bool squircle) {
    // Keeps opposite corners from overlapping: a radius of 48 on a width of 60 becomes 30. Zero or
    // less gives the plain rectangle.
    const double r = std::min({radius, w / 2, h / 2});
    if (r <= 0) return {QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
    // The square root turns the circle into a fuller curve, x⁴ + y⁴ = r⁴: at 45 degrees the factor
    // is about 0.841 instead of 0.707.
    const auto f = [squircle](double v) { return squircle ? std::sqrt(v) : v; };
    const auto cs = [](int i) {
        const double theta = i / 24.0 * M_PI / 2;
        // Clamped because a cosine rounded to just below zero would make the square root NaN.
        return std::pair(std::clamp(std::cos(theta), 0.0, 1.0), std::clamp(std::sin(theta), 0.0, 1.0));
    };
    std::vector<QPointF> points;
    points.reserve(100);
    for (int i = 0; i <= 24; ++i) {
        auto [c, s] = cs(i);
        points.emplace_back(r - r * f(c), r - r * f(s));
    }
    // Counts down so that the points go on from the top edge to the right one; the corners
    // alternate in direction for this reason.
    for (int i = 24; i >= 0; --i) {
        auto [c, s] = cs(i);
        points.emplace_back(w - r + r * f(c), r - r * f(s));
    }
    for (int i = 0; i <= 24; ++i) {
        auto [c, s] = cs(i);
        points.emplace_back(w - r + r * f(c), h - r + r * f(s));
    }
    for (int i = 24; i >= 0; --i) {
        auto [c, s] = cs(i);
        points.emplace_back(r - r * f(c), h - r + r * f(s));
    }
    return points;
}

// `pinned` true takes the window off the top and false puts it there, as the flag is set to
// `!pinned`.
void float_window(QWidget* window, bool pinned) {
    if (window == nullptr) return;
    std::vector<QWidget*> windows{window};
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const Qt::WindowType type = child->windowType();
        // Popups and tooltips are windows to Qt too, but have other types and are left alone.
        const bool own_window = type == Qt::Window || type == Qt::Dialog || type == Qt::Tool;
        if (child->isWindow() && own_window && !child->property("kestrava.toast").toBool())
            windows.push_back(child);
    }
    for (QWidget* w : windows) {
        Qt::WindowFlags flags = w->windowFlags();
        // Skips only a widget without a native window whose flag is already right. A native window
        // is told again even when Qt's record agrees.
        if (flags.testFlag(Qt::WindowStaysOnTopHint) == !pinned && w->windowHandle() == nullptr) continue;
        flags.setFlag(Qt::WindowStaysOnTopHint, !pinned);
        // The widget's record and the native window's flags change in place: setWindowFlags
        // would re-create a shown window (a flicker and a lost focus).
        w->overrideWindowFlags(flags);
        // Without a native window the record is enough: the flags are used when one is created.
        if (QWindow* native = w->windowHandle()) {
            native->setFlags(flags);
            set_net_wm_state(w, {"_NET_WM_STATE_ABOVE"}, !pinned);
        }
    }
}

bool wants_translucency(const globals::Globals& globals, const QWidget* window) {
    const auto* list = globals.try_get<TranslucentWindows>();
    if (list == nullptr || window == nullptr) return false;
    // Looks up the top-level window, so a child widget gets its window's answer.
    // `mark_window_translucent` stores the handle of the widget it is given, which should
    // therefore be the top-level one.
    return std::ranges::find(list->windows, WindowHandle::of(window->window())) != list->windows.end();
}

void mark_window_translucent(globals::Globals& globals, const QWidget* window) {
    if (window == nullptr) return;
    auto* list = globals.try_get<TranslucentWindows>();
    if (list == nullptr) list = &globals.set(TranslucentWindows{});
    const auto handle = WindowHandle::of(window);
    // Returning here also keeps a window marked twice from getting a second `destroyed`
    // connection.
    if (std::ranges::find(list->windows, handle) != list->windows.end()) return;
    list->windows.push_back(handle);
    // A later window may get the same address: the entry goes with its window. The globals are
    // the context, so a list that is gone first is never touched.
    QObject::connect(window, &QObject::destroyed, &globals, [&globals, handle] {
        if (auto* windows = globals.try_get<TranslucentWindows>()) std::erase(windows->windows, handle);
    });
}

void mark_translucent_unless_reduced(globals::Globals& globals, const QWidget* window) {
    // Preferences placed in the globals win over the system's, which are asked only when there are
    // none.
    const auto* source = globals.try_get<DisplayPreferencesSource>();
    const bool reduced = source != nullptr && source->preferences
                             ? source->preferences->reduce_transparency()
                             : platform::SystemDisplayPreferences().reduce_transparency();
    if (!reduced) mark_window_translucent(globals, window);
}

void set_product_window_title(QWidget* window, const QString& role) {
    if (window == nullptr) return;
    window->setWindowTitle(QStringLiteral("Kestrava"));
    // The visible title is the same for all roles; only assistive technology hears the difference,
    // such as "Kestrava — Settings" for the role "Settings".
    window->setAccessibleName(role.isEmpty() ? QStringLiteral("Kestrava")
                                             : QStringLiteral("Kestrava \u2014 ") + role);
}

void present_borderless_window(QWidget* window, bool floating) {
    // Changing a flag hides a window that is already shown, so `show()` must follow. Translucency
    // also belongs before it, as the native window's alpha channel is chosen when it is created.
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    window->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace kestrava::window
