// Checks of item entries, in the order that makes every failure the same InvalidResponse.
#include "kestrava/sync/client/item_entry.hpp"

#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::sync {

using vault::GranteeKind;
using vault::ShareLevel;
using vault::db::ServerItemRow;

namespace {

// Repeated writers and keepers merge in their sets. Pins are stored by circle and then by epoch,
// so keys of several epochs stand side by side; for the same epoch the later row wins. An error
// can leave the notes half filled, and the caller then discards them.
vault::db::VaultResult<void> read_trust_notes(vault::db::OpenVault& vault, TrustNotes& notes) {
    auto writers = vault::db::list_item_writers(vault);
    if (!writers) return std::unexpected(std::move(writers.error()));
    for (const auto& w : *writers) notes.writers[w.item.bytes].insert(w.person);
    auto pins = vault::db::list_circle_pins(vault);
    if (!pins) return std::unexpected(std::move(pins.error()));
    for (const auto& p : *pins) notes.pins[{p.kind, p.id}][p.epoch] = p.public_key;
    auto keepers = vault::db::list_circle_keepers(vault);
    if (!keepers) return std::unexpected(std::move(keepers.error()));
    for (const auto& k : *keepers) notes.keepers[{k.kind, k.id}].insert(k.person);
    return {};
}

}  // namespace

// Collects in one pass every key that verify_item_entry() may accept a signature from: the
// contacts and this account. An id that is not in the result cannot sign a valid entry.
vault::db::VaultResult<SignerKeys> load_contacts_by_id(vault::db::OpenVault& vault) {
    auto contacts = vault::db::list_contacts(vault);
    if (!contacts) return std::unexpected(std::move(contacts.error()));
    SignerKeys keys;
    keys.account_id = vault.account.id;
    for (const auto& c : *contacts) {
        keys.signing[c.id] = c.signing_public_key;
        if (c.met) keys.notes.met.insert(c.id);
    }
    // Written after the contacts so that the account's own key wins if a contact row has the same
    // id; the next line removes the met mark such a row would have left.
    keys.signing[vault.account.id] = vault.account.signing_public_key;
    keys.notes.met.erase(vault.account.id);
    auto notes = read_trust_notes(vault, keys.notes);
    if (!notes) return std::unexpected(std::move(notes.error()));
    return keys;
}

// "view" and "fill" give the same level, so a grant signed for one also verifies when the entry
// says the other. Words are matched exactly, and an unknown one gives no level, not the lowest.
std::optional<ShareLevel> parse_permission(std::string_view word) {
    if (word == "view" || word == "fill") return ShareLevel::View;
    if (word == "edit") return ShareLevel::Edit;
    if (word == "manage") return ShareLevel::Manage;
    return std::nullopt;
}

std::optional<GranteeKind> parse_grantee_kind(std::string_view word) {
    if (word == "user") return GranteeKind::User;
    if (word == "group") return GranteeKind::Group;
    if (word == "space") return GranteeKind::Space;
    return std::nullopt;
}

// The reverse of parse_grantee_kind(). The last return is reached only by a value outside the
// enumerators.
std::string_view grantee_kind_word(GranteeKind kind) {
    switch (kind) {
        case GranteeKind::User:
            return "user";
        case GranteeKind::Group:
            return "group";
        case GranteeKind::Space:
            return "space";
    }
    return "user";
}

namespace {

// Null means that the id is neither a contact nor this account. The pointer leads into the map, so
// it is valid only while the keys exist and that entry is not removed.
const vault::PublicKey* signer(const SignerKeys& keys, const IdBytes& id) {
    auto it = keys.signing.find(id);
    return it == keys.signing.end() ? nullptr : &it->second;
}

}  // namespace

// Checks the version first, then the grant, then the rules for the account's own items, and
// returns a row only when all of them hold. The signed messages are rebuilt from the entry's own
// fields, so a changed field makes its signature fail.
SyncResult<ServerItemRow> verify_item_entry(const ItemJson& e, const SignerKeys& signers) {
    const auto bad = [] { return std::unexpected(SyncError::invalid_response()); };
    ServerItemRow row;
    if (e.owner.type == "user")
        row.owner.kind = vault::MemberKind::User;
    else if (e.owner.type == "space")
        row.owner.kind = vault::MemberKind::Space;
    else
        return bad();
    row.owner.id = e.owner.id;
    const bool space_owned = row.owner.kind == vault::MemberKind::Space;
    if (!copy_exact_bytes(e.signature, row.signature)) return bad();
    const auto* author = signer(signers, e.author_id);
    if (!author) return bad();
    // The author's signature ties the ciphertext to the item id, owner, version and key epoch, so
    // content cannot be passed off as another item or a later version.
    vault::ItemVersion version{e.id, row.owner, e.version, e.key_epoch, e.author_id, e.ciphertext};
    if (!vault::verify_item_version(*author, version, row.signature)) return bad();

    const auto kind = parse_grantee_kind(e.access.grantee_type);
    // An entry that names no grantee id is taken as granted to this account, and the signature
    // check below uses that id.
    const IdBytes grantee_id = e.access.grantee_id.value_or(signers.account_id);
    if (!kind) return bad();
    // A user grant must be for this account. A group or space grant is accepted only for an item
    // owned by a space, so a group grant on a person's item is refused.
    if (*kind == GranteeKind::User ? grantee_id != signers.account_id : !space_owned) return bad();
    row.grantee = {*kind, grantee_id};
    const auto permission = parse_permission(e.access.permission);
    if (!permission) return bad();
    auto split = vault::split_wrapped_key(e.access.wrapped_key);
    if (!split || split->ciphertext.empty()) return bad();
    if (!copy_exact_bytes(e.access.signature, row.access_signature)) return bad();
    // The wrapped key must belong to the epoch that encrypted the content: an entry at key epoch 3
    // with a key wrapped for epoch 2 is refused, as that key is not the one for this ciphertext.
    if (e.access.item_key_epoch != e.key_epoch) return bad();
    const auto* granter = signer(signers, e.access.granted_by);
    if (!granter) return bad();
    // Uses the parsed level and the completed grantee, not the raw words of the entry, so these
    // must match what the granter signed.
    vault::ItemAccessGrant grant{e.id,
                                 row.grantee,
                                 *permission,
                                 e.access.item_key_epoch,
                                 e.access.grantee_key_epoch,
                                 e.access.wrapped_key,
                                 e.access.granted_by};
    if (!vault::verify_item_access(*granter, grant, row.access_signature)) return bad();
    // An account holds full rights on its own items, so an entry that grants it only view or edit
    // there contradicts itself.
    if (!space_owned && row.owner.id == signers.account_id && *permission != ShareLevel::Manage) return bad();
    // A valid signature proves who signed, not that they may write here, and every contact has a
    // key in signers. For the account's own items, both the author and the granter must therefore
    // also pass the trust notes.
    if (!space_owned && row.owner.id == signers.account_id &&
        (!may_write_own_item(signers.notes, signers.account_id, e.id, e.author_id) ||
         !may_write_own_item(signers.notes, signers.account_id, e.id, e.access.granted_by)))
        return bad();
    // The level starts as the signed permission and is replaced only by a word that parses; an
    // unknown word is ignored and does not fail the entry. row.permission below keeps the signed
    // value, so the two can differ.
    row.level = *permission;
    if (e.level)
        if (auto level = parse_permission(*e.level)) row.level = *level;
    // A missing date leaves the item out of the trash, but a date that cannot be read refuses the
    // whole entry instead of counting as missing.
    if (e.deleted_at) {
        auto at = vault::parse_timestamp(*e.deleted_at);
        if (!at) return bad();
        row.trashed_at = *at;
    }
    auto updated = vault::parse_timestamp(e.updated_at);
    if (!updated) return bad();

    row.id.bytes = e.id;
    row.version = e.version;
    row.key_epoch = e.key_epoch;
    row.ciphertext = e.ciphertext;
    row.author = e.author_id;
    row.permission = *permission;
    row.item_key_epoch = e.access.item_key_epoch;
    row.grantee_key_epoch = e.access.grantee_key_epoch;
    // The ciphertext is moved out of the split here, so split must not be used for it afterwards.
    row.wrapped_key = {split->enc, std::move(split->ciphertext)};
    row.granted_by = e.access.granted_by;
    row.updated_at = *updated;
    row.owner_deleted = e.owner.deleted;
    row.rekey_pending = e.rekey_pending;
    row.access_count = e.access_count;
    return row;
}

// Opens only keys wrapped for this account itself; one wrapped for a group or space needs another
// private key and is refused before any decryption is tried.
SyncResult<vault::ItemKey> unwrap_with_owner_key(const ServerItemRow& row, const vault::Key& own_private_key,
                                                 const IdBytes& account_id) {
    if (row.grantee.kind != GranteeKind::User || row.grantee.id != account_id)
        return std::unexpected(SyncError::invalid_response());
    // Joins the two parts that verify_item_entry() split, in the same order, because the unwrap
    // call takes them as one run of bytes.
    Bytes wrapped = vault::concat_parts({row.wrapped_key.enc, row.wrapped_key.ciphertext});
    auto key = vault::unwrap_item_key(own_private_key, row.id.bytes, row.item_key_epoch, row.grantee,
                                      row.grantee_key_epoch, wrapped);
    // A key that does not open is reported as a vault error, unlike the wrong grantee above, which
    // is an invalid response.
    if (!key) return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(key.error())));
    return std::move(*key);
}

}  // namespace kestrava::sync
