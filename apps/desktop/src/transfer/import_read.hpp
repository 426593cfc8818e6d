// Reading a chosen import file and deciding what it is: a 1Password archive, an own encrypted
// backup (which still needs its password), a Bitwarden JSON export or a CSV export. Blocking;
// runs on a worker ("kestrava-api"). Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::transfer {

using vault::transfer::ImportError;
using vault::transfer::ImportResult;
using vault::transfer::ImportSource;

// The file was understood and its items read.
struct ReadParsed {
    ImportResult result;
};
// An own encrypted backup: its bytes exactly as read (a leading byte-order mark kept), wiped
// when dropped, for the password step.
struct ReadNeedsPassword {
    vault::SecretString bytes;
};
// The file cannot be imported; no error means a failure of this computer, not of the file
// (the random source failing inside an importer), shown as an internal error.
struct ReadFailed {
    std::optional<ImportError> error;
};
using ReadOutcome = std::variant<ReadParsed, ReadNeedsPassword, ReadFailed>;

// Reads the whole file (at most kMaxImportBytes; the size is checked before reading) and
// decides its format. Unreadable for missing metadata or a failed read, TooLarge above the cap.
[[nodiscard]] ReadOutcome read_import_file(const std::filesystem::path& path);

// The same decision over bytes already in memory (consumed and wiped unless handed on with
// ReadNeedsPassword). `now` stamps items without times; none reads the wall clock.
[[nodiscard]] ReadOutcome read_import_bytes(vault::SecretString bytes, std::optional<std::int64_t> now = {});

}  // namespace kestrava::transfer
