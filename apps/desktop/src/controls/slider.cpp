/*
 * Keeps the value rules in plain functions on SliderState and lets the widget translate events
 * into them. Mouse positions become a value through the inverse of the drawing geometry, and keys
 * change the state directly; both end in the same snap and clamp. Either way the signal goes out
 * only when the stored value really changed.
 */
#include "controls/slider.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kestrava::controls {

double SliderState::fraction() const {
    // An empty or reversed range gives 0 instead of a division by zero.
    return max > min ? std::clamp((value - min) / (max - min), 0.0, 1.0) : 0;
}

void SliderState::set_value(double v) {
    // Steps count from min, not from 0: with min 5 and step 10, 47 becomes 45.
    if (std::isfinite(step) && step > 0) v = min + std::round((v - min) / step) * step;
    // Clamping comes after snapping because rounding can pass the end: in 0 to 25 by 10, 25 rounds
    // to 30 and returns to 25. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp requires.
    value = std::clamp(v, min, std::max(min, max));
}

double slider_key_step(const SliderState& state) {
    return std::isfinite(state.step) && state.step > 0 ? state.step : (state.max - state.min) / 100;
}

bool slider_key(SliderState& state, SliderKey key, bool modifiers_held) {
    if (modifiers_held) return false;
    const double range = state.max - state.min;
    const double s = slider_key_step(state);
    switch (key) {
        case SliderKey::Left:
            state.set_value(state.value - s);
            return true;
        case SliderKey::Right:
            state.set_value(state.value + s);
            return true;
        case SliderKey::Home:
            // A whole range down from any value inside it reaches min or below, and the clamp
            // stops it there: in 8 to 64, 20 - 56 = -36 becomes 8. End mirrors this.
            state.set_value(state.value - range);
            return true;
        case SliderKey::End:
            state.set_value(state.value + range);
            return true;
        case SliderKey::Other:
            return false;
    }
    return false;
}

SliderGeometry slider_geometry(qreal w, double x) {
    // The thumb's centre runs over the rail minus its 12 px radius at each end.
    const qreal inner = w - 24;
    // For w = 200 and x = 0.5, inner is 176 and the centre 100, so the thumb starts at 88 and the
    // ring at 83.
    const qreal centre = 12 + inner * x;
    return {0, centre, centre - 12, centre - 17};
}

Slider::Slider(QString id, SliderState state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
}

void Slider::set_value(double v) {
    const double before = state_.value;
    state_.set_value(v);
    update();
    if (state_.value != before) emit value_changed(state_.value);
}

void Slider::set_thumb_ring(std::optional<QColor> ring) {
    thumb_ring_ = std::move(ring);
    update();
}

void Slider::keyPressEvent(QKeyEvent* event) {
    // The keypad flag counts as no modifier.
    const bool modifiers = (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier;
    SliderKey key = SliderKey::Other;
    switch (event->key()) {
        case Qt::Key_Left:
            key = SliderKey::Left;
            break;
        case Qt::Key_Right:
            key = SliderKey::Right;
            break;
        case Qt::Key_Home:
            key = SliderKey::Home;
            break;
        case Qt::Key_End:
            key = SliderKey::End;
            break;
        default:
            break;
    }
    const double before = state_.value;
    // An unused key goes to the base class, which ignores it so that the parent can have it. A
    // used key is accepted even at the end of the range, where nothing changes and no signal
    // follows.
    if (!slider_key(state_, key, modifiers)) return QWidget::keyPressEvent(event);
    event->accept();
    update();
    if (state_.value != before) emit value_changed(state_.value);
}

void Slider::move_to_x(qreal px) {
    // Undoes slider_geometry: at width 200, px 100 gives 88 / 176 = 0.5. The divisor stays at
    // least 1 for very narrow widgets, and a drag past either end holds at that end.
    const double x = std::clamp((px - 12) / std::max(1.0, width() - 24.0), 0.0, 1.0);
    set_value(state_.min + x * (state_.max - state_.min));
}

void Slider::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    move_to_x(event->position().x());
}

void Slider::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move_to_x(event->position().x());
}

void Slider::focusInEvent(QFocusEvent*) {
    update();
}
void Slider::focusOutEvent(QFocusEvent*) {
    update();
}

void Slider::paintEvent(QPaintEvent*) {
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal top = 5;  // room for the focus ring above the 24 px track
    const auto g = slider_geometry(width(), state_.fraction());
    p.setPen(Qt::NoPen);
    p.setBrush(lk(Ink::Border));
    p.drawRoundedRect(QRectF(0, top + 8, width(), 8), 4, 4);
    p.setBrush(lk(Ink::KeyMark));
    p.drawRoundedRect(QRectF(g.fill_left, top + 8, g.fill_right - g.fill_left, 8), 4, 4);
    // The brush is still the fill's, so the thumb's face matches it; the 4 px pen on a 20 px
    // circle makes it 24 px across.
    p.setPen(QPen(thumb_ring_.value_or(lk(Ink::Card)), 4));
    p.drawEllipse(QRectF(g.thumb_left + 2, top + 2, 20, 20));
    if (hasFocus()) {
        p.setPen(QPen(lk(Ink::Ring), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(g.ring_left + 1, top - 4, 32, 32));
    }
}

}  // namespace kestrava::controls
