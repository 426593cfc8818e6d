/*
 * Turns a strength level into a translated word with a theme colour, and paints the badge for a
 * shared space. Both read the current look at each call, so a result keeps the colours of that
 * moment and has to be fetched again after a theme change.
 */
#include "command_view/strength_label.hpp"

#include <QPainter>

#include "command/generator/generator_options.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {

StrengthLabel strength_label(int level) {
    using command::generator::StrengthInk;
    using controls::Ink;
    const auto ink = command::generator::strength_ink(level);
    // Theme colours: the error red for weak ones, the identity green for very strong.
    const Ink colour = ink == StrengthInk::Strong   ? Ink::KindIdentity
                       : ink == StrengthInk::Normal ? Ink::Foreground
                                                    : Ink::Error;
    return {QString::fromStdString(i18n::tr(command::generator::strength_key(level))),
            controls::look()(colour)};
}

QPixmap space_badge(qreal dpr) {
    const auto& look = controls::look();
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 1.5 it holds
    // 54 by 54 pixels, while the drawing below still works in 36 by 36. The icon starts at (36 -
    // 20) / 2 = 8 on both axes.
    QPixmap badge(int(kSpaceBadgeSide * dpr), int(kSpaceBadgeSide * dpr));
    badge.setDevicePixelRatio(dpr);
    badge.fill(Qt::transparent);
    QPainter p(&badge);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look(controls::Ink::MutedBackground));
    p.drawRoundedRect(QRectF(0, 0, kSpaceBadgeSide, kSpaceBadgeSide), 8, 8);
    constexpr int kIcon = 20;
    const qreal at = (kSpaceBadgeSide - kIcon) / 2.0;
    p.drawPixmap(QPointF(at, at),
                 controls::tinted_icon("icons/layers.svg", kIcon, look(controls::Ink::Foreground), dpr));
    return badge;
}

}  // namespace kestrava::command_view
