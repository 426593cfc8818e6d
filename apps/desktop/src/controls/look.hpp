// The colours, fonts and images the shared controls draw with: colour roles named as the
// palette and the kit's theme name them, resolved once per theme into Qt colours.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <array>
#include <cstdint>
#include <string_view>

#include "design/theme.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::controls {

// A colour by its role. The logic of the controls answers with these, so it needs no Qt.
enum class Ink : std::uint8_t {
    // the kit's theme
    Background,
    Foreground,
    Border,
    InputBorder,
    Ring,
    Caret,
    MutedBackground,
    MutedForeground,
    PrimaryBackground,
    PopoverBackground,
    Transparent,
    // the palette
    Card,
    SubtleForeground,
    DisabledForeground,
    Error,
    Key,
    KeyHover,
    KeyActive,
    KeyForeground,
    KeyMark,
    Tile,
    KindLogin,
    KindSecureNote,
    KindCreditCard,
    KindIdentity,
    KindApiKey,
    KindWifi,
    KindAccount,
    Count
};

struct Look {
    std::array<QColor, std::size_t(Ink::Count)> colors;
    [[nodiscard]] QColor operator()(Ink ink) const { return colors[std::size_t(ink)]; }
};

// The look of the theme in force: the palette global and the registry's active theme.
[[nodiscard]] const Look& current_look(const globals::Globals& globals);
// The look of the built-in theme, for programs and tests that run without the start-up.
[[nodiscard]] const Look& builtin_look();
// The look every control uses: the running application's when its theme is registered.
[[nodiscard]] const Look& look();
// Makes `look()` answer with the application's theme from now on.
void use_application_look(const globals::Globals& globals);

// "Rubik" (or "JetBrains Mono") at a pixel size and weight.
[[nodiscard]] QFont ui_font(int pixel_size, int weight = 400);
[[nodiscard]] QFont mono_font(int pixel_size, int weight = 400);

// A built-in icon drawn in one colour, `side` px square, for the device pixel ratio.
[[nodiscard]] QPixmap tinted_icon(std::string_view path, int side, const QColor& color, qreal dpr = 1);
// A built-in image in its own colours (SVG, or a raster image kept to its proportions), scaled
// into `width` × `height` px; transparent when the path has no image.
[[nodiscard]] QPixmap full_color_image(std::string_view path, int width, int height, qreal dpr = 1);

}  // namespace kestrava::controls
