// The word and colour of a password strength level, shared by the generator pane and the
// item form's password editor, and the badge that stands for a shared space in lists of spaces.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace kestrava::command_view {

struct StrengthLabel {
    QString text;
    QColor color;
};

// Level 0 and 1 read "Weak"; 4 takes the strong colour, 3 the text colour, the others the weak one.
[[nodiscard]] StrengthLabel strength_label(int level);

// The space badge: a 36 px square with 8 px corners on the highlighted row's background, the
// layers icon 20 px square in the text colour in its middle.
inline constexpr int kSpaceBadgeSide = 36;
[[nodiscard]] QPixmap space_badge(qreal dpr = 1);

}  // namespace kestrava::command_view
