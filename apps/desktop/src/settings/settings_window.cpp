// The settings window's record operations. No Qt; main thread.
#include "settings/settings_window.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "i18n/translations.hpp"

namespace kestrava::settings {

namespace {

// Applies navigation, menu, dialog and space-page changes to a `SettingsWindow` record that the
// caller owns, and reaches beyond the record only through the optional functions in
// `SettingsWindowServices`. `show_created_space` and `reconcile_shown_space` work as a pair: the
// first parks a request in the record, and the second uses it once the loaded spaces list holds
// that space. The other functions look up sections, word the notice for a new space, list paired
// extensions and size the window; they take no window and change none.
constexpr std::array<SectionInfo, kSectionCount> kSettingsSections{{
    {"general", "section-general", "settingsWindow.general", "icons/settings-2.svg"},
    {"autofill", "section-autofill", "settingsWindow.autoFill", "icons/rectangle-ellipsis.svg"},
    {"security", "section-security", "settingsWindow.security", "icons/shield.svg"},
    {"account", "section-account", "settingsWindow.account", "icons/user.svg"},
    {"spaces", "section-space", "settingsWindow.space", "icons/users.svg"},
    {"devices", "section-devices", "settingsWindow.devices", "icons/laptop.svg"},
    {"about", "section-about", "settingsWindow.about", "icons/info.svg"},
}};

enum class MenuTargetKind : std::uint8_t { None, Row, Position };

// Decides which alternative of `MenuTarget` a menu may carry. Menus 4 and 10 take a row id, 11
// takes a position, and 1, 7 or 12 take nothing. A new menu with a target needs an entry here, or
// its target is discarded.
MenuTargetKind settings_menu_target_kind(std::uint8_t menu) {
    if (menu == 0 || (menu >= 2 && menu <= 6) || menu == 10) return MenuTargetKind::Row;
    if (menu == 11) return MenuTargetKind::Position;
    return MenuTargetKind::None;
}

// A target of the wrong kind for its menu counts as none, so two presses compare equal.
MenuTarget settings_menu_target(std::uint8_t menu, MenuTarget target) {
    switch (settings_menu_target_kind(menu)) {
        case MenuTargetKind::Row:
            if (std::holds_alternative<vault::IdBytes>(target)) return target;
            return std::monostate{};
        case MenuTargetKind::Position:
            if (std::holds_alternative<std::size_t>(target)) return target;
            return std::monostate{};
        case MenuTargetKind::None:
            return std::monostate{};
    }
    return std::monostate{};
}

// Calling an empty `std::function` throws, so this check is what makes each service without
// arguments optional. `select_space` takes an id and is checked where it is called.
void run_settings_service(const std::function<void()>& f) {
    if (f) f();
}

// The last moment of the date range the pages can show: 9999-12-30 22:00 UTC.
constexpr std::int64_t kLastPairingSecond = 253'402'207'200;

}  // namespace

// The enum value is the index into the table, so the table's rows must keep the order of
// `SettingsSection`. A value past the end is clamped: 9 becomes 6, the last row, instead of
// reading outside the array.
const SectionInfo& section_info(SettingsSection section) {
    return kSettingsSections[std::min<std::size_t>(std::size_t(section), kSectionCount - 1)];
}

// The match is exact, case included. The row's index is cast back to the enum, which relies on the
// same shared order as `section_info`.
std::optional<SettingsSection> section_of_page(std::string_view name) {
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        if (kSettingsSections[i].page_name == name) return SettingsSection(i);
    }
    return std::nullopt;
}

std::string settings_section_name(SettingsSection section) {
    return i18n::tr(section_info(section).label_key);
}

// A press has one of three results. With menu 3 open for row A, another press for A closes it, a
// press for row B keeps it open and moves it to B, and a press on menu 5 replaces it.
void toggle_settings_menu(SettingsWindow& window, std::uint8_t menu, MenuTarget target,
                          const SettingsWindowServices& services) {
    // Must come before the comparison below: the stored target was filtered the same way, so a
    // press with a mismatched target still equals the earlier one and closes the menu.
    target = settings_menu_target(menu, std::move(target));
    if (!window.open_menu || window.open_menu->menu != menu) {
        window.open_menu = OpenMenu{menu, std::move(target)};
    } else if (settings_menu_target_kind(menu) != MenuTargetKind::None &&
               window.open_menu->target != target) {
        window.open_menu->target = std::move(target);
    } else {
        window.open_menu.reset();
    }
    // Cleared in all three cases, since a highlight chosen for the previous menu or row must not
    // carry over to the next.
    window.menu_highlight.reset();
    run_settings_service(services.redraw);
}

// Nothing is skipped when `section` is already shown, so choosing Spaces again leaves an open
// space page for the list. `requested_space` is left alone and survives a change of section.
void select_settings_section(SettingsWindow& window, SettingsSection section,
                             const SettingsWindowServices& services) {
    run_settings_service(services.stop_recording);
    window.section = section;
    window.space_page.reset();
    window.open_menu.reset();
    window.menu_highlight.reset();
    window.scroll_y = 0;
    run_settings_service(services.redraw);
}

// Changes the record but neither closes the dialog nor redraws: it has no services, and the caller
// acts on the returned value.
SignedOutDialog follow_computer_signed_out(SettingsWindow& window) {
    // A menu is closed here only together with a space page; without one, an open menu stays.
    if (window.space_page) {
        window.space_page.reset();
        window.open_menu.reset();
        window.menu_highlight.reset();
    }
    DialogState& dialog = window.dialog;
    // While `leaving` is set the dialog is kept whatever its kind, and its `signed_out` flag is
    // not touched.
    if (!dialog.open || window.leaving) return SignedOutDialog::Kept;
    if (dialog.account && dialog.account->kind == AccountDialogKind::SignOut) {
        dialog.account->signed_out = true;
        return SignedOutDialog::Kept;
    }
    return dialog.busy ? SignedOutDialog::Kept : SignedOutDialog::Close;
}

// The inner call picks the overload for `DialogState`. It runs first, so that the focus and redraw
// services already find the dialog dropped.
void close_settings_dialog(SettingsWindow& window, const SettingsWindowServices& services) {
    close_settings_dialog(window.dialog);
    run_settings_service(services.focus);
    run_settings_service(services.redraw);
}

// One press undoes one layer. With an idle dialog over an open menu, the first press closes the
// dialog, the second the menu and the third the window.
DismissOutcome dismiss(SettingsWindow& window, const SettingsWindowServices& services) {
    if (window.dialog.open) {
        // A busy dialog also shields what lies under it: the press ends here and reaches neither
        // the menu nor the window.
        if (window.dialog.busy) return DismissOutcome::Nothing;
        close_settings_dialog(window, services);
        return DismissOutcome::DialogClosed;
    }
    if (window.open_menu) {
        window.open_menu.reset();
        window.menu_highlight.reset();
        run_settings_service(services.redraw);
        return DismissOutcome::MenuClosed;
    }
    run_settings_service(services.close_window);
    return DismissOutcome::WindowClosed;
}

void reconcile_shown_space(SettingsWindow& window, const stores::SpacesStore& spaces,
                           const SettingsWindowServices& services) {
    // Only a loaded list is evidence that a space is gone. In any other state of the store the
    // shown page and the waiting request stay as they are.
    if (const auto* list = std::get_if<std::vector<model::Space>>(&spaces.value)) {
        const auto holds = [&](const vault::IdBytes& id) {
            return std::any_of(list->begin(), list->end(), [&](const model::Space& s) { return s.id == id; });
        };
        if (window.space_page && !holds(window.space_page->space)) {
            window.space_page.reset();
            window.open_menu.reset();
            window.menu_highlight.reset();
            window.scroll_y = 0;
        }
        if (window.requested_space && holds(window.requested_space->space)) {
            // Taken out of the record before `select_space` runs, so the request is used once even
            // if that service leads back into this function.
            RequestedSpace request = std::move(*window.requested_space);
            window.requested_space.reset();
            if (services.select_space) services.select_space(request.space);
            // `select_space` is expected to put up the page. If the page shown afterwards is
            // absent or belongs to another space, the notice is dropped rather than attached to
            // the wrong one.
            if (window.space_page && window.space_page->space == request.space) {
                window.space_page->notice = std::move(request.notice);
                window.space_page->retry = std::move(request.retry);
                window.space_page->sent = request.sent;
            }
        }
    }
    run_settings_service(services.redraw);
}

// One failed address gives the singular notice and three give the plural with count "3"; the
// addresses travel along as `retry`, and `sent` stays false.
RequestedSpace created_space_request(const vault::IdBytes& space, std::string_view name,
                                     CreatedSpaceOutcome outcome) {
    if (auto* failed = std::get_if<SomeFailed>(&outcome)) {
        const auto n = failed->addresses.size();
        std::string notice = n == 1
                                 ? i18n::tr("spaceWindow.createdFailedOne")
                                 : i18n::tr("spaceWindow.createdFailedMany", {{"count", std::to_string(n)}});
        return {space, std::move(notice), std::move(failed->addresses)};
    }
    const auto count = std::get<AllSent>(outcome).count;
    const std::string space_name(name);
    const char* key = count == 0   ? "spaceWindow.createdNone"
                      : count == 1 ? "spaceWindow.createdOne"
                                   : "spaceWindow.createdMany";
    // With a count of 0 no invitation went out, so `sent` is false and the notice does not depend
    // on waiting invitations.
    return {space, i18n::tr(key, {{"space", space_name}, {"count", std::to_string(count)}}), {}, count > 0};
}

void show_created_space(SettingsWindow& window, RequestedSpace request,
                        const SettingsWindowServices& services) {
    select_settings_section(window, SettingsSection::Spaces, services);
    // The request waits for the next `reconcile_shown_space` call, even if the list already holds
    // the space.
    window.requested_space = std::move(request);
}

void reload_on_spaces_revision(const SettingsWindow& window, const SettingsWindowServices& services) {
    if (window.space_page) run_settings_service(services.reload_space);
}

std::vector<PairedExtension> paired_extension_rows(const std::vector<PairingCopy>& pairings) {
    std::vector<PairedExtension> out;
    out.reserve(pairings.size());
    for (const auto& p : pairings) {
        // For example, 1'700'000'000'123 ms becomes 1'700'000'000 seconds and 123'000'000
        // nanoseconds. The division by 1000 comes before the cast, so any unsigned input fits the
        // signed type.
        const auto seconds = static_cast<std::int64_t>(p.created_ms / 1000);
        const auto nanoseconds = static_cast<std::uint32_t>((p.created_ms % 1000) * 1'000'000);
        // The limit itself is included: 253'402'207'200'000 ms is kept, and one millisecond more
        // is skipped.
        if (p.created_ms / 1000 > std::uint64_t(kLastPairingSecond) ||
            (seconds == kLastPairingSecond && nanoseconds > 0))
            continue;
        std::string client = p.client;
        // Lowers ASCII letters only, independent of the locale, so the searches below ignore case.
        std::transform(client.begin(), client.end(), client.begin(),
                       [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        // The first match wins, in the order brave, edge, arc; a client that matches none of them
        // is listed as Chrome.
        BrowserKind kind = BrowserKind::Chrome;
        if (client.find("brave") != std::string::npos) {
            kind = BrowserKind::Brave;
        } else if (client.find("edge") != std::string::npos) {
            kind = BrowserKind::Edge;
        } else if (client.find("arc") != std::string::npos) {
            kind = BrowserKind::Arc;
        }
        out.push_back({p.id, seconds, nanoseconds, kind});
    }
    return out;
}

}  // namespace kestrava::settings

namespace kestrava::settings {

// Each side is clamped on its own: a 1280 × 800 display gives 955 × 800. `kSettingsWindowMinimum`
// plays no part here.
WindowSize settings_window_size(WindowSize display) {
    return {std::min(kSettingsWindowSize.width, display.width),
            std::min(kSettingsWindowSize.height, display.height)};
}

}  // namespace kestrava::settings
