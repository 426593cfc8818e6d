// The vault database's conversions of engine and system failures.
#include "kestrava/vault/db/error.hpp"

#include <cstring>

namespace kestrava::vault::db {

VaultError db_error(const SqliteError& e) {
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
