// What the General, Security and AutoFill pages show beyond the window's record: the language
// label of each stored value, the labels of the two Security choices, the browser of a paired
// extension, and removing an extension from the window's list.
#include "settings/settings_pages.hpp"

#include <gtest/gtest.h>

#include "locale_guard.hpp"

namespace kestrava::settings {
namespace {

TEST(SettingsPages, LanguageLabelOfTheStoredValue) {
    // "System default" is a translated text, so the interface language is fixed before it is
    // compared.
    testing_support::LocaleGuard guard("en");
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        const char* label;
    };
    // The first two characters decide: "pt", "pt-BR" and even "ptx" give Portuguese. Shorter or
    // different values, the empty one included, fall to English. No value at all is a case of its
    // own and means the system default.
    const Case cases[] = {
        {"none", std::nullopt, "System default"},
        {"pt-BR", "pt-BR", "Português (Brasil)"},
        {"any value starting with pt", "ptx", "Português (Brasil)"},
        {"pt alone", "pt", "Português (Brasil)"},
        {"one character", "p", "English"},
        {"empty", "", "English"},
        {"en", "en", "English"},
        {"another language", "fr", "English"},
    };
    for (const auto& c : cases) EXPECT_EQ(language_label(c.stored), c.label) << c.name;
}

TEST(SettingsPages, ChoiceLabelsInBothLanguages) {
    testing_support::LocaleGuard guard("en");
    const std::vector<std::string> lock_after{"1 minute", "5 minutes", "10 minutes", "30 minutes",
                                              "1 hour",   "4 hours",   "Never"};
    for (std::size_t i = 0; i < lock_after.size(); ++i) EXPECT_EQ(lock_after_label(i), lock_after[i]) << i;
    // An index past the list gives the last label, the same as index 6, instead of reading outside
    // it.
    EXPECT_EQ(lock_after_label(99), "Never");
    EXPECT_EQ(password_every_label(0), "Every 7 days");
    EXPECT_EQ(password_every_label(1), "Every 14 days");
    EXPECT_EQ(password_every_label(2), "Every 30 days");
    i18n::set_current_locale("pt-BR");
    // In Portuguese the wording isn't pinned: the label has to differ from the English one and
    // still carry its number.
    EXPECT_NE(lock_after_label(5), "4 hours");
    EXPECT_NE(lock_after_label(5).find('4'), std::string::npos);
    EXPECT_NE(password_every_label(2).find("30"), std::string::npos);
    EXPECT_EQ(language_entry_label(LanguageEntry::Portuguese), "Português (Brasil)");
}

TEST(SettingsPages, BrowserOfAPairedExtension) {
    struct Case {
        const char* client;
        const char* name;
        const char* icon;
    };
    // The client's name is searched without regard to letter case, and the order of the search
    // matters: "Edge Arc" holds two browser names and is Edge, while "ARC" alone is Arc.
    // "Chromium" counts as Chrome.
    const Case cases[] = {
        {"Chromium", "Google Chrome", "browsers/chrome.png"},
        {"Brave Browser", "Brave", "browsers/brave.png"},
        {"Edge Arc", "Microsoft Edge", "browsers/edge.png"},
        {"ARC", "Arc", "browsers/arc.svg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        const auto rows = paired_extension_rows({{"id", c.client, 1'000}});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(browser_name(rows[0].kind), c.name);
        EXPECT_EQ(browser_icon(rows[0].kind), c.icon);
    }
}

// The remove callback returns nothing, so the window has no answer to wait for: it drops the row
// by itself once it has passed the id on.
TEST(SettingsPages, RemovingAnExtensionDropsItsRowEvenWhenTheBridgeKeepsIt) {
    SettingsWindow window;
    window.paired_extensions = paired_extension_rows({{"a", "Chrome", 1'000}, {"b", "Brave", 2'000}});
    // The menu is open on row 1, the one about to go, with an entry highlighted. Both must be
    // cleared with the row, or they would refer to a position that no longer exists.
    window.open_menu = OpenMenu{kExtensionMenu, std::size_t(1)};
    window.menu_highlight = 0;
    int redraws = 0;
    SettingsWindowServices services;
    services.redraw = [&] { ++redraws; };
    std::vector<std::string> asked;
    const auto remove = [&](const std::string& id) { asked.push_back(id); };

    remove_paired_extension(window, 5, remove, services);  // past the list: nothing
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(redraws, 0);
    remove_paired_extension(window, 1, remove, services);
    // The caller gives a position and the callback gets that row's id: index 1 is "b".
    EXPECT_EQ(asked, std::vector<std::string>{"b"});
    ASSERT_EQ(window.paired_extensions.size(), 1u);
    EXPECT_EQ(window.paired_extensions[0].id, "a");
    EXPECT_FALSE(window.open_menu.has_value());
    EXPECT_FALSE(window.menu_highlight.has_value());
    // The row, the menu and the highlight change under a single redraw.
    EXPECT_EQ(redraws, 1);
}

}  // namespace
}  // namespace kestrava::settings
