// The asset source: lookup order, derived icons, flags and listing.
#include <gtest/gtest.h>

#include <QFile>

#include "assets/builtin_assets.hpp"

namespace kestrava::assets {
namespace {

// Reads the asset from the source tree, so that a test can compare what the program serves with
// the file it came from.
QByteArray source_file(const char* relative) {
    QFile file(QString(KESTRAVA_SOURCE_DIR "/assets/") + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative;
    return file.readAll();
}

TEST(BuiltInAssets, OwnAndDerivedIcons) {
    // The function plays the icon kit and answers "kit" for two names. One of them, check.svg, is
    // also an own icon, so the content returned tells which source won; the other exists only in
    // the kit.
    const BuiltInAssets assets(
        [](std::string_view path) -> std::optional<QByteArray> {
            if (path == "icons/check.svg" || path == "icons/a-large-small.svg") return QByteArray("kit");
            return std::nullopt;
        },
        {"icons/a-large-small.svg", "icons/check.svg"});

    auto check = assets.load("icons/check.svg");
    ASSERT_TRUE(check.has_value());
    // Real SVG text instead of "kit" shows that the own icon is looked up before the kit's.
    EXPECT_TRUE(check->contains("stroke-width=\"2.25\""));
    EXPECT_FALSE(check->contains("stroke-width=\"2\""));

    // The bold icon is derived from check.svg: its stroke width 2.25 becomes 3, and no 2.25 may
    // remain.
    auto bold = assets.load("icons/check-bold.svg");
    ASSERT_TRUE(bold.has_value());
    EXPECT_TRUE(bold->contains("stroke-width=\"3\""));
    EXPECT_FALSE(bold->contains("2.25"));

    // The filled pin keeps the stroke width and changes only the fill. The source file still says
    // "none", so the change is made to the served copy.
    auto pin = assets.load("icons/pin-filled.svg");
    ASSERT_TRUE(pin.has_value());
    EXPECT_TRUE(pin->contains("stroke-width=\"2.25\""));
    EXPECT_TRUE(pin->contains("fill=\"currentColor\""));
    EXPECT_FALSE(pin->contains("fill=\"none\""));
    EXPECT_TRUE(source_file("icons/pin.svg").contains("fill=\"none\""));

    EXPECT_EQ(assets.load("icons/a-large-small.svg"), QByteArray("kit"));
    // Icon paths match by exact case, and a path with ".." is not resolved to the asset it would
    // lead to.
    EXPECT_EQ(assets.load("Icons/eye.svg"), std::nullopt);
    EXPECT_EQ(assets.load("icons/../theme/kestrava.json"), std::nullopt);
    EXPECT_EQ(BuiltInAssets::own_icon_paths().size(), 66u);

    auto listed = assets.list("icons/");
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    // adjacent_find sees only neighbouring duplicates, so this check relies on the list being
    // sorted. The check.svg that both sources offer must appear once, which gives 66 + 3 + 1 = 70.
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    EXPECT_EQ(listed.size(), 66u + 3u + 1u);  // own, derived, the kit's one extra
}

TEST(BuiltInAssets, TableAndFlags) {
    EXPECT_EQ(BuiltInAssets::table_paths().size(), 37u);
    EXPECT_EQ(BuiltInAssets().list("card-brands/").size(), 10u);
    EXPECT_EQ(BuiltInAssets().list("browsers/").size(), 5u);  // Chromium's beside the four of the Parts
    const BuiltInAssets assets;
    EXPECT_EQ(assets.load("brand/logo.svg"), source_file("brand/logo.svg"));
    EXPECT_EQ(assets.load("kinds/wifi.svg"), source_file("kinds/wifi.svg"));

    auto br = assets.load("flags/br.png");
    ASSERT_TRUE(br.has_value());
    EXPECT_TRUE(br->startsWith("\x89PNG"));
    // A flag's code is matched without regard to case, unlike an icon's name.
    EXPECT_EQ(assets.load("flags/BR.png"), br);
    struct Case {
        const char* name;
        const char* path;
    };
    const Case none[] = {
        {"unknown code", "flags/xx.png"},     {"empty code", "flags/.png"},
        {"other extension", "flags/br.svg"},  {"short", "flags/.png"},
        {"unknown path", "nothing/here.svg"},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assets.load(c.path), std::nullopt);
    }
    auto flags = assets.list("flags/");
    EXPECT_EQ(flags.size(), BuiltInAssets::flag_codes().size());
    EXPECT_TRUE(std::is_sorted(flags.begin(), flags.end()));
    // Upper case is accepted when loading, but the list gives each flag in lower case only.
    for (const auto& f : flags) {
        for (char c : f) EXPECT_FALSE(c >= 'A' && c <= 'Z') << f;
    }
}

}  // namespace
}  // namespace kestrava::assets
