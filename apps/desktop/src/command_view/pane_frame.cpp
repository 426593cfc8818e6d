/*
 * Builds the parts the panes share, so that they agree in spacing, colours and fonts. A pane calls
 * pane_frame on itself first, then adds its content to the returned body and its footer to the
 * root. The other functions make single pieces for those layouts; colours are read from the
 * current look at the time of the call, so a piece that is already built keeps the ones it got.
 */
#include "command_view/pane_frame.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view {

using controls::Ink;
using controls::look;

QString tr_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

PaneLayout pane_frame(QWidget* pane, const char* id, std::string_view key_context, int bottom_margin) {
    pane->setObjectName(id);
    keymap::set_key_context(pane, key_context);
    // A plain QWidget does not paint its palette's window colour by itself; this makes it fill the
    // background set below.
    pane->setAutoFillBackground(true);
    QPalette pal = pane->palette();
    pal.setColor(QPalette::Window, look()(Ink::Background));
    pane->setPalette(pal);
    auto* root = new QVBoxLayout(pane);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 16, 24, bottom_margin);
    body->setSpacing(12);
    // The body takes all the spare height, so what a pane later adds to the root without a stretch
    // sits at the bottom.
    root->addLayout(body, 1);
    return {root, body};
}

QLabel* plain_label(const QString& text, const QFont& font, Ink ink, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, look()(ink));
    l->setPalette(p);
    return l;
}

QLabel* add_empty_state(QVBoxLayout* layout, QWidget* parent, std::string_view icon,
                        std::string_view title_key, std::string_view hint_key, int hint_width) {
    auto* badge = new QLabel(parent);
    badge->setPixmap(controls::tinted_icon(icon, 32, look()(Ink::Foreground), parent->devicePixelRatioF()));
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addWidget(plain_label(tr_text(title_key), controls::ui_font(20, 700), Ink::Foreground, parent), 0,
                      Qt::AlignHCenter);
    auto* hint = plain_label(tr_text(hint_key), controls::ui_font(14), Ink::MutedForeground, parent);
    hint->setWordWrap(true);
    hint->setFixedWidth(hint_width);
    hint->setAlignment(Qt::AlignHCenter);
    // The height of a wrapped text depends on its width, so the room for all its lines is reserved
    // here. It has to come after the font, the wrapping and the width are set: without wrapping
    // heightForWidth gives no usable value.
    hint->setMinimumHeight(hint->heightForWidth(hint_width));
    layout->addWidget(hint, 0, Qt::AlignHCenter);
    return badge;
}

// The painter ends when this returns, so the row can open its own afterwards; two painters cannot
// be active on one widget. Call it first, or it covers what the row has drawn.
void paint_chosen_row(QWidget& row) {
    QPainter p(&row);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look()(Ink::MutedBackground));
    p.drawRoundedRect(row.rect(), 10, 10);
}

QLabel* stacked_items_icon(QWidget* parent) {
    auto* tile = new QLabel(parent);
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(
        controls::tinted_icon("icons/layers.svg", 22, look()(Ink::Foreground), parent->devicePixelRatioF()));
    tile->setStyleSheet(
        QString("background: %1; border-radius: 10px;").arg(look()(Ink::MutedBackground).name()));
    // A pixmap does not tell which icon it came from, so the path is kept as a property that can
    // be read back.
    tile->setProperty("kestrava.icon", QStringLiteral("icons/layers.svg"));
    return tile;
}

QPushButton* flat_button(const QString& id, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(controls::ui_font(12, 600));
    set_button_ink(b, Ink::SubtleForeground);
    return b;
}

// Changes one colour role on a copy of the button's palette and leaves the others as they are.
void set_button_ink(QAbstractButton* button, Ink ink) {
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, look()(ink));
    button->setPalette(p);
}

}  // namespace kestrava::command_view
