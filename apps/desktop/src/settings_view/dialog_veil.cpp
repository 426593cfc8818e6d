/*
 * Sizes itself to its parent window at construction, then again on each resize of that window,
 * which it hears of through an event filter.
 */
#include "settings_view/dialog_veil.hpp"

#include <QEvent>

#include "command_view/dialog_frame.hpp"

namespace kestrava::settings_view {

DialogVeil::DialogVeil(QWidget* window, const QString& id) : QWidget(window) {
    setObjectName(id);
    setGeometry(window->rect());
    window->installEventFilter(this);
}

bool DialogVeil::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // False lets the window handle its own events too.
    return false;
}

void DialogVeil::paintEvent(QPaintEvent*) {
    command_view::paint_dialog_veil(*this, 0);
}

void DialogVeil::mousePressEvent(QMouseEvent*) {}

}  // namespace kestrava::settings_view
