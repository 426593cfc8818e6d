// The controls of the invitation composers: the framed input row, the square send button
// with its spinner, and a checkbox with an indented hint.
#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

#include "controls/hover_button.hpp"
#include "controls/look.hpp"

class QCheckBox;

namespace kestrava::controls {

struct SendButtonLook {
    std::string_view icon;
    bool spinning = false;
    Ink icon_ink = Ink::Foreground;
    bool disabled = false;
};
[[nodiscard]] SendButtonLook send_button_look(bool sending, bool disabled);

class SendButton : public HoverButton {
    Q_OBJECT
  public:
    SendButton(const QString& id, const QString& label, bool sending, bool disabled,
               QWidget* parent = nullptr);
    void set_state(bool sending, bool disabled);
    [[nodiscard]] const SendButtonLook& current() const { return look_; }
    [[nodiscard]] QSize sizeHint() const override { return {40, 40}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    SendButtonLook look_;
    int spin_timer_ = 0;
    qreal angle_ = 0;
};

[[nodiscard]] SendButton* send_button(const QString& id, const QString& label, bool sending, bool disabled,
                                      QWidget* parent = nullptr);

// The framed row around a composer's input.
[[nodiscard]] QWidget* composer_frame(QWidget* input, const QColor& border, QWidget* parent = nullptr);

// A checkbox whose toggle reports `value` to the host, with a hint under its label.
[[nodiscard]] QWidget* checkbox_with_hint(std::function<void(int value)> host, const QString& id, int value,
                                          bool checked, const QString& label, const QString& hint,
                                          QWidget* parent = nullptr);

}  // namespace kestrava::controls
