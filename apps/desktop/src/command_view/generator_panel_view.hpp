// The generator option panel on screen, for either owner (the generator pane or the item
// form's panel): style, length, classes, look-alikes, exclusions and notes, redrawn from the
// owner's options; every control hands its change to the owner.
#pragma once

#include <QFrame>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "command/generator/generator.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kestrava::controls {
class Segmented;
class Slider;
}  // namespace kestrava::controls

namespace kestrava::command_view {

// The framed box around the exclude input; a press anywhere in it focuses the input.
class ExcludeBox : public QFrame {
    Q_OBJECT
  public:
    explicit ExcludeBox(QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* input() const { return input_; }
    void set_border(command::generator::ExcludeBorder border);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QLineEdit* input_;
    command::generator::ExcludeBorder border_ = command::generator::ExcludeBorder::Normal;
};

class GeneratorPanelView : public QWidget {
    Q_OBJECT
  public:
    GeneratorPanelView(command::generator::OptionPanelOwner& owner, QWidget* parent = nullptr);

    // Takes the owner's options anew.
    void refresh();
    [[nodiscard]] QWidget* focus_widget(command::generator::FocusSlot slot) const;
    // The stop holding the keyboard focus, if any.
    [[nodiscard]] std::optional<command::generator::FocusSlot> focused_slot() const;
    [[nodiscard]] QLineEdit* exclude_input() const;

    // Return in the exclude input, with whether the secondary modifier was held.
    std::function<void(bool)> on_exclude_return;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    command::generator::OptionPanelOwner& owner_;
    controls::Segmented* style_;
    controls::Slider* slider_;
    QLabel* length_;
    std::array<QCheckBox*, 4> boxes_{};
    QCheckBox* look_alikes_;
    QWidget* exclude_row_;
    ExcludeBox* exclude_;
    QVBoxLayout* notes_;
    bool refreshing_ = false;
};

}  // namespace kestrava::command_view
