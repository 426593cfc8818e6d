// Errors of the vault database: the vault core's error values, made in one place so that
// every operation reports the same kinds with the same texts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "kestrava/vault/db/sqlite.hpp"

namespace kestrava::vault::db {

using Id16 = std::array<std::uint8_t, 16>;

// Provisional until the item model's error type lands; the kinds and texts are the same.
enum class VaultErrorKind : std::uint8_t {
    WrongPassword,
    WrongKey,
    Locked,
    AlreadyExists,
    NotAVault,
    ItemNotFound,
    Corrupted,
    BadSignature,
    InvalidSecretKey,
    InvalidRecoveryCode,
    StaleVersion,
    InvalidKdfParams,
    Random,
    Serialization,
    Database,
    Io,
};

struct VaultError {
    VaultErrorKind kind;
    Id16 item{};          // ItemNotFound
    std::string detail;   // Database, Io: the engine's or the system's text
    int code = 0;         // Database: SQLite's extended result code; Io: errno
    std::string message() const;
};

template <typename T>
using VaultResult = std::expected<T, VaultError>;

VaultError db_error(const SqliteError& e);
VaultError io_error(int errno_value);
VaultError item_not_found(const Id16& id);
VaultError vault_error(VaultErrorKind kind);
inline std::unexpected<VaultError> fail(VaultErrorKind kind) { return std::unexpected(vault_error(kind)); }
inline std::unexpected<VaultError> fail(const SqliteError& e) { return std::unexpected(db_error(e)); }

// The 36-character lower-case hyphenated form of a 16-byte id.
std::string uuid_text(const Id16& id);

}  // namespace kestrava::vault::db
