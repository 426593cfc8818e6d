/*
 * Shows a short message in a pill-shaped window, with the decisions kept apart from Qt. The
 * stateful `show_toast` picks a display, reuses or replaces the window and sets its timer, all
 * through a `ToastHost`; `QtToastHost` carries that out with widgets, and the `QString` overload
 * joins the two with one state for the process. `ToastState` remembers the window, its place and a
 * generation number that tells an outdated timer from the current one.
 */
#include "controls/toast.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "controls/tracked_text.hpp"
#include "window/presentation.hpp"

namespace kestrava::controls {

// 168 is half of `kToastWidth` and 112 is `kToastHeight` plus the 48 px gap, so both must change
// with those sizes. A visible area of 1920 × 1040 at 0,0 gives x = 960 − 168 = 792 and y = 1040 −
// 112 = 928, and the toast ends at 992.
ToastRect toast_bounds(const ToastRect& visible) {
    return {int(std::lround(visible.x + visible.width * 0.5 - 168)), visible.y + visible.height - 112,
            kToastWidth, kToastHeight};
}

bool show_toast(ToastState& state, ToastHost& host, const Toast& toast,
                const std::optional<std::string>& window_display) {
    std::optional<ToastDisplay> display;
    if (window_display) {
        for (auto& d : host.displays()) {
            if (d.id == *window_display) display = d;
        }
    }
    if (!display) display = host.primary();
    // Nothing has been changed yet, so a toast already on screen keeps its window and its timer.
    if (!display) return false;

    const ToastRect bounds = toast_bounds(display->visible);
    // Raised for a reused window too. A toast shown at 0 ms and updated at 1500 ms has timers at
    // 2000 and 3500 ms; the first finds its number outdated and returns, so the new text gets its
    // full time.
    const std::uint64_t generation = ++state.generation;
    bool reused = false;
    if (state.window) {
        // The bounds are compared as well as the id, because a panel that appears or moves changes
        // the visible area of the same display.
        if (state.display == display->id && state.bounds == bounds) {
            reused = host.update(*state.window, toast);
        } else {
            host.close_now(*state.window);
        }
        // A window that went away on its own is forgotten: the toast opens afresh.
        if (!reused) state.window.reset();
    }
    if (!reused) {
        auto opened = host.open(*display, bounds, toast);
        if (!opened) {
            std::fprintf(stderr, "kestrava: could not show the toast: %s\n", opened.error().c_str());
            return false;
        }
        // Stored only once the window is open; after a failure the state holds no window, and the
        // next call starts afresh.
        state.window = *opened;
        state.display = display->id;
        state.bounds = bounds;
    }
    // The task holds references to the state and the host, so both must outlive the delay.
    host.after(kToastTime, [&state, &host, generation] {
        // A newer toast's own timer ends it.
        if (state.generation != generation || !state.window) return;
        const ToastWindowId window = *state.window;
        // Forgotten before the fade starts, so a toast arriving during the fade opens its own
        // window instead of updating one about to close.
        state.window.reset();
        host.fade_out_and_close(window);
    });
    return true;
}

TextStyle toast_message_style(const Toast& toast) {
    // A smaller face once a detail shares the pill, so that two lines of message still fit.
    return toast.detail ? TextStyle{ui_font(13, 500), 16} : TextStyle{ui_font(14, 500), 18};
}

// At the standard 336 px the message gets 336 − 64 − 24 = 248 px per line. The floor of 1 keeps
// the wrap width positive in a very narrow view.
TrackedLayout toast_message_layout(const Toast& toast, int width) {
    // Between the disc (12 + 40 + 12) and the right padding (24).
    const qreal room = std::max(1, width - 64 - 24);
    return layout_tracked(TrackedText{toast.text, -0.01f, room}, toast_message_style(toast));
}

ToastView::ToastView(Toast toast, QWidget* parent) : QWidget(parent), toast_(std::move(toast)) {
    set_accessible_role(this, QAccessible::AlertMessage);
    setAccessibleName(toast_.text);
    setAccessibleDescription(toast_.detail.value_or(QString()));
}

// The accessible texts must follow the toast by hand. The message layout is not kept but made
// again in `paintEvent`, so a repaint is enough to show the new text.
void ToastView::set_toast(Toast toast) {
    toast_ = std::move(toast);
    setAccessibleName(toast_.text);
    setAccessibleDescription(toast_.detail.value_or(QString()));
    update();
}

void ToastView::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on pixel centres, so that its outer half is not
    // cut off at the widget's edge.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(lk(Ink::Border), 1));
    p.setBrush(lk(Ink::Card));
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const qreal cy = height() / 2.0;
    const QRectF disc(12, cy - 20, 40, 40);
    const bool failed = toast_.mark == ToastMark::Failed;
    p.setPen(Qt::NoPen);
    p.setBrush(lk(failed ? Ink::Error : Ink::Key));
    p.drawEllipse(disc);
    p.drawPixmap(QPointF(disc.left() + 10, disc.top() + 10),
                 tinted_icon(failed ? "icons/triangle-alert.svg" : "icons/check-bold.svg", 20,
                             failed ? QColor(Qt::white) : lk(Ink::KeyForeground), devicePixelRatioF()));
    const qreal left = disc.right() + 12;
    const qreal right = width() - 24;
    const TextStyle message_style = toast_message_style(toast_);
    const auto message = toast_message_layout(toast_, width());
    // The detail adds a 2 px gap and its 16 px line. Two message lines with a detail make 32 + 18
    // = 50 px, so in the 64 px pill the block starts at 32 − 25 = 7.
    const qreal block = message.height + (toast_.detail ? 2 + 16 : 0);
    qreal y = cy - block / 2;
    p.save();
    // A word wider than the room is not broken by the layout, and the detail is drawn unwrapped;
    // the clip keeps both out of the right padding.
    p.setClipRect(QRectF(left, 0, right - left, height()));
    paint_tracked(p, message, message_style, QPointF(left, std::round(y)), lk(Ink::Foreground));
    y += message.height + 2;
    if (toast_.detail) {
        p.setFont(ui_font(12, 400));
        p.setPen(lk(Ink::MutedForeground));
        p.drawText(QRectF(left, std::round(y), right - left, 16), Qt::AlignVCenter | Qt::AlignLeft,
                   *toast_.detail);
    }
    p.restore();
}

ToastView* new_toast_window(const Toast& toast, const QRect& bounds) {
    auto* view = new ToastView(toast);
    view->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput | Qt::WindowStaysOnTopHint);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The view has no parent, so closing it is what frees it. Whoever keeps a pointer to it needs
    // a guarded one, as in the host's map.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setFocusPolicy(Qt::NoFocus);
    // The shell's hide and its window lists pass over toasts.
    view->setProperty("kestrava.toast", true);
    view->setWindowTitle(QStringLiteral("Kestrava"));
    view->setGeometry(bounds);
    // Without a compositor the translucent corners would show black; the pill's shape clips them.
    QPainterPath pill;
    pill.addRoundedRect(QRectF(0, 0, bounds.width(), bounds.height()), bounds.height() / 2.0,
                        bounds.height() / 2.0);
    // Cut once from the size of `bounds`; resizing the view later needs a new mask.
    view->setMask(QRegion(pill.toFillPolygon().toPolygon()));
    return view;
}

namespace {

// The position is part of the id, so two screens that report the same name stay distinct, as in
// "DP-1@1920,0". The caller's screen is matched by comparing these strings, so both sides must
// build them here.
QString screen_id(const QScreen* screen) {
    return screen->name() + QLatin1Char('@') + QString::number(screen->geometry().x()) + QLatin1Char(',') +
           QString::number(screen->geometry().y());
}

ToastDisplay display_of(const QScreen* screen) {
    const QRect v = screen->availableGeometry();
    return {screen_id(screen).toStdString(), {v.x(), v.y(), v.width(), v.height()}};
}

// The views delete themselves on close, so the map holds guarded pointers and an entry may outlive
// its view. Ids count up and are not handed out again, so a late call with an old id finds nothing
// instead of another toast's window.
class QtToastHost final : public QObject, public ToastHost {
  public:
    std::vector<ToastDisplay> displays() const override {
        std::vector<ToastDisplay> out;
        for (const QScreen* s : QGuiApplication::screens()) out.push_back(display_of(s));
        return out;
    }
    std::optional<ToastDisplay> primary() const override {
        const QScreen* s = QGuiApplication::primaryScreen();
        if (s == nullptr) return std::nullopt;
        return display_of(s);
    }
    std::expected<ToastWindowId, std::string> open(const ToastDisplay&, const ToastRect& b,
                                                   const Toast& toast) override {
        ToastView* view = new_toast_window(toast, QRect(b.x, b.y, b.width, b.height));
        // Transparent before it is shown, so the toast does not flash at full opacity ahead of its
        // entrance.
        view->setWindowOpacity(0);
        view->show();
        // The native window exists only after `show()`, so this test has to follow it. The view is
        // not in the map yet and is deleted directly.
        if (view->windowHandle() == nullptr) {
            delete view;
            return std::unexpected(std::string("the window system refused the window"));
        }
        view->setGeometry(QRect(b.x, b.y, b.width, b.height));
        window::present_window_animated(view, true);
        // A toast never takes the focus, so screen readers are told to speak it.
        announce(view);
        const ToastWindowId id = next_id_++;
        windows_[id] = view;
        return id;
    }
    // On false the entry is gone as well, and the caller opens a new window under a new id.
    bool update(ToastWindowId window, const Toast& toast) override {
        const auto it = windows_.find(window);
        if (it == windows_.end()) return false;
        if (!it->second || !it->second->isVisible()) {
            // Closed or hidden behind our back; a hidden one is closed for good (it deletes itself).
            if (it->second) it->second->close();
            windows_.erase(it);
            return false;
        }
        it->second->set_toast(toast);
        announce(it->second);
        return true;
    }
    void close_now(ToastWindowId window) override {
        if (auto it = windows_.find(window); it != windows_.end()) {
            if (it->second) it->second->close();
            windows_.erase(it);
        }
    }
    void fade_out_and_close(ToastWindowId window) override {
        auto it = windows_.find(window);
        if (it == windows_.end()) return;
        // Taken out of the map before the animation, so `update` and `close_now` can no longer
        // reach a fading window. The callback keeps its own guarded pointer, since the view may be
        // gone by the end of the fade.
        QPointer<ToastView> view = it->second;
        windows_.erase(it);
        if (!view) return;
        window::present_window_animated(view, false, [view] {
            if (view) view->close();
        });
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        // `this` is the timer's context object: Qt drops the task when the host is destroyed
        // first, and otherwise runs it in the host's thread.
        QTimer::singleShot(delay, this, std::move(task));
    }

  private:
    std::map<ToastWindowId, QPointer<ToastView>> windows_;
    ToastWindowId next_id_ = 1;
};

}  // namespace

bool show_toast(const QString& text, const std::optional<QString>& detail, const QWidget* window,
                ToastMark mark) {
    // Main thread only; both live as long as the application.
    static auto* host = new QtToastHost;
    static ToastState state;
    std::optional<std::string> display;
    if (window != nullptr && window->screen() != nullptr) display = screen_id(window->screen()).toStdString();
    return show_toast(state, *host, Toast{text, detail, mark}, display);
}

}  // namespace kestrava::controls
