// A command line to type in a terminal: the text in the monospace font, selectable, on a muted
// block, and a text button that puts it on the clipboard. Main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace kestrava::controls {

// Element ids: "<id>" for the block, "<id>-text" for the command, "<id>-copy" for the button.
[[nodiscard]] QWidget* command_line_block(const QString& id, const QString& command,
                                          const QString& copy_label, QWidget* parent = nullptr);

}  // namespace kestrava::controls
