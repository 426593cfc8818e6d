/*
 * Paints a strip with square upper and rounded lower corners, filled from clear at the top to the
 * full background at the bottom. The corners are computed from the top-level window's size at each
 * paint.
 */
#include "command_view/footer_strip.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "controls/look.hpp"
#include "kestrava/platform/display_preferences.hpp"

namespace kestrava::command_view {

int footer_corner_radius(int window_width, int window_height) {
    return window_width >= 96 && window_height >= 96 ? 47 : 31;
}

FooterStrip::FooterStrip(const QString& id, QWidget* parent) : QWidget(parent) {
    setObjectName(id);
    // Read once, as the window reads it: with a compositor the strip draws no background.
    translucent_ = !platform::SystemDisplayPreferences().reduce_transparency();
}

void FooterStrip::paintEvent(QPaintEvent*) {
    if (translucent_) return;
    const QWidget* top = window();
    // Capped at the strip's own height: a 40 px strip in a large window gets 40 instead of 47, so
    // the arcs do not begin above its top edge.
    const double r = std::min<double>(footer_corner_radius(top->width(), top->height()), height());
    const QRectF box = rect();
    QPainterPath path;
    path.moveTo(box.topLeft());
    path.lineTo(box.topRight());
    path.lineTo(box.right(), box.bottom() - r);
    // Qt counts angles counter-clockwise from three o'clock; the negative sweep turns clockwise,
    // down to the bottom edge.
    path.arcTo(QRectF(box.right() - 2 * r, box.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(box.left() + r, box.bottom());
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.closeSubpath();
    QColor from = controls::look()(controls::Ink::Background);
    QColor to = from;
    from.setAlphaF(0);
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, gradient);
}

}  // namespace kestrava::command_view
