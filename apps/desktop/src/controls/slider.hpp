// The value slider (the password length): rail, fill, round thumb and keyboard steps.
#pragma once

#include <QWidget>
#include <optional>

#include "controls/look.hpp"

namespace kestrava::controls {

// The kit's slider state: value, range and step; moves snap to the step and clamp to the range.
struct SliderState {
    double value = 0, min = 0, max = 100, step = 1;
    [[nodiscard]] double fraction() const;
    void set_value(double v);
};

enum class SliderKey { Left, Right, Home, End, Other };

// The step the keys move by: the state's when finite and above 0, else a hundredth of the range.
[[nodiscard]] double slider_key_step(const SliderState& state);
// Applies a key press; false when the slider leaves the key to the window (another key, or
// any modifier held).
[[nodiscard]] bool slider_key(SliderState& state, SliderKey key, bool modifiers_held);

// Geometry of the drawing in a width of `w` px at fraction x.
struct SliderGeometry {
    qreal fill_left, fill_right;  // px from the widget's left
    qreal thumb_left;
    qreal ring_left;
};
[[nodiscard]] SliderGeometry slider_geometry(qreal w, double x);

class Slider : public QWidget {
    Q_OBJECT
  public:
    Slider(QString id, SliderState state, QWidget* parent = nullptr);
    [[nodiscard]] const SliderState& state() const { return state_; }
    void set_value(double v);
    void set_thumb_ring(std::optional<QColor> ring);
    [[nodiscard]] QSize sizeHint() const override { return {200, 24}; }

  signals:
    void value_changed(double value);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void move_to_x(qreal px);

    SliderState state_;
    std::optional<QColor> thumb_ring_;
};

}  // namespace kestrava::controls
