// The switch handler and the Security page's two choices.
#include "settings/settings_switch.hpp"

#include <cstdio>

namespace kestrava::settings {

namespace {

// Must equal the number of enumerators in `LockAfter`, and the next one that of `PasswordEvery`:
// they are the only bounds checked before an index is cast to the enumeration and written to the
// file.
constexpr std::uint8_t kLockAfterChoices = 7;
constexpr std::uint8_t kPasswordEveryChoices = 3;

// Reads the record, lets `change` set one key and writes the whole record back. On failure the
// standard-error line is written and false returned.
template <typename Change>
bool save_one_setting(const std::filesystem::path& path, Change change) {
    // Read afresh at each change, so fields that other writers saved since the window opened are
    // kept. A member that did not read is written back with the value `load_settings` gave it.
    Prefs prefs = load_settings(path);
    change(prefs);
    if (auto saved = save_settings(prefs, path); !saved) {
        std::fprintf(stderr, "kestrava: could not save the settings: %s\n", saved.error().message().c_str());
        return false;
    }
    return true;
}

template <typename F, typename... A>
void call_if_set(const F& f, A&&... args) {
    // Calling an empty `std::function` throws `std::bad_function_call`, hence the test. A result
    // of `f` is dropped, so functions whose success matters are called directly in
    // `apply_stored_elsewhere`.
    if (f) f(std::forward<A>(args)...);
}

// The settings key of a switch stored in settings.json; none for 0, 3 and 5.
bool* switch_key(Prefs& prefs, std::uint8_t number) {
    // The pointer leads into the record passed in, so it is valid only as long as that record.
    // Null also serves as the answer to "is this switch kept in settings.json?", on which
    // `set_settings_switch` chooses its path.
    switch (number) {
        case kLockWithComputerSwitch:
            return &prefs.lockWithComputer;
        case kClearClipboardSwitch:
            return &prefs.clearClipboard;
        case kSubmitAfterFillSwitch:
            return &prefs.submitAfterFill;
        case kAutomaticUpdatesSwitch:
            return &prefs.automaticUpdates;
        case kBetaUpdatesSwitch:
            return &prefs.betaUpdates;
        case kUsageAnalyticsSwitch:
            return &prefs.usageAnalytics;
        case kCrashReportsSwitch:
            return &prefs.crashReports;
        default:
            return nullptr;
    }
}

// The switch's own step after its key was written.
void apply_running_copy(const SettingsWindow& window, std::uint8_t number, bool value,
                        const SettingsChanges& changes) {
    switch (number) {
        case kLockWithComputerSwitch:
            // The policy is replaced whole, so the idle time must be supplied again from the
            // window's current choice; index 4, for example, becomes `LockAfter::OneHour`.
            call_if_set(changes.replace_lock_policy, lock_policy_of(LockAfter(window.lock_after), value));
            break;
        case kClearClipboardSwitch:
            call_if_set(changes.set_clear_clipboard, value);
            break;
        case kSubmitAfterFillSwitch:
            call_if_set(changes.set_bridge_submit_after_fill, value);
            break;
        case kUsageAnalyticsSwitch:
            call_if_set(changes.set_usage_analytics, value);
            break;
        case kCrashReportsSwitch:
            call_if_set(changes.set_error_reports, value);
            break;
        default:
            break;  // the updater reads its two keys from the file at each check
    }
}

// Switches 0, 3 and 5, which keep their state elsewhere than settings.json: true on success.
bool apply_stored_elsewhere(std::uint8_t number, bool value, const SettingsChanges& changes) {
    // `&&` tests the function before calling it. `has_value()` reduces the result to success or
    // failure, so `Locked` and `NotStored` look the same to the caller.
    if (number == kBreachCheckSwitch)
        return changes.set_breach_check && changes.set_breach_check(value).has_value();
    if (number == kOpenAtLoginSwitch) return changes.set_open_at_login && changes.set_open_at_login(value);
    // Reached for every number other than the two above; the caller has already narrowed those to
    // `kTouchIdSwitch`.
    return changes.set_quick_unlock && changes.set_quick_unlock(value);
}

}  // namespace

void set_settings_switch(SettingsWindow& window, std::uint8_t number, bool value,
                         const SettingsChanges& changes, const SettingsWindowServices& services) {
    window.failed_switch.reset();
    // A default record used only to ask whether the number has a key; its values are never read or
    // saved.
    Prefs probe;
    if (switch_key(probe, number) != nullptr) {
        // The lambda looks the key up again because the earlier pointer leads into `probe`, not
        // into the record just loaded. It needs no null test, since the same number has just given
        // a key.
        if (save_one_setting(changes.settings_path,
                             [&](Prefs& prefs) { *switch_key(prefs, number) = value; })) {
            // Set only after the save, because `set_lock_after` later builds its policy from this
            // flag and would otherwise apply a value that the file doesn't hold.
            window.switches[number] = value;
            apply_running_copy(window, number, value, changes);
        } else {
            window.failed_switch = number;
        }
    } else {
        // Any number past the table is the fingerprint switch.
        const std::uint8_t slot =
            number == kBreachCheckSwitch || number == kOpenAtLoginSwitch ? number : kTouchIdSwitch;
        // Uses `slot` and not `number`: an unknown 200 has become `kTouchIdSwitch`, so neither the
        // flag nor the failure mark is ever stored under an unknown number.
        if (apply_stored_elsewhere(slot, value, changes)) {
            window.switches[slot] = value;
        } else {
            window.failed_switch = slot;
        }
    }
    // One redraw serves success and failure alike, after the flag or `failed_switch` has its final
    // value.
    call_if_set(services.redraw);
}

session::LockPolicy lock_policy_of(LockAfter lock_after, bool lock_with_computer) {
    session::LockPolicy policy;
    const auto seconds = lock_after_seconds(lock_after);
    // Never has no seconds and so gives an empty optional, which stays distinct from a duration of
    // zero.
    policy.lock_after = seconds ? std::optional(std::chrono::seconds(*seconds)) : std::nullopt;
    policy.lock_with_computer = lock_with_computer;
    return policy;
}

void set_lock_after(SettingsWindow& window, std::uint8_t index, const SettingsChanges& changes,
                    const SettingsWindowServices& services) {
    window.open_menu.reset();
    window.menu_highlight.reset();
    call_if_set(services.redraw);
    // Stands after the menu is closed, so a bad index still closes it but leaves the file alone.
    // Index 6, `Never`, is the last accepted; 7 returns here.
    if (index >= kLockAfterChoices) return;
    if (!save_one_setting(changes.settings_path, [&](Prefs& prefs) { prefs.lockAfter = LockAfter(index); }))
        return;
    window.lock_after = index;
    // Mirrors the lock-with-computer switch: there the idle time comes from the window, here the
    // flag does, so changing one half of the policy keeps the other.
    call_if_set(changes.replace_lock_policy,
                lock_policy_of(LockAfter(index), window.switches[kLockWithComputerSwitch]));
}

void set_password_every(SettingsWindow& window, std::uint8_t index, const SettingsChanges& changes,
                        const SettingsWindowServices& services) {
    window.open_menu.reset();
    window.menu_highlight.reset();
    call_if_set(services.redraw);
    // Index 2, `Month`, is the last that passes, which keeps the cast below within the
    // enumeration.
    if (index >= kPasswordEveryChoices) return;
    if (!save_one_setting(changes.settings_path,
                          [&](Prefs& prefs) { prefs.passwordEvery = PasswordEvery(index); }))
        return;
    // Hands over the enumerator, not a number of seconds; any conversion is left to the receiver.
    call_if_set(changes.set_password_every, PasswordEvery(index));
    window.password_every = index;
}

}  // namespace kestrava::settings
