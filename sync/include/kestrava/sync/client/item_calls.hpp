// Calls about one item: its access list and stored versions, the judging of an item write's
// answer, and sending a queued trash or restore. Each blocks its thread; the shared vault is
// held only around vault work, never across a request.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "kestrava/sync/client/access_list.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync {

// "v1/items/" and the 36-character lower-case identifier.
std::string item_path(const IdBytes& id);

// GET v1/items/{id}/access. An answer whose "item" is another item is InvalidResponse.
[[nodiscard]] SyncResult<AccessListJson> fetch_item_access(const ServiceClient& client,
                                                           std::string_view token, const IdBytes& item_id);
// GET v1/items/{id}/versions, in the order of the answer.
[[nodiscard]] SyncResult<VersionsJson> fetch_item_versions(const ServiceClient& client,
                                                           std::string_view token, const IdBytes& item_id);

// The outcome of an item write: stored, lost against the service's copy ("version_conflict"
// or "item_exists", with the item exactly as the service sent it, or none), or failed.
struct ItemAccepted {
    ItemResponse response;
};
struct ItemConflict {
    ConflictJson conflict;
};
using ItemWriteOutcome = std::variant<ItemAccepted, ItemConflict, SyncError>;

// Sends the write and judges its answer.
[[nodiscard]] ItemWriteOutcome check_item_upload(const Request& write);
// The judging alone, for an exchange already made.
[[nodiscard]] ItemWriteOutcome judge_item_write(Exchange exchange);

// Sends a queued trash (`trash`) or restore of `item_id`. True when the service took it and
// its entry was stored; false when nothing was sent (no server row; the pending row stays)
// or the service no longer has the item (404; the pending row goes).
[[nodiscard]] SyncResult<bool> push_trash_change(vault::db::SharedVault& vault, const ServiceClient& client,
                                                 std::string_view token,
                                                 const vault::db::PendingChange& change,
                                                 const IdBytes& item_id, bool trash);

}  // namespace kestrava::sync
