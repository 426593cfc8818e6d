// The spaces section's shared drawing pieces.
#include "settings_view/space_draw_parts.hpp"

#include <QEvent>
#include <QLabel>

#include "command_view/dialog_frame.hpp"
#include "controls/look.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

using controls::Ink;
using controls::look;

QPushButton* space_button(const QString& id, const QString& label, bool primary, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(controls::ui_font(14, 500));
    b->setMinimumHeight(32);
    const QColor bg = primary ? look()(Ink::Key) : look()(Ink::Background);
    const QColor fg = primary ? look()(Ink::KeyForeground) : look()(Ink::Foreground);
    b->setStyleSheet(
        QString("QPushButton#%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 8px;"
                " padding: 0 12px; } QPushButton#%1:disabled { color: %5; }")
            .arg(id, bg.name(QColor::HexArgb), fg.name(QColor::HexArgb),
                 (primary ? bg : look()(Ink::Border)).name(QColor::HexArgb),
                 look()(Ink::DisabledForeground).name(QColor::HexArgb)));
    return b;
}

void destructive_look(QPushButton* button) {
    QColor bg = look()(Ink::Foreground);
    bg.setAlphaF(0.9);
    button->setStyleSheet(QString("QPushButton#%1 { background: %2; color: %3; border: none;"
                                  " border-radius: 8px; padding: 0 12px; }")
                              .arg(button->objectName(), bg.name(QColor::HexArgb),
                                   look()(Ink::Background).name(QColor::HexArgb)));
}

QPushButton* menu_pill(const QString& id, const QString& label, bool open, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(controls::ui_font(14, 400));
    b->setFixedHeight(32);
    b->setIcon(QIcon(controls::tinted_icon("icons/chevron-down.svg", 14, look()(Ink::Foreground), 2)));
    b->setLayoutDirection(Qt::RightToLeft);
    const QColor bg = open ? look()(Ink::MutedBackground) : look()(Ink::Transparent);
    b->setStyleSheet(
        QString("QPushButton#%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 16px;"
                " padding: 0 10px; }")
            .arg(id, bg.name(QColor::HexArgb), look()(Ink::Foreground).name(QColor::HexArgb),
                 look()(Ink::Border).name(QColor::HexArgb)));
    return b;
}

SpaceDialogCard space_dialog_card(DialogVeil* veil, const QString& title,
                                  const std::optional<QString>& description) {
    auto* center = new QVBoxLayout(veil);
    center->setContentsMargins(47, 47, 47, 47);
    auto* card = new command_view::DialogCard(veil);
    card->setObjectName("space-dialog-card");
    card->setFixedWidth(400);
    center->addWidget(card, 0, Qt::AlignCenter);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    auto* heading = page_text(title, 20, 700, 28, look()(Ink::Foreground), card);
    heading->setObjectName("dialog-title");
    heading->setWordWrap(true);
    header->addWidget(heading);
    if (description) {
        auto* text = page_text(*description, 14, 400, 20, look()(Ink::MutedForeground), card);
        text->setObjectName("dialog-description");
        text->setWordWrap(true);
        header->addWidget(text);
    }
    column->addLayout(header);
    return {card, column};
}

}  // namespace kestrava::settings_view
