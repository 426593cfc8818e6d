// A link drawn as text: the label in Rubik 14 px, weight 500, slightly tightened, on a 20 px
// line, in the palette's accent colour, with a pointing hand. The caller attaches the click.
#pragma once

#include <QPushButton>

namespace kestrava::controls {

[[nodiscard]] QPushButton* text_link(const QString& element_id, const QString& label,
                                     QWidget* parent = nullptr);

}  // namespace kestrava::controls
