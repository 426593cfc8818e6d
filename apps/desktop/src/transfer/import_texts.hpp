// The import window's texts that depend on counts and failures, in the current locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/transfer/import_common.hpp"
#include "transfer/import_read.hpp"
#include "transfer/import_steps.hpp"

namespace kestrava::transfer {

// The key of an import failure ("errors.importInvalid", ...).
[[nodiscard]] std::string_view import_error_key(vault::transfer::ImportError error);
// Its text in the current locale, the key itself when no table has it.
[[nodiscard]] std::string import_error_text(vault::transfer::ImportError error);
// The text of a failure that is not about the file.
[[nodiscard]] std::string internal_error_text();
// The text of a refused file: its kind's text, or what it can say beyond that (which cap was
// passed; which columns a CSV without a username or password column has). No error: the
// internal text.
[[nodiscard]] std::string import_failure_text(const ReadFailed& failed);

// How many kept columns the notes name; the rest are counted ("and 990 more"). Each name is
// cut to kKeptColumnNameLength bytes, as a refusal cuts the names it shows.
inline constexpr std::size_t kNamedKeptColumns = 8;
inline constexpr std::size_t kKeptColumnNameLength = 40;
// The preview's lines about the columns of a CSV: those kept as custom fields, with the first
// kNamedKeptColumns of their names, and the values that stood past the header's last column.
[[nodiscard]] std::vector<std::string> column_notes(const std::vector<std::string>& kept_columns,
                                                    std::uint64_t unnamed_values);
// One line for each part of what an import left in the file, for the done page (past tense).
[[nodiscard]] std::vector<std::string> left_behind_lines(const LeftBehind& left);

// `one` as it stands for exactly 1, else `many` with %{count} filled (0 included).
[[nodiscard]] std::string count_text(std::string_view one, std::string_view many, std::uint64_t count);

}  // namespace kestrava::transfer
