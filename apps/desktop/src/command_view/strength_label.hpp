// The word and colour of a password strength level, shared by the generator pane and the
// item form's password editor.
#pragma once

#include <QColor>
#include <QString>

namespace kestrava::command_view {

struct StrengthLabel {
    QString text;
    QColor color;
};

// Level 0 and 1 read "Weak"; 4 takes the strong colour, 3 the text colour, the others the weak one.
[[nodiscard]] StrengthLabel strength_label(int level);

}  // namespace kestrava::command_view
