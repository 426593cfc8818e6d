// After an item write: keeping what the service accepted, and merging this device's copy with
// the service's when the service refused the write because its copy moved on.
#include <algorithm>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/sync/engine/item_merge.hpp"
#include "kestrava/sync/engine/item_push.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

namespace {

using detail::db_failure;
using detail::has_pending_change;
using detail::vault_failure;

using vault::db::PendingTarget;

// Contacts are read again on each call, so the entry is checked against the signers the vault
// holds now. Callers touch the stored rows only after this returns a row.
SyncResult<vault::db::ServerItemRow> checked_row(vault::db::OpenVault& vault, const ItemJson& entry) {
    auto signers = load_contacts_by_id(vault);
    if (!signers) return vault_failure(std::move(signers.error()));
    return verify_item_entry(entry, *signers);
}

// The pointer leads into the given value, so that value must outlive it. Null covers a value that
// is no object, a missing or odd "content" and a missing "kind" alike.
const ItemJsonValue* content_kind(const ItemJsonValue& item) {
    if (!item.is_object()) return nullptr;
    const auto content = item.find("content");
    if (content == item.end() || !content->is_object()) return nullptr;
    const auto kind = content->find("kind");
    return kind == content->end() ? nullptr : &*kind;
}

bool same_kind(const ItemJsonValue& a, const ItemJsonValue& b) {
    const auto* ka = content_kind(a);
    const auto* kb = content_kind(b);
    // Two items that both lack a kind count as the same kind and may be merged; when just one
    // lacks it they differ, and apply_server_item takes one of them whole.
    if (!ka || !kb) return !ka && !kb;
    return json_equal(*ka, *kb);
}

// The losing password goes first into the merged login's history, unless it is empty, is the
// merged password or is already there.
void keep_losing_password(vault::Item& merged, const vault::Item& losing) {
    auto* login = std::get_if<vault::Login>(&merged.content);
    const auto* lost = std::get_if<vault::Login>(&losing.content);
    if (!login || !lost || lost->password.empty() || lost->password.view() == login->password.view()) return;
    for (const auto& p : login->previous_passwords)
        if (p.password.view() == lost->password.view()) return;
    // The history entry is made by a swap. With merged password B and losing password A, the login
    // goes from B to A and back to B through set_login_password, which then sees A as the password
    // being replaced.
    vault::SecretString current = std::move(login->password);
    login->password = lost->password;
    // A negative time on the losing item is raised to 0; a time of 1700 stays 1700.
    vault::set_login_password(*login, std::move(current), std::max<std::int64_t>(losing.updated_at, 0));
}

SyncResult<bool> same_text(const vault::Item& a, const vault::Item& b) {
    auto ta = vault::item_to_json(a);
    if (!ta) return vault_failure(std::move(ta.error()));
    auto tb = vault::item_to_json(b);
    if (!tb) return vault_failure(std::move(tb.error()));
    return ta->view() == tb->view();
}

}  // namespace

// Every failing check on the entry comes before the first write. The pending change goes last, so
// an error on the way leaves it queued.
SyncResult<void> finish_item_push(vault::db::OpenVault& vault, const ItemUpload& upload,
                                  const ItemJson& entry) {
    auto row = checked_row(vault, entry);
    if (!row) return std::unexpected(std::move(row.error()));
    // An entry may verify and still be for another item. Without this test the reply to one upload
    // could be stored while another item's pending change is cleared.
    if (row->id != upload.id) return std::unexpected(SyncError::invalid_response());
    if (auto stored = vault::db::store_server_item(vault, *row, true); !stored)
        return vault_failure(std::move(stored.error()));
    // The conflict row goes only when this upload carried it. A copy kept since then, or not yet
    // sent, stays for a later write.
    if (upload.conflict_sent) {
        auto stmt = vault.connection.cached("DELETE FROM conflicts WHERE id = ?1");
        if (!stmt) return db_failure(stmt.error());
        if (auto b = stmt->bind_blob(1, upload.id.bytes); !b) return db_failure(b.error());
        if (auto done = stmt->run(); !done) return db_failure(done.error());
    }
    // The change noted when the upload was built is handed over, so an edit queued while the write
    // was under way is not dropped with it.
    if (auto removed = vault::db::remove_pending_if_unchanged(vault, upload.change); !removed)
        return vault_failure(std::move(removed.error()));
    return {};
}

// Takes over only the grant from the service's entry; content and version stay as stored. With
// version 7 stored and version 9 current, both at key epoch 3, the row stays at 7 with the new
// grant. False means nothing was stored.
SyncResult<bool> take_current_grant(vault::db::OpenVault& vault, const CircleKeys& ring,
                                    const ItemJson& current) {
    auto row = checked_row(vault, current);
    if (!row) return std::unexpected(std::move(row.error()));
    auto stored = vault::db::read_server_item(vault, row->id);
    if (!stored) return vault_failure(std::move(stored.error()));
    // A grant wraps the key of one epoch. If the stored row is at epoch 3 and the entry at 4, the
    // new wrap could not open the stored ciphertext.
    if (!*stored || (*stored)->item_key_epoch != row->item_key_epoch) return false;
    // Only the success of the unwrap matters here: a grant this ring cannot open must not replace
    // the stored one.
    if (!unwrap_with_owner_key(ring, *row)) return false;
    // The grant's signature covers the item, the grantee, the level, both epochs, the wrapped key
    // and the granter, not the version: it holds for the stored version as much as for the new.
    vault::db::ServerItemRow regranted = std::move(**stored);
    regranted.permission = row->permission;
    regranted.grantee_key_epoch = row->grantee_key_epoch;
    regranted.wrapped_key = row->wrapped_key;
    regranted.granted_by = row->granted_by;
    regranted.access_signature = row->access_signature;
    regranted.grantee = row->grantee;
    regranted.level = row->level;
    // The applied mark is read and written back as it was, since new grant fields say nothing
    // about whether the stored content has been applied.
    auto applied = vault::db::read_server_item_applied(vault, regranted.id);
    if (!applied) return vault_failure(std::move(applied.error()));
    if (auto kept = vault::db::store_server_item(vault, regranted, *applied); !kept)
        return vault_failure(std::move(kept.error()));
    return true;
}

SyncResult<void> store_accepted_item(vault::db::OpenVault& vault, const ItemUpload& upload,
                                     const ItemResponse& accepted) {
    return finish_item_push(vault, upload, accepted.item);
}

// Merges three copies: the base the edit started from, this device's and the service's. It then
// stores the result and settles whether a push is still owed. Decoding and merging come before the
// first write, so a failure there leaves the rows alone.
SyncResult<void> apply_server_item(vault::db::OpenVault& vault, const ItemUpload& upload,
                                   const ItemJson& service_entry) {
    auto row = checked_row(vault, service_entry);
    if (!row) return std::unexpected(std::move(row.error()));
    if (row->id != upload.id) return std::unexpected(SyncError::invalid_response());
    auto ring = load_space_keys(vault);
    if (!ring) return std::unexpected(std::move(ring.error()));
    auto service = decode_server_item(*ring, *row);
    if (!service) return std::unexpected(std::move(service.error()));
    std::optional<vault::Item> base;
    if (upload.base) {
        auto opened = decode_server_item(*ring, *upload.base);
        if (!opened) return std::unexpected(std::move(opened.error()));
        base = std::move(*opened);
    }
    auto local = vault::db::read_item(vault, upload.id);
    if (!local) return vault_failure(std::move(local.error()));

    // With no base the service's copy takes its place, so each difference in the local copy reads
    // as an edit made here.
    auto b = item_json_value(base ? *base : *service);
    if (!b) return vault_failure(std::move(b.error()));
    auto l = item_json_value(*local);
    if (!l) return vault_failure(std::move(l.error()));
    auto s = item_json_value(*service);
    if (!s) return vault_failure(std::move(s.error()));
    // On equal times the local copy counts as the newer one: 100 against 100 gives false, 100
    // against 140 gives true. The same flag decides the merge preference, the fallback and the
    // losing side.
    const bool local_older = local->updated_at < service->updated_at;

    MergedItemJson merged;
    if (json_equal(*l, *s)) {
        merged.value = *l;
    } else if (same_kind(*l, *s)) {
        merged = merge_item_json(*b, *l, *s, !local_older);
    } else {
        // Fields of different kinds cannot be combined, so the newer item is taken whole and the
        // other becomes the losing copy.
        merged.value = local_older ? *s : *l;
        merged.conflict = true;
    }
    // If the merged value does not read back as an item, the newer of the two whole items is used
    // instead.
    std::optional<vault::Item> read_back = item_from_json(merged.value);
    vault::Item item = read_back ? std::move(*read_back) : (local_older ? *service : *local);
    item.updated_at = std::max(local->updated_at, service->updated_at);
    item.favorite = local->favorite;
    // The archive mark travels in its own record, never in the item's text: keep this device's.
    item.archived_at = local->archived_at;

    // This points into local or service, not into item, so both must stay unchanged until the
    // conflict text is written below.
    const vault::Item* losing = nullptr;
    if (merged.conflict) {
        losing = local_older ? &*local : &*service;
        keep_losing_password(item, *losing);
    }

    if (auto stored = vault::db::store_server_item(vault, *row, true); !stored)
        return vault_failure(std::move(stored.error()));
    if (auto stored = vault::db::store_item_cache(vault, item); !stored)
        return vault_failure(std::move(stored.error()));
    // A trash or restore still waiting to be sent outranks the service's mark; taking trashed_at
    // now would undo that choice on this device.
    auto trash_held = has_pending_change(vault, PendingTarget::trash(upload.id));
    if (!trash_held) return std::unexpected(std::move(trash_held.error()));
    auto restore_held = has_pending_change(vault, PendingTarget::restore(upload.id));
    if (!restore_held) return std::unexpected(std::move(restore_held.error()));
    if (!*trash_held && !*restore_held) {
        if (auto set = vault::db::set_trashed_at(vault, upload.id, row->trashed_at); !set)
            return vault_failure(std::move(set.error()));
    }

    const PendingTarget content = PendingTarget::content(upload.id);
    // Only a losing local copy is kept as a conflict, since the service's copy is already in the
    // stored row. Its base version is the one the edit began from: base 4 and service 6 gives 4,
    // and no base gives 6.
    if (losing && same_item_json(*local, *losing)) {
        auto text = vault::item_to_json(*losing);
        if (!text) return vault_failure(std::move(text.error()));
        const auto base_version = upload.base ? upload.base->version : row->version;
        const std::string_view view = text->view();
        if (auto kept = vault::db::store_local_conflict(
                vault, upload.id, base_version,
                std::span(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
            !kept)
            return vault_failure(std::move(kept.error()));
        if (auto q = vault::db::queue_pending_change(vault.connection, content); !q)
            return vault_failure(std::move(q.error()));
        return {};
    }
    // When the merge ends in the service's own text there is nothing to send and the pending
    // change goes. Any difference queues the content again, now on top of the row just stored.
    auto unchanged = same_text(item, *service);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    if (*unchanged) {
        if (auto removed = vault::db::remove_pending(vault, content); !removed)
            return vault_failure(std::move(removed.error()));
    } else if (auto q = vault::db::queue_pending_change(vault.connection, content); !q) {
        return vault_failure(std::move(q.error()));
    }
    return {};
}

}  // namespace kestrava::sync
