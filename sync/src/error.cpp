// Messages of the service client's errors.
#include "kestrava/sync/error.hpp"

#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::sync {

// `code` is kept as the error's text, so api(409, "not_synced") reads "the server answered 409:
// not_synced" in message(). Callers tell such errors apart by kind() and status().
SyncError SyncError::api(std::uint16_t status, std::string code) {
    SyncError e(Api);
    e.status_ = status;
    e.text_ = std::move(code);
    return e;
}

SyncError SyncError::network(std::string text) {
    SyncError e(Network);
    e.text_ = std::move(text);
    return e;
}

SyncError SyncError::keys_changed(const IdBytes& person) {
    SyncError e(KeysChanged);
    e.person_ = person;
    return e;
}

SyncError SyncError::unverified(const IdBytes& person) {
    SyncError e(Unverified);
    e.person_ = person;
    return e;
}

SyncError SyncError::vault(VaultError error) {
    SyncError e(Vault);
    e.vault_ = std::move(error);
    return e;
}

std::string SyncError::message() const {
    switch (kind_) {
        case Api:
            return "the server answered " + std::to_string(status_) + ": " + text_;
        case Network:
            return "could not reach the server: " + text_;
        case InvalidResponse:
            return "the server sent an invalid answer";
        case WeakKdf:
            return "the server's key derivation parameters are too weak";
        case KeysChanged:
            return "the keys of " + uuid_text(person_) + " changed";
        case Unverified:
            return "the safety code of " + uuid_text(person_) + " wasn't compared";
        case Closed:
            return "the vault was closed";
        case Vault:
            // Only the factory fills vault_, so an error of this kind without one gives an empty
            // text instead of reading an empty optional.
            return vault_ ? vault_->message() : std::string();
    }
    // Reached only for a value outside the cases above. Leaving out a default label lets the
    // compiler warn when a new kind has no case.
    return {};
}

// Only an error that wraps a vault error can have a cause; the other kinds give nullopt.
std::optional<std::string> SyncError::cause() const {
    if (kind_ == Vault && vault_) return vault_->cause();
    return std::nullopt;
}

std::string sync_error_message(const SyncError& error) {
    return error.message();
}

// A body that failed to decode means an answer did arrive, so it becomes an invalid response and
// its text is dropped. Everything else counts as not reaching the server.
SyncError sync_error_from_http(const HttpFailure& failure) {
    if (failure.body_decoding) return SyncError::invalid_response();
    return SyncError::network(failure.text);
}

std::string uuid_text(const IdBytes& id) {
    return vault::item_id_text(vault::ItemId{id});
}

}  // namespace kestrava::sync
