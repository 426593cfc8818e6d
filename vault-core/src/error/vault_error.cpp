// Messages, debug forms and causes of the vault core's errors.
#include "kestrava/vault/error/vault_error.hpp"

namespace kestrava::vault {

// Builds the vault's errors and renders each as a message, a debug form and an optional cause. The
// factories set a kind and just the payload that kind uses; message, debug and cause then switch
// on the kind to choose what to read, so a new kind with a payload has to be handled in all three.
// Passkey errors are a separate enum with their own texts.
VaultError VaultError::item_not_found(const ItemId& id) {
    VaultError e(Kind::ItemNotFound);
    e.item_id_ = id;
    return e;
}

// The writer's text does not show in message(), which gives a fixed sentence for this kind; it is
// available through debug() and cause().
VaultError VaultError::serialization(std::string writer_error) {
    VaultError e(Kind::Serialization);
    e.detail_ = std::move(writer_error);
    return e;
}

// The message is later returned word for word by message(), while the cause comes out through
// cause() alone and is left out of debug().
VaultError VaultError::database(std::string message, std::optional<std::string> cause) {
    VaultError e(Kind::Database);
    e.detail_ = std::move(message);
    e.detail_cause_ = std::move(cause);
    return e;
}

// The kind stays Database and the cause stays empty, so the flag alone tells this error from other
// database errors.
VaultError VaultError::unwritable_database(std::string message) {
    VaultError e = database(std::move(message));
    e.unwritable_ = true;
    return e;
}

VaultError VaultError::io(std::string message, std::optional<std::string> cause) {
    VaultError e(Kind::Io);
    e.detail_ = std::move(message);
    e.detail_cause_ = std::move(cause);
    return e;
}

// With no default case, compilers can warn when a new kind lacks a name. The return after the
// switch serves values outside the enum.
std::string_view vault_error_kind_name(VaultError::Kind kind) noexcept {
    using K = VaultError::Kind;
    switch (kind) {
        case K::WrongPassword:
            return "WrongPassword";
        case K::WrongKey:
            return "WrongKey";
        case K::Locked:
            return "Locked";
        case K::AlreadyExists:
            return "AlreadyExists";
        case K::NotAVault:
            return "NotAVault";
        case K::ItemNotFound:
            return "ItemNotFound";
        case K::Corrupted:
            return "Corrupted";
        case K::BadSignature:
            return "BadSignature";
        case K::InvalidSecretKey:
            return "InvalidSecretKey";
        case K::InvalidRecoveryCode:
            return "InvalidRecoveryCode";
        case K::StaleVersion:
            return "StaleVersion";
        case K::InvalidKdfParams:
            return "InvalidKdfParams";
        case K::Random:
            return "Random";
        case K::Serialization:
            return "Serialization";
        case K::Database:
            return "Database";
        case K::Io:
            return "Io";
        case K::ForeignOwner:
            return "ForeignOwner";
    }
    return "";
}

std::string VaultError::message() const {
    switch (kind_) {
        case Kind::WrongPassword:
            return "wrong master password";
        case Kind::WrongKey:
            return "this key does not belong to the vault";
        case Kind::Locked:
            return "the vault is locked";
        case Kind::AlreadyExists:
            return "a file already exists at the vault path";
        case Kind::NotAVault:
            return "the file is not a Kestrava vault";
        case Kind::ItemNotFound:
            return "item " + item_id_text(item_id_) + " not found";
        case Kind::Corrupted:
            return "the vault data is corrupted or was modified";
        case Kind::BadSignature:
            return "a signature did not verify";
        case Kind::InvalidSecretKey:
            return "not a valid Secret Key";
        case Kind::InvalidRecoveryCode:
            return "not a valid recovery code";
        case Kind::StaleVersion:
            return "the server sent an older version than this device has seen";
        case Kind::InvalidKdfParams:
            return "invalid key derivation parameters";
        case Kind::Random:
            return "the system random number generator failed";
        case Kind::Serialization:
            return "could not serialize the item";
        case Kind::ForeignOwner:
            return "the server gave one of this account's items another owner without its signature";
        // These two have no sentence of their own: what the factory was given is the whole
        // message, so it has to make sense without a prefix.
        case Kind::Database:
        case Kind::Io:
            return detail_;
    }
    return {};
}

// Gives the kind's name, with the payload in parentheses if there is one: "Locked", but "Io(disk
// full)" for an Io error whose message is "disk full".
std::string VaultError::debug() const {
    std::string out(vault_error_kind_name(kind_));
    switch (kind_) {
        case Kind::ItemNotFound:
            out.push_back('(');
            out.append(item_id_text(item_id_));
            out.push_back(')');
            break;
        case Kind::Serialization:
        case Kind::Database:
        case Kind::Io:
            out.push_back('(');
            out.append(detail_);
            out.push_back(')');
            break;
        default:
            break;
    }
    return out;
}

std::optional<std::string> VaultError::cause() const {
    switch (kind_) {
        // The message of this kind is fixed, so detail_ is free to act as the cause. For Database
        // and Io, detail_ is already the message and the cause is held separately; it may be
        // absent.
        case Kind::Serialization:
            return detail_;
        case Kind::Database:
        case Kind::Io:
            return detail_cause_;
        default:
            return std::nullopt;
    }
}

std::string vault_error_message(const VaultError& e) {
    return e.message();
}

// The views refer to string literals, so they stay valid for the whole run and nothing is
// allocated.
std::string_view passkey_error_message(PasskeyError e) noexcept {
    switch (e) {
        case PasskeyError::RelyingPartyMismatch:
            return "the page asked for a relying party it is not part of";
        case PasskeyError::InvalidPrivateKey:
            return "the stored key is not a P-256 private key";
        case PasskeyError::Random:
            return "the system random number generator failed";
    }
    return "";
}

}  // namespace kestrava::vault
