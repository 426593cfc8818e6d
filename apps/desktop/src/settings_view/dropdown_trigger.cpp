// The dropdown trigger.
#include "settings_view/dropdown_trigger.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "controls/look.hpp"

namespace kestrava::settings_view {

using controls::Ink;
using controls::look;

QPushButton* dropdown_trigger(const QString& id, const QString& label, bool open, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedHeight(32);
    b->setFlat(true);
    const QColor text = open ? look()(Ink::Foreground) : look()(Ink::SubtleForeground);
    const QColor background = open ? look()(Ink::MutedBackground) : look()(Ink::Transparent);
    // The id in the selector keeps this rule on the button and off the labels inside it. HexArgb
    // writes the alpha first, as Qt style sheets read it, so a transparent ink stays transparent.
    b->setStyleSheet(QString("QPushButton#%1 { background: %2; border: none; border-radius: 12px; }")
                         .arg(id, background.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(4);
    auto* name = new QLabel(label, b);
    name->setObjectName("dropdown-label");
    // Plain text keeps a label with angle brackets from being read as markup.
    name->setTextFormat(Qt::PlainText);
    name->setFont(controls::ui_font(14, 400));
    name->setStyleSheet(QString("color: %1; background: transparent;").arg(text.name(QColor::HexArgb)));
    row->addWidget(name, 0, Qt::AlignVCenter);
    auto* chevron = new QLabel(b);
    chevron->setFixedSize(14, 14);
    chevron->setPixmap(controls::tinted_icon("icons/chevron-down.svg", 14, look()(Ink::MutedForeground),
                                             b->devicePixelRatioF()));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // The row grows with its label: never cut.
    b->setMinimumWidth(10 + name->sizeHint().width() + 4 + 14 + 10);
    // Fixed keeps a layout from stretching the button. The minimum width adds margins, spacing and
    // chevron to the label: 60 px of text makes 10 + 60 + 4 + 14 + 10 = 98.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

}  // namespace kestrava::settings_view
