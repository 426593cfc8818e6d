// The import window's texts that depend on counts and failures, in the current locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::transfer {

// The key of an import failure ("errors.importInvalid", ...).
[[nodiscard]] std::string_view import_error_key(vault::transfer::ImportError error);
// Its text in the current locale, the key itself when no table has it.
[[nodiscard]] std::string import_error_text(vault::transfer::ImportError error);
// The text of a failure that is not about the file.
[[nodiscard]] std::string internal_error_text();

// `one` as it stands for exactly 1, else `many` with %{count} filled (0 included).
[[nodiscard]] std::string count_text(std::string_view one, std::string_view many, std::uint64_t count);

}  // namespace kestrava::transfer
