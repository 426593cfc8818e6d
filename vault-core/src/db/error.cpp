// The vault database's conversions of engine and system failures.
#include "kestrava/vault/db/error.hpp"

#include <cstring>

namespace kestrava::vault::db {

VaultError db_error(const SqliteError& e) {
    // The primary code: SQLite gives extended ones too (SQLITE_READONLY_DBMOVED and the like).
    if ((e.code & 0xff) == SQLITE_READONLY) return VaultError::unwritable_database(e.message);
    return VaultError::database(e.message);
}
VaultError crypto_to_vault_error(CryptoError e) {
    switch (e) {
        case CryptoError::WrongPassword:
            return VaultError::WrongPassword;
        case CryptoError::Corrupted:
            return VaultError::Corrupted;
        case CryptoError::BadSignature:
            return VaultError::BadSignature;
        case CryptoError::InvalidSecretKey:
            return VaultError::InvalidSecretKey;
        case CryptoError::InvalidRecoveryCode:
            return VaultError::InvalidRecoveryCode;
        case CryptoError::InvalidKdfParams:
            return VaultError::InvalidKdfParams;
        case CryptoError::Random:
            return VaultError::Random;
    }
    return VaultError::Corrupted;
}

VaultError io_error(int errno_value) {
    return VaultError::io(std::strerror(errno_value));
}

}  // namespace kestrava::vault::db
