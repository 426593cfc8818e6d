// The encrypted backup: one JSON document naming the format, carrying the Argon2id parameters
// in the clear and holding every item in one XChaCha20-Poly1305 body whose associated data is
// the header's canonical text. Sealing and opening block for a whole key derivation: run them
// off the UI thread. No state; any thread. Neither touches a file, the vault or the screen.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::vault::transfer {

inline constexpr std::string_view kBackupFormat = "kestrava-backup";
inline constexpr std::uint32_t kBackupVersion = 1;
inline constexpr std::string_view kBackupCipher = "xchacha20poly1305";
inline constexpr std::string_view kBackupKdfAlgorithm = "argon2id";

// The largest parameters a backup read from a file may ask for; anything above is refused as
// `Invalid` before any derivation, so that a crafted file cannot make us allocate gigabytes.
// What our own export writes (kDefaultKdfParams) stays inside.
inline constexpr KdfParams kMaxBackupKdfParams{1'048'576, 16, 16};

// The value of "kdf".
struct BackupKdf {
    std::string algorithm;
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    std::string salt;  // 16 bytes, base64url without padding
    friend bool operator==(const BackupKdf&, const BackupKdf&) = default;
};

// The first four members of the document, and on its own the associated data of the seal.
struct BackupHeader {
    std::string format;
    std::uint32_t version = 0;
    std::string cipher;
    BackupKdf kdf;
    friend bool operator==(const BackupHeader&, const BackupHeader&) = default;
};

struct BackupFile {
    BackupHeader header;     // written flat beside nonce and ciphertext
    std::string nonce;       // 24 bytes, base64url without padding
    std::string ciphertext;  // the sealed contents with the 16-byte tag last, base64url
};

// The header as compact JSON, members in the fixed order, strings escaped as the item writer
// does. `Serialization` only on the writer's own faults.
[[nodiscard]] std::expected<std::string, VaultError> write_backup_header(const BackupHeader& header);

// The whole document: two-space indent, the kdf members at four, no byte-order mark and no
// line feed after the closing brace. `Serialization` only on the writer's own faults.
[[nodiscard]] std::expected<std::string, VaultError> write_backup_file(const BackupFile& file);

// Whether a text is a backup document: a JSON object whose single "format" member is the
// string "kestrava-backup" (other members skipped whatever they hold), or an array holding just
// that string; white space around it only. Never fails: anything else is false.
[[nodiscard]] bool is_backup_file(std::string_view text);

// Whether a text begins as a backup document: a JSON object whose first "format" member, read
// before anything malformed, is "kestrava-backup". True also for a backup cut short or damaged
// after that member, which is_backup_file refuses: such a file is a damaged backup, not a file
// of another format.
[[nodiscard]] bool names_backup_format(std::string_view text);

// Seals the items (in the order given) under a key derived from the password with the given
// parameters, a fresh salt and a fresh nonce, and gives the document. Fails with `Random` when
// the system random source fails, `InvalidKdfParams` for parameters derive_master_key refuses
// or `Serialization`; every plain buffer and the key are wiped either way. The variant with
// `now` (milliseconds since 1970) is for callers that inject a clock.
[[nodiscard]] std::expected<std::string, VaultError> seal_backup(std::span<const Item> items,
                                                                 std::string_view password,
                                                                 const KdfParams& params);
[[nodiscard]] std::expected<std::string, VaultError> seal_backup(std::span<const Item> items,
                                                                 std::string_view password,
                                                                 const KdfParams& params, std::int64_t now);

// Opens a backup file's complete bytes with the password: an ImportResult with source Backup
// and the items in document order, or the ImportError of the first failing check (TooLarge,
// Unrecognized, Invalid, NewerVersion, WrongPassword). A wrong password and a damaged body are
// not told apart. The caller owns the bytes and the password and wipes them; every copy made
// here is wiped.
[[nodiscard]] std::expected<ImportResult, ImportError> open_backup(std::span<const std::uint8_t> file,
                                                                   std::string_view password);

}  // namespace kestrava::vault::transfer
