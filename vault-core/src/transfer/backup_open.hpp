// Opening a backup with parameter limits of the caller's choice: the fuzz target runs the whole
// opening path with limits small enough that every input derives in microseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::vault::transfer::detail {

// open_backup with `limits` in place of kMaxBackupKdfParams.
[[nodiscard]] std::expected<ImportResult, ImportError> open_backup_within(std::span<const std::uint8_t> file,
                                                                          std::string_view password,
                                                                          const KdfParams& limits);

}  // namespace kestrava::vault::transfer::detail
