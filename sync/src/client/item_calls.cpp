// Item calls: reads of one item's access and versions, item-write answers, trash and restore.
#include "kestrava/sync/client/item_calls.hpp"

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;
using vault::db::VaultResult;

// There is no leading slash, so start_request() resolves the path below the base address instead
// of at the root of the host.
std::string item_path(const IdBytes& id) {
    return "v1/items/" + uuid_text(id);
}

SyncResult<AccessListJson> fetch_item_access(const ServiceClient& client, std::string_view token,
                                             const IdBytes& item_id) {
    auto list = request_json<AccessListJson>(client, Method::Get, item_path(item_id) + "/access", token);
    // A list about another item would plant that item's row where this one was asked for.
    if (list && list->item.id != item_id) return std::unexpected(SyncError::invalid_response());
    return list;
}

SyncResult<VersionsJson> fetch_item_versions(const ServiceClient& client, std::string_view token,
                                             const IdBytes& item_id) {
    return request_json<VersionsJson>(client, Method::Get, item_path(item_id) + "/versions", token);
}

ItemWriteOutcome check_item_upload(const Request& write) {
    return judge_item_write(perform(write));
}

// Sorts the answer to a write into accepted, conflict or error. Only a 409 that arrived whole is
// read as a conflict; judge_exchange() would reduce it to an error code and lose the details the
// caller needs to settle it.
ItemWriteOutcome judge_item_write(Exchange exchange) {
    if (exchange.status != 409 || exchange.failure || exchange.too_large) {
        auto answer = judge_exchange(std::move(exchange));
        if (!answer) return std::move(answer.error());
        // A write must answer with the stored item, and a 204 has no body to hold one.
        if (answer->status == 204) return SyncError::invalid_response();
        auto response = decode_record<ItemResponse>(answer->body);
        if (!response) return std::move(response.error());
        return ItemAccepted{std::move(*response)};
    }
    AnyJson value;
    auto root = vault::parse_json(exchange.body, value.tree, wire::kRecordDepth);
    if (!root) return SyncError::invalid_response();
    value.root = *root;
    auto conflict = decode_value<ConflictJson>(value);
    // Valid JSON of another shape is still a refusal by the server, so it stays a 409 with a
    // general code and does not become an invalid response.
    if (!conflict) return SyncError::api(409, "conflict");
    if (conflict->error == "item_exists" || conflict->error == "version_conflict")
        return ItemConflict{std::move(*conflict)};
    // Other error words, such as a 409 for a reason unrelated to versions, keep their own word as
    // the code.
    return SyncError::api(409, std::move(conflict->error));
}

namespace {

using detail::vault_failure;

// Under one hold: check the entry against the contacts, store it, drop the pending row unless
// it was queued again meanwhile.
VaultResult<SyncResult<void>> record_entry(OpenVault& vault, const ItemJson& entry,
                                           const vault::db::PendingChange& change) {
    auto signers = load_contacts_by_id(vault);
    if (!signers) return std::unexpected(std::move(signers.error()));
    auto row = verify_item_entry(entry, *signers);
    // The results are nested: the outer one fails when the vault cannot be read or written, the
    // inner one when the entry does not pass its checks. Nothing has been stored at this point.
    if (!row) return SyncResult<void>(std::unexpected(std::move(row.error())));
    auto current = vault::db::read_server_item(vault, row->id);
    if (!current) return std::unexpected(std::move(current.error()));
    auto applied = vault::db::read_server_item_applied(vault, row->id);
    if (!applied) return std::unexpected(std::move(applied.error()));
    // The applied mark survives only if the same version is stored again. With version 4 stored
    // and applied, another 4 keeps the mark, while a 5 clears it so that the new content is still
    // to be applied.
    const bool keep_applied = *current && *applied && (*current)->version == row->version;
    if (auto stored = vault::db::store_server_item(vault, *row, keep_applied); !stored)
        return std::unexpected(std::move(stored.error()));
    // Comes last, so that a failed store leaves the pending row in place for another try.
    if (auto removed = vault::db::remove_pending_if_unchanged(vault, change); !removed)
        return std::unexpected(std::move(removed.error()));
    return SyncResult<void>();
}

}  // namespace

// Returns true when the server's new entry was recorded, and false when there was nothing to
// change: the item is unknown here, or the server answered 404. The vault is opened in separate
// holds and not held during the request, so other work can alter it meanwhile.
SyncResult<bool> push_trash_change(vault::db::SharedVault& vault, const ServiceClient& client,
                                   std::string_view token, const vault::db::PendingChange& change,
                                   const IdBytes& item_id, bool trash) {
    const vault::ItemId id{item_id};
    auto known = vault.with_unlocked([&](OpenVault& v) -> VaultResult<bool> {
        auto row = vault::db::read_server_item(v, id);
        if (!row) return std::unexpected(std::move(row.error()));
        return row->has_value();
    });
    if (!known) return vault_failure(std::move(known.error()));
    // No request is sent, and the pending row stays.
    if (!*known) return false;

    // Trashing is a DELETE on the item itself without a body; restoring is a POST to its restore
    // path with an empty JSON object.
    auto request = authorized_request(client, trash ? Method::Delete : Method::Post,
                                      trash ? item_path(item_id) : item_path(item_id) + "/restore", token);
    if (!request) return std::unexpected(std::move(request.error()));
    if (!trash) attach_json(*request, JsonObject{});
    auto answer = read_json_response<ItemResponse>(*request);
    if (!answer) {
        // The server no longer knows the item, so repeating the change could not succeed. The
        // pending row is dropped by its target alone, without the test for a newer change that
        // record_entry() makes.
        if (answer.error().kind() == SyncError::Api && answer.error().status() == 404) {
            auto removed = vault.with_unlocked(
                [&](OpenVault& v) { return vault::db::remove_pending(v, change.target); });
            if (!removed) return vault_failure(std::move(removed.error()));
            return false;
        }
        return std::unexpected(std::move(answer.error()));
    }
    // An entry of another item would be stored in its place and the pending row dropped unsent.
    if (answer->item.id != item_id) return std::unexpected(SyncError::invalid_response());
    auto recorded = vault.with_unlocked([&](OpenVault& v) { return record_entry(v, answer->item, change); });
    if (!recorded) return vault_failure(std::move(recorded.error()));
    // The vault worked but the entry failed its checks; the pending row is still there.
    if (!*recorded) return std::unexpected(std::move(recorded->error()));
    return true;
}

}  // namespace kestrava::sync
