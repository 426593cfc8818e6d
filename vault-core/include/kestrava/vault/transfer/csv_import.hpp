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
// password column; `Invalid` (and nothing else) when a data row cannot be read; `VaultError`
// `Random` only when the system random source fails. Rows with nothing to import and rows of
// a browser's own pages are counted in `skipped_rows`. `now` stamps items without a created
// time and rows marked archived without a date; the variant without it reads the wall clock.
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_csv(std::string_view text);
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_csv(std::string_view text, std::int64_t now);

}  // namespace kestrava::vault::transfer
