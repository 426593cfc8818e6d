// What an unlocked vault holds in memory: the opened account keyset, the local-cache key
// derived from it and the read caches of opened rows. Keys are zeroed when the state goes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::db {

using IconRowId = std::array<std::uint8_t, 32>;

// An item as opened from the row whose nonce is kept beside it; valid while the row still
// has that nonce.
struct ItemCacheEntry {
    Nonce nonce{};
    Item item;
};

struct IconCacheEntry {
    Nonce nonce{};
    SiteIcon icon;
};

struct UnlockedState {
    Keyset keyset;
    // Seals every local row.
    Key local_cache_key;
    // Guards the two caches only; never held during SQL, decryption or parsing.
    std::mutex cache_mutex;
    std::map<ItemId, ItemCacheEntry> items;
    std::map<IconRowId, IconCacheEntry> icons;

    UnlockedState() = default;
    UnlockedState(const UnlockedState&) = delete;
    UnlockedState& operator=(const UnlockedState&) = delete;
    ~UnlockedState() { zero_keyset_secrets(keyset); }
};

}  // namespace kestrava::vault::db
