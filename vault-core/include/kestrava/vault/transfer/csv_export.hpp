// The plain CSV export: thirteen fixed columns, then one column per further member of the
// items' stored JSON, flattened to one text per leaf. Meant for another manager's importer, so
// cells are written as they are (no formula neutralising). Passkeys never appear. Every text
// holding item data lives in a zeroing buffer. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::transfer {

inline constexpr std::array<std::string_view, 13> kCsvColumns{
    "type",     "title", "url",    "username", "password", "otpauth", "notes",
    "favorite", "tags",  "fields", "created",  "updated",  "archived"};

// What one item becomes before it is written.
struct CsvRow {
    std::array<SecretString, 13> cells;                        // in the order of kCsvColumns
    std::vector<std::pair<std::string, SecretString>> extras;  // (column name, text), in order made
};

// One item's row: the thirteen cells and the extra pairs of its remaining stored members.
// `Serialization` when its stored JSON cannot be written, `Corrupted` when that JSON does not
// read back as an object with an object under "content".
[[nodiscard]] std::expected<CsvRow, VaultError> csv_row_of_item(const Item& item);

// The whole CSV text: the header record, then one record per item in the order given; every
// record ends with one line feed; a field is quoted only when it holds a comma, a double quote,
// CR or LF. The first failing item fails the export and nothing is returned.
[[nodiscard]] std::expected<SecretBytes, VaultError> write_csv_export(std::span<const Item> items);

// "YYYY-MM-DDTHH:MM:SSZ" of milliseconds since 1970 (UTC, proleptic Gregorian, the year with at
// least four digits); the milliseconds are dropped, times before 1970 fall on the right day.
[[nodiscard]] std::string format_utc_time(std::int64_t millis);

}  // namespace kestrava::vault::transfer
