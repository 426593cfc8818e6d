/*
 * Builds a button whose style sheet is filled from the palette at the moment of the call, so a
 * later palette change does not recolour it.
 */
#include "controls/spare_keys_button.hpp"

#include "controls/look.hpp"

namespace kestrava::controls {

QPushButton* spare_keys_button(const QString& element_id, const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(element_id);
    button->setFont(controls::ui_font(14, 500));
    button->setCursor(Qt::PointingHandCursor);
    const auto& lk = controls::look();
    // name() gives #rrggbb without alpha, so these colours are drawn opaque.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 16px;"
                       " padding: 6px 16px; } QPushButton:hover { background: %3; }")
            .arg(lk(controls::Ink::Key).name(), lk(controls::Ink::KeyForeground).name(),
                 lk(controls::Ink::KeyHover).name()));
    return button;
}

}  // namespace kestrava::controls
