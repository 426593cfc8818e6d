// One item of a Bitwarden JSON export, read straight from the text: strict about JSON types and
// repeated keys, lenient about presence (a missing or null key takes its default). Nested
// records may be objects or arrays of their fields by position. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/json/json_error.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::transfer::bitwarden {

// Members kept with their JSON values, in the order their keys first occurred; a repeated key
// keeps its place and takes the later value. The values are nodes of a tree the caller owns.
struct JsonMap {
    std::vector<std::pair<SecretString, JsonTree::Index>> members;

    const JsonTree::Index* find(std::string_view key) const;
};

// The members of an object node of `tree` as a map (a repeated key keeps its first place and
// its last value). Gives an empty map for a node that is not an object.
[[nodiscard]] JsonMap json_object_map(const JsonTree& tree, JsonTree::Index object);

// The map's members in ascending byte order of their keys (a key that is a prefix of another
// first). The views point into `map`.
[[nodiscard]] std::vector<std::pair<std::string_view, JsonTree::Index>> sorted_map_entries(
    const JsonMap& map);

struct UriEntry {
    SecretString uri;
};

struct Fido2Credential {
    SecretString credential_id;
    SecretString key_algorithm;
    SecretString key_curve;
    SecretString key_value;
    SecretString rp_id;
    std::optional<SecretString> user_handle;
    std::optional<SecretString> user_name;
    std::optional<SecretString> user_display_name;
    std::optional<JsonTree::Index> counter;  // a node of the entry's value tree; none: JSON null
    std::optional<SecretString> creation_date;
};

struct LoginEntry {
    SecretVector<UriEntry> uris;
    SecretString username;
    SecretString password;
    SecretString totp;
    SecretVector<Fido2Credential> fido2_credentials;
};

struct CardEntry {
    SecretString cardholder_name;
    SecretString number;
    SecretString exp_month;
    SecretString exp_year;
    SecretString code;
    SecretString brand;  // "Visa", "Mastercard", ...
};

struct IdentityEntry {
    SecretString first_name;
    SecretString middle_name;
    SecretString last_name;
    SecretString address1;
    SecretString address2;
    SecretString address3;
    SecretString city;
    SecretString state;
    SecretString postal_code;
    SecretString country;
    SecretString company;
    SecretString email;
    SecretString phone;
    SecretString ssn;
    SecretString username;
    SecretString passport_number;
    SecretString license_number;
    SecretString title;  // "Mr", "Dr", ...
};

struct SshKeyEntry {
    SecretString private_key;
    SecretString public_key;
    SecretString key_fingerprint;
};

// One password an entry had before (its "passwordHistory").
struct PasswordHistoryEntry {
    SecretString password;
    std::optional<SecretString> last_used_date;  // when it stopped being the password
};

// A custom field of the export (not the vault item's own custom field).
struct CustomField {
    SecretString name;
    SecretString value;
    std::uint8_t type = 0;
};

struct Entry {
    std::uint8_t type = 0;
    SecretString name;
    SecretString notes;
    bool favorite = false;
    std::optional<SecretString> folder_id;
    // Held on the heap: an entry has one of them at most, and a whole export's entries are held
    // at once before they are converted.
    HeapOptional<LoginEntry> login;
    HeapOptional<CardEntry> card;
    HeapOptional<IdentityEntry> identity;
    HeapOptional<SshKeyEntry> ssh_key;
    SecretVector<CustomField> fields;
    std::optional<SecretString> creation_date;
    std::optional<SecretString> revision_date;
    SecretVector<SecretString> collection_ids;            // of the export's "collections"
    SecretVector<PasswordHistoryEntry> password_history;  // as the export lists it
    JsonMap extras;  // every other member; values are nodes of the caller's tree
};

// Reads one entry object at the reader's position, up to its closing brace. JSON values kept
// (the extras and each passkey's counter) are appended to `values`, which the caller owns and
// must keep while it uses the entry: scalars whole, and containers as far as the import uses
// them (an extra object's scalar members; every other container is checked, its nesting spent
// as if it were read, and kept as an empty container of its kind). Runs out ("too many
// values") when `values` has no node left of its budget; after a failure `values` may hold a half-built
// value and must only be cleared or dropped. Containers that are read or kept spend the
// reader's nesting budget while they are open; skipped values spend none. Fails with the
// reader's message and position on any JSON type the fields do not take, a known key given
// twice, a list element that is not a record, an array form with too many elements,
// malformed JSON or exhausted nesting; a failure gives no partial entry.
[[nodiscard]] std::expected<Entry, JsonError> read_bitwarden_entry(JsonReader& reader, JsonTree& values);

}  // namespace kestrava::vault::transfer::bitwarden
