// The spaces calls' way into the shared vault: a step run under its lock, a vault locked
// meanwhile reported as Closed and any other vault failure as Vault.
#pragma once

#include <utility>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync::detail {

template <typename T, typename F>
SyncResult<T> under_vault_lock(vault::db::SharedVault& shared, F&& step) {
    auto outcome = shared.with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<SyncResult<T>> { return step(v); });
    if (!outcome) {
        if (outcome.error().kind() == vault::VaultError::Kind::Locked)
            return std::unexpected(SyncError::closed());
        return std::unexpected(SyncError::vault(std::move(outcome.error())));
    }
    return std::move(*outcome);
}

inline SyncError vault_error(vault::VaultError e) {
    return SyncError::vault(std::move(e));
}

}  // namespace kestrava::sync::detail
