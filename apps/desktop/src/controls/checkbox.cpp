#include "controls/checkbox.hpp"

#include <QEvent>
#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::controls {

namespace {

constexpr int kBox = 20;        // 1.25 rem
constexpr int kGap = 10;        // between the box and its label
constexpr int kRingOut = 5;     // the focus ring stands this far outside the box
constexpr int kCheckIcon = 14;  // 0.875 rem

}  // namespace

void Checkbox::set_focusable(bool focusable) {
    setFocusPolicy(focusable ? Qt::StrongFocus : Qt::NoFocus);
    updateGeometry();
    update();
}

namespace {

// A box that can take the focus keeps room for its ring on every side, so that checked,
// unchecked and focused keep one size; one that cannot sits flush with its neighbours.
int ring_room(const QWidget& box) {
    return box.focusPolicy() == Qt::NoFocus ? 0 : kRingOut;
}

}  // namespace

QSize Checkbox::sizeHint() const {
    const QFontMetrics m(font());
    const int room = ring_room(*this);
    return {room + kBox + kGap + m.horizontalAdvance(text()) + 2, std::max(kBox + 2 * room, 20)};
}

void Checkbox::changeEvent(QEvent* event) {
    // The pointing hand only over a box that can be clicked.
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QCheckBox::changeEvent(event);
}

void Checkbox::paintEvent(QPaintEvent*) {
    const auto& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const double top = (height() - kBox) / 2.0;
    const double left = ring_room(*this);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(lk(Ink::Key));
        p.drawRoundedRect(QRectF(left, top, kBox, kBox), 6, 6);
        const double inset = (kBox - kCheckIcon) / 2.0;
        p.drawPixmap(
            QPointF(left + inset, top + inset),
            tinted_icon("icons/check-bold.svg", kCheckIcon, lk(Ink::KeyForeground), devicePixelRatioF()));
    } else {
        p.setPen(QPen(lk(Ink::InputBorder), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(left + 0.75, top + 0.75, kBox - 1.5, kBox - 1.5), 6, 6);
    }
    if (isEnabled() && focusPolicy() != Qt::NoFocus && hasFocus()) {
        p.setPen(QPen(lk(Ink::Ring), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(
            QRectF(left - kRingOut + 1, top - kRingOut + 1, kBox + 2 * kRingOut - 2, kBox + 2 * kRingOut - 2),
            11, 11);
    }
    p.setOpacity(isEnabled() ? 1 : 0.5);
    p.setFont(font());
    p.setPen(lk(Ink::Foreground));
    const int text_left = int(left) + kBox + kGap;
    p.drawText(QRect(text_left, 0, width() - text_left, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

Checkbox* checkbox(const QString& id, const QString& label, bool checked, bool disabled,
                   std::function<void(bool)> on_change, QWidget* parent) {
    auto* box = new Checkbox(label, parent);
    box->setObjectName(id);
    box->setChecked(checked);
    box->setEnabled(!disabled);
    box->setFont(ui_font(14, 400));
    box->setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    box->set_focusable(false);
    QObject::connect(box, &QCheckBox::clicked, box, [on_change = std::move(on_change)](bool value) {
        if (on_change) on_change(value);
    });
    return box;
}

}  // namespace kestrava::controls
