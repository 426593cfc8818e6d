// The account-unlock key kept in memory between an unlock and the next lock, and the
// re-enrolment of quick unlock after every password unlock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>

#include "account/device_secrets.hpp"

namespace kestrava::account {

// Held by the account state; every access takes `mutex`.
struct KeptKey {
    std::mutex mutex;
    std::array<std::uint8_t, 32> key{};
    bool held = false;
    ~KeptKey();
};

// Overwrites a held key with zeros, then keeps the new one. Any thread.
void remember_account_key(KeptKey& kept, std::span<const std::uint8_t, 32> key);
// Zeroes the key and clears the flag (the vault locked).
void forget_account_key(KeptKey& kept);

// After an unlock with the master password: remember the key, then re-enrol quick unlock
// with the current time when the setting quickUnlock is on (its result is not looked at).
// Runs on the worker that finished the unlock.
void keep_unlocked_key(KeptKey& kept, const std::filesystem::path& settings_path,
                       const QuickUnlockStore& store, std::span<const std::uint8_t, 32> key,
                       const std::function<std::chrono::system_clock::time_point()>& now);
// The second half of keep_unlocked_key on its own, with the key still kept: nothing when the
// setting is off or the key was forgotten meanwhile (the vault locked again). Under the kept
// key's mutex. Any thread but the main one (it writes and syncs a file).
void reenrol_quick_unlock(KeptKey& kept, const std::filesystem::path& settings_path,
                          const QuickUnlockStore& store,
                          const std::function<std::chrono::system_clock::time_point()>& now);

enum class QuickUnlockSwitchError : std::uint8_t {
    // Turning it on needs the account key of an unlock kept in memory; nothing was written.
    NoKeptKey,
    // The enrolment failed (no fingerprint reader, a refused key step, a failed write);
    // nothing was written.
    EnrolmentFailed,
    // The setting could not be written (the line went to standard error); the enrolment was
    // already made or removed.
    SettingsNotSaved,
};

// Turns quick unlock on or off. On: under the kept key's mutex, enrols with that key and
// `now`, then writes quickUnlock true. Off: removes the enrolment, quick-unlock.json and its
// keyring key, then writes quickUnlock false. While quick unlock is on, any program of this
// user can read the keyring item and so open the vault; turning it off takes that item away.
// Main thread.
[[nodiscard]] std::expected<void, QuickUnlockSwitchError> set_quick_unlock(
    KeptKey& kept, const std::filesystem::path& settings_path, const QuickUnlockStore& store, bool on,
    std::chrono::system_clock::time_point now);

}  // namespace kestrava::account
