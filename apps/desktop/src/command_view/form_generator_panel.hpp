// The item form's generator panel under the password field: the line on a generated password
// ("generated-line", its text set by the form, which knows the field), the "generator-options"
// toggle and, while open, the option panel bound to the form's FormGenerator. The row shows
// while the field holds a generated password or the options are open.
#pragma once

#include <QWidget>

#include "command/generator/generator.hpp"

class QLabel;
class QPushButton;

namespace kestrava::command_view {

class GeneratorPanelView;

class FormGeneratorPanel : public QWidget {
    Q_OBJECT
  public:
    FormGeneratorPanel(command::generator::FormGenerator& generator, QWidget* parent = nullptr);
    ~FormGeneratorPanel() override;

    [[nodiscard]] GeneratorPanelView* panel() const { return panel_; }
    [[nodiscard]] QPushButton* toggle() const { return toggle_; }
    [[nodiscard]] QLabel* generated_line() const { return line_; }
    void refresh();

  private:
    command::generator::FormGenerator& generator_;
    QWidget* row_;
    QLabel* line_;
    QPushButton* toggle_;
    GeneratorPanelView* panel_;
};

}  // namespace kestrava::command_view
