/*
 * Measures and paints key caps, with one shared font for both so that the label fits the size
 * worked out for it; the widget is a thin wrapper that fixes its size once from its cap.
 */
#include "controls/keycap.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace kestrava::controls {

namespace {
const QFont& keycap_font() {
    static const QFont font = ui_font(12, 500);
    return font;
}
}  // namespace

QSizeF keycap_size(const Keycap& cap) {
    static const QFontMetricsF fm(keycap_font());
    // At least square, otherwise the label plus 12: an advance of 7.3 gives 20 and so 24, one of
    // 30.2 gives 43.
    return {std::max(24.0, std::ceil(fm.horizontalAdvance(cap.label)) + 12), 24};
}

Ink keycap_face(const Keycap& cap) {
    return cap.marked ? Ink::Border : Ink::MutedBackground;
}

void paint_keycap(QPainter& p, const QRectF& rect, const Keycap& cap) {
    const Look& lk = look();
    // The caller's painter gets its pen, brush and font back at the restore.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(lk(keycap_face(cap)));
    p.drawRoundedRect(rect, 6, 6);
    p.setFont(keycap_font());
    p.setPen(lk(Ink::SubtleForeground));
    p.drawText(rect, Qt::AlignCenter, cap.label);
    p.restore();
}

KeycapWidget::KeycapWidget(Keycap cap, QWidget* parent) : QWidget(parent), cap_(std::move(cap)) {
    setFixedSize(sizeHint());
}

QSize KeycapWidget::sizeHint() const {
    return keycap_size(cap_).toSize();
}

void KeycapWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_keycap(p, rect(), cap_);
}

QWidget* keycap_element(Keycap cap, QWidget* parent) {
    return new KeycapWidget(std::move(cap), parent);
}

}  // namespace kestrava::controls
