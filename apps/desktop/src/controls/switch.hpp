// The design system's switch: a pill track with a round knob, on to the right in the key
// colour. It carries its accessible label; the caller sets on/off and disabled on every draw
// and hears the user's changes with the new value.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <functional>

namespace kestrava::controls {

class Switch final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit Switch(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// `on_change` hears only the user's clicks, with the new value; a disabled switch hears none.
[[nodiscard]] Switch* switch_control(const QString& id, const QString& label, bool on, bool disabled,
                                     std::function<void(bool)> on_change, QWidget* parent = nullptr);

}  // namespace kestrava::controls
