// The pieces the standard windows and the dialogs build their content from: the dialog button,
// the heading block, rows of labelled explanations for a bordered card, notice rows and the
// button footer. Main thread.
#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QPushButton;
class QWidget;

namespace kestrava::window {

// A dialog button whose colours the style picks: 0 plain, 1 accent, 2 destructive; with an
// optional icon drawn before the label. Tab reaches it (a click leaves the focus where it was),
// and Space or Return presses it while it has the focus.
[[nodiscard]] QPushButton* dialog_button(const QString& id, const QString& label, int style,
                                         std::optional<std::string_view> icon, QWidget* parent);

// Makes `button` the default of the widget that `press_default_on_return` was called on (a window,
// a form): Return pressed there that nothing else takes (the window itself, a check box) presses
// it while it shows and is enabled. A line edit's Return is its own, never the default's.
void make_default_button(QPushButton* button);
void press_default_on_return(QWidget* window);
// After a redraw that took the focus's widget away: the default button takes the focus, so the
// first Tab or Return starts from it (not from whatever the chain would give first).
void focus_default_button(QWidget* window);

// The title (24 on 28 points, bold) and, when not empty, the description below it in the subtle
// colour; both already translated.
[[nodiscard]] QWidget* window_heading(const QString& title, const QString& description, QWidget* parent);

// One row per (label, text) pair, already translated, the label in a 96-point column; every row
// but the first under a 1-point line. For a bordered card: the returned widget is the card.
[[nodiscard]] QWidget* labelled_rows(const std::vector<std::pair<QString, QString>>& rows, QWidget* parent);

// A notice: kind 0 info, 1 warning, 2 error, 3 success; its icon at 18 points, then the text.
[[nodiscard]] QWidget* notice_row(int kind, const QString& text, QWidget* parent);

// The buttons at the end of a row: `first`, then `second` when given; empty without `first`.
[[nodiscard]] QWidget* dialog_footer(QWidget* first, QWidget* second, QWidget* parent);

// The bordered card that holds labelled rows and summaries.
[[nodiscard]] QWidget* bordered_card(const QString& id, QWidget* parent);

}  // namespace kestrava::window
