// The settings window's one switch handler and the two drop-down choices of the Security page:
// each writes settings.json first (read, one key changed, the whole record written) and only
// after a successful write changes the window's record and the running application's copy.
// What lies outside this layer (the lock policy, the clipboard flag, the vault, the bridge, the
// autostart entry, the usage and error-report switches, quick unlock, the account state's
// period) comes in as `SettingsChanges`. No Qt; main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "globals/app_globals.hpp"
#include "settings/prefs.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::settings {

inline constexpr std::uint8_t kLockWithComputerSwitch = 1;
inline constexpr std::uint8_t kClearClipboardSwitch = 2;
inline constexpr std::uint8_t kBreachCheckSwitch = 3;
inline constexpr std::uint8_t kSubmitAfterFillSwitch = 4;
inline constexpr std::uint8_t kOpenAtLoginSwitch = 5;
inline constexpr std::uint8_t kUsageAnalyticsSwitch = 8;
inline constexpr std::uint8_t kCrashReportsSwitch = 9;

// Why the breach-check flag of the vault was not changed.
enum class BreachSwitchError : std::uint8_t {
    // No vault is open: nothing was tried.
    Locked,
    // The vault refused to store its security record; the flag stays as it was.
    NotStored,
};

// Empty functions do nothing; an empty function that gives a result counts as a failure.
struct SettingsChanges {
    std::filesystem::path settings_path;
    // 0: quick unlock on (enrolled with the kept account key) or off, then `quickUnlock`
    // written; false on any failure.
    std::function<bool(bool on)> set_quick_unlock;
    // 1 and the lock-after choice: replaces the `LockPolicy` global.
    std::function<void(const session::LockPolicy&)> replace_lock_policy;
    // 2: replaces the `ClearClipboard` global.
    std::function<void(bool)> set_clear_clipboard;
    // 3: the vault's breach-check flag under the vault's mutex, then the session is told.
    std::function<std::expected<void, BreachSwitchError>(bool)> set_breach_check;
    // 4: the bridge's flag, announced to the extensions when it changed.
    std::function<void(bool)> set_bridge_submit_after_fill;
    // 5: writes or removes the autostart entry; true on success.
    std::function<bool(bool)> set_open_at_login;
    // 8 and 9: the process-wide switches.
    std::function<void(bool)> set_usage_analytics;
    std::function<void(bool)> set_error_reports;
    // The password-every choice: the account state's quick-unlock period, in seconds.
    std::function<void(PasswordEvery)> set_password_every;
};

// The switch `number` changed by the user to `value`. The failed switch is cleared first; on a
// failure it becomes `number` (0 for any number past the table) and the window's flag keeps its
// value; a settings file that cannot be written also writes "kestrava: could not save the
// settings: " and the message to standard error. Redraws at the end.
void set_settings_switch(SettingsWindow& window, std::uint8_t number, bool value,
                         const SettingsChanges& changes, const SettingsWindowServices& services);

// The policy of a lock-after choice and the lock-with-computer flag.
[[nodiscard]] session::LockPolicy lock_policy_of(LockAfter lock_after, bool lock_with_computer);

// The two drop-downs: the open menu closes (redraw) first; then the key is written. On failure
// only the standard-error line, and the choice keeps its previous index; on success the
// window's index follows and the lock policy (with the window's lock-with-computer flag) or the
// account state's period is replaced. Indexes past the tables do nothing.
void set_lock_after(SettingsWindow& window, std::uint8_t index, const SettingsChanges& changes,
                    const SettingsWindowServices& services);
void set_password_every(SettingsWindow& window, std::uint8_t index, const SettingsChanges& changes,
                        const SettingsWindowServices& services);

}  // namespace kestrava::settings
