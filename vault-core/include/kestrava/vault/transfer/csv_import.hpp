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
// `Unrecognized` for an empty file, an unreadable header or a header without a username or a
// password column (the refusal then names the header's columns, or, when the first row names
// no known column at all, says the file has no header row); `Invalid` (and nothing else)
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
