// The fonts a window about to open draws, loaded ahead while the window before it waits for the
// person: a font's first use asks fontconfig and renders its glyphs, and a window's first paint
// otherwise does all of that in one turn of the main thread.
#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <vector>

namespace kestrava::controls {

// Draws the printable ASCII in `font` where nobody sees it: the font's file is found and opened
// and those glyphs are rasterised, in the caches a window's own painting reads.
void warm_font(const QFont& font, double pixel_ratio);

// warm_font for each of `fonts`, one font per turn of the event loop, while `window` lives and
// `go_on` (when given) says so. `warmed` is told of each one drawn.
void warm_fonts_in_turns(QWidget* window, std::vector<QFont> fonts, std::function<bool()> go_on = {},
                         std::function<void(const QFont&)> warmed = {});

// The same, from `window`'s first paint on.
void warm_fonts_after_paint(QWidget* window, std::vector<QFont> fonts,
                            std::function<void(const QFont&)> warmed = {});

}  // namespace kestrava::controls
