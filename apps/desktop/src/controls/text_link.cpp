/*
 * Builds one flat, fixed-height push button whose look comes from its own font and a style sheet
 * filled from the palette.
 */
#include "controls/text_link.hpp"

#include "controls/look.hpp"

namespace kestrava::controls {

QPushButton* text_link(const QString& element_id, const QString& label, QWidget* parent) {
    auto* link = new QPushButton(label, parent);
    link->setObjectName(element_id);
    QFont font = ui_font(14, 500);
    // A tracking of -0.01 em.
    font.setLetterSpacing(QFont::PercentageSpacing, 99);
    link->setFont(font);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFixedHeight(20);
    const auto& lk = look();
    // `name()` writes a colour as #rrggbb, without alpha, and both are read once here, so the
    // sheet keeps these values until it is set again.
    link->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; }"
                       " QPushButton:hover { color: %2; }")
            .arg(lk(Ink::Key).name(), lk(Ink::KeyHover).name()));
    return link;
}

}  // namespace kestrava::controls
