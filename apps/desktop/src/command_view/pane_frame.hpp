// What the command window's panes share on screen: the frame (id, key context, background,
// a body column over a footer) and the flat text buttons of their headers and footers.
#pragma once

#include <QString>
#include <string_view>

#include "controls/look.hpp"

class QAbstractButton;
class QFont;
class QLabel;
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
[[nodiscard]] PaneLayout pane_frame(QWidget* pane, const char* id, std::string_view key_context,
                                    int bottom_margin);

// A label whose text is never read as markup (item and service texts), in the font and ink.
[[nodiscard]] QLabel* plain_label(const QString& text, const QFont& font, controls::Ink ink, QWidget* parent);

// A pane's empty state: the icon badge, the title and the wrapped hint `hint_width` wide,
// centred in `layout`. Returns the badge.
QLabel* add_empty_state(QVBoxLayout* layout, QWidget* parent, std::string_view icon,
                        std::string_view title_key, std::string_view hint_key, int hint_width);

// The chosen row's background: the muted colour, rounded by 10 px. From the row's paintEvent.
void paint_chosen_row(QWidget& row);

// The tile that stands for several items at once: "icons/layers.svg" on a rounded 40 px square.
[[nodiscard]] QLabel* stacked_items_icon(QWidget* parent);

[[nodiscard]] QPushButton* flat_button(const QString& id, const QString& text, QWidget* parent);
void set_button_ink(QAbstractButton* button, controls::Ink ink);

}  // namespace kestrava::command_view
