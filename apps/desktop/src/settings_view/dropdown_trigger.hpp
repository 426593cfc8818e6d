// The button that shows a dropdown's current choice and opens its menu: 32 px high, the label
// then a chevron, highlighted while its menu is open; it grows with its label and only draws
// (the caller connects the click). Main thread.
#pragma once

#include <QPushButton>
#include <QString>

namespace kestrava::settings_view {

[[nodiscard]] QPushButton* dropdown_trigger(const QString& id, const QString& label, bool open,
                                            QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
