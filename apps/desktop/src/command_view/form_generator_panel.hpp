// The item form's generator panel: the "generator-options" toggle under the password field
// and, while open, the option panel bound to the form's FormGenerator. The form embeds it and
// wires set_password_text to its password field.
#pragma once

#include <QWidget>

#include "command/generator/generator.hpp"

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
    void refresh();

private:
    command::generator::FormGenerator& generator_;
    QPushButton* toggle_;
    GeneratorPanelView* panel_;
};

}  // namespace kestrava::command_view
