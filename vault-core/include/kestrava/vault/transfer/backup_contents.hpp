// The plain text that an encrypted backup seals: the export time and the items in their stored
// JSON form. It exists only in memory, in one zeroing buffer of its exact size. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/json/json_error.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::transfer {

struct BackupContents {
    std::int64_t exported_at = 0;  // milliseconds since 1970
    std::vector<Item> items;       // in the order of the document
};

// {"exported_at":N,"items":[...]} with no white space, each item as write_item_json writes it.
// Measured first and written into one buffer of exactly that size, which never grows; the
// caller wipes it by releasing it. `Serialization` only on the writer's own faults.
[[nodiscard]] std::expected<SecretBytes, VaultError> write_backup_contents(std::int64_t exported_at,
                                                                           std::span<const Item> items);

// Reads a contents text: an object with "exported_at" (a signed 64-bit integer) and "items"
// (every element an item by read_item_json), each exactly once; other members are skipped;
// only white space after it. The first fault fails the whole text and nothing is returned.
[[nodiscard]] std::expected<BackupContents, JsonError> read_backup_contents(std::string_view text);

}  // namespace kestrava::vault::transfer
