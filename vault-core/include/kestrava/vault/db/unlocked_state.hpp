// What an unlocked vault holds in memory: the local-cache key and the read caches of
// opened rows. The key is zeroed when the state is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::vault::db {

// A 32-byte key, wiped on destruction.
struct LocalCacheKey {
    std::array<std::uint8_t, 32> bytes{};
    LocalCacheKey() = default;
    LocalCacheKey(const LocalCacheKey&) = default;
    LocalCacheKey& operator=(const LocalCacheKey&) = default;
    ~LocalCacheKey();
};

struct UnlockedState {
    LocalCacheKey local_cache_key;
    // Guards the caches only; never held during SQL, decryption or parsing.
    std::mutex cache_mutex;
};

}  // namespace kestrava::vault::db
