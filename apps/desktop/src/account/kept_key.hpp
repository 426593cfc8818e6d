// The account-unlock key kept in memory between an unlock and the next lock, and the
// re-enrolment of quick unlock after every password unlock.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace kestrava::account
