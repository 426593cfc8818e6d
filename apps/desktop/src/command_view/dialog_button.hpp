// The buttons of the window's and the panes' confirmation dialogs. Main thread.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

class QPushButton;
class QWidget;

namespace kestrava::command_view {

// A dialog button whose colours the style picks: 0 plain, 1 accent, 2 destructive; with an
// optional icon drawn before the label. Only a click presses it: the dialogs' keys go through
// the window's actions.
[[nodiscard]] QPushButton* dialog_button(const QString& id, const QString& label, int style,
                                         std::optional<std::string_view> icon, QWidget* parent);

}  // namespace kestrava::command_view
