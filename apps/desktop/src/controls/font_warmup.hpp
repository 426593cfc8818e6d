// The fonts a window about to open draws, loaded ahead while the window before it waits for the
// person: a font's first use asks fontconfig and renders its glyphs, and a window's first paint
// otherwise does all of that in one turn of the main thread.
#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <vector>

namespace kestrava::controls {

// After `window`'s first paint, draws the printable ASCII letters in each of `fonts` off screen,
// one font per turn of the event loop, while `window` lives. `warmed` is told of each one drawn.
void warm_fonts_after_paint(QWidget* window, std::vector<QFont> fonts,
                            std::function<void(const QFont&)> warmed = {});

}  // namespace kestrava::controls
