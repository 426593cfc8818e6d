// The filled pill button of the spare-keys screens, in the palette's accent colours.
#pragma once

#include <QPushButton>

namespace kestrava::controls {

// The caller attaches the click handler.
[[nodiscard]] QPushButton* spare_keys_button(const QString& element_id, const QString& label,
                                             QWidget* parent = nullptr);

}  // namespace kestrava::controls
