// Keeping the account-unlock key.
#include "account/kept_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "settings/prefs.hpp"

namespace kestrava::account {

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
    remember_account_key(kept, key);
    if (settings::load_settings(settings_path).quickUnlock) {
        (void)save_quick_unlock(store, key, now());
    }
}

}  // namespace kestrava::account
