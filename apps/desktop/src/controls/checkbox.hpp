// The check box of the dialogs: a box with its label that reports the value a click gives it.
#pragma once

#include <QString>

#include <functional>

class QCheckBox;
class QWidget;

namespace kestrava::controls {

// `on_change` hears only the user's clicks, with the new value; a disabled box hears none.
[[nodiscard]] QCheckBox* checkbox(const QString& id, const QString& label, bool checked, bool disabled,
                                  std::function<void(bool)> on_change, QWidget* parent = nullptr);

}  // namespace kestrava::controls
