// The built-in theme, its palette and the failures of a damaged theme text.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <algorithm>

#include "design/theme.hpp"
#include "globals/globals.hpp"

namespace kestrava::design {
namespace {

// Changes the first match only. A missing match is reported as a failure, because the unchanged
// text would otherwise pass for a damaged one. EXPECT is used since ASSERT cannot return from a
// function that has a result.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(Theme, BuiltInPaletteValues) {
    const std::string text = builtin_theme_text();
    // Must stop the test on empty text, as back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto palette = palette_from_theme_text(text, kThemeName);
    ASSERT_TRUE(palette.has_value()) << palette.error().message();
    ThemeRegistry registry;
    ASSERT_TRUE(registry.load_theme_set(text).has_value());
    const KitTheme& theme = registry.themes.at("Kestrava");
    // An exact count, so adding or removing a colour in the built-in theme means changing this
    // number too.
    EXPECT_EQ(theme.colors.size(), 79u);
    EXPECT_TRUE(theme.dark);
    EXPECT_EQ(theme.font_family, "Rubik");
    EXPECT_EQ(theme.mono_font_family, "JetBrains Mono");
    EXPECT_EQ(palette->kind_login, *theme_color(theme.colors, "primary.background"));
    // 0x1A is 26 of 255, roughly a tenth opaque. QColor::rgb() ignores alpha, so the next line
    // compares the white alone.
    EXPECT_EQ(palette->frame_border.to_qcolor().alpha(), 0x1A);
    EXPECT_EQ(palette->frame_border.to_qcolor().rgb(), QColor(0xFF, 0xFF, 0xFF).rgb());
    EXPECT_EQ(palette->card.to_qcolor().name(), "#232120");
    EXPECT_EQ(palette->key.to_qcolor().name(), "#fff04b");
    EXPECT_EQ(palette->kind_wifi.to_qcolor().name(), "#6ccff6");
    EXPECT_EQ(palette->key.a, 1.0f);
}

TEST(Theme, DamagedTextsFailWithTheirMessages) {
    const std::string text = builtin_theme_text();
    struct Case {
        const char* name;
        std::string text;
        std::string_view theme_name;
        ThemeErrorKind kind;
        std::string message;
    };
    // Each text has one defect. Renaming the key to tilez leaves tile missing, dropping a digit
    // leaves card with five, and the last case keeps the text intact but asks for a name it does
    // not contain.
    const Case cases[] = {
        {"tile removed", replaced(text, "\"tile\": \"#F7F5F3\"", "\"tilez\": \"#F7F5F3\""), kThemeName,
         ThemeErrorKind::MissingColor, "the theme has no tile color"},
        {"card not a colour", replaced(text, "\"card\": \"#232120\"", "\"card\": \"#23212\""), kThemeName,
         ThemeErrorKind::NotAColor, "card is not a color: #23212"},
        {"other theme name", text, "Other", ThemeErrorKind::NoThemeNamed,
         "the theme file has no theme named Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto palette = palette_from_theme_text(c.text, c.theme_name);
        ASSERT_FALSE(palette.has_value());
        EXPECT_EQ(palette.error().kind, c.kind);
        EXPECT_EQ(palette.error().message(), c.message);
    }
    // A repeated themes key, an object without themes and text that is no JSON all report the same
    // kind.
    for (const char* bad : {"{\"themes\": [], \"themes\": []}", "{\"name\": \"x\"}", "not json"}) {
        SCOPED_TRACE(bad);
        auto palette = palette_from_theme_text(bad, kThemeName);
        ASSERT_FALSE(palette.has_value());
        EXPECT_EQ(palette.error().kind, ThemeErrorKind::Json);
    }
}

TEST(Theme, ColorTexts) {
    EXPECT_TRUE(parse_hex_color("#FFF04B4D").has_value());
    // Alpha is the last pair: 0x4D is 77, so 77 / 255 gives about 0.302. Qt's own eight-digit form
    // puts alpha first, so QColor would read this text differently.
    EXPECT_NEAR(parse_hex_color("#FFF04B4D")->a, 0x4D / 255.0f, 1e-6);
    // Covers a missing #, lengths of 5, 7 and 10 digits, and digits that are not hexadecimal.
    for (const char* bad : {"", "FFF04B", "#FFF04", "#FFF04B4", "#GGGGGG", "#FFF04B4D00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_hex_color(bad).has_value());
    }
}

TEST(Theme, RegisterThemeBuildsThePaletteAndForcesDark) {
    globals::Globals globals;
    // With no theme loaded the call returns an error, and the same globals must still accept a
    // theme and register it afterwards.
    auto unregistered = register_theme(globals);
    ASSERT_FALSE(unregistered.has_value());
    EXPECT_EQ(unregistered.error().message(), "the theme file names the Kestrava theme");

    ASSERT_TRUE(globals.get<ThemeRegistry>().load_theme_set(builtin_theme_text()).has_value());
    ASSERT_TRUE(register_theme(globals).has_value());
    EXPECT_TRUE(globals.get<ThemeRegistry>().dark_mode);
    EXPECT_EQ(current_palette(globals).tile.to_qcolor().name(), "#f7f5f3");
    // The palette is set on the whole application, not kept in globals, so it outlasts this test.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#191919");
    // Registering again must succeed as well.
    EXPECT_TRUE(register_theme(globals).has_value());
}

TEST(Theme, ADisabledMenuItemDrawsDimmedAndFlat) {
    globals::Globals globals;
    // set() gives access to the stored registry, so the theme is loaded into the one
    // register_theme() reads.
    ASSERT_TRUE(globals.set(ThemeRegistry{}).load_theme_set(builtin_theme_text()).has_value());
    ASSERT_TRUE(register_theme(globals).has_value());
    const QPalette pal = QApplication::palette();
    EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::WindowText).name(), "#8f8880");
    EXPECT_NE(pal.color(QPalette::Disabled, QPalette::Text), pal.color(QPalette::Active, QPalette::Text));

    // The tray menu is a plain QMenu: its disabled line may not outshine the enabled one, nor
    // carry a lighter etched copy of its text.
    QMenu menu;
    QAction* version = menu.addAction("Version 1.0.0 (1)");
    version->setEnabled(false);
    QAction* open = menu.addAction("Open Kestrava");
    // The menu is never shown, so it is sized here before its picture and row positions are taken.
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    // Finds the lightest pixel in an action's row. QRect's bottom() and right() are the last
    // pixels inside the rectangle, hence the <= in both loops.
    const auto brightest = [&](QAction* action) {
        const QRect row = menu.actionGeometry(action);
        int most = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x)
                most = std::max(most, image.pixelColor(x, y).lightness());
        return most;
    };
    // Text smoothed against a darker background gets no lighter than its own colour, about 135 of
    // 255 here. A lighter etched copy would exceed that.
    EXPECT_LE(brightest(version), QColor("#8f8880").lightness());
    EXPECT_GT(brightest(open), brightest(version));
}

}  // namespace
}  // namespace kestrava::design
