// What the application menu's entries do: open the settings window (on a named page), the
// extension's store page, feedback, import and export, the help and changelog pages, lock, the
// update check and quitting.
// The windows are hooks that their own modules fill. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command/actions/browser_link.hpp"

namespace kestrava::command::actions {

// The product's web pages: the website (no trailing slash) and the extension's store page are
// settings of the build; the version is this program's.
struct ProductPages {
    std::string website;
    std::string store_page;
    std::string version;
};
[[nodiscard]] ProductPages built_in_product_pages();

[[nodiscard]] std::string help_url(const ProductPages& pages, bool english);
[[nodiscard]] std::string changelog_url(const ProductPages& pages);

// "general" 0 ... "about" 6, compared byte for byte; none for any other name.
[[nodiscard]] std::optional<std::uint8_t> settings_page_number(std::string_view name);

enum class AppMenuEntry : std::uint8_t {
    Settings,
    InstallExtension,
    SendFeedback,
    Lock,
    WhatsNew,
    Manual,
    About,
    Import,
    Export,
    // A borderless command window shows no menu bar, so the application menu's own entries
    // live in its "…" menu too; Quit there quits even while Ctrl+Q only hides.
    CheckForUpdates,
    Quit,
};

struct AppMenuHooks {
    UrlOpener* opener = nullptr;
    std::function<void()> close_popup;
    std::function<void()> open_settings_window;
    // Switches the open settings window to a page; false when no settings window is open.
    std::function<bool(std::uint8_t)> show_settings_page;
    std::function<void()> open_feedback;
    std::function<void()> lock;
    std::function<void()> open_import;
    std::function<void()> open_export;
    std::function<void()> check_for_updates;
    std::function<void()> quit;
    std::function<bool()> ui_in_english;
};

// Opens the settings window and, for a known page name, shows that page.
void open_settings_page(std::optional<std::string_view> name, const AppMenuHooks& hooks);

// Closes the popup, then does what the entry names.
void run_app_menu_entry(AppMenuEntry entry, const AppMenuHooks& hooks, const ProductPages& pages);

}  // namespace kestrava::command::actions
