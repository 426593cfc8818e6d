// Writing one batch of an import into the vault, under the vault's lock for the whole batch.
// Blocking; runs on the "kestrava-api" pool.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/parallel.hpp"
#include "transfer/import_steps.hpp"

namespace kestrava::transfer {

// With a destination space, an item the server already knows (a server_items row) refuses the
// whole batch with Api 409 "move_required": an item cannot be moved into a space by importing
// it again. Otherwise save_items stores the batch in one transaction. A locked vault gives the
// Vault kind holding Locked; nothing of a failed batch is stored.
[[nodiscard]] sync::SyncResult<void> write_import_batch(vault::db::SharedVault& vault,
                                                        std::span<const vault::Item> batch,
                                                        const std::optional<SpaceId>& destination);

// The batches of one run, written one after another as write_import_batch writes each, with
// the rows of the next batch sealed while the current one commits: a batch then holds the lock
// for its statements and its commit alone, and the disk waits only on the commit. Rows sealed
// ahead are used only under the same unlocked keys they were sealed with; otherwise the batch
// seals its own. One call at a time (the run's batches are strictly sequential), on any thread.
class ImportWriter {
  public:
    // `lend` gives the thread that seals beside the commit; empty: the calling thread seals
    // after the commit.
    ImportWriter(std::shared_ptr<const std::vector<vault::Item>> items, std::optional<SpaceId> destination,
                 vault::ParallelRunner lend);

    // Writes the items of `range`; with `next`, seals that batch's rows beside the commit. A
    // failed batch stores nothing and drops whatever was sealed ahead.
    [[nodiscard]] sync::SyncResult<void> write(vault::db::SharedVault& vault, BatchRange range,
                                               std::optional<BatchRange> next);

  private:
    // Which unlocked keys sealed the rows: the state, the account and the keyset's public
    // signing key, so that a state made anew in the same memory with other keys is told apart.
    struct SealedUnder {
        const vault::db::UnlockedState* state = nullptr;
        vault::db::Id16 account{};
        vault::PublicKey signing{};
        friend bool operator==(const SealedUnder&, const SealedUnder&) = default;
    };
    static SealedUnder keys_of(const vault::db::OpenVault& v);
    struct Sealed {
        BatchRange range;
        SealedUnder keys;
        std::vector<vault::db::SealedItemRow> rows;
    };
    // The rows of `range` under the vault's keys; none when one cannot be sealed (the batch's
    // own write then meets the failure).
    std::optional<Sealed> seal(const vault::db::OpenVault& v, BatchRange range) const;

    std::shared_ptr<const std::vector<vault::Item>> items_;
    std::optional<SpaceId> destination_;
    vault::ParallelRunner lend_;
    std::optional<Sealed> ahead_;
};

// Whether a batch failure is the vault locking under the run (which ends it without a word).
[[nodiscard]] bool is_locked_failure(const sync::SyncError& error);

}  // namespace kestrava::transfer
