// A painted button that knows whether the pointer is over it (the face colour changes).
#pragma once

#include <QAbstractButton>

namespace kestrava::controls {

// No own meta-object: it adds no signals.
class HoverButton : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;

  protected:
    [[nodiscard]] bool hovered() const { return hovered_; }
    void enterEvent(QEnterEvent* event) override {
        hovered_ = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovered_ = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

  private:
    bool hovered_ = false;
};

}  // namespace kestrava::controls
