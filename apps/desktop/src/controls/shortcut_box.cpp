/*
 * Paints the field by hand from left to right: label, chip with the keys, recording text, caret. A
 * running x carries the end of each piece to the start of the next, while the trailing widgets are
 * real children that a layout holds at the right edge. What appears and in which colours is
 * decided beforehand from the ShortcutBox alone, so the painting only follows flags.
 */
#include "controls/shortcut_box.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

namespace kestrava::controls {

ShortcutBoxLook shortcut_box_look(const ShortcutBox& box) {
    ShortcutBoxLook s;
    const bool recording = box.recording_text.has_value();
    s.chip = !box.keys.empty();
    // The recording text needs keys before it: while recording with none held, only the label and
    // the caret show.
    s.hint = recording && !box.keys.empty();
    s.caret = recording;
    if (recording) {
        s.border = Ink::Ring;
        s.glow = true;
        s.label = Ink::KeyMark;
        s.chip_face = s.chip_border = Ink::Key;
        s.chip_text = Ink::KeyForeground;
    }
    return s;
}

ShortcutBoxWidget::ShortcutBoxWidget(ShortcutBox box, QWidget* parent)
    : QWidget(parent), box_(std::move(box)) {
    // Reads box_, as the parameter box has already been moved from.
    setObjectName(box_.id);
    setFixedHeight(48 + 6);  // 3 px of glow above and below
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 6 + 3, 3);
    // The stretch takes the free width, which pushes the trailing widgets to the right.
    row->addStretch(1);
    trailing_ = new QWidget(this);
    auto* t = new QHBoxLayout(trailing_);
    t->setContentsMargins(0, 0, 0, 0);
    t->setSpacing(8);
    // Adding a widget to the layout makes trailing_ its parent, so this box then owns it and
    // deletes it.
    for (QWidget* w : box_.trailing) t->addWidget(w);
    row->addWidget(trailing_);
}

QSize ShortcutBoxWidget::sizeHint() const {
    return {420, 54};
}

void ShortcutBoxWidget::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    const ShortcutBoxLook s = shortcut_box_look(box_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (s.glow) {
        QColor glow = lk(Ink::Ring);
        glow.setAlphaF(glow.alphaF() * 0.18f);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        // Grown by 3 px, the glow fills the margin kept around the box, and its radius grows with
        // it from 12 to 15.
        p.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 15, 15);
    }
    p.setPen(QPen(lk(s.border), 1.5));
    p.setBrush(lk(Ink::Card));
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);

    qreal x = box.left() + 16;
    const qreal cy = box.center().y();
    const QFont label_font = ui_font(14, 400);
    p.setFont(label_font);
    p.setPen(lk(s.label));
    const qreal lw = QFontMetricsF(label_font).horizontalAdvance(box_.label);
    p.drawText(QRectF(x, cy - 9, lw + 1, 18), Qt::AlignVCenter, box_.label);
    x += lw + 12;
    if (s.chip) {
        qreal cw = 12;
        for (const auto& part : box_.keys) {
            cw +=
                QFontMetricsF(part.mono ? mono_font(14, 500) : ui_font(14, 500)).horizontalAdvance(part.text);
        }
        // 6 px of padding on each side plus the text, but at least 26 px: parts 40 px wide
        // together give 52, and parts of 8 px give 20, raised to 26.
        cw = std::max(26.0, cw);
        p.setPen(QPen(lk(s.chip_border), 1));
        p.setBrush(lk(s.chip_face));
        p.drawRoundedRect(QRectF(x + 0.5, cy - 13 + 0.5, cw - 1, 25), 8, 8);
        qreal px = x + 6;
        p.setPen(lk(s.chip_text));
        for (const auto& part : box_.keys) {
            const QFont f = part.mono ? mono_font(14, 500) : ui_font(14, 500);
            p.setFont(f);
            const qreal w = QFontMetricsF(f).horizontalAdvance(part.text);
            p.drawText(QRectF(px, cy - 8, w + 1, 16), Qt::AlignVCenter, part.text);
            px += w;
        }
        x += cw + 4;
    }
    if (s.caret) {
        // The hint flag implies that recording_text is present, so it can be dereferenced here.
        if (s.hint) {
            x += 6;
            p.setFont(label_font);
            p.setPen(lk(Ink::MutedForeground));
            const qreal hw = QFontMetricsF(label_font).horizontalAdvance(*box_.recording_text);
            p.drawText(QRectF(x, cy - 9, hw + 1, 18), Qt::AlignVCenter, *box_.recording_text);
            x += hw + 6;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(lk(Ink::KeyMark));
        p.drawRoundedRect(QRectF(x, cy - 9, 2, 18), 1, 1);
    }
}

}  // namespace kestrava::controls
