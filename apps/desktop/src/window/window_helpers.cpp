// Window helpers of the application core.
#include "window/window_helpers.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "window/window_frame.hpp"

namespace kestrava::window {

// Sizes and places windows on the screen under the mouse, and reads or updates small records such
// as the ordered-out list in the globals. A new window is shown first, then shrunk to the work
// area, centred and fitted again. Where no title bar is known by then, a filter on the window
// waits for the decoration and repeats the fit. The placement arithmetic stays in a function
// without widgets, which takes the mouse and the screens as values.
WindowHandle WindowHandle::of(const QWidget* window) {
    // typeid on the dereferenced pointer gives the dynamic type, so the window must be a live
    // object; null throws std::bad_typeid.
    return WindowHandle{reinterpret_cast<std::uintptr_t>(window), std::type_index(typeid(*window))};
}

}  // namespace kestrava::window

namespace kestrava::window {

std::chrono::nanoseconds monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void set_last_activity(globals::Globals& globals, std::chrono::nanoseconds at) {
    globals.set(session::LastActivity{at});
}

bool has_local_vault(const std::filesystem::path& vault_path, const std::filesystem::path& device_path) {
    // The error_code overload reports a failed lookup without throwing. Links are followed, so one
    // whose target is gone counts as missing.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(vault_path, ec))) return false;
    return std::filesystem::exists(std::filesystem::status(device_path, ec));
}

startup::UpdatePhase update_phase_version(const startup::UpdatePhase& phase) {
    // Checked before the kind is compared with anything: 6 passes, 7 stops the program.
    if (static_cast<std::uint8_t>(phase.kind) > 6)
        globals::stop_program("dynamic machine in invalid state", "", "");
    if (phase.kind == startup::UpdatePhaseKind::Installing || phase.kind == startup::UpdatePhaseKind::Ready)
        return phase;
    return startup::UpdatePhase{phase.kind, {}};
}

std::optional<QPoint> mouse_screen_origin(QPoint mouse, std::span<const ScreenFrames> screens, QSize size,
                                          int reference_height) {
    for (const auto& s : screens) {
        const QRect& f = s.frame;
        // The far edges count as inside, so on a border shared by two screens the first in the
        // list wins.
        if (mouse.x() < f.left() || mouse.x() > f.left() + f.width() || mouse.y() < f.top() ||
            mouse.y() > f.top() + f.height()) {
            continue;
        }
        const QRect& v = s.visible;
        // The height used for centring is at least the window's own and at most the visible one,
        // so the top never lies above the visible area. With 1920 × 1040 visible at (0, 0), a
        // window of 800 × 600 and a reference of 700, h is 700 and the result (560, 170).
        const int h = std::min(v.height(), std::max(reference_height, size.height()));
        const int x = int(std::lround(v.x() + (v.width() - size.width()) / 2.0));
        const int top_gap = int(std::lround((v.height() - h) / 2.0));
        return QPoint(x, v.y() + top_gap);
    }
    return std::nullopt;
}

namespace {

// The work area (the screen less its panels) of the screen under the mouse, else the primary's.
QRect work_area_under_mouse() {
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Shrinks the window so that it and its frame fit inside `area`, below its minimum size where
// the area is smaller still, and moves its frame back inside; its pages scroll inside it.
void fit_into_work_area(QWidget* window, const QRect& area) {
    // Without a screen there is no area to fit into, and the window stays as it is.
    if (area.isEmpty()) return;
    const QRect frame = window->frameGeometry();
    // Zero until the window manager has added its frame, which is why a later second fit can be
    // needed.
    const QSize decoration = frame.size() - window->size();
    const QSize room = area.size() - decoration;
    const QSize fitted = window->size().boundedTo(room);
    if (fitted != window->size()) {
        // The minimum goes down first, because Qt would hold the resize at the old minimum.
        window->setMinimumSize(window->minimumSize().boundedTo(fitted));
        window->resize(fitted);
    }
    const QSize outer = fitted + decoration;
    // The inner max keeps the upper bound from dropping below the lower one, as std::clamp
    // requires. In an area from 0 to 1920, a frame 800 wide at x = 1500 moves to 1120.
    const int x =
        std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - outer.width()));
    const int y =
        std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - outer.height()));
    if (QPoint(x, y) != frame.topLeft()) window->move(x, y);
}

// The window manager draws the title bar only once the window is shown: when its frame comes
// known, the window is fitted again, once.
class FrameFit final : public QObject {
  public:
    static constexpr const char* kName = "kestrava-frame-fit";
    // Owned by the window and named, so that a later placement finds the filter still waiting and
    // adds no second one.
    explicit FrameFit(QWidget* window) : QObject(window), window_(window) {
        setObjectName(kName);
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Move && event->type() != QEvent::Resize && event->type() != QEvent::Show)
            return false;
        // Equal sizes mean no decoration is known yet, so the filter keeps waiting.
        if (window_->frameGeometry().size() == window_->size()) return false;
        fit_into_work_area(window_, work_area_under_mouse());
        // Deletion is deferred because this object's own event handler is still running.
        deleteLater();
        window_->removeEventFilter(this);
        return false;
    }

  private:
    QWidget* window_;
};

}  // namespace

void place_on_mouse_screen(QWidget* window, int reference_height) {
    if (window == nullptr) return;
    std::vector<ScreenFrames> frames;
    for (QScreen* screen : QGuiApplication::screens())
        frames.push_back({screen->geometry(), screen->availableGeometry()});
    const QRect area = work_area_under_mouse();
    // Fitted before centring, so that the origin is computed from the size the window really gets.
    fit_into_work_area(window, area);
    if (auto origin =
            mouse_screen_origin(QCursor::pos(), frames, window->frameGeometry().size(), reference_height)) {
        window->move(*origin);
    }
    fit_into_work_area(window, area);
    if (window->frameGeometry().size() == window->size() &&
        window->findChild<QObject*>(FrameFit::kName, Qt::FindDirectChildrenOnly) == nullptr)
        new FrameFit(window);
}

bool is_ordered_out(const window::WindowHandle& handle, const globals::Globals& globals) {
    const auto* list = globals.try_get<window::OrderedOut>();
    return list != nullptr &&
           std::find(list->windows.begin(), list->windows.end(), handle) != list->windows.end();
}

void forget_ordered_out(const window::WindowHandle& handle, globals::Globals& globals) {
    // Leaving here spares the observers a notification when nothing changes, and guarantees that
    // the list exists for the get below.
    if (!is_ordered_out(handle, globals)) return;
    auto& list = globals.get<window::OrderedOut>();
    std::erase(list.windows, handle);
    globals.notify<window::OrderedOut>();
}

void show_new_window(QWidget* window, QSize size) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    window->setGeometry(window::first_window_bounds(
        size, primary ? std::optional<QRect>(primary->geometry()) : std::nullopt));
    window->show();
    // A reference height of 0 centres the window by its own height.
    place_on_mouse_screen(window, 0);
    window->raise();
    window->activateWindow();
}

}  // namespace kestrava::window
