/*
 * Paints a muted circle with a tinted mail icon centred on it, (36 - 16) / 2 = 10 pixels from each
 * edge, taking the colours from look() at every paint.
 */
#include "controls/mail_badge.hpp"

#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::controls {

MailBadge::MailBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(36, 36);
}

void MailBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look()(Ink::MutedBackground));
    p.drawEllipse(rect());
    const int side = 16;
    p.drawPixmap((width() - side) / 2, (height() - side) / 2,
                 tinted_icon("icons/mail.svg", side, look()(Ink::Foreground), devicePixelRatioF()));
}

}  // namespace kestrava::controls
