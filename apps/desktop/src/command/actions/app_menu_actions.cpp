/*
 * Turns a chosen menu entry into a hook call or an opened web address. `run_app_menu_entry` closes
 * the popup first and then dispatches: windows and program actions go through the hooks, while the
 * help and changelog addresses are built from `ProductPages` and handed to the opener. A hook left
 * empty is passed over, so its entry has no further effect.
 */
#include "command/actions/app_menu_actions.hpp"

#include "bridge/extension_store.hpp"
#include "shell/tray.hpp"

// Settings of the build (apps/desktop/CMakeLists.txt).
#if !defined(KESTRAVA_WEBSITE_URL) || !defined(KESTRAVA_EXTENSION_STORE_URL)
#error "the build sets the product's website and store page"
#endif

namespace kestrava::command::actions {
namespace {

// The position is the page number given to `show_settings_page`, so "security" is 2. Reordering
// the names would make links and menu entries show other pages.
constexpr std::string_view kPageNames[] = {"general", "autofill", "security", "account",
                                           "spaces",  "devices",  "about"};

// Calling an empty `std::function` throws, hence the test.
void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

ProductPages built_in_product_pages() {
    return {KESTRAVA_WEBSITE_URL, KESTRAVA_EXTENSION_STORE_URL, std::string(shell::tray::kAppVersion)};
}

std::string help_url(const ProductPages& pages, bool english) {
    return pages.website + (english ? "/en/help" : "/ajuda");
}

std::string changelog_url(const ProductPages& pages) {
    // With version 1.2.0 the address ends in "/changelog#v1.2.0", the fragment naming that
    // version.
    return pages.website + "/changelog#v" + pages.version;
}

std::optional<std::uint8_t> settings_page_number(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kPageNames); ++i) {
        if (kPageNames[i] == name) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

void open_settings_page(std::optional<std::string_view> name, const AppMenuHooks& hooks) {
    // The window has to be opened before the switch, because `show_settings_page` has nothing to
    // switch without one. A missing or unknown name therefore still opens the window, just without
    // choosing a page.
    call(hooks.open_settings_window);
    if (!name) return;
    const auto page = settings_page_number(*name);
    if (page && hooks.show_settings_page) hooks.show_settings_page(*page);
}

void run_app_menu_entry(AppMenuEntry entry, const AppMenuHooks& hooks, const ProductPages& pages) {
    call(hooks.close_popup);
    const auto open = [&](const std::string& url) {
        if (hooks.opener != nullptr) hooks.opener->open_url(url);
    };
    switch (entry) {
        case AppMenuEntry::Settings:
            call(hooks.open_settings_window);
            return;
        case AppMenuEntry::InstallExtension:
            bridge::open_extension_store(hooks.opener, pages.store_page);
            return;
        case AppMenuEntry::SendFeedback:
            call(hooks.open_feedback);
            return;
        case AppMenuEntry::Lock:
            call(hooks.lock);
            return;
        case AppMenuEntry::WhatsNew:
            open(changelog_url(pages));
            return;
        case AppMenuEntry::Manual:
            // English is the choice when no language hook is set; only a hook that answers false
            // leads to "/ajuda".
            open(help_url(pages, !hooks.ui_in_english || hooks.ui_in_english()));
            return;
        case AppMenuEntry::About:
            open_settings_page("about", hooks);
            return;
        case AppMenuEntry::Import:
            call(hooks.open_import);
            return;
        case AppMenuEntry::Export:
            call(hooks.open_export);
            return;
        case AppMenuEntry::CheckForUpdates:
            call(hooks.check_for_updates);
            return;
        case AppMenuEntry::Quit:
            call(hooks.quit);
            return;
    }
}

}  // namespace kestrava::command::actions
