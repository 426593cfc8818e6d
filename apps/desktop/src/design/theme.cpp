// Theme set parsing, palette building and the application-wide dark look.
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>
#include <nlohmann/json.hpp>
#include <vector>

#include "design/hsl.hpp"
#include "globals/globals.hpp"

namespace kestrava::design {

// Turns theme JSON into registered kit themes, the palette global, and Qt's style, palette and
// font. Both readers, load_theme_set and palette_from_theme_text, share the JSON checks of
// parse_strict, themes_array and read_colors; hex colours are checked later, when theme_color
// looks one up. load_theme_set must run before register_theme, which finds the theme in the
// registry, applies it to QApplication and then builds the palette from the text the registry
// kept.
QColor Hsla::to_qcolor() const {
    return QColor::fromHslF(h, s, l, a);
}

// For Json, `subject` is already the whole text; the other kinds build a sentence around it, and
// NotAColor adds the stored text from `detail`.
std::string ThemeError::message() const {
    switch (kind) {
        case ThemeErrorKind::Json:
            return subject;
        case ThemeErrorKind::ThemeNotRegistered:
            return "the theme file names the " + subject + " theme";
        case ThemeErrorKind::NoThemeNamed:
            return "the theme file has no theme named " + subject;
        case ThemeErrorKind::MissingColor:
            return "the theme has no " + subject + " color";
        case ThemeErrorKind::NotAColor:
            return subject + " is not a color: " + detail;
    }
    return "unknown theme error";
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses with duplicate members refused at every level.
std::expected<nlohmann::json, ThemeError> parse_strict(std::string_view text) {
    // One list of names for each object still open, innermost last, so the same name in two
    // sibling objects is no repeat. The finished document holds one value per name, hence the
    // check during the parse.
    std::vector<std::vector<std::string>> seen;
    bool duplicate = false;
    std::string duplicate_key;
    nlohmann::json::parser_callback_t cb = [&](int, nlohmann::json::parse_event_t event,
                                               nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == E::key && !seen.empty()) {
            auto key = parsed.get<std::string>();
            for (const auto& k : seen.back()) {
                if (k == key) {
                    duplicate = true;
                    duplicate_key = key;
                }
            }
            seen.back().push_back(std::move(key));
        }
        // True keeps every value. A repeat is only noted and is refused after the parse, so a
        // syntax error is reported first.
        return true;
    };
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text, cb);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ThemeError{ThemeErrorKind::Json, e.what(), {}});
    }
    if (duplicate) {
        return std::unexpected(
            ThemeError{ThemeErrorKind::Json, "duplicate field `" + duplicate_key + "`", {}});
    }
    return doc;
}

// The pointer leads into `doc`, so the caller must keep the document alive while it reads the
// themes.
std::expected<const nlohmann::json*, ThemeError> themes_array(const nlohmann::json& doc) {
    if (!doc.is_object() || !doc.contains("themes")) {
        return std::unexpected(ThemeError{ThemeErrorKind::Json, "missing field `themes`", {}});
    }
    const auto& themes = doc.at("themes");
    if (!themes.is_array()) {
        return std::unexpected(ThemeError{ThemeErrorKind::Json, "`themes` is not an array", {}});
    }
    return &themes;
}

// A theme without "colors" gives an empty map, not an error; the gap shows when theme_color asks
// for a key. Values are checked to be strings here, not to be hex colours.
std::expected<ColorMap, ThemeError> read_colors(const nlohmann::json& theme) {
    ColorMap colors;
    if (!theme.contains("colors")) return colors;
    const auto& c = theme.at("colors");
    if (!c.is_object())
        return std::unexpected(ThemeError{ThemeErrorKind::Json, "`colors` is not an object", {}});
    for (const auto& [key, value] : c.items()) {
        if (!value.is_string()) {
            return std::unexpected(
                ThemeError{ThemeErrorKind::Json, "colour `" + key + "` is not a string", {}});
        }
        colors.emplace(key, value.get<std::string>());
    }
    return colors;
}

}  // namespace

// The hue comes from which channel is largest and the gap between the other two, in sixths of the
// circle. For #FF8000, max is 1, min 0 and d 1, so l = 0.5, s = 1 and h = 0.502 / 6, about 0.084.
Hsla rgba_to_hsla(float r, float g, float b, float a) {
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float l = (max + min) / 2;
    float h = 0, s = 0;
    // Greys, black and white stay at hue and saturation 0; with max equal to min the divisions
    // below would be by zero.
    if (max != min) {
        const float d = max - min;
        s = l > 0.5f ? d / (2 - max - min) : d / (max + min);
        if (max == r) {
            // A red with more blue than green comes out negative and gets a whole turn: r 1, g 0,
            // b 0.5 gives -0.5 + 6 = 5.5, so h is about 0.917.
            h = (g - b) / d + (g < b ? 6 : 0);
        } else if (max == g) {
            h = (b - r) / d + 2;
        } else {
            h = (r - g) / d + 4;
        }
        h /= 6;
    }
    return Hsla{h, s, l, a};
}

// `q` is the largest channel value, `p` the smallest, and the channels read one curve a third of a
// turn apart. With h = 1/12, s = 1, l = 0.5, q is 1 and p 0: red at 5/12 gets 1, green at 1/12
// gets 0.5, and blue at -1/4, wrapped to 3/4, gets 0.
std::array<float, 3> hsl_to_rgb(const Hsla& c) {
    const auto channel = [&](float t) {
        const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
        const float p = 2 * c.l - q;
        // One correction is enough, as the hue lies in [0, 1] and the shift is a third.
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0f / 6) return p + (q - p) * 6 * t;
        if (t < 0.5f) return q;
        if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    if (c.s == 0) return {c.l, c.l, c.l};
    return {channel(c.h + 1.0f / 3), channel(c.h), channel(c.h - 1.0f / 3)};
}

std::expected<Hsla, std::string> parse_hex_color(std::string_view text) {
    if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 9)) {
        return std::unexpected("expected \"#\" and six or eight hexadecimal digits");
    }
    // Alpha starts at 255, so the six-digit form is opaque.
    int bytes[4] = {0, 0, 0, 255};
    // The "#" shifts the pairs by one: in "#FF8000", i = 2 reads "80", and 8 * 16 + 0 = 128 goes
    // to bytes[1].
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::unexpected("invalid hexadecimal digit");
        bytes[i / 2] = hi * 16 + lo;
    }
    return rgba_to_hsla(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f);
}

// NotAColor keeps the stored text in `detail` and drops the reason parse_hex_color gave. The map's
// transparent comparison finds the view without making a string.
std::expected<Hsla, ThemeError> theme_color(const ColorMap& colors, std::string_view name) {
    auto it = colors.find(name);
    if (it == colors.end())
        return std::unexpected(ThemeError{ThemeErrorKind::MissingColor, std::string(name), {}});
    auto color = parse_hex_color(it->second);
    if (!color) return std::unexpected(ThemeError{ThemeErrorKind::NotAColor, std::string(name), it->second});
    return *color;
}

// All or nothing: themes gather in `parsed` and reach the registry only after the whole set has
// been read, so a failure leaves it as it was. Later sets add themes or replace those of the same
// name, but `theme_text` holds only the last text, and register_theme builds the palette from
// that.
std::expected<void, ThemeError> ThemeRegistry::load_theme_set(std::string_view text) {
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    auto themes_json = themes_array(*doc);
    if (!themes_json) return std::unexpected(themes_json.error());
    std::map<std::string, KitTheme, std::less<>> parsed;
    try {
        for (const auto& t : **themes_json) {
            KitTheme theme;
            // A theme that is no object, or has no string "name", throws here and becomes a Json
            // error in the catch below.
            theme.name = t.at("name").get<std::string>();
            theme.dark = t.value("mode", std::string("light")) == "dark";
            theme.font_family = t.value("font.family", std::string());
            theme.font_size = t.value("font.size", 16.0);
            theme.mono_font_family = t.value("mono_font.family", std::string());
            theme.mono_font_size = t.value("mono_font.size", 16.0);
            theme.radius = t.value("radius", 12.0);
            theme.radius_lg = t.value("radius.lg", 32.0);
            theme.window_radius = t.value("window.radius", 32.0);
            auto colors = read_colors(t);
            if (!colors) return std::unexpected(colors.error());
            theme.colors = std::move(*colors);
            parsed.insert_or_assign(theme.name, std::move(theme));
        }
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ThemeError{ThemeErrorKind::Json, e.what(), {}});
    }
    for (auto& [name, theme] : parsed) themes.insert_or_assign(name, std::move(theme));
    theme_text = std::string(text);
    return {};
}

std::expected<palette::Palette, ThemeError> palette_from_theme_text(std::string_view text,
                                                                    std::string_view name) {
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    auto themes_json = themes_array(*doc);
    if (!themes_json) return std::unexpected(themes_json.error());
    const nlohmann::json* found = nullptr;
    for (const auto& t : **themes_json) {
        // There is no try block here, so each theme's shape is tested before it is read, and one
        // without a string name is passed over.
        if (t.is_object() && t.contains("name") && t.at("name").is_string() &&
            t.at("name").get<std::string>() == name) {
            found = &t;
            break;
        }
    }
    if (found == nullptr)
        return std::unexpected(ThemeError{ThemeErrorKind::NoThemeNamed, std::string(name), {}});
    auto colors = read_colors(*found);
    if (!colors) return std::unexpected(colors.error());

    palette::Palette p;
    // Each pointer stands at the index of its key in kPaletteKeys. The assert below compares only
    // the counts, so a new colour must take the same place in both lists, or colours land in the
    // wrong members unnoticed.
    Hsla* fields[] = {&p.card,          &p.subtle_foreground, &p.disabled_foreground, &p.error,
                      &p.key,           &p.key_hover,         &p.key_active,          &p.key_foreground,
                      &p.key_mark,      &p.attention_border,  &p.attention_ring,      &p.frame_border,
                      &p.tile,          &p.kind_login,        &p.kind_secure_note,    &p.kind_credit_card,
                      &p.kind_identity, &p.kind_api_key,      &p.kind_wifi,           &p.kind_account};
    static_assert(std::size(fields) == palette::kPaletteKeys.size());
    for (size_t i = 0; i < palette::kPaletteKeys.size(); ++i) {
        // The first missing or unreadable colour in key order ends the work: the caller gets a
        // full palette or none.
        auto color = theme_color(*colors, palette::kPaletteKeys[i]);
        if (!color) return std::unexpected(color.error());
        *fields[i] = *color;
    }
    return p;
}

std::string builtin_theme_text() {
    QFile file(":/assets/theme/kestrava.json");
    // The ":/" path is a Qt resource. If it can't be opened the text is empty, which
    // load_theme_set refuses as a Json error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

namespace {

// An absent or unreadable colour becomes an invalid QColor, which apply_kit_theme tests for before
// setting a role.
QColor kit_color(const KitTheme& theme, std::string_view key) {
    auto color = theme_color(theme.colors, key);
    return color ? color->to_qcolor() : QColor();
}

void apply_kit_theme(const KitTheme& theme) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette pal;
    const auto set = [&](QPalette::ColorRole role, std::string_view key) {
        if (QColor c = kit_color(theme, key); c.isValid()) pal.setColor(role, c);
    };
    set(QPalette::Window, "background");
    set(QPalette::WindowText, "foreground");
    set(QPalette::Base, "background");
    set(QPalette::AlternateBase, "secondary.background");
    set(QPalette::Text, "foreground");
    set(QPalette::Button, "button.background");
    set(QPalette::ButtonText, "button.foreground");
    set(QPalette::Highlight, "selection.background");
    set(QPalette::HighlightedText, "foreground");
    set(QPalette::ToolTipBase, "popover.background");
    set(QPalette::ToolTipText, "popover.foreground");
    set(QPalette::PlaceholderText, "muted.foreground");
    set(QPalette::Link, "link");
    set(QPalette::Mid, "border");
    // A disabled entry (the tray menu's version line, a dimmed menu item) draws dimmed and flat:
    // without colours of its own it kept the active ones, and Fusion etched it in the light colour.
    QColor disabled = kit_color(theme, "disabled.foreground");
    if (!disabled.isValid()) disabled = kit_color(theme, "muted.foreground");
    if (disabled.isValid()) {
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(QPalette::Disabled, role, disabled);
    }
    pal.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    QApplication::setPalette(pal);
    QFont font(QString::fromStdString(theme.font_family));
    font.setPixelSize(int(theme.font_size));
    QApplication::setFont(font);
}

}  // namespace

// Needs load_theme_set to have filled the registry: one made here is empty, and the lookup then
// fails with ThemeNotRegistered.
std::expected<void, ThemeError> register_theme(globals::Globals& globals) {
    auto& registry =
        globals.has<ThemeRegistry>() ? globals.get<ThemeRegistry>() : globals.set(ThemeRegistry{});
    // Both must hold to skip the work. dark_mode is set before the palette is built, so after a
    // failed palette the flag alone would let a second call report success with no palette stored.
    if (globals.has<palette::Palette>() && registry.dark_mode) return {};

    auto it = registry.themes.find(kThemeName);
    if (it == registry.themes.end()) {
        return std::unexpected(ThemeError{ThemeErrorKind::ThemeNotRegistered, std::string(kThemeName), {}});
    }
    registry.active = it->first;
    registry.dark_mode = true;
    apply_kit_theme(it->second);

    auto palette = palette_from_theme_text(registry.theme_text, kThemeName);
    if (!palette) return std::unexpected(palette.error());
    globals.set(std::move(*palette));
    return {};
}

const palette::Palette& current_palette(const globals::Globals& globals) {
    return globals.get<palette::Palette>();
}

}  // namespace kestrava::design
