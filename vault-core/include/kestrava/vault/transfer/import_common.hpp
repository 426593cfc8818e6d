// What every import reader shares: the record in which one foreign record becomes a vault
// item, the operations on it, the result a reader hands the import window and the readers'
// failure kinds. Nothing here touches the vault, a database or a file; any thread may call it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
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
    // CSV: the header names of columns no role takes whose values came over as custom fields
    // of their rows, in column order.
    std::vector<std::string> kept_columns;
    // CSV: values standing past the header's last column (no name to keep them under), left out.
    std::uint64_t unnamed_values = 0;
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

// The largest file any reader takes: 256 MiB (exactly that many bytes is still read).
inline constexpr std::size_t kMaxImportBytes = 268'435'456;
// What one file may hold at most; past a cap the reader refuses the file as TooLarge, so that
// what an import keeps in memory stays a small multiple of what it shows.
inline constexpr std::size_t kMaxImportItems = 200'000;  // entries, items or data rows turned into items
inline constexpr std::size_t kMaxCsvRows = 1'000'000;    // data rows, skipped ones included
inline constexpr std::size_t kMaxCsvFields = 1'000;      // fields of one CSV record
// A JSON reader keeps at most one value per this many bytes of its text, beyond a small
// allowance: a value is a tree node of 16 bytes, and a record counts as one value for every 16
// bytes it takes.
inline constexpr std::size_t kImportBytesPerValue = 4;
[[nodiscard]] constexpr std::size_t import_value_budget(std::size_t text_bytes) noexcept {
    return text_bytes / kImportBytesPerValue + 4096;
}

// A CSV reader keeps at most this many custom fields for a text of this many bytes, beyond an
// allowance: a field takes about 72 bytes, so a file of very many short values kept as fields
// stays within ten times its size.
[[nodiscard]] constexpr std::size_t import_field_budget(std::size_t text_bytes) noexcept {
    return text_bytes / 10 + 65536;
}

// Which cap a TooLarge refusal passed (None: the file's size itself).
enum class ImportLimit : std::uint8_t { None, Items, Rows, Fields, Values };

// The separator a CSV refused as unrecognised turned out to use instead of commas.
enum class CsvSeparator : std::uint8_t { Comma, Semicolon, Tab };

// A reader's refusal of a file: the kind the window names, and what it can say beyond that.
struct ImportRefusal {
    ImportError error = ImportError::Unrecognized;
    ImportLimit limit = ImportLimit::None;
    // A CSV refused for having no username or password column: its header names, cut to a
    // few and to a short length each, only when every cell of its first row is a known column
    // name (so no value can be among them); otherwise `no_header`, and no names (the row may
    // hold values, a password among them).
    std::vector<std::string> columns;
    bool no_header = false;
    // A CSV whose first row reads as a header only when split at semicolons or tabs: it is no
    // file without a header, but one of another separator (no names, no `no_header`).
    CsvSeparator separator = CsvSeparator::Comma;

    ImportRefusal() = default;
    ImportRefusal(ImportError e) : error(e) {}  // NOLINT: a refusal that says nothing more
    ImportRefusal(ImportError e, ImportLimit l) : error(e), limit(l) {}
    friend bool operator==(const ImportRefusal&, const ImportRefusal&) = default;
};

// The reading was stopped at the caller's request; there is nothing to show.
struct ImportStopped {
    friend bool operator==(const ImportStopped&, const ImportStopped&) = default;
};

// What a reader ends with instead of a result: the file's fault, a failure of this computer
// that has nothing to do with the file (the random source failing in finish_import_item),
// which the import window shows as an internal error, or a stop that was asked for.
using ImportFailure = std::variant<ImportRefusal, VaultError, ImportStopped>;

// The file's error kind of a failure, or none when it was not the file's.
[[nodiscard]] std::optional<ImportError> import_error_of(const ImportFailure& failure) noexcept;

// How a reader runs: the clock that stamps items without times, and a stop request that it
// checks between records (then it gives ImportStopped and nothing else).
struct ImportContext {
    std::int64_t now = 0;
    std::stop_token stop;
    [[nodiscard]] bool stopped() const noexcept { return stop.stop_requested(); }
};

// Adds the text, trimmed of Unicode white space at both ends, to the tags unless nothing is
// left or the same bytes are already there (tags that differ only in case are both kept).
void add_tag(ImportItem& item, std::string_view text);

// Adds a custom field with the trimmed label and the value as given, unless the value is only
// white space (then the field is dropped, whatever its label).
void add_custom_field(ImportItem& item, std::string_view label, std::string_view value, CustomFieldKind kind);
// The same under a label already trimmed, which the field shares: a column's fields hold one copy.
void add_column_field(ImportItem& item, const SharedLabel& label, std::string_view value,
                      CustomFieldKind kind);

// Keeps an export's previous passwords, newest first: as the item's own previous passwords when
// it is a login (as many as a login holds), the rest and those of any other kind as concealed
// "previous password" fields, so that none is lost. `previous` is consumed.
void keep_previous_passwords(ImportItem& item, SecretVector<PreviousPassword> previous);

// The host of a site address: the text parsed as an absolute URL by the URL Standard's rules,
// or with "https://" in front only when that parse fails; the host as the parser serialises it
// (lower-case, punycode, IPv6 in brackets, no port or user). None when neither parse gives a
// host: "mailto:..." and "host:8080" (whose "host" is then the scheme) give none.
[[nodiscard]] std::optional<std::string> site_host(std::string_view text);

// Consumes the record and gives the finished item: a fresh version-4 identifier, the title
// (for an untitled login its first site's host or its username), notes with every CR LF and
// every lone CR made LF and trailing white space removed, created_at = created or now, updated_at = updated,
// else created, else now, archived_at = archived; no site icon. `Random` (and no item) when the system random
// source fails. The variant with `now` is for callers that inject a clock.
[[nodiscard]] std::expected<Item, VaultError> finish_import_item(ImportItem item);
[[nodiscard]] std::expected<Item, VaultError> finish_import_item(ImportItem item, std::int64_t now);

}  // namespace kestrava::vault::transfer
