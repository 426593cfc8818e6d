// CSV password exports of browsers and other managers turned into vault items. Columns are
// recognised by their normalised header names, not by the exporter. Pure functions over the
// caller's text; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::vault::transfer {

// Reads a CSV export (UTF-8, byte-order mark already removed; the caller owns and wipes the
// text): comma separated, fields optionally in double quotes (a doubled quote inside stands
// for one; commas and line ends inside belong to the field), records ending in LF, CR or
// CR LF, empty lines ignored, the first record the header.
// The first record is taken as the header only when it reads as one: three in four of its
// cells are known column names or written as names are (a few words, a number only at the
// end; no "@", "://" or a sentence's spacing), and it names a username or a password column
// and a title or a site column, or holds nothing but known names.
// `Unrecognized` for an empty file, an unreadable header or a first row that is no header (the
// refusal then names the separator when the row reads as a header split at semicolons or
// tabs; else its columns when it holds nothing but known names; else it says the file has no
// header row, naming no cell); `Invalid` (and nothing else)
// when a data row cannot be read; `TooLarge` past kMaxCsvFields fields in a record,
// kMaxCsvRows data rows, kMaxImportItems items or import_field_budget custom fields (`Values`); `VaultError`
// `Random` only when the system random source fails; ImportStopped once the context's stop is requested. Rows
// with nothing to import and rows of a browser's own pages without a user name or password are counted in
// `skipped_rows`; a row holding only a title, a folder or fields is a note. A column no role takes (or a
// later one naming a role already taken) comes over as a custom field of each row that holds a value in it,
// labelled with its header and concealed when the header names a secret; `kept_columns` names those that held
// a value. Values past the header's last column are counted in `unnamed_values`. A file whose header begins
// with the own export's thirteen columns is read as that export: its type, times, sites, field kinds and the
// extra columns of every kind's members. `now` stamps items without a created time and rows marked archived
// without a date; the variant without it reads the wall clock.
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_csv(std::string_view text);
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_csv(std::string_view text, std::int64_t now);
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_csv(std::string_view text,
                                                                    const ImportContext& context);

}  // namespace kestrava::vault::transfer
