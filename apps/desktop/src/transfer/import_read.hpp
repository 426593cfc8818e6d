// Reading a chosen import file and deciding what it is: a 1Password archive, an own encrypted
// backup (which still needs its password), a Bitwarden JSON export or a CSV export. Blocking;
// runs on a worker ("kestrava-api"). Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::transfer {

using vault::transfer::ImportError;
using vault::transfer::ImportLimit;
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
// A refusal may say more: which cap a TooLarge passed, and the header names of a CSV without
// a username or password column.
// A text file refused for not being UTF-8 names what it looks like instead.
enum class TextEncoding : std::uint8_t { Utf8, Utf16, SingleByte };
struct ReadFailed {
    std::optional<ImportError> error;
    ImportLimit limit = ImportLimit::None;
    std::vector<std::string> columns;
    bool no_header = false;  // a CSV whose first row does not read as a header
    // A CSV whose header row reads only when split at semicolons or tabs.
    vault::transfer::CsvSeparator separator = vault::transfer::CsvSeparator::Comma;
    TextEncoding encoding = TextEncoding::Utf8;
};
// The reading was stopped on request; nothing to show.
struct ReadStopped {};
using ReadOutcome = std::variant<ReadParsed, ReadNeedsPassword, ReadFailed, ReadStopped>;

// Reads the whole file (at most kMaxImportBytes; the size is checked before reading) and
// decides its format. Unreadable for missing metadata or a failed read, TooLarge above the cap;
// ReadStopped once `stop` is requested (checked between chunks and records).
[[nodiscard]] ReadOutcome read_import_file(const std::filesystem::path& path, std::stop_token stop = {});

// The same decision over bytes already in memory (consumed and wiped unless handed on with
// ReadNeedsPassword). `now` stamps items without times; none reads the wall clock. A text that
// begins as an own backup but does not read as one is Invalid (damaged), not Unrecognized. A
// file that is not UTF-8 is Unrecognized, saying when it looks like UTF-16 or like text of a
// single-byte encoding (Latin-1, Windows-1252), which must be saved as UTF-8 first.
[[nodiscard]] ReadOutcome read_import_bytes(vault::SecretString bytes, std::optional<std::int64_t> now = {},
                                            std::stop_token stop = {});

}  // namespace kestrava::transfer
