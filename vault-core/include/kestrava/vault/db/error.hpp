// Errors of the vault database: the vault core's error values, made in one place so that
// every operation reports the same kinds with the same texts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::vault::db {

// Identifiers of accounts, devices, people, spaces and groups.
using Id16 = std::array<std::uint8_t, 16>;

using VaultError = kestrava::vault::VaultError;
using VaultErrorKind = VaultError::Kind;
template <typename T>
using VaultResult = std::expected<T, VaultError>;

// Database, with SQLite's own text.
VaultError db_error(const SqliteError& e);
// Io, with the system's text for `errno_value`.
VaultError io_error(int errno_value);
// The vault error of the same kind.
VaultError crypto_to_vault_error(CryptoError e);
inline std::unexpected<VaultError> fail(VaultErrorKind kind) {
    return std::unexpected(VaultError(kind));
}
inline std::unexpected<VaultError> fail(const SqliteError& e) {
    return std::unexpected(db_error(e));
}
inline std::unexpected<VaultError> fail(CryptoError e) {
    return std::unexpected(crypto_to_vault_error(e));
}

// Stored unsigned numbers live in signed columns: 2^63 and above cannot be written.
inline bool fits_column(std::uint64_t v) {
    return v <= static_cast<std::uint64_t>(INT64_MAX);
}

}  // namespace kestrava::vault::db
