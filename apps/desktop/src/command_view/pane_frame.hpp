// What the command window's panes share on screen: the frame (id, key context, background,
// a body column over a footer) and the flat text buttons of their headers and footers.
#pragma once

#include <QString>

#include <string_view>

#include "controls/look.hpp"

class QAbstractButton;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kestrava::command_view {

// A text of the current language.
[[nodiscard]] QString tr_text(std::string_view key);

struct PaneLayout {
    QVBoxLayout* root;  // the body, then whatever the pane adds below it
    QVBoxLayout* body;
};
[[nodiscard]] PaneLayout pane_frame(QWidget* pane, const char* id, std::string_view key_context, int bottom_margin);

[[nodiscard]] QPushButton* flat_button(const QString& id, const QString& text, QWidget* parent);
void set_button_ink(QAbstractButton* button, controls::Ink ink);

}  // namespace kestrava::command_view
