// Keeping the account-unlock key.
#include "account/kept_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "settings/prefs.hpp"

namespace kestrava::account {

// Holds the one in-memory copy of the account-unlock key and uses it to enrol quick unlock without
// asking for the password again. An unlock stores the key and enrols if the setting is on, a lock
// wipes it, and the switch enrols or removes before it saves the setting. Enrolling keeps the
// key's mutex throughout, so a lock arriving meanwhile waits until the key is no longer being
// read.
KeptKey::~KeptKey() {
    sodium_memzero(key.data(), key.size());
}

void remember_account_key(KeptKey& kept, std::span<const std::uint8_t, 32> key) {
    std::lock_guard lock(kept.mutex);
    if (kept.held) sodium_memzero(kept.key.data(), kept.key.size());
    std::copy(key.begin(), key.end(), kept.key.begin());
    kept.held = true;
}

void forget_account_key(KeptKey& kept) {
    std::lock_guard lock(kept.mutex);
    sodium_memzero(kept.key.data(), kept.key.size());
    kept.held = false;
}

void keep_unlocked_key(KeptKey& kept, const std::filesystem::path& settings_path,
                       const QuickUnlockStore& store, std::span<const std::uint8_t, 32> key,
                       const std::function<std::chrono::system_clock::time_point()>& now) {
    // The mutex is released between these two calls because it is not recursive and the second
    // takes it again. If the vault locks in the gap, held is false and nothing is enrolled.
    remember_account_key(kept, key);
    reenrol_quick_unlock(kept, settings_path, store, now);
}

void reenrol_quick_unlock(KeptKey& kept, const std::filesystem::path& settings_path,
                          const QuickUnlockStore& store,
                          const std::function<std::chrono::system_clock::time_point()>& now) {
    if (!settings::load_settings(settings_path).quickUnlock) return;
    std::lock_guard lock(kept.mutex);
    if (kept.held) (void)save_quick_unlock(store, kept.key, now());
}

std::expected<void, QuickUnlockSwitchError> set_quick_unlock(KeptKey& kept,
                                                             const std::filesystem::path& settings_path,
                                                             const QuickUnlockStore& store, bool on,
                                                             std::chrono::system_clock::time_point now) {
    if (on) {
        std::lock_guard lock(kept.mutex);
        // Both failures return before the settings are touched, so a refused enrolment never
        // leaves the setting switched on by this call.
        if (!kept.held) return std::unexpected(QuickUnlockSwitchError::NoKeptKey);
        if (!save_quick_unlock(store, kept.key, now))
            return std::unexpected(QuickUnlockSwitchError::EnrolmentFailed);
    } else {
        remove_quick_unlock(store);
    }
    // The settings are loaded whole and one field is changed, so that saving keeps the other
    // preferences.
    auto prefs = settings::load_settings(settings_path);
    prefs.quickUnlock = on;
    if (auto saved = settings::save_settings(prefs, settings_path); !saved) {
        std::fprintf(stderr, "kestrava: could not save the settings: %s: %s\n", settings_path.c_str(),
                     saved.error().message().c_str());
        return std::unexpected(QuickUnlockSwitchError::SettingsNotSaved);
    }
    return {};
}

}  // namespace kestrava::account
