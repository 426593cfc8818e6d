// The design system's switch: a 44 × 24 px pill track with an 18 px knob, on to the right in the
// key colour; a disabled switch looks the same on and off. It never toggles itself: a click (or
// Space while it has the focus) hands the other value to the caller, who sets on/off and disabled
// on every draw. It carries its accessible label and reads as a check box with its state.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <functional>
#include <optional>

namespace kestrava::controls {

inline constexpr int kSwitchTrackWidth = 44;
inline constexpr int kSwitchTrackHeight = 24;
inline constexpr int kSwitchKnob = 18;
inline constexpr double kSwitchBorder = 1.5;

// The colours of one state; the border only for an enabled, unchecked switch.
struct SwitchLook {
    QColor track;
    QColor knob;
    std::optional<QColor> border;
    double padding = 3.0;
};
[[nodiscard]] SwitchLook switch_look(bool checked, bool enabled);

class Switch final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit Switch(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
};

// `on_change` hears only the user's clicks, with the value asked for (the other one); a disabled switch hears
// none.
[[nodiscard]] Switch* switch_control(const QString& id, const QString& label, bool on, bool disabled,
                                     std::function<void(bool)> on_change, QWidget* parent = nullptr);

}  // namespace kestrava::controls
