// The three-way merge of item JSON: an item's stored form as a JSON value, the field-by-field
// merge of this device's copy and the service's against their common version, and the fetch
// time of a site icon. Pure: no locks, no state, any thread. Every string of a value lives in
// memory that is wiped when it is released.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::sync {

// Objects keep their keys in insertion order; numbers keep their kind (unsigned, signed, float).
using ItemJsonValue =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, vault::SecretString::Storage, bool, std::int64_t,
                         std::uint64_t, double, vault::ZeroingAllocator>;

// Equal by kind and value: 1, -1 and 1.0 are three different numbers; objects compare their
// keys in any order, arrays their elements in order, strings byte for byte.
bool json_equal(const ItemJsonValue& a, const ItemJsonValue& b);

// One JSON value, then only white space; none for anything else.
std::optional<ItemJsonValue> parse_item_json_value(std::string_view text);

// The item's upload text (`item_to_json`) as a value. The writer's failure unchanged, or
// Serialization with the parser's message; the text is wiped either way.
[[nodiscard]] std::expected<ItemJsonValue, vault::VaultError> item_json_value(const vault::Item& item);

// The value read back as an item by the stored-item reader; none when it is not one.
std::optional<vault::Item> item_from_json(const ItemJsonValue& value);

struct MergedItemJson {
    ItemJsonValue value;
    bool conflict = false;  // some key was decided by `prefer_local`, not by who changed it
};

// Merges `local` and `server` against `base`: a key changed on one side only takes that side's
// change, `updated_at` is always local's, `content` objects merge inside, `site_icon` goes to
// the later fetch, and any other key changed differently on both sides goes to `prefer_local`'s
// side and sets the conflict flag. Null results are left out. Never fails; changes no argument.
MergedItemJson merge_item_json(const ItemJsonValue& base, const ItemJsonValue& local,
                               const ItemJsonValue& server, bool prefer_local);

// The `fetched_at` of a value read as a site icon; none when it has none or is no site icon.
std::optional<std::int64_t> site_icon_fetched_at(const ItemJsonValue& value);

}  // namespace kestrava::sync
