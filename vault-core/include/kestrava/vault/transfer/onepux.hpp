// The reader of 1Password export archives (".1pux"): the zip archive's "export.data" document
// read into plain records under strict-type, lenient-presence rules, the index of its entries
// by uuid, and the conversion of each entry into a vault item. Pure computations over memory;
// no state is kept between calls and any thread may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::vault::transfer::onepux {

// The document's records. Every member takes its default when absent or null; lists "with
// holes" keep a null element as an empty slot (std::nullopt).

struct LoginField {
    SecretString value;
    SecretString name;
    SecretString field_type;                  // "fieldType", as written ("P", "C", "T", ...)
    std::optional<SecretString> designation;  // "username", "password", or none
};

struct Field {
    SecretString title;
    SecretString id;
    // "value": an object node of the document's value tree (ExportData::values), or none when
    // the member was absent or null (an empty map). Objects keep their members in document
    // order; of a repeated member name the later value counts.
    std::optional<JsonTree::Index> value;
    bool guarded = false;
};

struct Section {
    SecretString title;
    std::vector<std::optional<Field>> fields;
};

// One password an entry had before ("passwordHistory").
struct PasswordHistoryEntry {
    SecretString value;
    std::int64_t time = 0;  // when it was replaced, as written (seconds)
};

struct Details {
    std::vector<std::optional<LoginField>> login_fields;
    SecretString notes_plain;
    std::vector<std::optional<Section>> sections;
    std::optional<SecretString> password;
    std::vector<std::optional<PasswordHistoryEntry>> password_history;
};

struct UrlEntry {
    SecretString url;
};

struct Overview {
    SecretString title;
    SecretString url;
    std::vector<std::optional<UrlEntry>> urls;
    std::vector<SecretString> tags;
};

struct Entry {
    SecretString uuid;
    std::int64_t fav_index = 0;
    std::int64_t created_at = 0;  // as written (seconds)
    std::int64_t updated_at = 0;
    SecretString state;
    SecretString category_uuid;
    Details details;
    Overview overview;
};

struct VaultAttrs {
    SecretString name;
};

struct Vault {
    VaultAttrs attrs;
    std::vector<std::optional<Entry>> items;
};

struct Account {
    std::vector<Vault> vaults;
};

struct ExportData {
    std::vector<Account> accounts;
    JsonTree values;  // holds every field's "value"; its strings are wiped with it
};

// What a sign-in field of another entry may learn about the entry it names.
struct IndexedEntry {
    SecretString username;            // first login field designated "username", trimmed
    std::vector<SecretString> sites;  // trimmed addresses, in order
};

// Looks texts up without copying them (they may be secrets).
struct UuidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Entries by uuid; a later entry with the same uuid replaces an earlier one.
using EntryIndex = std::unordered_map<std::string, IndexedEntry, UuidHash, std::equal_to<>>;

// The largest "export.data" taken, in bytes (declared or inflated).
inline constexpr std::size_t kMaxExportDataBytes = kMaxImportBytes;

// Reads a whole archive held in memory: the ImportResult (source OnePassword, items in
// document order, the archived and attachment counts) or the failure: ImportError Invalid
// (not a readable zip, a damaged entry, a document breaking the reading rules), Unrecognized
// (no usable top-level "export.data", or it is encrypted), TooLarge (more than 256 MiB
// declared or inflated); VaultError Random when the system random source fails. Nothing
// partial is returned. The bytes are only read; the inflated document is wiped before return.
[[nodiscard]] std::expected<ImportResult, ImportFailure> parse_1pux_export(
    std::span<const std::uint8_t> archive);
// The same with an injected clock for the items' times (milliseconds since 1970).
[[nodiscard]] std::expected<ImportResult, ImportFailure> parse_1pux_export(
    std::span<const std::uint8_t> archive, std::int64_t now);
[[nodiscard]] std::expected<ImportResult, ImportFailure> parse_1pux_export(
    std::span<const std::uint8_t> archive, const ImportContext& context);

// Reads the text of an "export.data" document into its records: `Invalid` when it is not one
// JSON value followed only by white space, nests deeper than 128 levels or breaks a reading
// rule (wrong type, repeated listed member, null outside a list with holes); `TooLarge` past
// kMaxImportItems entries or more kept values (records and field-value nodes) than the
// text's size allows; ImportStopped once the context's stop is requested. Holes of lists are
// not kept, and of a field value only its first member is.
[[nodiscard]] std::expected<ExportData, ImportFailure> read_export_data(std::string_view text);
[[nodiscard]] std::expected<ExportData, ImportFailure> read_export_data(std::string_view text,
                                                                        const ImportContext& context);

// The same conversion as parse_1pux_export from an already inflated document's text.
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_export_data(std::string_view text,
                                                                            std::uint64_t attachments,
                                                                            std::int64_t now);
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_export_data(std::string_view text,
                                                                            std::uint64_t attachments,
                                                                            const ImportContext& context);

// The index over every entry slot of the vaults given, in order.
[[nodiscard]] EntryIndex build_1pux_entry_index(std::span<const Vault> vaults);

// One entry into one item: the vault name (when given) becomes its last tag; `values` is the
// tree the entry's field values point into. Fails only with `Random` from the system random
// source.
[[nodiscard]] std::expected<Item, VaultError> convert_1pux_items(Entry&& entry, const JsonTree& values,
                                                                 std::optional<std::string_view> vault_name,
                                                                 const EntryIndex& index, std::int64_t now);

}  // namespace kestrava::vault::transfer::onepux
