#include "controls/switch.hpp"

#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::controls {

namespace {
constexpr int kTrackWidth = 36;
constexpr int kTrackHeight = 20;
constexpr int kKnobInset = 2;
}  // namespace

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

void Switch::paintEvent(QPaintEvent*) {
    const auto& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF track(0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? lk(Ink::Key) : lk(Ink::InputBorder));
    p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    const double knob = kTrackHeight - 2 * kKnobInset;
    const double left = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    p.setBrush(isChecked() ? lk(Ink::KeyForeground) : lk(Ink::Foreground));
    p.drawEllipse(QRectF(left, track.top() + kKnobInset, knob, knob));
}

Switch* switch_control(const QString& id, const QString& label, bool on, bool disabled,
                       std::function<void(bool)> on_change, QWidget* parent) {
    auto* s = new Switch(parent);
    s->setObjectName(id);
    s->setAccessibleName(label);
    s->setChecked(on);
    s->setEnabled(!disabled);
    s->setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QObject::connect(s, &QAbstractButton::clicked, s, [on_change = std::move(on_change)](bool value) {
        if (on_change) on_change(value);
    });
    return s;
}

}  // namespace kestrava::controls
