#include "controls/switch.hpp"

#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::controls {

namespace {
constexpr int kSwitchTrackWidth = 36;
constexpr int kSwitchTrackHeight = 20;
constexpr int kSwitchKnobInset = 2;
}  // namespace

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return {kSwitchTrackWidth, kSwitchTrackHeight};
}

void Switch::paintEvent(QPaintEvent*) {
    const auto& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF track(0, (height() - kSwitchTrackHeight) / 2.0, kSwitchTrackWidth, kSwitchTrackHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? lk(Ink::Key) : lk(Ink::InputBorder));
    p.drawRoundedRect(track, kSwitchTrackHeight / 2.0, kSwitchTrackHeight / 2.0);
    const double knob = kSwitchTrackHeight - 2 * kSwitchKnobInset;
    const double left =
        isChecked() ? track.right() - kSwitchKnobInset - knob : track.left() + kSwitchKnobInset;
    p.setBrush(isChecked() ? lk(Ink::KeyForeground) : lk(Ink::Foreground));
    p.drawEllipse(QRectF(left, track.top() + kSwitchKnobInset, knob, knob));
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
