// A person's round avatar: the picture filling the circle, else the initials of the name (of
// the e-mail without one) in weight 600 on the muted background; and the monogram of a text.
// Main thread.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace kestrava::settings_view {

// `picture` may be null. The initials come from `initials_of`.
[[nodiscard]] QWidget* person_avatar(const QImage* picture, const QString& name_or_email, int diameter,
                                     int font_px, int line_px, QWidget* parent = nullptr);
// The same circle with `text` as it is (the initials a caller already made).
[[nodiscard]] QWidget* monogram_avatar(const QString& text, int diameter, QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
