// The switch's drawing by state and its clicks, which ask for the other value and change nothing.
#include "controls/switch.hpp"

#include <QPainter>

#include "controls/look.hpp"

namespace kestrava::controls {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Tab reaches it and Space asks for the other value, as a click does.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return {kSwitchTrackWidth, kSwitchTrackHeight};
}

SwitchLook switch_look(bool checked, bool enabled) {
    const auto& lk = look();
    if (!enabled) return {lk(Ink::MutedBackground), lk(Ink::InputBorder), std::nullopt, 3.0};
    if (checked) return {lk(Ink::Key), lk(Ink::KeyForeground), std::nullopt, 3.0};
    return {lk(Ink::MutedBackground), lk(Ink::SubtleForeground), lk(Ink::InputBorder), 1.5};
}

void Switch::nextCheckState() {
    // The caller's state decides what is drawn: a click only asks.
}

void Switch::paintEvent(QPaintEvent*) {
    const SwitchLook ink = switch_look(isChecked(), isEnabled());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - kSwitchTrackHeight) / 2.0, kSwitchTrackWidth, kSwitchTrackHeight);
    const double radius = kSwitchTrackHeight / 2.0;
    p.setPen(Qt::NoPen);
    if (ink.border) {
        p.setBrush(*ink.border);
        p.drawRoundedRect(track, radius, radius);
        p.setBrush(ink.track);
        p.drawRoundedRect(track.adjusted(kSwitchBorder, kSwitchBorder, -kSwitchBorder, -kSwitchBorder),
                          radius - kSwitchBorder, radius - kSwitchBorder);
    } else {
        p.setBrush(ink.track);
        p.drawRoundedRect(track, radius, radius);
    }
    // The knob sits at the start, at the end only when checked and enabled.
    const double inset = ink.padding + (ink.border ? kSwitchBorder : 0.0);
    const bool at_end = isChecked() && isEnabled();
    const double left = at_end ? track.right() - inset - kSwitchKnob : track.left() + inset;
    if (hasFocus() && isEnabled()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(look()(Ink::Ring), 2));
        p.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        p.setPen(Qt::NoPen);
    }
    p.setBrush(ink.knob);
    p.drawEllipse(
        QRectF(left, track.top() + (kSwitchTrackHeight - kSwitchKnob) / 2.0, kSwitchKnob, kSwitchKnob));
}

Switch* switch_control(const QString& id, const QString& label, bool on, bool disabled,
                       std::function<void(bool)> on_change, QWidget* parent) {
    auto* s = new Switch(parent);
    s->setObjectName(id);
    s->setAccessibleName(label);
    s->setChecked(on);
    s->setEnabled(!disabled);
    s->setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QObject::connect(s, &QAbstractButton::clicked, s, [on_change = std::move(on_change)](bool shown) {
        if (on_change) on_change(!shown);
    });
    return s;
}

}  // namespace kestrava::controls
