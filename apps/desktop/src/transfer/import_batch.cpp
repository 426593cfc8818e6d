/*
 * Stores import items in the vault, each batch inside a single with_unlocked call.
 * write_import_batch handles one batch on its own, while ImportWriter carries rows sealed early
 * from one write to the next in ahead_. When a destination is set, both first look the batch up
 * among the server's items and can refuse it before saving anything. A run calls write with
 * successive ranges, naming the following range each time, so that the rows found in ahead_ match
 * the next call.
 */
#include "transfer/import_batch.hpp"

#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::transfer {

namespace {

// The destination's refusal: an item the server already knows. Nothing is written.
vault::db::VaultResult<bool> known_to_server(vault::db::OpenVault& v, std::span<const vault::Item> batch) {
    // The first known item settles the answer, and a failed read ends the check as an error rather
    // than as "not known".
    for (const auto& item : batch) {
        auto known = vault::db::read_server_item(v, item.id);
        if (!known) return std::unexpected(std::move(known.error()));
        if (*known) return true;
    }
    return false;
}

}  // namespace

sync::SyncResult<void> write_import_batch(vault::db::SharedVault& shared, std::span<const vault::Item> batch,
                                          const std::optional<SpaceId>& destination) {
    std::optional<sync::SyncError> refusal;
    auto written = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (destination && !batch.empty()) {
            auto known = known_to_server(v, batch);
            if (!known) return std::unexpected(std::move(known.error()));
            if (*known) {
                // The callback can only fail with a vault error, so the 409 leaves through
                // `refusal` while the callback itself reports success. That is why `refusal` is
                // looked at before `written` below.
                refusal = sync::SyncError::api(409, "move_required");
                return {};
            }
        }
        return vault::db::save_items(v, batch, destination);
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!written) return std::unexpected(sync::SyncError::vault(std::move(written.error())));
    return {};
}

ImportWriter::ImportWriter(std::shared_ptr<const std::vector<vault::Item>> items,
                           std::optional<SpaceId> destination, vault::ParallelRunner lend)
    : items_(std::move(items)), destination_(destination), lend_(std::move(lend)) {}

ImportWriter::SealedUnder ImportWriter::keys_of(const vault::db::OpenVault& v) {
    return {v.state.get(), v.account.id, v.state->keyset.signing_key.public_key()};
}

std::optional<ImportWriter::Sealed> ImportWriter::seal(const vault::db::OpenVault& v,
                                                       BatchRange range) const {
    Sealed out{range, keys_of(v), {}};
    out.rows.reserve(range.end - range.begin);
    for (std::size_t i = range.begin; i < range.end; ++i) {
        auto row = vault::db::seal_item_row(v, (*items_)[i]);
        if (!row) return std::nullopt;
        out.rows.push_back(std::move(*row));
    }
    return out;
}

sync::SyncResult<void> ImportWriter::write(vault::db::SharedVault& shared, BatchRange range,
                                           std::optional<BatchRange> next) {
    const std::span<const vault::Item> batch(items_->data() + range.begin, range.end - range.begin);
    // Emptying ahead_ before anything can fail means rows sealed for one batch are never left over
    // for a later one.
    std::optional<Sealed> sealed = std::exchange(ahead_, std::nullopt);
    std::optional<sync::SyncError> refusal;
    auto written = shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (destination_ && !batch.empty()) {
            auto known = known_to_server(v, batch);
            if (!known) return std::unexpected(std::move(known.error()));
            if (*known) {
                refusal = sync::SyncError::api(409, "move_required");
                return {};
            }
        }
        // Rows sealed for items 100 to 200 serve only a call for exactly that range under equal
        // keys. The first batch finds none and seals here.
        if (!sealed || sealed->range != range || sealed->keys != keys_of(v)) sealed = seal(v, range);
        // A row that cannot be sealed fails here as save_items would fail it.
        if (!sealed) return vault::db::save_items(v, batch, destination_);
        std::function<void()> seal_next;
        // Captures v and next by reference, so it must not run after this callback returns. If
        // sealing fails, ahead_ stays empty and the next write seals for itself.
        if (next) seal_next = [&] { ahead_ = seal(v, *next); };
        return vault::db::save_sealed_items(v, batch, sealed->rows, destination_, seal_next, lend_);
    });
    if (refusal) return std::unexpected(std::move(*refusal));
    if (!written) {
        // seal_next may already have filled ahead_ by the time the save failed.
        ahead_.reset();
        return std::unexpected(sync::SyncError::vault(std::move(written.error())));
    }
    return {};
}

bool is_locked_failure(const sync::SyncError& error) {
    return error.kind() == sync::SyncError::Vault && error.vault_error() &&
           error.vault_error()->kind() == vault::VaultError::Kind::Locked;
}

}  // namespace kestrava::transfer
