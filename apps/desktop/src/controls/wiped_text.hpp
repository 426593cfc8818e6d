// Item text in Qt's plain text types, kept from lingering in freed memory: a string's own
// buffer zeroed in place, a line edit's text wiped before it is dropped, and UTF-8 conversions
// that leave no unwiped copy behind. Main thread for the widgets; any thread for the strings.
#pragma once

#include <QLineEdit>
#include <QString>
#include <cstddef>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::controls {

// Zeroes the characters of `text` in place (every holder of that buffer sees zeros), then
// empties it. A string over static data (a literal) is only emptied.
void wipe_qstring(QString& text) noexcept;

// As wipe_qstring where `text` is its buffer's only holder, about to let it go; a buffer another
// string still shares is only let go of, left whole for that holder.
void wipe_if_last(QString& text) noexcept;

// Zeroes in place the text the field holds, the copy it draws and its placeholder, then clears
// the field, so that what was typed is not left behind when the field goes.
void wipe_line_edit(QLineEdit& field) noexcept;

// Keeps the texts `field` lets go of as it is edited from being freed unwiped: its own text,
// which an edit copies into a new buffer, and the copy it draws, which it makes anew at each
// change of the text or the selection. Each is zeroed once the field holds its successor, and
// the last ones when the field goes. For a field that takes a secret or item text.
void wipe_replaced_texts(QLineEdit& field);

// Zeroes in place, then clears, every text that `root` and the widgets under it hold that may be
// made of item text: accessible names and descriptions, tooltips, window titles, and the texts of
// labels, buttons, line edits and tracked labels. For a view of an item before it goes.
void wipe_widget_texts(QWidget& root) noexcept;

// The UTF-8 of `text` in a wiping buffer; the conversion's own copy is zeroed.
[[nodiscard]] vault::SecretString utf8_secret(const QString& text);

// The UTF-8 length of the first `units` UTF-16 code units of `text`, as QString::toUtf8 gives
// it (half a surrogate pair counts as the encoder's one-byte stand-in).
[[nodiscard]] std::size_t utf8_length(const QString& text, qsizetype units) noexcept;

}  // namespace kestrava::controls
