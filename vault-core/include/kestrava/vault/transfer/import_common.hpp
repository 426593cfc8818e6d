// What every import reader shares: the record in which one foreign record becomes a vault
// item, the operations on it, the result a reader hands the import window and the readers'
// failure kinds. Nothing here touches the vault, a database or a file; any thread may call it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::transfer {

// One item being put together by a reader. Every field starts empty or absent; the content
// starts as an empty secure note. Owns all its texts, which are wiped with it.
struct ImportItem {
    std::optional<std::int64_t> created;   // milliseconds since 1970, as read from the source
    std::optional<std::int64_t> updated;   // last change, as read
    std::optional<std::int64_t> archived;  // absent: not archived
    SecretString title;                    // as read (each reader trims it)
    SecretString notes;                    // as read
    SecretVector<SecretString> tags;       // in the order added, without repeats (add_tag)
    SecretVector<CustomField> fields;      // in the order added (add_custom_field)
    ItemContent content = SecureNote{};
    bool favorite = false;
};

// Which reader made a result.
enum class ImportSource : std::uint8_t {
    OnePassword = 0,  // a .1pux archive
    Bitwarden = 1,    // a Bitwarden JSON export
    Csv = 2,          // a CSV export
    Backup = 3,       // the own encrypted backup: items only, every count 0
};

// What a reader hands the import window. Each reader starts from an empty result with its own
// source and sets only its own counts.
struct ImportResult {
    std::vector<Item> items;                 // in the order of the source
    std::uint64_t archived = 0;              // entries the source marks archived, left out
    std::uint64_t skipped_rows = 0;          // CSV rows with nothing to import, left out
    std::uint64_t attachments = 0;           // attached files found and not imported
    std::uint64_t unsupported_passkeys = 0;  // passkeys in a form the vault cannot hold
    ImportSource source = ImportSource::OnePassword;
};

// Why a file gives no result. The import window shows the text of the value; nothing partial
// is ever returned with one.
enum class ImportError : std::uint8_t {
    Unrecognized = 0,   // not the reader's format: offer the formats that are supported
    Encrypted = 1,      // a password-protected foreign export: ask for a plain export
    Invalid = 2,        // damaged, incomplete or out-of-range content: the file cannot be used
    TooLarge = 3,       // more than kMaxImportBytes: the file cannot be used
    WrongPassword = 5,  // the backup password does not open the backup: ask again
    NewerVersion = 6,   // a backup of a later format version: update the application
    Unreadable = 7,     // (the import window's own) the file could not be read from disk
};

// The fixed English message of an import failure, for diagnostic lines.
std::string_view import_error_message(ImportError e) noexcept;

// What a reader ends with instead of a result: the file's fault, or a failure of this computer
// that has nothing to do with the file (the random source failing in finish_import_item),
// which the import window shows as an internal error.
using ImportFailure = std::variant<ImportError, VaultError>;

// The largest file any reader takes: 256 MiB (exactly that many bytes is still read).
inline constexpr std::size_t kMaxImportBytes = 268'435'456;

// Adds the text, trimmed of Unicode white space at both ends, to the tags unless nothing is
// left or the same bytes are already there (tags that differ only in case are both kept).
void add_tag(ImportItem& item, std::string_view text);

// Adds a custom field with the trimmed label and the value as given, unless the value is only
// white space (then the field is dropped, whatever its label).
void add_custom_field(ImportItem& item, std::string_view label, std::string_view value, CustomFieldKind kind);

// The host of a site address: the text parsed as an absolute URL by the URL Standard's rules,
// or with "https://" in front only when that parse fails; the host as the parser serialises it
// (lower-case, punycode, IPv6 in brackets, no port or user). None when neither parse gives a
// host: "mailto:..." and "host:8080" (whose "host" is then the scheme) give none.
[[nodiscard]] std::optional<std::string> site_host(std::string_view text);

// Consumes the record and gives the finished item: a fresh version-4 identifier, the title
// (for an untitled login its first site's host or its username), notes with CR LF made LF and
// trailing white space removed, created_at = created or now, updated_at = updated, else
// created, else now, archived_at = archived; no site icon. `Random` (and no item) when the
// system random source fails. The variant with `now` is for callers that inject a clock.
[[nodiscard]] std::expected<Item, VaultError> finish_import_item(ImportItem item);
[[nodiscard]] std::expected<Item, VaultError> finish_import_item(ImportItem item, std::int64_t now);

}  // namespace kestrava::vault::transfer
