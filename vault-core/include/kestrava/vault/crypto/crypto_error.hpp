// Failures of the vault cryptography. The kinds and messages are those of the vault core's
// error so that each maps one to one onto it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrava::vault {

enum class CryptoError : std::uint8_t {
    // The keyset did not open: wrong master password, account key or recovery code, or a
    // damaged blob. Ask the user again.
    WrongPassword,
    // Something sealed, wrapped or stored does not open or has an impossible shape. Treat the
    // value as lost or tampered with; never retry.
    Corrupted,
    // A signature did not verify; refuse the signed record.
    BadSignature,
    // A typed account key ("C1" text) does not read; ask the user to retype it.
    InvalidSecretKey,
    // A typed recovery code ("R1" text) does not read; ask the user to retype it.
    InvalidRecoveryCode,
    // Key-derivation parameters out of range, or their memory could not be had.
    InvalidKdfParams,
    // The system's random source failed; nothing was made. Not retried.
    Random,
};

constexpr std::string_view crypto_error_message(CryptoError e) noexcept {
    switch (e) {
        case CryptoError::WrongPassword:
            return "wrong master password";
        case CryptoError::Corrupted:
            return "the vault data is corrupted or was modified";
        case CryptoError::BadSignature:
            return "a signature did not verify";
        case CryptoError::InvalidSecretKey:
            return "not a valid Secret Key";
        case CryptoError::InvalidRecoveryCode:
            return "not a valid recovery code";
        case CryptoError::InvalidKdfParams:
            return "invalid key derivation parameters";
        case CryptoError::Random:
            return "the system random number generator failed";
    }
    return "";
}

}  // namespace kestrava::vault
