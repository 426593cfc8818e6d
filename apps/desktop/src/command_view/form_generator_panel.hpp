// The item form's generator panel under the password field: the generate button, the
// strength of the password it made, the "generator-options" toggle and, while open, the option
// panel bound to the form's FormGenerator.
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
    [[nodiscard]] QPushButton* generate_button() const { return generate_; }
    [[nodiscard]] QLabel* strength() const { return strength_; }
    void refresh();

private:
    command::generator::FormGenerator& generator_;
    QPushButton* generate_;
    QLabel* strength_;
    QPushButton* toggle_;
    GeneratorPanelView* panel_;
};

}  // namespace kestrava::command_view
