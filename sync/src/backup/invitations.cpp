// Spare-key invitations and their local rows.
#include "kestrava/sync/backup/invitations.hpp"

#include <algorithm>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using vault::db::BackupInvitationRow;
using vault::db::OpenVault;
using vault::db::VaultResult;

namespace {

using detail::vault_failure;

// Queues one pending change for the whole "backup-invitations" record, not for a row, so a caller
// changes all its rows first and then calls this once.
VaultResult<void> queue_record(OpenVault& v) {
    return vault::db::queue_pending_change(v.connection,
                                           vault::db::PendingTarget::record("backup-invitations"));
}

// Touches the table only and queues nothing, so each caller has to follow up with queue_record. An
// id without a row is no error, as the DELETE then matches nothing.
VaultResult<void> delete_row(OpenVault& v, const IdBytes& id) {
    auto stmt = v.connection.cached("DELETE FROM backup_invitations WHERE id = ?1");
    if (!stmt) return vault::db::fail(stmt.error());
    if (auto b = stmt->bind_blob(1, id); !b) return vault::db::fail(b.error());
    if (auto r = stmt->run(); !r) return vault::db::fail(r.error());
    return {};
}

}  // namespace

// Accepts an invitation from the service only if a local row knows it and this account's own
// signature covers it. An empty result means rejected; an accepted invitation may still lack a
// person.
std::optional<CheckedInvitation> verify_invited_person(const std::vector<BackupInvitationRow>& rows,
                                                       const IdBytes& account_id,
                                                       const vault::PublicKey& signing_public_key,
                                                       const BackupInvitationJson& inv) {
    // Id, item and address must all match the same row. The address is compared byte for byte, so
    // an answer that spells it differently from the stored row is dropped.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const BackupInvitationRow& r) {
        return r.id == inv.id && r.item.bytes == inv.item_id && r.email == inv.email;
    });
    if (row == rows.end()) return std::nullopt;
    vault::Signature signature{};
    if (!copy_exact_bytes(inv.signature, signature)) return std::nullopt;
    // The transcript takes id, item, address and account id in the order used for signing in
    // post_backup_invitation; changing one side alone makes every invitation fail here. Purpose,
    // agreement and level are not among the signed values.
    if (!vault::ed25519_verify(
            signing_public_key,
            vault::backup_invitation_transcript(inv.id, inv.item_id, inv.email, account_id), signature))
        return std::nullopt;
    CheckedInvitation out;
    // A bundle that fails its check, is deleted, belongs to this account or carries another
    // address leaves person empty without rejecting the invitation. share_with_keepers then
    // answers "not_joined".
    if (inv.person) {
        auto person = verify_key_bundle(*inv.person);
        if (person && !person->deleted && person->id != account_id &&
            normalize_email(person->email) == inv.email)
            out.person = std::move(*person);
    }
    out.email = inv.email;
    out.sent_at = inv.sent_at;
    out.invitation = inv.id;
    out.item = inv.item_id;
    out.agreed = inv.agreed_at.has_value();
    // Any purpose other than "share" counts as a backup invitation, which needs agreement before
    // access is given.
    out.share = inv.purpose == "share";
    // The level comes from the local row, because the signature does not cover it.
    out.level = row->permission;
    return out;
}

// Writes new rows and also puts back rows that remove_backup_invitations returned. With no rows it
// queues nothing, so an empty restore causes no pending change.
VaultResult<void> store_backup_invitations(OpenVault& v, const std::vector<BackupInvitationRow>& rows) {
    if (rows.empty()) return {};
    for (const auto& r : rows) {
        // The id decides between insert and update: storing the same id first with one level and
        // then with another leaves a single row with the second level.
        auto stmt = v.connection.cached(
            "INSERT INTO backup_invitations (id, item, email, permission) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (id) DO UPDATE SET item = excluded.item, email = excluded.email, "
            "permission = excluded.permission");
        if (!stmt) return vault::db::fail(stmt.error());
        if (auto b = stmt->bind_blob(1, r.id); !b) return vault::db::fail(b.error());
        if (auto b = stmt->bind_blob(2, r.item.bytes); !b) return vault::db::fail(b.error());
        if (auto b = stmt->bind_text(3, r.email); !b) return vault::db::fail(b.error());
        if (auto b = stmt->bind_text(4, vault::share_level_word(r.permission)); !b)
            return vault::db::fail(b.error());
        if (auto run = stmt->run(); !run) return vault::db::fail(run.error());
    }
    // Queued once after the loop, so three rows still make one call.
    return queue_record(v);
}

// Deletes every row for this item and exact address except the one named by keep, and returns the
// deleted rows so that a caller can restore them when a later request fails.
VaultResult<std::vector<BackupInvitationRow>> remove_backup_invitations(OpenVault& v, const IdBytes& item,
                                                                        std::string_view email,
                                                                        std::optional<IdBytes> keep) {
    auto rows = vault::db::list_backup_invitations(v);
    if (!rows) return std::unexpected(rows.error());
    std::vector<BackupInvitationRow> removed;
    for (auto& r : *rows) {
        if (r.item.bytes != item || r.email != email || (keep && r.id == *keep)) continue;
        if (auto d = delete_row(v, r.id); !d) return std::unexpected(d.error());
        // The row is moved only after delete_row has used its id.
        removed.push_back(std::move(r));
    }
    if (!removed.empty())
        if (auto q = queue_record(v); !q) return std::unexpected(q.error());
    return removed;
}

// Stores the signed row, sends the invitation, then checks the answer against that row. The
// address should already be normalized, as invite_keepers does, because it is signed and compared
// exactly as given.
SyncResult<CheckedInvitation> post_backup_invitation(vault::db::SharedVault& vault,
                                                     const ServiceClient& client, std::string_view token,
                                                     const IdBytes& item, std::string_view email,
                                                     ShareLevel level, bool share) {
    const IdBytes id = vault::new_item_id().bytes;
    // The outer result carries vault failures and the inner one refusals such as "not_synced", so
    // the two are unpacked separately below.
    auto signed_row = vault.with_unlocked([&](OpenVault& v) -> VaultResult<SyncResult<vault::Signature>> {
        using Out = SyncResult<vault::Signature>;
        auto row = vault::db::read_server_item(v, vault::ItemId{item});
        if (!row) return std::unexpected(row.error());
        if (!*row) return Out(std::unexpected(SyncError::api(409, "not_synced")));
        const auto signature = vault::ed25519_sign(
            v.state->keyset.signing_key, vault::backup_invitation_transcript(id, item, email, v.account.id));
        BackupInvitationRow fresh{id, vault::ItemId{item}, std::string(email), level};
        // Stored before the request goes out, because verify_invited_person accepts only
        // invitations that have a local row.
        if (auto s = store_backup_invitations(v, {fresh}); !s) return std::unexpected(s.error());
        return Out(signature);
    });
    if (!signed_row) return vault_failure(signed_row.error());
    if (!*signed_row) return std::unexpected(signed_row->error());

    JsonObject body;
    body.insert("id", uuid_value(id));
    body.insert("email", JsonValue::text(std::string(email)));
    body.insert("signature", base64url_encode(**signed_row));
    body.insert("purpose", JsonValue::text(share ? "share" : "backup"));
    auto answer = request_json<BackupInvitationResponse>(
        client, Method::Post, item_path(item) + "/backup-invitations", token, &body);
    if (!answer) {
        // Only an answer from the service itself undoes the row. After another kind of error the
        // row stays, since that error does not show that the invitation was refused.
        if (answer.error().kind() == SyncError::Api) {
            auto undone = vault.with_unlocked([&](OpenVault& v) -> VaultResult<void> {
                if (auto d = delete_row(v, id); !d) return d;
                return queue_record(v);
            });
            if (!undone) return vault_failure(undone.error());
        }
        return std::unexpected(answer.error());
    }
    auto checked = vault.with_unlocked([&](OpenVault& v) -> VaultResult<std::optional<CheckedInvitation>> {
        // Older rows for the same item and address go only now, after the service has accepted the
        // new one. Passing id as keep spares the row that the check below needs.
        if (auto r = remove_backup_invitations(v, item, email, id); !r) return std::unexpected(r.error());
        auto rows = vault::db::list_backup_invitations(v);
        if (!rows) return std::unexpected(rows.error());
        return verify_invited_person(*rows, v.account.id, v.account.signing_public_key, answer->invitation);
    });
    if (!checked) {
        // The request ran outside with_unlocked, so the vault may have been locked in the
        // meantime; that is reported as closed.
        if (checked.error().kind() == vault::VaultError::Kind::Locked)
            return std::unexpected(SyncError::closed());
        return vault_failure(checked.error());
    }
    // An answer about another invitation, address or item, or not signed by this account.
    if (!*checked || (*checked)->invitation != id) return std::unexpected(SyncError::invalid_response());
    return std::move(**checked);
}

// Removes the local rows first and restores them if the service could not be told, so a failed
// call leaves the invitation known locally.
SyncResult<void> delete_backup_invitation(vault::db::SharedVault& vault, const ServiceClient& client,
                                          std::string_view token, const CheckedInvitation& inv) {
    // Without keep this takes all rows for the item and address, not just the one whose id goes
    // into the path.
    auto removed =
        vault.with_unlocked([&](OpenVault& v) { return remove_backup_invitations(v, inv.item, inv.email); });
    if (!removed) return vault_failure(removed.error());
    const std::string path =
        item_path(inv.item) + "/backup-invitations/" + vault::item_id_text(vault::ItemId{inv.invitation});
    SyncResult<void> sent;
    // Both failure paths, building the request and the exchange itself, end in sent, so the
    // restore below covers them alike.
    if (auto request = authorized_request(client, Method::Delete, path, token); !request) {
        sent = std::unexpected(std::move(request.error()));
    } else if (auto answer = judge_exchange(perform(*request)); !answer) {
        sent = std::unexpected(std::move(answer.error()));
    }
    // A 404: the invitation is already gone.
    if (sent || (sent.error().kind() == SyncError::Api && sent.error().status() == 404)) return {};
    // The rows return with their old ids and levels, and the record is queued again. If the
    // restore itself fails, that vault failure is returned in place of the request's error.
    auto back = vault.with_unlocked([&](OpenVault& v) { return store_backup_invitations(v, *removed); });
    if (!back) return vault_failure(back.error());
    return std::unexpected(std::move(sent.error()));
}

// Without share_at_once an invitation is posted even if the address has an account; with it, an
// existing account gets access directly and only an unknown address is invited.
SyncResult<InviteOutcome> invite_keepers(vault::db::SharedVault& vault, const ServiceClient& client,
                                         std::string_view token, const IdBytes& item,
                                         std::string_view typed_email, ShareLevel level, bool share_at_once) {
    const std::string email = normalize_email(typed_email);
    if (!share_at_once) {
        // The person found is not used on this path. A 404 is fine, while any other lookup error
        // stops before a row is written.
        auto found = find_people(vault, client, token, email);
        if (!found && !(found.error().kind() == SyncError::Api && found.error().status() == 404))
            return std::unexpected(found.error());
        auto sent = post_backup_invitation(vault, client, token, item, email, level, false);
        // The item is already shared with this address, so the caller gets the current access list
        // as the outcome instead of an error.
        if (!sent && sent.error().is_api(409, "already_shared")) {
            auto access = load_item_access(vault, client, token, item);
            if (!access) return std::unexpected(access.error());
            return InviteOutcome(std::move(*access));
        }
        if (!sent) return std::unexpected(sent.error());
        return InviteOutcome(std::move(*sent));
    }
    // The second round covers an account that appears between lookup and post: round 0 gets a 404
    // and then "account_exists", round 1 finds the person and grants access.
    for (int round = 0; round < 2; ++round) {
        auto found = find_people(vault, client, token, email);
        if (found) {
            auto access = grant_item_access(vault, client, token, item, found->contact.id, level);
            if (!access) return std::unexpected(access.error());
            // Removed only after the grant succeeded, so a failed grant keeps the open
            // invitations.
            auto removed =
                vault.with_unlocked([&](OpenVault& v) { return remove_backup_invitations(v, item, email); });
            if (!removed) return vault_failure(removed.error());
            return InviteOutcome(std::move(*access));
        }
        if (!(found.error().kind() == SyncError::Api && found.error().status() == 404))
            return std::unexpected(found.error());
        auto sent = post_backup_invitation(vault, client, token, item, email, level, true);
        if (!sent && sent.error().is_api(409, "account_exists")) continue;
        if (!sent) return std::unexpected(sent.error());
        return InviteOutcome(std::move(*sent));
    }
    // Reached only when both rounds ended in "account_exists".
    return std::unexpected(SyncError::api(409, "account_exists"));
}

// Turns an accepted invitation into access to the item. The local rows are taken out before the
// grant, because they supply the level, and are stored again if the grant fails.
SyncResult<ItemAccess> share_with_keepers(vault::db::SharedVault& vault, const ServiceClient& client,
                                          std::string_view token, const CheckedInvitation& inv) {
    if (!inv.person) return std::unexpected(SyncError::api(409, "not_joined"));
    // A "share" invitation needs no agreement; a backup invitation does.
    if (!inv.agreed && !inv.share) return std::unexpected(SyncError::api(409, "not_agreed"));
    auto taken =
        vault.with_unlocked([&](OpenVault& v) -> VaultResult<SyncResult<std::vector<BackupInvitationRow>>> {
            using Out = SyncResult<std::vector<BackupInvitationRow>>;
            // Checked before any row is removed, so changed keys end the call with the invitations
            // still in place.
            auto trust = check_contact_keys(v, *inv.person);
            if (!trust) return Out(std::unexpected(trust.error()));
            if (*trust == KeyTrust::Changed)
                return Out(std::unexpected(SyncError::keys_changed(inv.person->id)));
            auto rows = remove_backup_invitations(v, inv.item, inv.email);
            if (!rows) return std::unexpected(rows.error());
            // No local row means there is no level to grant, for instance after the invitation was
            // withdrawn, so nothing is sent.
            if (rows->empty()) return Out(std::unexpected(SyncError::api(409, "not_invited")));
            return Out(std::move(*rows));
        });
    if (!taken) {
        if (taken.error().kind() == vault::VaultError::Kind::Locked)
            return std::unexpected(SyncError::closed());
        return vault_failure(taken.error());
    }
    if (!*taken) return std::unexpected(taken->error());
    // Several rows can exist for one item and address with different levels. Starting from View,
    // the highest by enumerator order wins, so the order of the rows does not matter.
    ShareLevel level = ShareLevel::View;
    for (const auto& r : **taken) level = std::max(level, r.permission);
    auto access = grant_item_access(vault, client, token, inv.item, inv.person->id, level);
    if (!access) {
        auto back = vault.with_unlocked([&](OpenVault& v) { return store_backup_invitations(v, **taken); });
        if (!back) return vault_failure(back.error());
        return std::unexpected(access.error());
    }
    return access;
}

}  // namespace kestrava::sync
