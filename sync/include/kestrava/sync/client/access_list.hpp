// The access list of an item and the body of a refused item or record write (409): their
// records, the strict answer reader, and the value reader for bodies first parsed as any JSON
// value, where a key given twice in one object counts once, with its last value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

struct EntryJson {
    std::string grantee_type;
    IdBytes grantee_id{};
    std::string permission;
    std::uint64_t item_key_epoch = 0;
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    IdBytes granted_by{};
    Bytes signature;
    bool owner = false;
    friend bool operator==(const EntryJson&, const EntryJson&) = default;
};

struct CircleKeyJson {
    IdBytes id{};
    std::string name;
    std::uint64_t key_epoch = 0;
    Bytes public_key;
    Bytes public_key_signature;
    IdBytes signed_by{};
    bool system = false;
    std::uint32_t members = 0;
    friend bool operator==(const CircleKeyJson&, const CircleKeyJson&) = default;
};

struct AccessListJson {
    ItemJson item;
    std::vector<EntryJson> entries;
    std::vector<PersonJson> people;
    std::vector<CircleKeyJson> groups;
    std::vector<CircleKeyJson> spaces;
    friend bool operator==(const AccessListJson&, const AccessListJson&) = default;
};

struct ConflictJson {
    std::string error;
    std::optional<ItemJson> item;
    std::optional<RecordJson> record;
    friend bool operator==(const ConflictJson&, const ConflictJson&) = default;
};

wire::Read read_json(wire::JsonReader& r, EntryJson& o);
wire::Read read_json(wire::JsonReader& r, CircleKeyJson& o);
wire::Read read_json(wire::JsonReader& r, AccessListJson& o);
wire::Read read_json(wire::JsonReader& r, ConflictJson& o);

// The value written back as JSON text with each object's repeated keys folded into their last
// value (kept at the place of the first); the record readers then see each key once.
vault::SecretString write_value_last_wins(const vault::JsonTree& tree, vault::JsonTree::Index root);

// The value reader: the record out of an already parsed value, or InvalidResponse.
template <typename T>
[[nodiscard]] SyncResult<T> decode_value(const AnyJson& value) {
    const auto text = write_value_last_wins(value.tree, value.root);
    return decode_record<T>(text.view());
}

// True when the value is an object holding the key "entries": only such an answer to a
// revocation carries an access list.
bool holds_entries(const AnyJson& value);

}  // namespace kestrava::sync
