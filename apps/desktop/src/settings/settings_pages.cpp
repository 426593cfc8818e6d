// Labels and the extension removal of the General, Security and AutoFill pages.
#include "settings/settings_pages.hpp"

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::settings {

std::string language_entry_label(LanguageEntry entry) {
    switch (entry) {
        case LanguageEntry::System:
            return i18n::tr("settings.languageSystem");
        case LanguageEntry::Portuguese:
            return i18n::tr("settingsWindow.languagePortuguese");
        // English leaves the switch for the return below it, so a value outside the enumeration
        // also gets the English label instead of running off the end.
        case LanguageEntry::English:
            break;
    }
    return i18n::tr("settingsWindow.languageEnglish");
}

std::string language_label(const std::optional<std::string>& language) {
    if (!language) return language_entry_label(LanguageEntry::System);
    // The test is a case-sensitive prefix: "pt" and "pt-BR" give Portuguese, while "PT" and an
    // empty but present string give English.
    if (language->size() >= 2 && language->starts_with("pt"))
        return language_entry_label(LanguageEntry::Portuguese);
    return language_entry_label(LanguageEntry::English);
}

std::string lock_after_label(std::size_t index) {
    // Case numbers are the positions in `LockAfter`, because `set_lock_after` casts the same index
    // to that enumeration; reordering one means reordering the other. The clamp turns 7 or more
    // into 6, which lands in `default` as never.
    switch (std::min(index, kLockAfterChoiceCount - 1)) {
        case 0:
            return i18n::tr("settingsWindow.lockAfterOneMinute");
        case 1:
            return i18n::tr("settingsWindow.lockAfterMinutes", {{"count", "5"}});
        case 2:
            return i18n::tr("settingsWindow.lockAfterMinutes", {{"count", "10"}});
        case 3:
            return i18n::tr("settingsWindow.lockAfterMinutes", {{"count", "30"}});
        case 4:
            return i18n::tr("settingsWindow.lockAfterOneHour");
        case 5:
            return i18n::tr("settingsWindow.lockAfterHours", {{"count", "4"}});
        default:
            return i18n::tr("settingsWindow.lockAfterNever");
    }
}

std::string password_every_label(std::size_t index) {
    // Ordered as `PasswordEvery`, with `Month` shown as 30 days. Index 9 is cut to 2 and reads
    // "30", so the array is never read past its end.
    static constexpr std::array<std::string_view, kPasswordEveryChoiceCount> kDays{"7", "14", "30"};
    return i18n::tr("settingsWindow.passwordEveryDays",
                    {{"count", kDays[std::min(index, kPasswordEveryChoiceCount - 1)]}});
}

std::string_view browser_name(BrowserKind kind) {
    switch (kind) {
        case BrowserKind::Brave:
            return "Brave";
        case BrowserKind::Edge:
            return "Microsoft Edge";
        case BrowserKind::Arc:
            return "Arc";
        case BrowserKind::Chrome:
            // Chrome shares the return after the switch with values outside the enumeration;
            // `browser_icon` is built the same way, so name and icon agree for them.
            break;
    }
    return "Google Chrome";
}

std::string_view browser_icon(BrowserKind kind) {
    switch (kind) {
        case BrowserKind::Brave:
            return "browsers/brave.png";
        case BrowserKind::Edge:
            return "browsers/edge.png";
        case BrowserKind::Arc:
            return "browsers/arc.svg";
        case BrowserKind::Chrome:
            break;
    }
    return "browsers/chrome.png";
}

void remove_paired_extension(SettingsWindow& window, std::size_t position,
                             const std::function<void(const std::string& pairing_id)>& remove_pairing,
                             const SettingsWindowServices& services) {
    if (position >= window.paired_extensions.size()) return;
    // Copied out of the entry, so the reference given to `remove_pairing` doesn't point into the
    // list.
    const std::string id = window.paired_extensions[position].id;
    if (remove_pairing) remove_pairing(id);
    // Later entries move down one place: after removing 1 from a list of three, the former entry 2
    // is at 1. Positions taken before this call must not be reused for them.
    window.paired_extensions.erase(window.paired_extensions.begin() + std::ptrdiff_t(position));
    window.open_menu.reset();
    window.menu_highlight.reset();
    // Comes last so that the drawing finds the shortened list and the closed menu.
    if (services.redraw) services.redraw();
}

}  // namespace kestrava::settings
