// Notice icon tiles and the selection action pills.
#include "command_view/notice_pieces.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "controls/look.hpp"

namespace kestrava::command_view {

using controls::Ink;
using controls::look;

// The fill is kept for paintEvent, while the icon is tinted here, once, into the pixmap of a child
// label; a tile that is already built keeps both colours if the look changes later.
NoticeIconTile::NoticeIconTile(const QString& icon_path, const QColor& fill, const QColor& icon_color,
                               float icon_size, QWidget* parent)
    : QWidget(parent), fill_(fill) {
    setFixedSize(kSide, kSide);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The size is cut to whole pixels for the label and the pixmap alike: 18.6 gives an 18 px icon
    // in an 18 px label, so neither is scaled to fit the other.
    const int side = static_cast<int>(icon_size);
    auto* icon = new QLabel(this);
    icon->setObjectName("notice-icon");
    icon->setFixedSize(side, side);
    icon->setPixmap(controls::tinted_icon(icon_path.toStdString(), side, icon_color, devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignCenter);
}

// Only the square is drawn here; the icon label is a child and is painted on top of it afterwards.
// No pen, so the fill reaches the edge without an outline.
void NoticeIconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(rect(), 8, 8);
}

NoticeIconTile* notice_icon_tile(const QString& icon_path, const QColor& fill, const QColor& icon_color,
                                 float icon_size, QWidget* parent) {
    return new NoticeIconTile(icon_path, fill, icon_color, icon_size, parent);
}

NoticeIconTile* recovery_notice_tile(QWidget* parent) {
    // An 18 px icon in the 28 px tile leaves 5 px on each side; the received notice's 16 px icon
    // leaves 6 px.
    return notice_icon_tile("icons/shield-alert.svg", look()(Ink::Error), look()(Ink::Foreground), 18,
                            parent);
}

NoticeIconTile* received_notice_tile(QWidget* parent) {
    return notice_icon_tile("icons/share-2.svg", look()(Ink::PrimaryBackground), look()(Ink::Foreground), 16,
                            parent);
}

namespace {

constexpr int kPillHeight = 30;
constexpr int kPillPadding = 12;
constexpr int kPillGap = 6;

}  // namespace

// The visible words are child labels, because paintEvent draws just the pill. The text given to
// setText is not painted; it is still what the button reports as its text, for instance to
// accessibility tools.
SelectionActionButton::SelectionActionButton(const QString& element_id, const QString& label,
                                             const std::optional<QStringList>& shortcut_parts,
                                             QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(element_id);
    setCursor(Qt::PointingHandCursor);
    setText(label);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPillPadding, 0, kPillPadding, 0);
    layout->setSpacing(kPillGap);
    const auto add_text = [&](const QString& text, const QString& name, const QColor& colour) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        QFont font = controls::ui_font(14, 500);
        l->setFont(font);
        // 1.25 rem at a 16 px root.
        l->setFixedHeight(20);
        l->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(colour.name(QColor::HexArgb)));
        // Without this the label would be the widget under the pointer; now presses and hovering
        // go to the button itself.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(l);
    };
    add_text(label, "label", look()(Ink::Foreground));
    // The parts "Ctrl" and "E" show as "CtrlE". With no parts there is no second label, so no gap
    // is left after the first.
    if (shortcut_parts) add_text(shortcut_parts->join(QString()), "shortcut", look()(Ink::MutedForeground));
    setFixedHeight(kPillHeight);
}

// QAbstractButton offers no size of its own for this content, so the width comes from the layout:
// labels of 60 and 20 px give 12 + 60 + 6 + 20 + 12 = 110 px, by the fixed 30 px height.
QSize SelectionActionButton::sizeHint() const {
    return {layout()->sizeHint().width(), kPillHeight};
}

void SelectionActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the 1 px border on whole pixels inside the widget instead
    // of cutting it in half at the edge. At 30 px high the outline is 29 px and the radius 14.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Corners of 9999 px clamp to half the height: a pill at any height.
    const qreal radius = std::min<qreal>(9999, r.height() / 2);
    p.setPen(QPen(look()(Ink::Border), 1));
    // isDown() also covers a press from the keyboard, when the pointer may be elsewhere.
    p.setBrush(underMouse() || isDown() ? look()(Ink::MutedBackground) : look()(Ink::Card));
    p.drawRoundedRect(r, radius, radius);
}

SelectionActionButton* selection_action_button(const QString& element_id, const QString& label,
                                               const std::optional<QStringList>& shortcut_parts,
                                               QWidget* parent) {
    return new SelectionActionButton(element_id, label, shortcut_parts, parent);
}

}  // namespace kestrava::command_view
