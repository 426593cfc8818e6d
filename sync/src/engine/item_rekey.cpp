// Re-keying an item: the stored versions checked and sealed again, the grants planned and
// wrapped again, all under a fresh item key one epoch on.
#include "kestrava/sync/engine/item_rekey.hpp"

#include <algorithm>
#include <span>

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::sync {

namespace {

std::unexpected<SyncError> rekey_vault_failure(VaultError e) {
    return std::unexpected(SyncError::vault(std::move(e)));
}
std::unexpected<SyncError> rekey_crypto_failure(vault::CryptoError e) {
    return rekey_vault_failure(vault::db::crypto_to_vault_error(e));
}
std::unexpected<SyncError> rekey_invalid() {
    return std::unexpected(SyncError::invalid_response());
}

// The owner a version names: its own when it carries one ("user" or "space"), else the row's.
SyncResult<vault::Owner> version_owner(const VersionJson& v, const vault::Owner& row_owner) {
    // An unknown owner word is refused, not replaced by the row's owner. The owner is part of the
    // facts the signature is checked against, so a guess would only fail later.
    if (!v.owner) return row_owner;
    if (v.owner->type == "user") return vault::Owner{vault::MemberKind::User, v.owner->id};
    if (v.owner->type == "space") return vault::Owner{vault::MemberKind::Space, v.owner->id};
    return rekey_invalid();
}

// The plaintext up to the seal's trailing space padding, as text.
std::string_view unpadded_text(const vault::SecretBytes& plain) {
    // A text of 8 bytes followed by 4 spaces gives a view of 8; empty or all-space input gives an
    // empty view. The view borrows from plain, which must outlive it.
    std::size_t n = plain.size();
    while (n > 0 && plain[n - 1] == ' ') --n;
    return {reinterpret_cast<const char*>(plain.data()), n};
}

// One plaintext sealed under the new key as a version or a conflict copy, and signed by the
// account over the given owner and author.
struct Resealed {
    Bytes ciphertext;
    vault::Signature signature{};
};
// Sealing comes first because the signature covers the new ciphertext and the new key's epoch. The
// version and author go in as given, so the signer may be someone other than the author.
SyncResult<Resealed> reseal(const vault::ItemKey& key, const vault::SigningKey& signer,
                            const IdBytes& item_id, bool conflict, const vault::Owner& owner,
                            std::uint64_t version, const IdBytes& author, const vault::SecretBytes& plain) {
    // The conflict flag picks both the sealing and the signing function. The two must agree, and
    // open_with needs the same flag and version to read the result.
    auto sealed = conflict ? vault::seal_conflict(key, item_id, version, plain)
                           : vault::seal_item(key, item_id, version, plain);
    if (!sealed) return rekey_crypto_failure(sealed.error());
    Resealed out{std::move(*sealed), {}};
    const vault::ItemVersion facts{item_id, owner, version, key.epoch, author, out.ciphertext};
    out.signature =
        conflict ? vault::sign_conflict_version(signer, facts) : vault::sign_item_version(signer, facts);
    return out;
}

// Opens what reseal or an earlier write sealed. The item id and version must be those used for
// sealing, which for a conflict copy is its base version.
SyncResult<vault::SecretBytes> open_with(const vault::ItemKey& key, const IdBytes& item_id, bool conflict,
                                         std::uint64_t version, const Bytes& ciphertext) {
    auto opened = conflict ? vault::open_conflict(key, item_id, version, ciphertext)
                           : vault::open_item(key, item_id, version, ciphertext);
    if (!opened) return rekey_crypto_failure(opened.error());
    return std::move(*opened);
}

// A circle's key as published, or the ring's own where the ring holds the circle's key.
SyncResult<CheckedCircleKey> wrapped_for(const CircleKeys& ring, vault::GranteeKind kind, const IdBytes& id,
                                         SyncResult<CheckedCircleKey> published) {
    // A failed check of the published record passes straight through, so the ring is asked only
    // about a key that has been accepted.
    if (!published) return published;
    auto key = public_key_for_wrap(ring, kind, id, published->key_epoch, published->public_key);
    if (!key) return std::unexpected(std::move(key.error()));
    // The epoch is the published one even when the key comes from the ring, and it is this epoch
    // that the new grant will name.
    return CheckedCircleKey{*key, published->key_epoch};
}

// The public key and epoch a grantee's new wrap is made for.
SyncResult<CheckedCircleKey> grantee_key(vault::db::OpenVault& vault, const CircleKeys& ring,
                                         const GrantPlan& plan, const GrantPlanEntry& entry,
                                         const AccessListJson& access, const SignerKeys& signers,
                                         std::uint64_t account_key_epoch) {
    // Keys are looked for in a fixed order: those the plan brings, then the list's circle records,
    // then this account's own, then the contacts. A grantee found in none of them ends the rekey,
    // so no holder is silently left without the new key.
    const IdBytes& id = entry.grantee.id;
    // A move brings keys for its target space and group, which the item's present access list need
    // not contain. They are therefore tried before the list's records.
    for (const auto& k : plan.keys)
        if (k.grantee == entry.grantee) return wrapped_for(ring, entry.grantee.kind, id, k.key);
    switch (entry.grantee.kind) {
        case vault::GranteeKind::Group:
        case vault::GranteeKind::Space: {
            const bool group = entry.grantee.kind == vault::GranteeKind::Group;
            const auto& records = group ? access.groups : access.spaces;
            const auto found = std::find_if(records.begin(), records.end(),
                                            [&](const CircleKeyJson& r) { return r.id == id; });
            if (found == records.end()) return rekey_invalid();
            // The space is passed on only for a group on an item owned by a space. For a space's
            // own record, or an item a person owns, it stays empty.
            std::optional<IdBytes> space;
            if (group && access.item.owner.type == "space") space = access.item.owner.id;
            return wrapped_for(ring, entry.grantee.kind, id,
                               verify_circle_key(*found, group ? "group" : "space", signers, space));
        }
        case vault::GranteeKind::User:
            break;
    }
    // This account needs no contact record: the public key comes from the ring and the epoch from
    // the caller, which must pass the one that belongs to that key.
    if (id == ring.account_id()) return CheckedCircleKey{ring.account_public_key(), account_key_epoch};
    auto contact = vault::db::read_contact(vault, id);
    if (!contact) return rekey_vault_failure(std::move(contact.error()));
    if (!*contact) return rekey_invalid();
    // A contact marked as changed stops the whole rekey with an error naming the person. Nothing
    // is wrapped for the changed key.
    if ((*contact)->changed) return std::unexpected(SyncError::keys_changed(id));
    return CheckedCircleKey{(*contact)->encryption_public_key, (*contact)->identity_epoch};
}

// The holders the item's next key may go to: the list's grants of the current key, without the
// ones this account took away; a person only when the grant verifies and someone the account
// trusts stands behind it (the person, or the one who granted it: the account, a person it met,
// a writer of its item, a known keeper of the item's space). The service's list alone adds no
// one.
SyncResult<std::vector<EntryJson>> trusted_holders(vault::db::OpenVault& vault,
                                                   const vault::db::ServerItemRow& row,
                                                   const AccessListJson& access, const SignerKeys& signers) {
    auto revoked = vault::db::list_revocations(vault, row.id);
    if (!revoked) return rekey_vault_failure(std::move(revoked.error()));
    const auto taken_away = [&](vault::GranteeKind kind, const IdBytes& id) {
        return std::any_of(revoked->begin(), revoked->end(), [&](const vault::db::Revocation& r) {
            // Revocations count from the current key epoch on. With the row at epoch 5, one noted
            // at 5 removes the holder, while one noted at 4 belongs to an earlier key and does not
            // block a later grant.
            return r.kind == kind && r.grantee == id && r.item_key_epoch >= row.item_key_epoch;
        });
    };
    const IdBytes& me = signers.account_id;
    const auto& notes = signers.notes;
    // The cheap tests on the granter come first. Keepers are looked up only for an item owned by a
    // space, and a space without an entry in the notes vouches for no one.
    const auto vouches = [&](const IdBytes& granter) {
        if (granter == me || notes.met.contains(granter) ||
            may_write_own_item(notes, me, row.id.bytes, granter))
            return true;
        if (row.owner.kind != vault::MemberKind::Space) return false;
        const auto keepers = notes.keepers.find({"space", row.owner.id});
        return keepers != notes.keepers.end() && keepers->second.contains(granter);
    };
    std::vector<EntryJson> out;
    for (const auto& e : access.entries) {
        const auto kind = parse_grantee_kind(e.grantee_type);
        const auto level = parse_permission(e.permission);
        // Unknown words stay for the plan to refuse.
        if (!kind || !level) {
            out.push_back(e);
            continue;
        }
        // A grant at another epoch wraps a different key and is no proof of holding this one, so
        // it is passed over without an error.
        if (e.item_key_epoch != row.item_key_epoch || taken_away(*kind, e.grantee_id)) continue;
        // Circles and this account's own entry skip the personal checks below. Where a circle's
        // key comes from the access list, grantee_key verifies its record.
        if (*kind == vault::GranteeKind::User && e.grantee_id != me) {
            const auto granter = signers.signing.find(e.granted_by);
            vault::Signature signature{};
            // An unknown granter or a signature of the wrong length drops this one entry. The
            // rekey goes on for the other holders.
            if (granter == signers.signing.end() || !copy_exact_bytes(e.signature, signature)) continue;
            // The grant is rebuilt with this row's item id, so a signature made for another item
            // does not verify here. Each field must match what the granter signed.
            const vault::ItemAccessGrant grant{row.id.bytes,     {*kind, e.grantee_id}, *level,
                                               e.item_key_epoch, e.grantee_key_epoch,   e.wrapped_key,
                                               e.granted_by};
            if (!vault::verify_item_access(granter->second, grant, signature)) continue;
            // A valid signature shows who granted, not that the granter is trusted. Either this
            // account has met the person or the granter must pass vouches.
            if (!notes.met.contains(e.grantee_id) && !vouches(e.granted_by)) continue;
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace

// The checks run from cheap to costly, and the signature is verified before anything is decrypted.
// The caller can rely on owner, author and text belonging together when it signs them anew.
SyncResult<OpenedVersion> open_stored_version(const VersionJson& v, const IdBytes& item_id,
                                              const vault::Owner& row_owner, const vault::ItemKey& key,
                                              const SignerKeys& signers) {
    // The given key opens one epoch only: a version at epoch 2 is refused when the key is at 3.
    if (v.key_epoch != key.epoch) return rekey_invalid();
    if (v.kind != "version" && v.kind != "conflict") return rekey_invalid();
    const bool conflict = v.kind == "conflict";
    vault::Signature signature{};
    if (!copy_exact_bytes(v.signature, signature)) return rekey_invalid();
    // Signer and author can differ, because reseal signs with the current account while keeping
    // the author. Looking up the author alone would reject such versions.
    const IdBytes& signer = v.signed_by ? *v.signed_by : v.author_id;
    const auto signing = signers.signing.find(signer);
    if (signing == signers.signing.end()) return rekey_invalid();
    auto owner = version_owner(v, row_owner);
    if (!owner) return std::unexpected(std::move(owner.error()));
    const vault::ItemVersion facts{item_id, *owner, v.version, v.key_epoch, v.author_id, v.ciphertext};
    auto verified = conflict ? vault::verify_conflict_version(signing->second, facts, signature)
                             : vault::verify_item_version(signing->second, facts, signature);
    if (!verified) return rekey_crypto_failure(verified.error());
    auto plain = open_with(key, item_id, conflict, v.version, v.ciphertext);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto item = vault::read_item_json(unpadded_text(*plain));
    // The id inside the text must match as well, so the content of one item cannot stand as a
    // version of another.
    if (!item || item->id.bytes != item_id) return rekey_invalid();
    // The plaintext is returned with its padding, so rekey_item seals the same bytes again without
    // rebuilding the text.
    return OpenedVersion{std::move(*item), *owner, std::move(*plain)};
}

// Each failure of the inner check comes back as an invalid response; the more exact error is not
// passed on. The epoch is taken from the record that was checked.
SyncResult<CheckedCircleKey> verify_circle_key(const CircleKeyJson& record, std::string_view kind,
                                               const SignerKeys& signers,
                                               const std::optional<IdBytes>& space) {
    auto key = verify_circle_key(kind, record.id, record.key_epoch, record.public_key,
                                 record.public_key_signature, record.signed_by, signers, space);
    if (!key) return rekey_invalid();
    return CheckedCircleKey{*key, record.key_epoch};
}

// Without a move each entry keeps its grantee and level. With one, only people are carried over,
// and the circles of the old home give way to those of the new. The list must already be filtered,
// since no signature is checked here.
SyncResult<GrantPlan> plan_rekey_grants(vault::db::OpenVault& vault, const std::vector<EntryJson>& entries,
                                        const std::optional<MoveTarget>& move) {
    GrantPlan plan;
    for (const auto& e : entries) {
        const auto kind = parse_grantee_kind(e.grantee_type);
        const auto level = parse_permission(e.permission);
        // This is where the unknown words that trusted_holders let through end the rekey, instead
        // of a holder being lost without notice.
        if (!kind || !level) return rekey_invalid();
        if (!move) {
            plan.entries.push_back({{*kind, e.grantee_id}, *level});
            continue;
        }
        if (*kind != vault::GranteeKind::User) continue;
        // The new owner gets Manage whatever the old level. When the move names managers, another
        // person with Manage who is not among them drops to Edit; View and Edit stay as they are,
        // and without such a list so does Manage.
        vault::ShareLevel kept = *level;
        if (move->owner.kind == vault::MemberKind::User && move->owner.id == e.grantee_id)
            kept = vault::ShareLevel::Manage;
        else if (move->managers && *level == vault::ShareLevel::Manage)
            kept =
                move->managers->contains(e.grantee_id) ? vault::ShareLevel::Manage : vault::ShareLevel::Edit;
        plan.entries.push_back({{vault::GranteeKind::User, e.grantee_id}, kept});
    }
    if (!move) return plan;
    const IdBytes& to = move->owner.id;
    if (move->owner.kind == vault::MemberKind::Space) {
        // The space must get the new key or its members could not open the item, so a move without
        // the space's key is refused. The key is also put in plan.keys for grantee_key to find.
        if (!move->space_key) return rekey_invalid();
        const vault::Grantee space{vault::GranteeKind::Space, to};
        plan.entries.push_back({space, vault::ShareLevel::Manage});
        plan.keys.push_back({space, *move->space_key});
        auto everyone = find_system_group(vault, to);
        if (!everyone) return std::unexpected(std::move(everyone.error()));
        // A space with no system group gets just its own grant. If there is one, it is added with
        // View and its key comes from the local record.
        if (*everyone) {
            const vault::Grantee group{vault::GranteeKind::Group, (*everyone)->id};
            plan.entries.push_back({group, vault::ShareLevel::View});
            plan.keys.push_back({group, {(*everyone)->public_key, (*everyone)->key_epoch}});
        }
        return plan;
    }
    // A new owner already among the holders was raised to Manage in the loop above. Adding the
    // owner again would make two grants for one person.
    const bool listed = std::any_of(plan.entries.begin(), plan.entries.end(), [&](const GrantPlanEntry& p) {
        return p.grantee == vault::Grantee{vault::GranteeKind::User, to};
    });
    if (!listed) plan.entries.push_back({{vault::GranteeKind::User, to}, vault::ShareLevel::Manage});
    return plan;
}

// Builds the whole package in memory and writes nothing itself. Upload, conflict copy, current
// version, history and grants must all move to the same fresh key, so one failure returns an error
// and no partial package.
SyncResult<RekeyPackage> rekey_item(vault::db::OpenVault& vault, const vault::db::ServerItemRow& row,
                                    const ItemUpload& upload, const AccessListJson& access,
                                    const VersionsJson& versions, std::uint64_t account_key_epoch,
                                    const std::optional<MoveTarget>& move) {
    auto ring = load_space_keys(vault);
    if (!ring) return std::unexpected(std::move(ring.error()));
    const IdBytes& id = row.id.bytes;
    // Row, upload and access list must be about one item; otherwise content of one could be sealed
    // for the holders of another.
    if (access.item.id != id || upload.id != row.id) return rekey_invalid();
    auto old_key = unwrap_with_owner_key(*ring, row);  // wiped with it, on every path
    if (!old_key) return std::unexpected(std::move(old_key.error()));
    // The new key is exactly one epoch on: an old key at epoch 3 gives 4.
    auto fresh = vault::new_epoch_key(old_key->epoch + 1);
    if (!fresh) return rekey_crypto_failure(fresh.error());
    const vault::ItemKey& new_key = *fresh;
    const vault::Owner owner = move ? move->owner : row.owner;
    const vault::SigningKey& signer = ring->signing_key();
    const IdBytes& me = ring->account_id();

    RekeyPackage out;
    // The copy keeps the upload's version. Its epoch and owner are set to those reseal signs over,
    // because fields and signature must agree.
    out.upload = upload;
    out.upload.key_epoch = new_key.epoch;
    out.upload.owner = owner;
    {
        // The upload has to be sealed under the old key when it comes in. This account is named as
        // its author, as the new version is its own write.
        auto plain = open_with(*old_key, id, false, upload.version, upload.ciphertext);
        if (!plain) return std::unexpected(std::move(plain.error()));
        auto sealed = reseal(new_key, signer, id, false, owner, upload.version, me, *plain);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        out.upload.ciphertext = std::move(sealed->ciphertext);
        out.upload.signature = sealed->signature;
    }
    // The conflict copy is tied to its base version, not to the upload's. With base 4 and upload 7
    // it is opened and sealed at 4.
    if (upload.conflict) {
        auto& copy = *out.upload.conflict;
        auto plain = open_with(*old_key, id, true, copy.base_version, copy.ciphertext);
        if (!plain) return std::unexpected(std::move(plain.error()));
        auto sealed = reseal(new_key, signer, id, true, owner, copy.base_version, me, *plain);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        copy.ciphertext = std::move(sealed->ciphertext);
        copy.signature = sealed->signature;
    }

    auto signers = load_contacts_by_id(vault);
    if (!signers) return rekey_vault_failure(std::move(signers.error()));
    {
        // The service's current version keeps naming the person who wrote it.
        auto plain = open_with(*old_key, id, false, row.version, row.ciphertext);
        if (!plain) return std::unexpected(std::move(plain.error()));
        auto sealed = reseal(new_key, signer, id, false, owner, row.version, row.author, *plain);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        // The current version is sent without an id, while each history entry below carries its
        // own so that it can be matched to its stored version.
        out.previous = SealedVersionBody{std::move(sealed->ciphertext), sealed->signature, std::nullopt};
    }
    for (const auto& v : versions.versions) {
        // Each old version is verified before this account signs it again. One that fails ends the
        // rekey, as skipping it would leave history under the old key.
        auto opened = open_stored_version(v, id, row.owner, *old_key, *signers);
        if (!opened) return std::unexpected(std::move(opened.error()));
        // Only versions under the row's present owner follow a move. If the item goes from A to S,
        // versions of A are signed for S, but an older one naming C keeps C. Without a move the
        // owners stay the same.
        const vault::Owner signed_owner = opened->owner == row.owner ? owner : opened->owner;
        auto sealed = reseal(new_key, signer, id, v.kind == "conflict", signed_owner, v.version, v.author_id,
                             opened->plaintext);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        out.history.push_back(SealedVersionBody{std::move(sealed->ciphertext), sealed->signature, v.id});
    }

    // The filtered holders, not the raw list, feed the plan, so a person the list names without a
    // trusted grant never gets the fresh key.
    auto holders = trusted_holders(vault, row, access, *signers);
    if (!holders) return std::unexpected(std::move(holders.error()));
    auto plan = plan_rekey_grants(vault, *holders, move);
    if (!plan) return std::unexpected(std::move(plan.error()));
    for (const auto& entry : plan->entries) {
        auto key = grantee_key(vault, *ring, *plan, entry, access, *signers, account_key_epoch);
        if (!key) return std::unexpected(std::move(key.error()));
        // The new key is wrapped for one grantee at a time, with the level from the plan and the
        // key epoch that belongs to the public key used.
        auto granted = grant_item_key(*ring, new_key, row.id, entry.grantee, key->key_epoch, key->public_key,
                                      entry.level);
        if (!granted) return std::unexpected(std::move(granted.error()));
        out.grants.push_back(std::move(*granted));
    }
    return out;
}

// Names the people someone has to decide about before a new key is made. An empty result means the
// rekey can go ahead, either because nobody else holds the item or because a removal was already
// noted.
SyncResult<std::vector<IdBytes>> undecided_holders(vault::db::OpenVault& vault,
                                                   const vault::db::ServerItemRow& row,
                                                   const AccessListJson& access) {
    std::vector<IdBytes> out;
    auto revoked = vault::db::list_revocations(vault, row.id);
    if (!revoked) return rekey_vault_failure(std::move(revoked.error()));
    // This device took someone off at this key: its own notes are the decision.
    if (std::any_of(revoked->begin(), revoked->end(),
                    [&](const vault::db::Revocation& r) { return r.item_key_epoch >= row.item_key_epoch; }))
        return out;
    auto signers = load_contacts_by_id(vault);
    if (!signers) return rekey_vault_failure(std::move(signers.error()));
    auto holders = trusted_holders(vault, row, access, *signers);
    if (!holders) return std::unexpected(std::move(holders.error()));
    const IdBytes& me = signers->account_id;
    for (const auto& e : *holders) {
        // Circles and this account are not put up for decision; only other people are.
        if (parse_grantee_kind(e.grantee_type) != vault::GranteeKind::User || e.grantee_id == me) continue;
        // The owner's own grant cannot be taken away.
        if (row.owner.kind == vault::MemberKind::User && row.owner.id == e.grantee_id) continue;
        out.push_back(e.grantee_id);
    }
    return out;
}

// Compares this device's removals with the raw access list. Going through trusted_holders would
// not work, since it has already dropped the very people sought here.
SyncResult<std::vector<IdBytes>> removed_but_listed(vault::db::OpenVault& vault,
                                                    const vault::db::ServerItemRow& row,
                                                    const AccessListJson& access) {
    auto revoked = vault::db::list_revocations(vault, row.id);
    if (!revoked) return rekey_vault_failure(std::move(revoked.error()));
    std::vector<IdBytes> out;
    for (const auto& r : *revoked) {
        if (r.kind != vault::GranteeKind::User || r.item_key_epoch < row.item_key_epoch) continue;
        const bool listed =
            std::any_of(access.entries.begin(), access.entries.end(), [&](const EntryJson& e) {
                // Both sides must be at the current key. With the row at epoch 5, a person removed
                // at 5 and listed at 5 is reported; an entry still naming epoch 4 is not.
                return e.item_key_epoch == row.item_key_epoch && e.grantee_id == r.grantee &&
                       parse_grantee_kind(e.grantee_type) == vault::GranteeKind::User;
            });
        if (listed) out.push_back(r.grantee);
    }
    return out;
}

SyncResult<RekeyPackage> build_rekey_upload(vault::db::OpenVault& vault, const ItemUpload& upload,
                                            const AccessListJson& access, const VersionsJson& versions,
                                            std::uint64_t account_key_epoch) {
    // The base is the service row whose key gets replaced, so an upload without one has nothing to
    // rekey from.
    if (!upload.base) return rekey_invalid();
    auto undecided = undecided_holders(vault, *upload.base, access);
    if (!undecided) return std::unexpected(std::move(undecided.error()));
    // A package with undecided people holds the upload untouched, still under the old key and with
    // no new grants or history. Callers must look at undecided before they make a write of it.
    if (!undecided->empty()) {
        RekeyPackage waiting;
        waiting.upload = upload;
        waiting.undecided = std::move(*undecided);
        return waiting;
    }
    return rekey_item(vault, *upload.base, upload, access, versions, account_key_epoch);
}

ItemWrite rekey_write_of(const RekeyPackage& package) {
    ItemUpload upload = package.upload;
    // rekey_item copies the upload's own grants and destination without changing them. They are
    // cleared so that the write's access comes from the package's grants, which wrap the new key.
    upload.grants.clear();
    upload.destination.reset();
    ItemWrite w = item_write_of(upload);
    for (const auto& g : package.grants)
        w.access.push_back(AccessGrantBody{std::string(grantee_kind_word(g.grantee.kind)), g.grantee.id,
                                           std::string(vault::share_level_word(g.permission)),
                                           g.grantee_key_epoch, g.wrapped_key, g.signature});
    // History and previous go out in the same write as the new content and grants, so the versions
    // change key together with the item.
    w.history = package.history;
    w.previous = package.previous;
    return w;
}

}  // namespace kestrava::sync
