/*
 * Builds one push button, reading the palette once and writing its fill and text colours into the
 * style sheet, so a button already made keeps its colours when the palette changes later.
 */
#include "command_view/dialog_button.hpp"

#include <QPushButton>

#include "controls/look.hpp"

namespace kestrava::command_view {

QPushButton* dialog_button(const QString& id, const QString& label, int style, std::optional<std::string_view> icon,
                           QWidget* parent) {
    using controls::Ink;
    const auto& look = controls::look();
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setMinimumHeight(36);
    b->setFont(controls::ui_font(14, 500));
    // Style 2 keeps the plain foreground for its text and icon. A style other than 1 or 2 gets the
    // plain look.
    const QColor ink = style == 1 ? look(Ink::KeyForeground) : look(Ink::Foreground);
    if (icon) b->setIcon(QIcon(controls::tinted_icon(*icon, 16, ink, 2)));
    const QColor fill = style == 2 ? look(Ink::Error) : style == 1 ? look(Ink::Key) : look(Ink::MutedBackground);
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border-radius: 10px; padding: 0 16px; }")
                         .arg(fill.name(), ink.name()));
    return b;
}

}  // namespace kestrava::command_view
