/*
 * Builds the security settings as one column of three titled sections, reading every shown value
 * from the window record it is given. Nothing is stored here: a switch reports through
 * `set_switch` with its number, and a drop-down reports the index of the chosen entry through its
 * own callback. Both drop-downs share the record's single open-menu field, so at most one of them
 * is drawn open. A change becomes visible when the page is rendered again from an updated record.
 */
#include "settings_view/security_page.hpp"

#include <QVBoxLayout>

#include "i18n/translations.hpp"
#include "settings/page_blocks.hpp"
#include "settings/settings_pages.hpp"
#include "settings/settings_switch.hpp"
#include "settings_view/choice_dropdown.hpp"
#include "settings_view/page_blocks.hpp"

namespace kestrava::settings_view {

namespace {

QString security_text(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

// One drop-down of the page: `count` entries labelled by `label_of`, each choosing its index.
QWidget* security_dropdown(const settings::SettingsWindow& window, const QString& id, const QString& title,
                           std::uint8_t menu_number, std::size_t count, std::size_t chosen,
                           std::string (*label_of)(std::size_t),
                           const std::function<void(std::uint8_t)>& choose, const SecurityActions& actions) {
    // `label_of` serves both the list and the closed control, so the two texts cannot differ.
    // `chosen` must be an index it accepts, as no range check is made here.
    std::vector<PopupEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        // The entry copies `choose`, because the reference parameter may be gone by the time of
        // the click.
        entries.push_back({QString::fromStdString(label_of(i)), std::nullopt,
                           [choose, i] {
                               // Calling an empty `std::function` would throw, so an unset action
                               // makes the click do nothing. The index must fit in eight bits,
                               // which limits a list to 256 entries.
                               if (choose) choose(std::uint8_t(i));
                           },
                           false});
    }
    DropdownMenu menu;
    // `open_menu` is optional and names one menu by number; when it is empty or holds another
    // number, this list stays closed.
    menu.open = window.open_menu && window.open_menu->menu == menu_number;
    menu.highlight = window.menu_highlight;
    // Carries this menu's own number, so the shared `toggle_menu` action can tell which drop-down
    // was pressed.
    menu.toggle = [toggle = actions.toggle_menu, menu_number] {
        if (toggle) toggle(menu_number);
    };
    menu.close_menu = actions.close_menu;
    menu.title = title;
    return choice_dropdown(id, id + "-menu", QString::fromStdString(label_of(chosen)), entries, menu);
}

}  // namespace

QWidget* render_security_page(const settings::SettingsWindow& window, bool vault_open,
                              const SecurityActions& actions, QWidget* parent) {
    using settings::switch_hint;
    auto* page = new QWidget(parent);
    page->setObjectName("security-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    // Multiplied before dividing, so integer arithmetic gives 16 * 3 / 2 = 24 px between sections.
    column->setSpacing(kRem * 3 / 2);
    // Empty when no switch failed. An empty optional differs from every switch number, so the
    // comparison for the fingerprint switch is then true and its recorded value shows unchanged.
    const auto failed = window.failed_switch;
    const auto& on = window.switches;

    // A failed fingerprint switch shows off.
    auto* touch_id =
        settings_switch("quick-unlock", security_text("settings.touchId"), settings::kTouchIdSwitch,
                        on[settings::kTouchIdSwitch] && failed != settings::kTouchIdSwitch,
                        window.touch_id_available, actions.set_switch);
    // Each control is made before its section, since `settings_row` takes the finished widget.
    auto* every = security_dropdown(window, "password-every", security_text("settingsWindow.passwordEvery"),
                                    settings::kPasswordEveryMenu, settings::kPasswordEveryChoiceCount,
                                    window.password_every, &settings::password_every_label,
                                    actions.choose_password_every, actions);
    column->addWidget(settings_section(
        security_text("settingsWindow.unlock"), nullptr,
        {settings_row(security_text("settings.touchId"),
                      switch_hint(settings::kTouchIdSwitch, failed, i18n::tr("settingsWindow.touchIdHint")),
                      touch_id),
         settings_row(security_text("settingsWindow.passwordEvery"),
                      {settings::HintLine::Kind::Plain, i18n::tr("settingsWindow.passwordEveryHint")},
                      every)},
        page));

    auto* after =
        security_dropdown(window, "lock-after", security_text("settingsWindow.lockAfter"),
                          settings::kLockAfterMenu, settings::kLockAfterChoiceCount, window.lock_after,
                          &settings::lock_after_label, actions.choose_lock_after, actions);
    // Always enabled, whatever the vault's state. Unlike the fingerprint switch, a failure here
    // does not force the drawn value to off; it only reaches the row through `switch_hint`.
    auto* with_computer = settings_switch(
        "lock-with-computer", security_text("settingsWindow.lockWithComputer"),
        settings::kLockWithComputerSwitch, on[settings::kLockWithComputerSwitch], true, actions.set_switch);
    column->addWidget(settings_section(
        security_text("settingsWindow.locking"), nullptr,
        {settings_row(security_text("settingsWindow.lockAfter"),
                      {settings::HintLine::Kind::Plain, i18n::tr("settingsWindow.lockAfterHint")}, after),
         settings_row(security_text("settingsWindow.lockWithComputer"),
                      switch_hint(settings::kLockWithComputerSwitch, failed,
                                  i18n::tr("settingsWindow.lockWithComputerHint")),
                      with_computer)},
        page));

    auto* clear = settings_switch("clear-clipboard", security_text("settingsWindow.clearClipboard"),
                                  settings::kClearClipboardSwitch, on[settings::kClearClipboardSwitch], true,
                                  actions.set_switch);
    // Enabled only while the vault is open, because the setting lives in the vault and
    // `settings_changes` answers a change with `Locked` otherwise. The recorded value is still
    // drawn while the switch is disabled.
    auto* breach =
        settings_switch("breach-check", security_text("settings.breachCheck"), settings::kBreachCheckSwitch,
                        on[settings::kBreachCheckSwitch], vault_open, actions.set_switch);
    // The 90 seconds only fill the hint's text; no timer is set from this value.
    column->addWidget(settings_section(
        security_text("settingsWindow.protection"), nullptr,
        {settings_row(security_text("settingsWindow.clearClipboard"),
                      switch_hint(settings::kClearClipboardSwitch, failed,
                                  i18n::tr("settingsWindow.clearClipboardHint", {{"seconds", "90"}})),
                      clear),
         settings_row(
             security_text("settings.breachCheck"),
             switch_hint(settings::kBreachCheckSwitch, failed, i18n::tr("settingsWindow.breachCheckHint")),
             breach)},
        page));
    // Takes up the spare height, so the sections stay at the top instead of spreading down a tall
    // window.
    column->addStretch(1);
    return page;
}

}  // namespace kestrava::settings_view
