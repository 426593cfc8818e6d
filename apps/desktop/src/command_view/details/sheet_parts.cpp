/*
 * Provides the pieces that popovers are put together from: the painted card, the lines and trigger
 * of a person's row, panels, a press-catching veil and menu entries. MenuEntry and PersonRow draw
 * a copy of the look they were given and report hover and press through callbacks, so a changed
 * look means new widgets. The painting helpers leave their pen, brush and font set on the painter,
 * so each sets its own before drawing. PersonRow chains them, the trigger's position limiting the
 * width of the text.
 */
#include "command_view/details/sheet_parts.hpp"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>

#include "design/qt_text.hpp"

namespace kestrava::command_view {

using controls::Ink;
using design::q;

QColor sheet_ink(Ink ink) {
    return controls::look()(ink);
}

void paint_popover(QPainter& p, const QRect& rect) {
    p.setRenderHint(QPainter::Antialiasing);
    // Six faint black layers, each half a pixel further in and all 1 px down, add up to a soft
    // shadow. The card below ends 1.5 px above the bottom edge to leave it room.
    for (int i = 0; i < 6; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(QRectF(rect).adjusted(i * 0.5, i * 0.5 + 1, -i * 0.5, -i * 0.5 + 1), 14, 14);
    }
    // The card colour may be see-through; the pane's background goes under it.
    const QRectF card = QRectF(rect).adjusted(0.5, 0.5, -0.5, -1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(sheet_ink(Ink::Background));
    p.drawRoundedRect(card, 14, 14);
    p.setPen(QPen(sheet_ink(Ink::Border), 1));
    p.setBrush(sheet_ink(Ink::Card));
    p.drawRoundedRect(card, 14, 14);
}

void paint_avatar(QPainter& p, const QRect& circle, const std::string& letter, bool active) {
    p.setPen(Qt::NoPen);
    p.setBrush(active ? sheet_ink(Ink::Border) : sheet_ink(Ink::PopoverBackground));
    p.drawEllipse(circle);
    // Without a letter the bare circle stays.
    if (letter.empty()) return;
    p.setFont(controls::ui_font(12, 600));
    p.setPen(sheet_ink(Ink::Foreground));
    p.drawText(circle, Qt::AlignCenter, q(letter));
}

void paint_person_lines(QPainter& p, const QRect& r, const std::string& title,
                        const std::optional<std::string>& subtitle) {
    const QFont top = controls::ui_font(14, 400);
    p.setFont(top);
    p.setPen(sheet_ink(Ink::Foreground));
    // Title (20 px) and subtitle (16 px) are centred as one block. In 48 px, both start at (48 -
    // 36) / 2 = 6 with the subtitle at 26; a title alone starts at 14. A subtitle that is present
    // but empty still takes its line.
    const int h = subtitle ? 36 : 20;
    const int y = r.top() + (r.height() - h) / 2;
    p.drawText(QRect(r.left(), y, r.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(top).elidedText(q(title), Qt::ElideRight, r.width()));
    if (!subtitle) return;
    const QFont small = controls::ui_font(12, 400);
    p.setFont(small);
    p.setPen(sheet_ink(Ink::MutedForeground));
    p.drawText(QRect(r.left(), y + 20, r.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(q(*subtitle), Qt::ElideRight, r.width()));
}

// Lays out from the right: 10 px margin, 14 px chevron, 4 px gap, then the label. In a widget 300
// px wide, a 60 px label starts at 290 - 14 - 4 - 60 = 212. That left edge is returned so the
// caller can end its own text before it.
int paint_menu_trigger(QPainter& p, const QWidget& w, const std::string& label, int height) {
    const QFont font = controls::ui_font(14, 400);
    const int text_w = QFontMetrics(font).horizontalAdvance(q(label));
    const int right = w.width() - 10;
    // A height of 0 or less stands for the whole widget; PersonRow passes a smaller one when a
    // note takes the bottom.
    const int h = height > 0 ? height : w.height();
    p.drawPixmap(right - 14, (h - 14) / 2,
                 controls::tinted_icon("icons/chevron-down.svg", 14, sheet_ink(Ink::MutedForeground),
                                       w.devicePixelRatioF()));
    p.setFont(font);
    p.setPen(sheet_ink(Ink::SubtleForeground));
    const QRect text(right - 14 - 4 - text_w, 0, text_w, h);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignRight, q(label));
    return text.left();
}

SheetPanel::SheetPanel(const QString& id, int radius, QWidget* parent, Ink fill)
    : QWidget(parent), radius_(radius), fill_(fill) {
    setObjectName(id);
}

void SheetPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(sheet_ink(Ink::Border), 1));
    p.setBrush(sheet_ink(fill_));
    // A 1 px pen is centred on its path, so the half pixel inward keeps the whole stroke inside
    // the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

SheetPanel* menu_panel(const QString& id, QWidget* parent) {
    auto* panel = new SheetPanel(id, 14, parent, Ink::PopoverBackground);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setColor(QColor(0, 0, 0, 115));
    shadow->setOffset(0, 12);
    shadow->setBlurRadius(32);
    // The panel owns the effect from here. A widget carries one graphics effect, so setting
    // another would delete this shadow.
    panel->setGraphicsEffect(shadow);
    return panel;
}

// A press between the entries ends here and does not travel on to the parent.
void SheetPanel::mousePressEvent(QMouseEvent* e) {
    e->accept();
}

PressVeil::PressVeil(const QString& id, std::function<void()> pressed, QWidget* parent)
    : QWidget(parent), pressed_(std::move(pressed)) {
    setObjectName(id);
}

void PressVeil::mousePressEvent(QMouseEvent* e) {
    // Any mouse button counts. The event is settled before the callback, which may take the veil
    // down.
    e->accept();
    if (pressed_) pressed_();
}

MenuEntry::MenuEntry(MenuEntryLook look, std::function<void()> hovered, std::function<void()> chosen,
                     QWidget* parent)
    : QWidget(parent), look_(std::move(look)), hovered_(std::move(hovered)), chosen_(std::move(chosen)) {
    setObjectName(q(look_.id));
    setFixedHeight(32);
    setMouseTracking(true);
    // A disabled entry keeps the normal cursor but still reports hover.
    if (look_.enabled) setCursor(Qt::PointingHandCursor);
    controls::set_accessible_role(this, QAccessible::MenuItem);
    setAccessibleName(q(look_.label));
}

void MenuEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (look_.highlighted) {
        p.setPen(Qt::NoPen);
        p.setBrush(sheet_ink(Ink::Border));
        p.drawRoundedRect(rect(), 8, 8);
    }
    p.setFont(controls::ui_font(14, look_.checked ? 500 : 400));
    p.setPen(look_.color);
    // The 30 px at the right hold the 10 px margin, the 14 px check and a 6 px gap, and stay free
    // without a check too.
    p.drawText(rect().adjusted(10, 0, -30, 0), Qt::AlignLeft | Qt::AlignVCenter, q(look_.label));
    if (look_.checked)
        p.drawPixmap(
            width() - 10 - 14, (height() - 14) / 2,
            controls::tinted_icon("icons/check.svg", 14, sheet_ink(Ink::Foreground), devicePixelRatioF()));
}

void MenuEntry::enterEvent(QEnterEvent*) {
    if (hovered_) hovered_();
}

void MenuEntry::mousePressEvent(QMouseEvent* e) {
    // Accepted even when nothing is chosen, so a press on a disabled entry does not go on to the
    // panel.
    e->accept();
    if (e->button() == Qt::LeftButton && look_.enabled && chosen_) chosen_();
}

PersonRow::PersonRow(PersonRowLook look, std::function<void()> hovered, std::function<void()> pressed,
                     QWidget* parent)
    : QWidget(parent), look_(std::move(look)), hovered_(std::move(hovered)), pressed_(std::move(pressed)) {
    setObjectName(design::q(look_.id));
    // ShareSheetView adds up these same heights for its list, so the row must keep exactly this
    // one.
    setFixedHeight(look_.height);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // A press opens the row's menu of levels: to a screen reader a menu button named by the
    // person, then what the row also shows (the address, the level, a note).
    controls::set_accessible_role(this, QAccessible::ButtonMenu);
    setAccessibleName(design::q(look_.title));
    QStringList more;
    // Missing and empty texts are both skipped, so no stray comma appears: subtitle "Team",
    // trigger "Can edit" and no note give "Team, Can edit". The pointers go to `look_`, as the
    // parameter has been moved from.
    for (const auto* text :
         {look_.subtitle ? &*look_.subtitle : nullptr, &look_.trigger, look_.note ? &*look_.note : nullptr})
        if (text != nullptr && !text->empty()) more << design::q(*text);
    setAccessibleDescription(more.join(QStringLiteral(", ")));
}

void PersonRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (look_.highlighted) {
        p.setPen(Qt::NoPen);
        p.setBrush(sheet_ink(controls::Ink::MutedBackground));
        p.drawRoundedRect(rect(), look_.radius, look_.radius);
    }
    int left = look_.left;
    if (look_.avatar) {
        paint_avatar(p, QRect(left, (height() - 24) / 2, 24, 24), *look_.avatar, look_.highlighted);
        left += 24 + 10;
    }
    // With a note, the lines and the trigger are centred above its 16 px line.
    const int lines_h = look_.note ? height() - 16 : height();
    // Drawn before the lines because its left edge, less 12 px, is where title and subtitle are
    // elided.
    const int trigger = paint_menu_trigger(p, *this, look_.trigger, lines_h);
    paint_person_lines(p, QRect(left, 0, trigger - 12 - left, lines_h), look_.title, look_.subtitle);
    if (!look_.note) return;
    const QFont small = controls::ui_font(12, 400);
    p.setFont(small);
    p.setPen(sheet_ink(Ink::Error));
    // The note starts where the centred lines end. A 64 px row with a subtitle has lines_h 48, so
    // y is 48 - (48 - 36) / 2 = 42, just below the subtitle.
    const int y = lines_h - (lines_h - (look_.subtitle ? 36 : 20)) / 2;
    const int w = width() - 10 - left;
    p.drawText(QRect(left, y, w, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(small).elidedText(q(*look_.note), Qt::ElideRight, w));
}

void PersonRow::enterEvent(QEnterEvent*) {
    if (hovered_) hovered_();
}

void PersonRow::mousePressEvent(QMouseEvent* e) {
    // Other buttons do nothing, yet the press ends here, as Qt delivers mouse events already
    // accepted.
    if (e->button() == Qt::LeftButton && pressed_) pressed_();
}

}  // namespace kestrava::command_view
