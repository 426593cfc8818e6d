// Menu rows, highlight and hover rules, section headings, keycaps and kind icons.
#include <gtest/gtest.h>

#include <QTest>

#include "controls/keycap.hpp"
#include "controls/kind_icon.hpp"
#include "controls/menu.hpp"

namespace kestrava::controls {
namespace {

namespace mi = menu_item;

// Checks the menu's layout and colour helpers, a live menu widget, keycap sizes and the choice of
// a kind icon. Items are built by hand: clickable gives a row an empty click handler, which is
// enough to make it interactive, and rows that should stay inert leave the handler off. The row
// numbers from menu_row_indices follow the same count that the widget passes to on_hover, so a
// separator shifts an item's place in the list but not its row number. Larger sets of cases run as
// tables under SCOPED_TRACE, so a failure names its case.
MenuEntry clickable(QString label, Tone tone = Tone::Normal) {
    MenuEntry e;
    e.label = std::move(label);
    e.on_click = [] {};
    e.tone = tone;
    return e;
}

TEST(Menu, RowIndicesSkipNonEntries) {
    Menu menu;
    menu.id = "m";
    menu.items = {mi::Section{"Kinds"},
                  mi::Entry{clickable("a")},
                  mi::Separator{},
                  mi::WithKeys{clickable("b"), {"Ctrl", "K"}},
                  mi::Hints{{{"↵", "Open"}}},
                  mi::WithSubmenu{clickable("c")}};
    // Positions and row numbers differ: the six items hold three rows, so the submenu entry at
    // position 5 is row 2, while the heading, separator and hints get nullopt.
    const auto rows = menu_row_indices(menu);
    const std::vector<std::optional<std::size_t>> expected = {std::nullopt, 0, std::nullopt, 1,
                                                              std::nullopt, 2};
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(layout_menu(Menu{}).rects.empty());
    EXPECT_EQ(layout_menu(Menu{}).size, QSizeF(16, 16));  // the bare card
    // The arguments are positions in items, not row numbers. Rows that carry keys or a submenu
    // leave 8 on the right, against 12 for a bare entry.
    EXPECT_EQ(entry_padding_right(menu.items[3]), 8);
    EXPECT_EQ(entry_padding_right(menu.items[1]), 12);
    EXPECT_EQ(entry_padding_right(menu.items[5]), 8);
}

TEST(Menu, HighlightAndColours) {
    MenuEntry plain;
    plain.label = "static";
    // With neither a click handler nor a detail the row is not interactive, so asking for the
    // highlight still gives no background.
    EXPECT_FALSE(entry_interactive(plain));
    EXPECT_FALSE(entry_inks(plain, true).background);
    MenuEntry detail_only = plain;
    detail_only.detail = QString("second line");
    // A detail alone makes a row interactive. It takes the highlight background, but its title and
    // icon stay muted, unlike a clickable row, whose title turns to Foreground.
    EXPECT_TRUE(entry_interactive(detail_only));
    const auto d = entry_inks(detail_only, true);
    EXPECT_TRUE(d.background);
    EXPECT_EQ(d.title, Ink::MutedForeground);
    EXPECT_EQ(d.icon, Ink::MutedForeground);

    struct Case {
        const char* name;
        Tone tone;
        bool highlighted;
        Ink title, icon;
        int weight;
    };
    // Tone and highlight work separately: the highlight lifts a normal title from SubtleForeground
    // to Foreground and leaves its icon alone, Accent raises the weight to 500, and Danger keeps
    // Error on title and icon.
    const Case cases[] = {
        {"normal", Tone::Normal, false, Ink::SubtleForeground, Ink::MutedForeground, 400},
        {"normal highlighted", Tone::Normal, true, Ink::Foreground, Ink::MutedForeground, 400},
        {"accent", Tone::Accent, false, Ink::Foreground, Ink::PrimaryBackground, 500},
        {"danger ignores the highlight", Tone::Danger, true, Ink::Error, Ink::Error, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inks = entry_inks(clickable("x", c.tone), c.highlighted);
        EXPECT_EQ(inks.title, c.title);
        EXPECT_EQ(inks.icon, c.icon);
        EXPECT_EQ(inks.title_weight, c.weight);
        // For clickable rows the background follows the highlight flag, whatever the tone, so a
        // highlighted Danger row has one too.
        EXPECT_EQ(inks.background, c.highlighted);
    }
}

TEST(Menu, TextsAndKeys) {
    EXPECT_EQ(section_text(QString::fromUtf8("ações")), QString::fromUtf8("AÇÕES"));
    EXPECT_EQ(section_text(QString::fromUtf8("ã")), QString::fromUtf8("Ã"));
    // Upper-casing can lengthen a heading: ß becomes SS, so six characters turn into seven.
    EXPECT_EQ(section_text(QString::fromUtf8("straße")), QString::fromUtf8("STRASSE"));
    EXPECT_EQ(join_keys({}), "");
    // Key names are words here: one way for every cap, never run together.
    EXPECT_EQ(join_keys({"Ctrl", "K"}), "Ctrl+K");
    EXPECT_EQ(join_keys({"Ctrl", "Shift", "\\"}), "Ctrl+Shift+\\");
    EXPECT_EQ(join_keys({"Ctrl", "⌫"}), "Ctrl+⌫");
    EXPECT_EQ(join_keys({"9"}), "9");
}

TEST(Menu, HoverReportsOnlyInteractiveRows) {
    std::vector<std::pair<std::size_t, bool>> reports;
    int clicks = 0;
    Menu menu;
    menu.id = "m";
    MenuEntry silent;
    silent.label = "silent";
    MenuEntry click = clickable("click");
    // The handlers capture clicks and reports by reference. Both are declared before the widget,
    // so they outlive it.
    click.on_click = [&] { ++clicks; };
    menu.items = {mi::Entry{silent}, mi::Separator{}, mi::Entry{click}};
    menu.on_hover = [&](std::size_t row, bool on) { reports.emplace_back(row, on); };
    MenuWidget widget(menu);
    widget.resize(widget.sizeHint());
    widget.show();
    const auto& rects = widget.menu_layout().rects;
    QTest::mouseMove(&widget, rects[0].center().toPoint());
    QTest::mouseMove(&widget, rects[2].center().toPoint());
    QTest::mouseMove(&widget, rects[0].center().toPoint());
    QTest::mouseClick(&widget, Qt::LeftButton, {}, rects[2].center().toPoint());
    QTest::mouseClick(&widget, Qt::LeftButton, {}, rects[0].center().toPoint());
    // The separator takes no number, so the item at position 2 is row 1. Neither visit to the
    // silent row adds a pair, and the two clicks add none.
    const std::vector<std::pair<std::size_t, bool>> expected = {{1, true}, {1, false}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(clicks, 1);
    // A separator has a rectangle, 9 high, but no row answers at its centre.
    EXPECT_EQ(widget.row_at(rects[1].center()), std::nullopt);
    EXPECT_EQ(rects[0].height(), 40);
    EXPECT_EQ(rects[1].height(), 9);
}

TEST(Keycap, Sizes) {
    EXPECT_EQ(keycap_size({"K", false}), QSizeF(24, 24));
    // One letter or none gives the same 24 by 24 square; longer text widens the cap and leaves its
    // height alone.
    EXPECT_EQ(keycap_size({"", false}), QSizeF(24, 24));
    const QSizeF wide = keycap_size({"Ctrl Shift K", false});
    EXPECT_GT(wide.width(), 24);
    EXPECT_EQ(wide.height(), 24);
    EXPECT_EQ(keycap_face({"K", true}), Ink::Border);
    EXPECT_EQ(keycap_face({"K", false}), Ink::MutedBackground);
}

TEST(KindIcon, Precedence) {
    struct Case {
        const char* name;
        KindIcon icon;
        KindIconContent content;
        Ink background;
        std::string_view asset;
        int side, content_side;
        std::string_view id;
    };
    // The pixels are left unfilled, since the checks look at the chosen content and sizes and
    // paint nothing.
    QImage site(16, 16, QImage::Format_ARGB32);
    // A site image beats a brand, a brand beats the kind's glyph, and the kind number decides when
    // both are absent. Images and logos fill the whole side, 28 of 28 or 36 of 36, while a glyph
    // is inset, 22 of 28 or 28 of 36. A high kind number does not fail: 200 draws wifi, as 6 does.
    const Case cases[] = {
        {"site icon wins",
         {site, CardBrand::Visa, 0, false},
         KindIconContent::SiteIcon,
         Ink::Card,
         "",
         28,
         28,
         ""},
        {"brand on tile",
         {std::nullopt, CardBrand::Amex, 2, false},
         KindIconContent::BrandLogo,
         Ink::Tile,
         "card-brands/amex.svg",
         28,
         28,
         "card-brand"},
        {"brand on a login still wins",
         {std::nullopt, CardBrand::Elo, 0, true},
         KindIconContent::BrandLogo,
         Ink::Tile,
         "card-brands/elo.svg",
         36,
         36,
         "card-brand"},
        {"card without brand",
         {std::nullopt, std::nullopt, 2, false},
         KindIconContent::KindGlyph,
         Ink::KindCreditCard,
         "kinds/credit-card.svg",
         28,
         22,
         ""},
        {"large glyph",
         {std::nullopt, std::nullopt, 0, true},
         KindIconContent::KindGlyph,
         Ink::KindLogin,
         "kinds/login.svg",
         36,
         28,
         ""},
        {"account",
         {std::nullopt, std::nullopt, 5, false},
         KindIconContent::KindGlyph,
         Ink::KindAccount,
         "kinds/account.svg",
         28,
         22,
         ""},
        {"wifi",
         {std::nullopt, std::nullopt, 6, false},
         KindIconContent::KindGlyph,
         Ink::KindWifi,
         "kinds/wifi.svg",
         28,
         22,
         ""},
        {"above 5 draws wifi",
         {std::nullopt, std::nullopt, 200, false},
         KindIconContent::KindGlyph,
         Ink::KindWifi,
         "kinds/wifi.svg",
         28,
         22,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = kind_icon_look(c.icon);
        EXPECT_EQ(look.content, c.content);
        EXPECT_EQ(look.background, c.background);
        EXPECT_EQ(look.asset, c.asset);
        EXPECT_EQ(look.side, c.side);
        EXPECT_EQ(look.content_side, c.content_side);
        EXPECT_EQ(look.id, c.id);
    }
}

}  // namespace
}  // namespace kestrava::controls
