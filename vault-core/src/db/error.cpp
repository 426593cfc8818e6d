// Construction and messages of the vault database's errors.
#include "kestrava/vault/db/error.hpp"

#include <cstring>

namespace kestrava::vault::db {

std::string uuid_text(const Id16& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[id[i] >> 4]);
        out.push_back(kHex[id[i] & 0xf]);
    }
    return out;
}

std::string VaultError::message() const {
    switch (kind) {
        case VaultErrorKind::WrongPassword: return "wrong master password";
        case VaultErrorKind::WrongKey: return "this key does not belong to the vault";
        case VaultErrorKind::Locked: return "the vault is locked";
        case VaultErrorKind::AlreadyExists: return "a file already exists at the vault path";
        case VaultErrorKind::NotAVault: return "the file is not a Kestrava vault";
        case VaultErrorKind::ItemNotFound: return "item " + uuid_text(item) + " not found";
        case VaultErrorKind::Corrupted: return "the vault data is corrupted or was modified";
        case VaultErrorKind::BadSignature: return "a signature did not verify";
        case VaultErrorKind::InvalidSecretKey: return "not a valid Secret Key";
        case VaultErrorKind::InvalidRecoveryCode: return "not a valid recovery code";
        case VaultErrorKind::StaleVersion: return "the server sent an older version than this device has seen";
        case VaultErrorKind::InvalidKdfParams: return "invalid key derivation parameters";
        case VaultErrorKind::Random: return "the system random number generator failed";
        case VaultErrorKind::Serialization: return "could not serialize the item";
        case VaultErrorKind::Database: return detail;
        case VaultErrorKind::Io: return detail;
    }
    return detail;
}

VaultError db_error(const SqliteError& e) { return {VaultErrorKind::Database, {}, e.message, e.code}; }
VaultError io_error(int errno_value) { return {VaultErrorKind::Io, {}, std::strerror(errno_value), errno_value}; }
VaultError item_not_found(const Id16& id) { return {VaultErrorKind::ItemNotFound, id, {}, 0}; }
VaultError vault_error(VaultErrorKind kind) { return {kind, {}, {}, 0}; }

}  // namespace kestrava::vault::db
