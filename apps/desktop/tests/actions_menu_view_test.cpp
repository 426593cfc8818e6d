// The popup menus drawn by the shared menu control: rows become entries that choose their own
// position, and a sheet of every menu for the docs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QTest>

#include "actions_test_doubles.hpp"
#include "command_view/actions_menu.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::command_view {
namespace {

using namespace command::actions;
using command::kCategorySpace;
using command::SpaceLabel;

// Turns rendered menu rows into the shared menu control, then checks that a click reports the
// row's position and paints the menus side by side into one image. Rows come from the command
// layer's render functions, and actions_menu adds the highlight and the choose callback. Both
// tests set the locale to English first, because the rows are rendered with translated text.
const keymap::KeyMap& default_map() {
    return testing_support::default_keymap();
}

TEST(ActionsMenuView, RowsChooseTheirPositions) {
    i18n::set_current_locale("en");
    ItemFlags flags;
    // This state alone turns Move into a disabled row. The row stays in the list, so the entries
    // after it keep their positions.
    flags.move_state = 1;
    const auto codes = item_menu_entries(std::nullopt, flags);
    std::vector<std::size_t> chosen;
    // The callback holds chosen by reference, so the vector has to live as long as the entries can
    // be clicked.
    const controls::Menu menu = actions_menu(render_actions_menu(flags, codes, std::nullopt, default_map()),
                                             1, [&](std::size_t p) { chosen.push_back(p); });
    EXPECT_EQ(menu.id, "item-menu-items");
    ASSERT_EQ(menu.items.size(), codes.size());
    EXPECT_EQ(menu.highlighted, 1u);
    for (const auto& item : menu.items) {
        const controls::MenuEntry* e = controls::menu_entry(item);
        ASSERT_NE(e, nullptr);
        // The guard lets an entry come without a callback. Clicking in row order is what makes the
        // expected positions ascend.
        if (e->on_click) e->on_click();
    }
    // Move (position 3) is disabled: only managers may move the item.
    EXPECT_EQ(chosen, (std::vector<std::size_t>{0, 1, 2, 4, 5, 6}));
    // get_if gives null when the entry is of another kind, so this also checks that the first row
    // was built as one with keys.
    const auto* keys = std::get_if<controls::menu_item::WithKeys>(&menu.items[0]);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->keys, (std::vector<QString>{"Ctrl", "E"}));
}

TEST(ActionsMenuView, Screenshot) {
    // Writing the image is opt-in: an unset variable and an empty one both read as empty and skip
    // the test.
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    for (const char* f :
         {":/assets/fonts/rubik-latin-400-normal.woff", ":/assets/fonts/rubik-latin-600-normal.woff",
          ":/assets/fonts/jetbrains-mono-latin-400-normal.woff"}) {
        // The bundled fonts are registered before the family is named below, so that Rubik
        // resolves to them and not to a substitute.
        QFontDatabase::addApplicationFont(f);
    }
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    i18n::set_current_locale("en");

    const auto page = vault::parse_url("https://www.shop.example/cart");
    ASSERT_TRUE(page);
    const std::optional<PageAddress> site = PageAddress{"https://www.shop.example/cart", *page};
    ItemFlags item;
    item.favorite = true;
    ItemFlags viewer;
    viewer.access_level = 0;
    viewer.move_state = 1;
    SelectionOffer selection{true, false, true, true, 0, true};
    const std::vector<SpaceLabel> spaces = {{"Family", {1}}, {"Work", {2}}};
    const MenuRows menus[] = {
        render_app_menu(default_map()),
        render_learn_more_menu("0.9.0"),
        render_transfer_menu(),
        render_scope_menu(spaces, kCategorySpace, spaces[1].space_id),
        render_actions_menu(item, item_menu_entries(site, item), site, default_map()),
        render_actions_menu(viewer, item_menu_entries(std::nullopt, viewer), std::nullopt, default_map()),
        render_selection_menu(selection),
    };
    std::vector<QImage> shots;
    for (std::size_t i = 0; i < std::size(menus); ++i) {
        // Only the first menu is drawn with a highlight, on its entry 0. The choose callback is
        // empty because nothing is clicked here.
        controls::MenuWidget widget(
            actions_menu(menus[i], i == 0 ? std::optional<std::size_t>(0) : std::nullopt, {}));
        // Widens narrow menus to 260 pixels; the 0 leaves the hinted height as it is.
        widget.resize(widget.sizeHint().expandedTo(QSize(260, 0)));
        // grab paints the widget without showing it. The widget dies at the end of each round, so
        // the image is what is kept.
        shots.push_back(widget.grab().toImage());
    }
    ASSERT_TRUE(testing_support::save_side_by_side(shots, QString::fromUtf8(docs) + "/command-menus.png"));
}

}  // namespace
}  // namespace kestrava::command_view
