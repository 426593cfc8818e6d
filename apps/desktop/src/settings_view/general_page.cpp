/*
 * Builds the General page afresh on each call and returns it as one column of three sections: app,
 * keyboard and privacy. Nothing chosen on the page is kept here: a click goes out through the
 * callbacks in `actions`, and the switches, hints and open menu are read from `window` again at
 * the next call. The recorder row is the one widget that comes in ready made, and it becomes part
 * of the page once the keyboard section takes it in.
 */
#include "settings_view/general_page.hpp"

#include <QVBoxLayout>

#include "i18n/translations.hpp"
#include "settings/page_blocks.hpp"
#include "settings/settings_switch.hpp"
#include "settings_view/choice_dropdown.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

namespace {

QString general_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

// The window's open menu is `menu` (menus without a target).
bool general_menu_open(const settings::SettingsWindow& window, std::uint8_t menu) {
    // Tests the optional first, so with no menu open the answer is false and no empty value is
    // read.
    return window.open_menu && window.open_menu->menu == menu;
}

}  // namespace

QWidget* render_general_page(const settings::SettingsWindow& window, const std::string& language_label,
                             QWidget* recorder, const GeneralActions& actions, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("general-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRem * 3 / 2);
    const auto failed = window.failed_switch;

    std::vector<PopupEntry> entries;
    for (const auto entry : settings::kLanguageEntries) {
        // Each entry holds its own copy of the action and its language, so it does not refer back
        // to `actions`, which is only borrowed for this call.
        entries.push_back({QString::fromStdString(settings::language_entry_label(entry)), std::nullopt,
                           [choose = actions.choose_language, entry] {
                               if (choose) choose(entry);
                           },
                           false});
    }
    DropdownMenu menu;
    menu.open = general_menu_open(window, settings::kLanguageMenu);
    menu.highlight = window.menu_highlight;
    menu.toggle = [toggle = actions.toggle_menu] {
        if (toggle) toggle(settings::kLanguageMenu);
    };
    menu.close_menu = actions.close_menu;
    menu.title = general_text("settings.language");
    // Made without a parent: settings_row adopts the control, so it is destroyed together with the
    // page.
    auto* language =
        choice_dropdown("language", "language-menu", QString::fromStdString(language_label), entries, menu);
    auto* login =
        settings_switch("open-at-login", general_text("settings.openAtLogin"), settings::kOpenAtLoginSwitch,
                        window.switches[settings::kOpenAtLoginSwitch], true, actions.set_switch);
    column->addWidget(
        settings_section(general_text("settingsWindow.app"), nullptr,
                         {settings_row(general_text("settings.language"), {}, language),
                          settings_row(general_text("settings.openAtLogin"),
                                       settings::switch_hint(settings::kOpenAtLoginSwitch, failed,
                                                             i18n::tr("settingsWindow.openAtLoginHint")),
                                       login)},
                         page));

    // With no recorder the section still shows, its title over a card without rows.
    std::vector<QWidget*> keyboard_rows;
    if (recorder != nullptr) {
        // A widget hidden by an explicit hide() stays hidden when its new parent is shown, so
        // show() lifts that before the section takes the row in.
        recorder->show();
        keyboard_rows.push_back(recorder);
    }
    column->addWidget(
        settings_section(general_text("settingsWindow.keyboard"), nullptr, keyboard_rows, page));

    auto* usage = settings_switch("usage-analytics", general_text("settingsWindow.usageAnalytics"),
                                  settings::kUsageAnalyticsSwitch,
                                  window.switches[settings::kUsageAnalyticsSwitch], true, actions.set_switch);
    auto* crash = settings_switch("crash-reports", general_text("settingsWindow.crashReports"),
                                  settings::kCrashReportsSwitch,
                                  window.switches[settings::kCrashReportsSwitch], true, actions.set_switch);
    column->addWidget(
        settings_section(general_text("settingsWindow.privacy"), nullptr,
                         {settings_row(general_text("settingsWindow.usageAnalytics"),
                                       settings::switch_hint(settings::kUsageAnalyticsSwitch, failed,
                                                             i18n::tr("settingsWindow.usageAnalyticsHint")),
                                       usage),
                          settings_row(general_text("settingsWindow.crashReports"),
                                       settings::switch_hint(settings::kCrashReportsSwitch, failed,
                                                             i18n::tr("settingsWindow.crashReportsHint")),
                                       crash)},
                         page));
    // Takes the spare height, so the sections keep together at the top.
    column->addStretch(1);
    return page;
}

}  // namespace kestrava::settings_view
