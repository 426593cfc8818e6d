/*
 * Draws one selectable card with a title, an optional badge and a hint, built on a radio button
 * whose own look is replaced. Child labels in a layout carry the text, while paintEvent adds the
 * frame and the round mark in the margin left free for it. The selection is fixed at construction:
 * a click only calls the callback, and the owner builds new cards to show the new choice.
 */
#include "transfer_view/format_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "controls/look.hpp"

namespace kestrava::transfer_view {

namespace {

using controls::Ink;

// The text starts at 16 + 18 + 12 = 46 pixels from the left, which leaves room for the mark.
constexpr int kPadding = 16;
constexpr int kMark = 18;
constexpr int kMarkGap = 12;

QLabel* card_text(const QString& text, int weight, Ink ink, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(controls::ui_font(14, weight));
    label->setStyleSheet(QString("color: %1;").arg(controls::look()(ink).name(QColor::HexArgb)));
    // Lets clicks on the text through to the card, which would otherwise not receive them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

FormatCard::FormatCard(const QString& id, const QString& title, const QString& badge, const QString& hint,
                       bool selected, std::function<void()> on_click, QWidget* parent)
    : QRadioButton(title, parent), selected_(selected) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setChecked(selected);
    setAccessibleDescription(hint);
    // The window draws the cards afresh with its choice.
    connect(this, &QAbstractButton::clicked, this, [on_click = std::move(on_click)] {
        if (on_click) on_click();
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding + kMark + kMarkGap, kPadding, kPadding, kPadding);
    column->setSpacing(4);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(card_text(title, 500, Ink::Foreground, this));
    if (!badge.isEmpty()) {
        auto* b = new QLabel(badge, this);
        b->setObjectName(id + "-badge");
        b->setFont(controls::ui_font(12, 500));
        const auto& look = controls::look();
        b->setStyleSheet(QString("color: %1; background: %2; border-radius: 8px; padding: 0 8px;")
                             .arg(look(Ink::KeyForeground).name(), look(Ink::Key).name()));
        b->setFixedHeight(16);
        b->setAttribute(Qt::WA_TransparentForMouseEvents);
        top->addWidget(b);
    }
    top->addStretch(1);
    column->addLayout(top);
    column->addWidget(card_text(hint, 400, Ink::SubtleForeground, this));
}

// The radio button's own hint knows nothing of the layout, so the size is taken from the labels
// inside.
QSize FormatCard::sizeHint() const {
    return layout()->totalSizeHint();
}

QSize FormatCard::minimumSizeHint() const {
    return layout()->totalMinimumSize();
}

void FormatCard::paintEvent(QPaintEvent*) {
    const auto& look = controls::look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Follows selected_, not isChecked(), so a click alone does not change the drawing.
    const QColor edge = selected_ ? look(Ink::KeyMark) : look(Ink::Border);
    p.setPen(hasFocus() ? QPen(look(Ink::Ring), 2) : QPen(edge, 1.5));
    p.setBrush(look(Ink::Card));
    // Inset by half the 1.5 pen, so the outline is not cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);
    // The mark sits level with the title's first line.
    const QRectF mark(kPadding + 0.75, kPadding + 1 + 0.75, kMark - 1.5, kMark - 1.5);
    p.setPen(QPen(edge, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(look(Ink::KeyMark));
        p.drawEllipse(mark.center(), 4, 4);
    }
}

}  // namespace kestrava::transfer_view
