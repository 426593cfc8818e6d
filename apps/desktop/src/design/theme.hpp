// The built-in dark theme: the kit's theme registry, the application palette and their
// registration at start-up.
#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace kestrava::globals {
class Globals;
}

namespace kestrava::design {

// A colour as the design system keeps it: hue, saturation, lightness, alpha in [0, 1].
struct Hsla {
    float h = 0, s = 0, l = 0, a = 0;
    [[nodiscard]] QColor to_qcolor() const;
    friend bool operator==(const Hsla&, const Hsla&) = default;
};

enum class ThemeErrorKind {
    // The theme text is not valid JSON, misses "themes", or repeats a member.
    Json,
    // The registry holds no theme of the asked name.
    ThemeNotRegistered,
    // The text has no theme of the asked name.
    NoThemeNamed,
    // A palette colour is absent from "colors".
    MissingColor,
    // A palette colour does not parse.
    NotAColor,
};

struct ThemeError {
    ThemeErrorKind kind;
    std::string subject;  // the theme name, the colour key or the JSON parser's text
    std::string detail;   // for NotAColor: the stored text
    [[nodiscard]] std::string message() const;
    friend bool operator==(const ThemeError&, const ThemeError&) = default;
};

using ColorMap = std::map<std::string, std::string, std::less<>>;

// "#RRGGBB" or "#RRGGBBAA" -> colour; nothing for any other text.
[[nodiscard]] std::expected<Hsla, std::string> parse_hex_color(std::string_view text);
// One named colour of a theme's colour map, with the fixed failure texts.
[[nodiscard]] std::expected<Hsla, ThemeError> theme_color(const ColorMap& colors, std::string_view name);

namespace palette {

// The application's own twenty colours, read by every view when it draws.
struct Palette {
    static constexpr std::string_view kGlobalName = "kestrava::design::palette::Palette";
    Hsla card, subtle_foreground, disabled_foreground, error, key, key_hover, key_active, key_foreground,
        key_mark, attention_border, attention_ring, frame_border, tile, kind_login, kind_secure_note,
        kind_credit_card, kind_identity, kind_api_key, kind_wifi, kind_account;
};

// Palette keys in lookup order.
inline constexpr std::array<std::string_view, 20> kPaletteKeys = {
    "card",          "subtle.foreground", "disabled.foreground", "error",
    "key",           "key.hover",         "key.active",          "key.foreground",
    "key.mark",      "attention.border",  "attention.ring",      "frame.border",
    "tile",          "kind.login",        "kind.secure_note",    "kind.credit_card",
    "kind.identity", "kind.api_key",      "kind.wifi",           "kind.account"};

}  // namespace palette

// One theme as the widget kit keeps it.
struct KitTheme {
    std::string name;
    bool dark = true;
    std::string font_family, mono_font_family;
    double font_size = 16, mono_font_size = 16;
    double radius = 12, radius_lg = 32, window_radius = 32;
    ColorMap colors;
};

// The kit's theme registry: themes by name, plus the one in force and its mode.
struct ThemeRegistry {
    static constexpr std::string_view kGlobalName = "kestrava::design::ThemeRegistry";
    std::map<std::string, KitTheme, std::less<>> themes;
    std::string theme_text;
    bool dark_mode = false;
    std::string active;

    // Parses a theme set and keeps each of its themes under its name.
    [[nodiscard]] std::expected<void, ThemeError> load_theme_set(std::string_view text);
};

// Palette from a theme text: reads only "name" and "colors" of each theme.
[[nodiscard]] std::expected<palette::Palette, ThemeError> palette_from_theme_text(std::string_view text,
                                                                                  std::string_view name);

// The theme text compiled into the program.
[[nodiscard]] std::string builtin_theme_text();

inline constexpr std::string_view kThemeName = "Kestrava";

// Forces the dark look, applies the "Kestrava" theme to the application and stores the
// palette global. Main thread only. The start-up stops on any failure.
[[nodiscard]] std::expected<void, ThemeError> register_theme(globals::Globals& globals);

// The palette global; stops the program when start-up has not built it yet.
[[nodiscard]] const palette::Palette& current_palette(const globals::Globals& globals);

}  // namespace kestrava::design
