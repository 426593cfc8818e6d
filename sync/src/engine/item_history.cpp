// An item's kept versions for the history pane: fetched, then checked and opened one by one.
#include "kestrava/sync/engine/item_history.hpp"

#include <set>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/engine/item_rekey.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/phone/dates.hpp"

namespace kestrava::sync {

// Both service calls finish before the vault slot is taken, so the slot is not held while waiting
// on the network.
SyncResult<std::vector<HistoryEntry>> fetch_item_history(vault::db::SharedVault& vault,
                                                         const ServiceClient& client, std::string_view token,
                                                         const vault::ItemId& item) {
    auto versions = fetch_item_versions(client, token, item.bytes);
    if (!versions) return std::unexpected(std::move(versions.error()));
    std::set<IdBytes> signers;
    // A version without a separate signer is attributed to its author.
    for (const auto& v : versions->versions) signers.insert(v.signed_by ? *v.signed_by : v.author_id);
    // Done before the contacts are loaded below, because each version is checked against those
    // contacts.
    if (auto fetched = fetch_user_keys(vault, client, token, signers); !fetched)
        return std::unexpected(std::move(fetched.error()));

    return vault.with_slot([&](std::optional<vault::db::OpenVault>& slot)
                               -> SyncResult<std::vector<HistoryEntry>> {
        // The slot is tested here, after the fetches, since the vault may have been closed or
        // locked in the meantime.
        if (!slot) return std::unexpected(SyncError::closed());
        if (!slot->is_unlocked())
            return std::unexpected(SyncError::vault(VaultError(VaultError::Kind::Locked)));
        vault::db::OpenVault& v = *slot;
        auto contacts = load_contacts_by_id(v);
        if (!contacts) return std::unexpected(SyncError::vault(std::move(contacts.error())));
        auto row = vault::db::read_server_item(v, item);
        if (!row) return std::unexpected(SyncError::vault(std::move(row.error())));
        // Without a stored row there is neither a wrapped key nor an owner to check the versions
        // against.
        if (!*row) return std::unexpected(SyncError::invalid_response());
        auto ring = load_space_keys(v);
        if (!ring) return std::unexpected(std::move(ring.error()));
        auto key = unwrap_with_owner_key(*ring, **row);  // wiped when it leaves scope
        if (!key) return std::unexpected(std::move(key.error()));
        std::vector<HistoryEntry> out;
        // All versions are opened with the one key taken from the current row.
        for (const auto& entry : versions->versions) {
            auto opened = open_stored_version(entry, item.bytes, (*row)->owner, *key, *contacts);
            // A version that does not check out or open is left out and the rest still show, so
            // the result can be shorter than the service's list, or even empty.
            if (!opened) continue;
            // Worked out before the item is moved into the entry below, because the fallback reads
            // its updated_at.
            const std::int64_t at =
                vault::parse_timestamp(entry.created_at).value_or(opened->item.updated_at);
            out.push_back(HistoryEntry{std::move(opened->item), entry.version, at, entry.kind == "conflict"});
        }
        return out;
    });
}

}  // namespace kestrava::sync
