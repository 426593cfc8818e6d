#include "transfer/import_batch.hpp"

#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::transfer {

sync::SyncResult<void> write_import_batch(vault::db::SharedVault& shared, std::span<const vault::Item> batch,
                                          const std::optional<SpaceId>& destination) {
    std::optional<sync::SyncError> refusal;
    auto written = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (destination && !batch.empty()) {
            for (const auto& item : batch) {
                auto known = vault::db::read_server_item(v, item.id);
                if (!known) return std::unexpected(std::move(known.error()));
                if (*known) {
                    refusal = sync::SyncError::api(409, "move_required");
                    return {};
                }
            }
        }
        return vault::db::save_items(v, batch, destination);
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!written) return std::unexpected(sync::SyncError::vault(std::move(written.error())));
    return {};
}

bool is_locked_failure(const sync::SyncError& error) {
    return error.kind() == sync::SyncError::Vault && error.vault_error() &&
           error.vault_error()->kind() == vault::VaultError::Kind::Locked;
}

}  // namespace kestrava::transfer
