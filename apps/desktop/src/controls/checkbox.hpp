// The design system's check box: a rounded box (check mark when checked) with its label to the
// right. The caller says on every draw whether it is checked and disabled, and hears clicks with
// the value the click asks for.
#pragma once

#include <QCheckBox>
#include <QString>
#include <functional>

class QWidget;

namespace kestrava::controls {

class Checkbox final : public QCheckBox {
    Q_OBJECT
  public:
    using QCheckBox::QCheckBox;

    // Takes part in keyboard focus (Tab, Space) and shows a ring around the box while focused.
    // Off by default: a click must not take the focus from a dialog's field.
    void set_focusable(bool focusable);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// `on_change` hears only the user's clicks, with the new value; a disabled box hears none.
[[nodiscard]] Checkbox* checkbox(const QString& id, const QString& label, bool checked, bool disabled,
                                 std::function<void(bool)> on_change, QWidget* parent = nullptr);

}  // namespace kestrava::controls
