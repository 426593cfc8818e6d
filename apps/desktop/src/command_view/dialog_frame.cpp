/*
 * Paints a dialog's card and the veil beneath it, reading the palette at each paint, and picks the
 * veil's corner radius from the area's size.
 */
#include "command_view/dialog_frame.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::command_view {

void DialogCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& look = controls::look();
    p.setPen(QPen(look(controls::Ink::Border), 1));
    p.setBrush(look(controls::Ink::Card));
    // The half-pixel inset keeps the 1 px pen whole inside the widget and on pixel centres.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 32, 32);
}

void DialogCard::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

int dialog_veil_radius(QSize size, bool title_bar) {
    if (title_bar) return 0;
    // An area of 95 by 400 gets 31, one of 96 by 96 gets 47.
    return size.width() < 96 || size.height() < 96 ? 31 : 47;
}

void paint_dialog_veil(QWidget& widget, int radius) {
    QPainter p(&widget);
    p.setRenderHint(QPainter::Antialiasing);
    QColor veil = controls::look()(controls::Ink::Background);
    veil.setAlphaF(veil.alphaF() * 0.8);
    p.setPen(Qt::NoPen);
    p.setBrush(veil);
    p.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

}  // namespace kestrava::command_view
