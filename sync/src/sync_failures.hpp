// The failures the sync layer's sources return most: the vault core's errors and a server reply
// that breaks the protocol, each ready to return from any SyncResult.
#pragma once

#include <expected>
#include <utility>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/pending.hpp"

namespace kestrava::sync::detail {

inline std::unexpected<SyncError> vault_failure(vault::VaultError e) {
    return std::unexpected(SyncError::vault(std::move(e)));
}

inline std::unexpected<SyncError> db_failure(const vault::db::SqliteError& e) {
    return vault_failure(vault::db::db_error(e));
}

inline std::unexpected<SyncError> crypto_failure(vault::CryptoError e) {
    return vault_failure(vault::db::crypto_to_vault_error(e));
}

inline std::unexpected<SyncError> bad_response() {
    return std::unexpected(SyncError::invalid_response());
}

// Whether a change of the target waits in the pending queue.
inline SyncResult<bool> has_pending_change(vault::db::OpenVault& vault,
                                           const vault::db::PendingTarget& target) {
    auto p = vault::db::has_pending(vault, target);
    if (!p) return vault_failure(std::move(p.error()));
    return *p;
}

}  // namespace kestrava::sync::detail
