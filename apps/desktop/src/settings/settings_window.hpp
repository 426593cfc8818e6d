// The settings window as a plain record: its sections, the shown page, the one open menu, the
// open dialog and the flags its pages read, with the operations that change it. What lies
// outside the record (the shortcut recorder, the window itself, the space pages) comes in as
// `SettingsWindowServices`. No Qt; main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/dialog_state.hpp"
#include "settings/spaces_store.hpp"

namespace kestrava::settings {

enum class SettingsSection : std::uint8_t { General, AutoFill, Security, Account, Spaces, Devices, About };
inline constexpr std::size_t kSectionCount = 7;

struct SectionInfo {
    std::string_view page_name;   // as `open_settings_page` takes it
    std::string_view element_id;  // of the sidebar entry
    std::string_view label_key;
    std::string_view icon;
};
[[nodiscard]] const SectionInfo& section_info(SettingsSection section);
// The section a page name stands for; none for any other name.
[[nodiscard]] std::optional<SettingsSection> section_of_page(std::string_view name);
// The translated label: the sidebar entry's text and the page title.
[[nodiscard]] std::string settings_section_name(SettingsSection section);

// What a menu belongs to: a row's 16-byte id, a position in a list, or nothing.
using MenuTarget = std::variant<std::monostate, vault::IdBytes, std::size_t>;
struct OpenMenu {
    std::uint8_t menu = 0;
    MenuTarget target;
    friend bool operator==(const OpenMenu&, const OpenMenu&) = default;
};

// The page of the one shown space, as far as the window follows it. `retry`: the addresses whose
// invitations did not go out when the space was created; the notice then offers "Try again".
// `sent`: the notice tells of invitations that went out, and goes once none of them waits.
struct SpacePage {
    vault::IdBytes space{};
    std::optional<std::string> notice;
    std::vector<std::string> retry{};
    bool sent = false;
};
// A just-created space to show once the spaces list holds it, with its page's notice.
struct RequestedSpace {
    vault::IdBytes space{};
    std::string notice;
    std::vector<std::string> retry{};
    bool sent = false;
};

// How the invitations of a just-created space went: all sent (their number), or the addresses
// that did not go out, in list order.
struct AllSent {
    std::uint64_t count = 0;
};
struct SomeFailed {
    std::vector<std::string> addresses;
};
using CreatedSpaceOutcome = std::variant<AllSent, SomeFailed>;
// The request for a space just created under `name`, with its notice in the current language.
[[nodiscard]] RequestedSpace created_space_request(const vault::IdBytes& space, std::string_view name,
                                                   CreatedSpaceOutcome outcome);

enum class BrowserKind : std::uint8_t { Chrome, Brave, Edge, Arc };
struct PairedExtension {
    std::string id;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    BrowserKind kind = BrowserKind::Chrome;
    friend bool operator==(const PairedExtension&, const PairedExtension&) = default;
};
// A pairing as the bridge lists it: creation time in milliseconds since 1970.
struct PairingCopy {
    std::string id;
    std::string client;
    std::uint64_t created_ms = 0;
};

inline constexpr std::size_t kSwitchCount = 10;
inline constexpr std::uint8_t kTouchIdSwitch = 0;
inline constexpr std::uint8_t kAutomaticUpdatesSwitch = 6;
inline constexpr std::uint8_t kBetaUpdatesSwitch = 7;

struct SettingsWindow {
    // navigation
    SettingsSection section = SettingsSection::General;
    std::optional<SpacePage> space_page;
    std::optional<RequestedSpace> requested_space;
    int scroll_y = 0;  // of the page column; 0 is the top
    // menus
    std::optional<OpenMenu> open_menu;
    std::optional<std::size_t> menu_highlight;
    // dialogs
    DialogState dialog;
    // Set while the account leaves this computer (signing out, deleting it): the window outlives
    // the lock that comes first, so that a failure can still be shown in its dialog.
    bool leaving = false;
    // switches, by number, and the one whose last change failed
    bool touch_id_available = false;
    std::array<bool, kSwitchCount> switches{};
    std::optional<std::uint8_t> failed_switch;
    // choices of the Security page, as indexes
    std::uint8_t lock_after = 4;
    std::uint8_t password_every = 1;
    // browsers
    std::vector<PairedExtension> paired_extensions;
};

// What the record's operations reach outside it. Empty functions do nothing.
struct SettingsWindowServices {
    std::function<void()> stop_recording;
    std::function<void()> redraw;
    std::function<void()> close_window;
    std::function<void()> focus;
    // Shows the space with that id on the window's space page (the spaces pages' own step).
    std::function<void(const vault::IdBytes&)> select_space;
    std::function<void()> reload_space;
};

// The window's one-open-menu rule: `target` is kept only for the menus that have one (16-byte
// ids for 0, 2 to 6 and 10, a position for 11). The highlight is cleared; the window redraws.
void toggle_settings_menu(SettingsWindow& window, std::uint8_t menu, MenuTarget target,
                          const SettingsWindowServices& services);
// Stops a recording, shows `section` without an open space page or menu, at the top.
void select_settings_section(SettingsWindow& window, SettingsSection section,
                             const SettingsWindowServices& services);
// Drops the dialog and what belongs to it; the window takes the focus back and redraws.
void close_settings_dialog(SettingsWindow& window, const SettingsWindowServices& services);

// What the window does once the service has signed this computer out. Every dialog that would
// call the service closes, unless its call is already under way (then it closes once its answer
// is in, at a later look); the sign-out's own dialog stays and turns to the form that knows
// its changes can't be sent. A space's page gives way to the spaces list, which says why.
enum class SignedOutDialog : std::uint8_t { Kept, Close };
[[nodiscard]] SignedOutDialog follow_computer_signed_out(SettingsWindow& window);

enum class DismissOutcome : std::uint8_t { Nothing, MenuClosed, DialogClosed, WindowClosed };
// Escape: the idle dialog closes, a busy one stays; else the open menu closes; else the window.
DismissOutcome dismiss(SettingsWindow& window, const SettingsWindowServices& services);

// A space just created: the spaces section at the top, no space page or menu open, and the
// request kept (replacing an earlier one) until the reloaded spaces list holds the space.
void show_created_space(SettingsWindow& window, RequestedSpace request,
                        const SettingsWindowServices& services);
// After each change of the spaces store: a shown space the loaded list no longer holds is
// dropped; a requested space the list holds is shown with its notice. Always redraws.
void reconcile_shown_space(SettingsWindow& window, const stores::SpacesStore& spaces,
                           const SettingsWindowServices& services);
// After a change of the spaces counter: the shown space loads again; nothing without one.
void reload_on_spaces_revision(const SettingsWindow& window, const SettingsWindowServices& services);

// The bridge's pairings as the AutoFill page lists them: the kind from the client's name, the
// time split into seconds and nanoseconds, pairings past the end of the date range left out.
[[nodiscard]] std::vector<PairedExtension> paired_extension_rows(const std::vector<PairingCopy>& pairings);

}  // namespace kestrava::settings

namespace kestrava::settings {

struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
inline constexpr WindowSize kSettingsWindowSize{955, 827};
inline constexpr WindowSize kSettingsWindowMinimum{640, 420};
// The opening size: 955 × 827 with each side clamped to the primary display's.
[[nodiscard]] WindowSize settings_window_size(WindowSize display);

}  // namespace kestrava::settings
