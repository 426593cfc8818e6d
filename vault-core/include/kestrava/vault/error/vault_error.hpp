// The vault core's failure kinds, each with a fixed English message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::vault {

// A failure of the vault as a whole. Twelve kinds are plain tags; ItemNotFound carries the
// identifier looked for; Serialization, Database and Io own the lower layer's error text.
class VaultError {
  public:
    enum class Kind : std::uint8_t {
        WrongPassword = 0,        // the keyset did not open: ask for the password again
        WrongKey = 1,             // the key offered is not this vault's
        Locked = 2,               // the operation needs the open vault: unlock first
        AlreadyExists = 3,        // a file is already at the vault path: choose another
        NotAVault = 4,            // the file is not a vault of this system
        ItemNotFound = 5,         // no item with the identifier carried
        Corrupted = 6,            // a sealed value, key or record failed to open or decode
        BadSignature = 7,         // a signature check failed
        InvalidSecretKey = 8,     // the account key is not well formed
        InvalidRecoveryCode = 9,  // the recovery code is not a valid one
        StaleVersion = 10,        // the service sent an older record than the one stored
        InvalidKdfParams = 11,    // key-derivation parameters outside the accepted ranges
        Random = 12,              // the system random source failed
        Serialization = 13,       // writing an item's JSON failed (the writer's text is the cause)
        Database = 14,            // a statement or transaction failed (its message is shown)
        Io = 15,                  // a file operation failed (its message is shown)
        ForeignOwner = 16,        // the service's copy would give the account's own item another owner
                                  // that the account did not sign: keep the stored one
    };
    using enum Kind;

    VaultError(Kind kind) : kind_(kind) {}  // NOLINT: a plain kind converts implicitly

    static VaultError item_not_found(const ItemId& id);
    // The JSON writer's error; shown only as the cause.
    static VaultError serialization(std::string writer_error);
    // The lower layer's message is shown as is; its own cause (if any) becomes this error's cause.
    static VaultError database(std::string message, std::optional<std::string> cause = std::nullopt);
    static VaultError io(std::string message, std::optional<std::string> cause = std::nullopt);
    // A Database failure because the vault file cannot be written (a read-only file): the
    // person can mend it, and nothing of the service is at fault.
    static VaultError unwritable_database(std::string message);

    Kind kind() const noexcept { return kind_; }
    const ItemId& item_id() const noexcept { return item_id_; }
    // Database only: the file could not be written.
    bool unwritable() const noexcept { return unwritable_; }

    // The fixed message ("the vault is locked", "item <uuid> not found", the wrapped text).
    std::string message() const;
    // The kind name, with the payload's debug form in parentheses for the payload kinds.
    std::string debug() const;
    // None for the plain kinds and ItemNotFound.
    std::optional<std::string> cause() const;

    friend bool operator==(const VaultError&, const VaultError&) = default;
    friend bool operator==(const VaultError& e, Kind k) noexcept { return e.kind_ == k; }

  private:
    Kind kind_;
    ItemId item_id_{};
    std::string detail_;                       // Serialization: writer error; Database/Io: message
    std::optional<std::string> detail_cause_;  // Database/Io: the wrapped error's own cause
    bool unwritable_ = false;
};

// Display of a vault error: the message of its kind and nothing else.
std::string vault_error_message(const VaultError& e);
std::string_view vault_error_kind_name(VaultError::Kind kind) noexcept;

// Failures of creating passkeys and signing with them.
enum class PasskeyError : std::uint8_t {
    RelyingPartyMismatch = 0,  // the page is not part of the relying party it asked for
    InvalidPrivateKey = 1,     // the stored key is not a P-256 private key
    Random = 2,                // the system random source failed
};

std::string_view passkey_error_message(PasskeyError e) noexcept;

}  // namespace kestrava::vault
