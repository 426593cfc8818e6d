/*
 * Resolves colour roles into Qt colours and renders the built-in icons and images. A Look is
 * filled from two ordered lists, the theme's keys and the palette's fields, whose positions must
 * follow the Ink enumeration. Controls read it through look(), which answers with the built-in
 * theme until use_application_look has stored a copy of the application's. Images are rendered at
 * device resolution, and the small ones that lists repeat are kept in static maps.
 */
#include "controls/look.hpp"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "assets/builtin_assets.hpp"
#include "globals/globals.hpp"

namespace kestrava::controls {

namespace {

constexpr std::string_view kThemeKeys[] = {
    "background", "foreground",       "border",           "input.border",       "ring",
    "caret",      "muted.background", "muted.foreground", "primary.background", "popover.background"};
// The theme's inks come first in the enumeration, in the order of these keys.
static_assert(std::size(kThemeKeys) == std::size_t(Ink::Transparent));

Look make_look(const design::ColorMap& colors, const design::palette::Palette& p) {
    Look look;
    for (std::size_t i = 0; i < std::size(kThemeKeys); ++i) {
        auto c = design::theme_color(colors, kThemeKeys[i]);
        // A key the theme lacks shows up as magenta instead of failing.
        look.colors[i] = c ? c->to_qcolor() : QColor(Qt::magenta);
    }
    look.colors[std::size_t(Ink::Transparent)] = QColor(0, 0, 0, 0);
    // Written from Ink::Card onwards, so entry 0 is Card, entry 3 is Error and the last, entry 16,
    // is KindAccount just before Count. A new palette role needs the same place here and in the
    // enumeration.
    const design::Hsla* palette_inks[] = {
        &p.card,       &p.subtle_foreground, &p.disabled_foreground, &p.error,         &p.key,
        &p.key_hover,  &p.key_active,        &p.key_foreground,      &p.key_mark,      &p.tile,
        &p.kind_login, &p.kind_secure_note,  &p.kind_credit_card,    &p.kind_identity, &p.kind_api_key,
        &p.kind_wifi,  &p.kind_account};
    for (std::size_t i = 0; i < std::size(palette_inks); ++i) {
        look.colors[std::size_t(Ink::Card) + i] = palette_inks[i]->to_qcolor();
    }
    return look;
}

std::optional<Look> application_look;

}  // namespace

const Look& builtin_look() {
    static const Look look = [] {
        const std::string text = design::builtin_theme_text();
        design::ThemeRegistry registry;
        auto palette = design::palette_from_theme_text(text, design::kThemeName);
        if (!registry.load_theme_set(text) || !palette) {
            std::fprintf(stderr, "kestrava: the theme built into the app does not load\n");
            // There is no further look to fall back on, so the program stops.
            std::abort();
        }
        return make_look(registry.themes.at(std::string(design::kThemeName)).colors, *palette);
    }();
    return look;
}

const Look& current_look(const globals::Globals& globals) {
    static std::optional<Look> cached;
    const auto& registry = globals.get<design::ThemeRegistry>();
    auto it = registry.themes.find(registry.active);
    if (it == registry.themes.end()) return builtin_look();
    // Rebuilt on every call, in one static slot: a reference from an earlier call shows the new
    // colours afterwards. Keep a copy to hold on to a look.
    cached = make_look(it->second.colors, design::current_palette(globals));
    return *cached;
}

void use_application_look(const globals::Globals& globals) {
    // Stores a copy, so a later theme change reaches the controls only when this is called again.
    application_look = current_look(globals);
}

const Look& look() {
    return application_look ? *application_look : builtin_look();
}

QFont ui_font(int pixel_size, int weight) {
    QFont font(QStringLiteral("Rubik"));
    font.setPixelSize(pixel_size);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont mono_font(int pixel_size, int weight) {
    QFont font(QStringLiteral("JetBrains Mono"));
    // Should the family not be installed, Qt is steered to another fixed-width one.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixel_size);
    font.setWeight(QFont::Weight(weight));
    return font;
}

namespace {

std::optional<QByteArray> asset_bytes(std::string_view path) {
    static const assets::BuiltInAssets source;
    return source.load(path);
}

QPixmap render_svg(std::string_view path, int width, int height, qreal dpr) {
    QPixmap pixmap(QSize(int(width * dpr), int(height * dpr)));
    pixmap.fill(Qt::transparent);
    auto bytes = asset_bytes(path);
    if (!bytes) return pixmap;
    QSvgRenderer renderer(*bytes);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted in device pixels while the pixmap's ratio is still 1. Setting the ratio earlier
    // would make the painter scale this rectangle a second time. A side of 24 at ratio 1.5 gives
    // 36 pixels.
    renderer.render(&painter, QRectF(0, 0, pixmap.width(), pixmap.height()));
    painter.end();
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

}  // namespace

QPixmap tinted_icon(std::string_view path, int side, const QColor& color, qreal dpr) {
    // Long lists draw the same few icons on every row: each kind is rendered once. Pixmaps live
    // on the GUI thread only, so the cache needs no lock; it starts over if it ever grows large.
    using Key = std::tuple<std::string, int, QRgb, qreal>;
    static std::map<Key, QPixmap> rendered;
    // Everything that changes the pixels is in the key, so two colours or two screens' ratios
    // never share an entry.
    Key key{std::string(path), side, color.rgba(), dpr};
    if (const auto found = rendered.find(key); found != rendered.end()) return found->second;
    QPixmap pixmap = render_svg(path, side, side, dpr);
    {
        QPainter painter(&pixmap);
        // SourceIn keeps the icon's alpha and replaces its colour, so transparent parts stay
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, side, side), color);
    }
    // Clearing before the insert keeps the map at 512 entries or fewer.
    if (rendered.size() >= 512) rendered.clear();
    rendered.emplace(std::move(key), pixmap);
    return pixmap;
}

QPixmap full_color_image(std::string_view path, int width, int height, qreal dpr) {
    // One side above 64 is enough to skip the cache: 28 by 28 is kept, 65 by 20 is rendered on
    // each call.
    if (path.ends_with(".svg") && (width > 64 || height > 64)) return render_svg(path, width, height, dpr);
    if (path.ends_with(".svg")) {
        // Each row of a long list draws its kind's glyph: a small one is rendered once per size,
        // as tinted_icon does. Illustrations are drawn at the window's size, and not kept.
        using Key = std::tuple<std::string, int, int, qreal>;
        static std::map<Key, QPixmap> rendered;
        Key key{std::string(path), width, height, dpr};
        if (const auto found = rendered.find(key); found != rendered.end()) return found->second;
        QPixmap pixmap = render_svg(path, width, height, dpr);
        if (rendered.size() >= 512) rendered.clear();
        rendered.emplace(std::move(key), pixmap);
        return pixmap;
    }
    // A raster image (the browsers' PNG icons): scaled smoothly into the box.
    QImage image;
    const auto bytes = asset_bytes(path);
    if (!bytes || !image.loadFromData(*bytes)) {
        QPixmap empty(QSize(int(width * dpr), int(height * dpr)));
        empty.fill(Qt::transparent);
        empty.setDevicePixelRatio(dpr);
        return empty;
    }
    // The result may be smaller than the box: a 128 by 64 image asked for at 32 by 32 and ratio 1
    // comes out 32 by 16, and placing it is up to the caller.
    QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(int(width * dpr), int(height * dpr)),
                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

}  // namespace kestrava::controls
