/*
 * Makes the focused widget window Qt's active window when a key event arrives while none is
 * active. A filter on the application hands every event to a check that acts on key presses and
 * shortcut overrides alone. It also requires that no popup is open and that the receiver belongs
 * to the focused window. Events always pass on unchanged.
 */
#include "window/active_window.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kestrava::window {
namespace {

class ActiveWindowFilter final : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        (void)activate_window_receiving(watched, event);
        return false;
    }
};

// The widget window that shows `window`, or null for a window of no widget.
QWidget* widget_of(QWindow* window) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == window) return top;
    }
    return nullptr;
}

}  // namespace

bool activate_window_receiving(QObject* watched, const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    if (QApplication::activeWindow() != nullptr || QApplication::activePopupWidget() != nullptr) return false;
    QWindow* focused = QGuiApplication::focusWindow();
    if (focused == nullptr) return false;
    QWindow* receiving = qobject_cast<QWindow*>(watched);
    // Key events reach the filter for the QWindow and for widgets; a widget is traced to its
    // top-level window's handle.
    if (receiving == nullptr) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget == nullptr) return false;
        receiving = widget->window()->windowHandle();
    }
    if (receiving != focused) return false;
    QWidget* window = widget_of(receiving);
    if (window == nullptr || !window->isVisible()) return false;
    QApplication::setActiveWindow(window);
    // Read back, so true means the window really became active.
    return QApplication::activeWindow() == window;
}

QObject* keep_active_window_with_the_keys() {
    // Installed after the key dispatcher, so it runs before it.
    auto* filter = new ActiveWindowFilter(qApp);
    qApp->installEventFilter(filter);
    return filter;
}

}  // namespace kestrava::window
