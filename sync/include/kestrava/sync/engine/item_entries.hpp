// Opening checked item rows into items, and the small helpers around pulled item entries: the
// people whose keys a batch of entries needs, and whether two items have the same upload text.
// The checks themselves are `verify_item_entry` (client/item_entry.hpp); the item key comes from
// `unwrap_with_owner_key` (spaces/key_ring.hpp). Pure: no locks, no state, any thread.
#pragma once

#include <set>
#include <span>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::sync {

// The item of a checked row: its key unwrapped through the ring, the ciphertext opened and read
// as item JSON. InvalidResponse when the ring holds no key for the grant, the text is not one
// item, or the item carries another id; Vault when the key does not unwrap or the seal does not
// open. The item key and the plaintext are wiped on every path.
[[nodiscard]] SyncResult<vault::Item> decode_server_item(const CircleKeys& ring,
                                                         const vault::db::ServerItemRow& row);

// True when both items write the same upload text byte for byte, or when neither can be written.
bool same_item_json(const vault::Item& a, const vault::Item& b);

// The author and the granter of every entry, each id once, in ascending byte order.
std::set<IdBytes> collect_signer_ids(std::span<const ItemJson> entries);

}  // namespace kestrava::sync
