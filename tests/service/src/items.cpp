// Items as the service keeps them: writes with version and key-epoch rules, trash, restore,
// purge, stored versions, rekeying, and the access list. Signatures are stored, never checked.
#include <algorithm>
#include <cstdio>

#include "item_writes.hpp"

namespace kestrava::standin {

Checked<void> purge_item(Ctx& c, const IdBytes& item);

// Exactly 32 bytes is refused, because nothing would follow the encapsulated key; 33 bytes passes.
bool valid_wrapped_key(const Bytes& b) {
    return b.size() > 32;
}

// The three keys may sit in a nested object, as in ownerAccess or an access entry, or at the top
// of the body, as in put_access. The result is filled after all of them have passed, so a refusal
// never leaves a half-read wrap.
Checked<KeyWrap> read_wrap(const Json& obj) {
    KeyWrap w;
    KS_TRY(epoch, get_u64(obj, "granteeKeyEpoch"));
    KS_TRY(wrapped, get_bytes(obj, "wrappedKey"));
    KS_TRY(sig, get_bytes(obj, "signature", 64));
    if (!valid_wrapped_key(wrapped)) return std::unexpected(bad_request());
    w.grantee_key_epoch = epoch;
    w.wrapped_key = std::move(wrapped);
    w.signature = std::move(sig);
    return w;
}

// The same words are stored in the grants table and used in paths. In a request body an unknown
// type is a bad request, while put_access and delete_access answer not found for it, because there
// it is part of the path.
bool known_grantee_type(std::string_view t) {
    return t == "user" || t == "group" || t == "space";
}

// A missing list reads as an empty one. For create_item that means no further grants; for rekey it
// means a count of zero, which is refused as access_changed when the item has grants. One bad
// entry refuses the whole list, and both callers read it before they write anything.
Checked<std::vector<UploadGrant>> read_grants(const Json& body) {
    std::vector<UploadGrant> out;
    if (!body.contains("access")) return out;
    KS_TRY(list, get_array(body, "access"));
    for (const auto& g : *list) {
        if (!g.is_object()) return std::unexpected(bad_request());
        UploadGrant u;
        KS_TRY(type, get_text(g, "granteeType"));
        KS_TRY(id, get_id(g, "granteeId"));
        KS_TRY(permission, get_text(g, "permission"));
        KS_TRY(wrap, read_wrap(g));
        // A permission word that maps to no level is refused here, so that a grant giving nothing
        // is not stored.
        if (!known_grantee_type(type) || level_of(permission) == Level::None)
            return std::unexpected(bad_request());
        u.grantee_type = std::move(type);
        u.grantee_id = id;
        u.permission = std::move(permission);
        u.wrap = std::move(wrap);
        out.push_back(std::move(u));
    }
    return out;
}

// Only the form is checked; how base, version and key epoch relate to the stored item is up to
// put_item and rekey. The conflict pointer does not own its object, so the parsed body must stay
// alive as long as the result is used.
Checked<ItemWrite> read_item_write(const Json& body) {
    ItemWrite w;
    KS_TRY(base, get_u64(body, "baseVersion"));
    KS_TRY(version, get_u64(body, "version"));
    KS_TRY(key_epoch, get_u64(body, "keyEpoch"));
    KS_TRY(ciphertext, get_bytes(body, "ciphertext"));
    KS_TRY(signature, get_bytes(body, "signature", 64));
    KS_TRY(conflict, get_optional_object(body, "conflict"));
    w.base = base;
    w.version = version;
    w.key_epoch = key_epoch;
    w.ciphertext = std::move(ciphertext);
    w.signature = std::move(signature);
    w.conflict = conflict;
    return w;
}

Checked<SealedVersion> read_sealed(const Json& obj) {
    SealedVersion v;
    KS_TRY(ct, get_bytes(obj, "ciphertext"));
    KS_TRY(sig, get_bytes(obj, "signature", 64));
    v.ciphertext = std::move(ct);
    v.signature = std::move(sig);
    // The id is optional because one reader serves two uses: rekey needs it for each history
    // entry, to find the stored row, but not for the previous version, which gets a new random id.
    if (obj.contains("id")) {
        KS_TRY(id, get_id(obj, "id"));
        v.id = id;
    }
    return v;
}

// An item the caller may not see gives the same answer as one that does not exist, so the answer
// does not reveal that the id is taken. The returned row is a snapshot from before any write,
// which is why handlers load the item again before they answer.
Checked<Seen> seen_item(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(id, parse_id(c.seg[2]));
    KS_TRY(item, load_item(c, id));
    if (!item) return std::unexpected(not_found());
    KS_TRY(level, item_level(c, id, s.account_id));
    if (level == Level::None) return std::unexpected(not_found());
    return Seen{s, std::move(*item), level};
}

// Call this after the item or its grants have been written, since the viewers are worked out from
// what is stored at that moment. The feed rows go in first, so that the highest sequence number
// covers them. If the feed stands at 40 and three viewers get rows 41 to 43, the item is marked
// 43; in the other order the mark would miss its own change.
Checked<void> feed_viewers(Ctx& c, const IdBytes& item) {
    KS_TRY(viewers, item_viewers(c, item));
    for (const auto& v : viewers) KS_CHECK(feed(c, v, "item", id_text(item)));
    KS_CHECK(c.db.run("UPDATE items SET changed_seq = (SELECT MAX(seq) FROM feed) WHERE id = ?1", {B(item)}));
    return {};
}

// The item is loaded afresh, so the answer after a write shows the stored result and not the row
// the handler began with.
Answer item_answer(Ctx& c, const IdBytes& item_id, const IdBytes& account) {
    KS_TRY(item, load_item(c, item_id));
    if (!item) return std::unexpected(not_found());
    KS_TRY(json, item_json(c, *item, account));
    return json_answer(OJson{{"item", std::move(json)}});
}

Checked<OJson> conflict_refusal_item(Ctx& c, const ItemRow& item, const IdBytes& account) {
    return item_json(c, item, account);
}

// There is one row for each item, grantee type and grantee. Granting again therefore changes the
// permission and key in place, and rekey relies on this to swap every wrap without deleting grants
// first.
Checked<void> insert_grant(Ctx& c, const IdBytes& item, std::string_view type, const IdBytes& grantee,
                           std::string_view permission, std::uint64_t item_epoch, const KeyWrap& w,
                           const IdBytes& granter) {
    return c.db.run(
        "INSERT INTO item_grants(item_id, grantee_type, grantee_id, permission, item_key_epoch, "
        "grantee_key_epoch, "
        "wrapped_key, granted_by, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(item_id, grantee_type, grantee_id) DO UPDATE SET permission = ?4, item_key_epoch = ?5, "
        "grantee_key_epoch = ?6, wrapped_key = ?7, granted_by = ?8, signature = ?9",
        {B(item), T(type), B(grantee), T(permission), I(item_epoch), I(w.grantee_key_epoch), B(w.wrapped_key),
         B(granter), B(w.signature)});
}

// This must run before the items row is updated, or the old ciphertext is lost. Parameter 6 fills
// both author and signer, because the stored signature is the author's own. The creation time is
// the item's last update, the moment this version was written, not the moment it was set aside.
Checked<void> keep_version(Ctx& c, const ItemRow& item) {
    return c.db.run(
        "INSERT INTO item_versions(id, item_id, kind, version, key_epoch, ciphertext, author_id, "
        "signed_by, owner_type, owner_id, signature, created_at) "
        "VALUES (?1, ?2, 'version', ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10)",
        {B(random_id()), B(item.id), I(item.version), I(item.key_epoch), B(item.ciphertext),
         B(item.author_id), T(item.owner_type), B(item.owner_id), B(item.signature), I(item.updated_at)});
}

// The copy is filed under the version the losing edit was based on, not the one that won. Its key
// epoch comes from the item row passed in, so the caller must pass a row holding the epoch the
// ciphertext was sealed under. Author and signer are both the caller.
Checked<void> keep_conflict(Ctx& c, const ItemRow& item, const Json& conflict, const IdBytes& author) {
    KS_TRY(base, get_u64(conflict, "baseVersion"));
    KS_TRY(ct, get_bytes(conflict, "ciphertext"));
    KS_TRY(sig, get_bytes(conflict, "signature", 64));
    return c.db.run(
        "INSERT INTO item_versions(id, item_id, kind, version, key_epoch, ciphertext, author_id, "
        "signed_by, owner_type, owner_id, signature, created_at) "
        "VALUES (?1, ?2, 'conflict', ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9, ?10)",
        {B(random_id()), B(item.id), I(base), I(item.key_epoch), B(ct), B(author), T(item.owner_type),
         B(item.owner_id), B(sig), I(c.now)});
}

namespace {

// The usual version conflict carries the current item in its extra data. This one leaves it out,
// to try a client that expects it.
Refusal conflict_without_item() {
    return refuse(409, "version_conflict");
}

// All parts of the body are read and the membership is tested before the first insert, so a
// refused creation leaves no item behind. A new item starts at version 1 and key epoch 1, and
// other numbers are a bad request.
Answer create_item(Ctx& c, const Session& s, const IdBytes& id, const Json& body, std::uint64_t version,
                   std::uint64_t key_epoch, const Bytes& ciphertext, const Bytes& signature) {
    if (version != 1 || key_epoch != 1) return std::unexpected(bad_request());
    KS_TRY(owner_obj, get_optional_object(body, "owner"));
    KS_TRY(owner_access_obj, get_optional_object(body, "ownerAccess"));
    KS_TRY(creator_obj, get_optional_object(body, "creatorAccess"));
    KS_TRY(grants, read_grants(body));
    std::string owner_type = "user";
    IdBytes owner_id = s.account_id;
    if (owner_obj) {
        KS_TRY(type, get_text(*owner_obj, "type"));
        KS_TRY(oid, get_id(*owner_obj, "id"));
        // Leaving out the owner makes the caller the owner. An owner that is named must be a
        // space, so naming a user is refused even when it is the caller. Membership in any role is
        // enough to create an item there.
        if (type != "space") return std::unexpected(bad_request());
        KS_TRY(member, c.db.row("SELECT role FROM space_members WHERE space_id = ?1 AND user_id = ?2",
                                {B(oid), B(s.account_id)}));
        if (!member) return std::unexpected(forbidden());
        owner_type = "space";
        owner_id = oid;
    }
    // Parsing treats this key as optional, but without it there would be no wrap to store for the
    // owner, and the owner's grant is an ordinary row like the others.
    if (!owner_access_obj) return std::unexpected(bad_request());
    KS_TRY(owner_access, read_wrap(*owner_access_obj));
    std::optional<KeyWrap> creator;
    if (creator_obj) {
        KS_TRY(w, read_wrap(*creator_obj));
        creator = std::move(w);
    }
    KS_CHECK(c.db.run(
        "INSERT INTO items(id, owner_type, owner_id, version, key_epoch, ciphertext, author_id, "
        "signature, updated_at) VALUES (?1, ?2, ?3, 1, 1, ?4, ?5, ?6, ?7)",
        {B(id), T(owner_type), B(owner_id), B(ciphertext), B(s.account_id), B(signature), I(c.now)}));
    KS_CHECK(insert_grant(c, id, owner_type, owner_id, "manage", 1, owner_access, s.account_id));
    // For an item the caller owns, the creator and the owner are the same grantee, and a second
    // insert would overwrite the owner's wrap. The creator's own grant therefore matters only when
    // a space is the owner.
    if (creator && owner_type == "space") {
        KS_CHECK(insert_grant(c, id, "user", s.account_id, "manage", 1, *creator, s.account_id));
    }
    for (const auto& g : grants) {
        KS_CHECK(insert_grant(c, id, g.grantee_type, g.grantee_id, g.permission, 1, g.wrap, s.account_id));
    }
    KS_CHECK(feed_viewers(c, id));
    return item_answer(c, id, s.account_id);
}

// One call both creates and updates: a base version of 0 means the client believes the item is
// new. The tests run from access to pending re-key, version and key epoch, and the stored item is
// changed after all of them have passed.
Answer put_item(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(id, parse_id(c.seg[2]));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(w, read_item_write(body));
    const auto& [base, version, key_epoch, ciphertext, signature, conflict] = w;
    if (c.st.mode("conflict_without_item")) return std::unexpected(conflict_without_item());
    KS_TRY(item, load_item(c, id));
    if (!item) {
        // A base above 0 says the client knew an earlier version, so a missing item is reported as
        // not found and not created again.
        if (base != 0) return std::unexpected(not_found());
        return create_item(c, s, id, body, version, key_epoch, ciphertext, signature);
    }
    KS_TRY(level, item_level(c, id, s.account_id));
    // A client trying to create an item must learn that the id is taken, even by an item it cannot
    // see. Any other write to an unseen item gets the same answer as an unknown id.
    if (level == Level::None) return std::unexpected(base == 0 ? refuse(409, "item_exists") : not_found());
    if (level < Level::Edit) return std::unexpected(forbidden());
    // delete_access sets this mark when someone else's grant is removed. Until rekey clears it,
    // ordinary writes are refused, so new content is not sealed under a key the removed grantee
    // has held.
    if (item->rekey_pending) return std::unexpected(refuse(409, "rekey_required"));
    // With the item at version 5, a write based on 4 is refused, and the current entry goes along
    // so that the client can merge. A write based on 5 must then call itself 6.
    if (base != item->version) {
        KS_TRY(current, conflict_refusal_item(c, *item, s.account_id));
        Refusal r = refuse(409, "version_conflict");
        r.extra["item"] = std::move(current);
        return std::unexpected(std::move(r));
    }
    if (version != item->version + 1) return std::unexpected(bad_request());
    if (key_epoch != item->key_epoch) return std::unexpected(refuse(409, "stale_key"));
    // Both copies are made from the row loaded earlier, and the version being replaced must be
    // saved before the update below overwrites it.
    KS_CHECK(keep_version(c, *item));
    if (conflict) KS_CHECK(keep_conflict(c, *item, *conflict, s.account_id));
    // The key epoch is not in the update, since it was just found equal to the stored one; rekey
    // is where it changes.
    KS_CHECK(c.db.run(
        "UPDATE items SET version = ?2, ciphertext = ?3, signature = ?4, author_id = ?5, updated_at = ?6 "
        "WHERE id = ?1",
        {B(id), I(version), B(ciphertext), B(signature), B(s.account_id), I(c.now)}));
    KS_CHECK(feed_viewers(c, id));
    return item_answer(c, id, s.account_id);
}

}  // namespace

// Hostile item answers: another ciphertext, an older version or another item's entry.
Checked<void> hostile_item(Ctx& c, OJson& out, const ItemRow& item, const IdBytes& account) {
    // The oldest stored version replaces the content fields, while the rest of the entry stays
    // current. For an item at version 5 with 1 to 4 stored, this serves version 1. An item that
    // was never edited has no stored version and is served unchanged.
    if (c.st.mode("replayed_version")) {
        KS_TRY(old, c.db.row("SELECT version, key_epoch, ciphertext, author_id, signature FROM item_versions "
                             "WHERE item_id = ?1 AND kind = 'version' ORDER BY version LIMIT 1",
                             {B(item.id)}));
        if (old) {
            out["version"] = old->u(0);
            out["keyEpoch"] = old->u(1);
            out["ciphertext"] = b64(old->b(2));
            out["authorId"] = id_text(old->id(3));
            out["signature"] = b64(old->b(4));
        }
    }
    // In the same example this serves version 4, with its time as well. It runs after the block
    // above, so with both modes on this one decides the shared fields.
    if (c.st.mode("previous_version")) {
        // The copy of the version before the current one, as it was served while it was current.
        KS_TRY(held, c.db.row("SELECT version, key_epoch, ciphertext, author_id, signature, created_at "
                              "FROM item_versions WHERE item_id = ?1 AND kind = 'version' "
                              "ORDER BY version DESC LIMIT 1",
                              {B(item.id)}));
        if (held) {
            out["version"] = held->u(0);
            out["keyEpoch"] = held->u(1);
            out["ciphertext"] = b64(held->b(2));
            out["authorId"] = id_text(held->id(3));
            out["signature"] = b64(held->b(4));
            out["updatedAt"] = time_text(held->i(5));
        }
    }
    const Json* moved = c.st.mode("moved_ciphertext");
    const Json* other = c.st.mode("other_item_entry");
    if (!moved && !other) return {};
    // The version number stays that of the current item, so the mismatch shows only when the
    // signature or ciphertext is checked. This branch returns at once, and other_item_entry has no
    // effect beside it.
    if (moved && moved->value("what", std::string("other-item")) == "older") {
        // An older ciphertext and signature under the current version.
        KS_TRY(old,
               c.db.row(
                   "SELECT ciphertext, signature FROM item_versions WHERE item_id = ?1 AND kind = 'version' "
                   "ORDER BY version DESC LIMIT 1",
                   {B(item.id)}));
        if (old) {
            out["ciphertext"] = b64(old->b(0));
            out["signature"] = b64(old->b(1));
        }
        return {};
    }
    // The donor is the most recently updated other item that the account can see. If there is
    // none, the loop ends without a change and the true entry is served.
    KS_TRY(candidates,
           c.db.rows("SELECT id FROM items WHERE id <> ?1 ORDER BY updated_at DESC", {B(item.id)}));
    for (const auto& r : candidates) {
        KS_TRY(level, item_level(c, r.id(0), account));
        if (level == Level::None) continue;
        KS_TRY(donor, load_item(c, r.id(0)));
        // When both modes are on, the whole entry is replaced, id included. Otherwise the id and
        // version remain those of the requested item, and just the ciphertext and signature come
        // from the donor.
        if (other) {
            KS_TRY(entry, item_json(c, *donor, account));
            out = std::move(entry);
        } else {
            out["ciphertext"] = b64(donor->ciphertext);
            out["signature"] = b64(donor->signature);
        }
        break;
    }
    return {};
}

namespace {

// Ids of the hostile mode "forged_entries": none of them is ever an item of the stand-in's.
constexpr std::string_view kForgedPrefix = "f0f0f0f0-0000-4000-8000-";

std::string forged_id(std::uint64_t n) {
    // Twelve hex digits and the closing zero byte fill the 13 characters. Counting starts at 1, so
    // n = 0 ends in 000000000001 and n = 15 in 000000000010; with the 24 characters of the prefix,
    // the id has the usual 36.
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012llx", static_cast<unsigned long long>(n + 1));
    return std::string(kForgedPrefix) + tail;
}

// The entry of the item the account sees first: its fields stand under each forged id, where the
// signatures, which cover the id, no longer hold. None when the account sees no item.
Checked<std::optional<OJson>> forged_donor(Ctx& c, const IdBytes& account) {
    // Going by rowid gives the same donor from call to call while that item stays visible, so a
    // forged entry in a list and the one fetched by id carry the same content.
    KS_TRY(rows, c.db.rows("SELECT id FROM items ORDER BY rowid"));
    for (const auto& r : rows) {
        KS_TRY(level, item_level(c, r.id(0), account));
        if (level == Level::None) continue;
        KS_TRY(item, load_item(c, r.id(0)));
        if (!item) continue;
        KS_TRY(entry, item_json(c, *item, account));
        return std::optional<OJson>(std::move(entry));
    }
    return std::optional<OJson>();
}

// A missing, negative or non-numeric count reads as 0 and adds nothing.
std::uint64_t forged_count(const Json& m) {
    return m.contains("count") && m["count"].is_number_unsigned() ? m["count"].get<std::uint64_t>() : 0;
}

}  // namespace

Checked<void> add_forged_entries(Ctx& c, OJson& items, const IdBytes& account) {
    const Json* m = c.st.mode("forged_entries");
    if (!m) return {};
    KS_TRY(donor, forged_donor(c, account));
    if (!donor) return {};
    // The copies differ in their id alone. A count of 3 appends three entries at the end, with ids
    // ending in 1, 2 and 3.
    for (std::uint64_t n = 0; n < forged_count(*m); ++n) {
        OJson entry = *donor;
        entry["id"] = forged_id(n);
        items.push_back(std::move(entry));
    }
    return {};
}

void list_forged_entries(Ctx& c, OJson& items) {
    const Json* m = c.st.mode("forged_entries");
    // This needs the listed flag as well as the mode. The entries hold just an id and a version;
    // the full entry is made by forged_item when the client asks for that id.
    if (!m || !m->value("listed", false)) return;
    for (std::uint64_t n = 0; n < forged_count(*m); ++n)
        items.push_back(OJson{{"id", forged_id(n)}, {"version", 1}});
}

Checked<std::optional<OJson>> forged_item(Ctx& c, const IdBytes& account, std::string_view id) {
    const Json* m = c.st.mode("forged_entries");
    // Any id with the prefix is answered, whether or not its number lies within the count. An
    // empty result means that the normal lookup should go on.
    if (!m || !m->value("listed", false) || !id.starts_with(kForgedPrefix)) return std::optional<OJson>();
    KS_TRY(donor, forged_donor(c, account));
    if (!donor) return std::optional<OJson>();
    (*donor)["id"] = std::string(id);
    return donor;
}

namespace {

Answer get_item(Ctx& c) {
    {
        // Forged ids have to be tried first, because seen_item would answer not found for an id
        // that is not stored. The session is required before either path.
        KS_TRY(s, require_session(c));
        KS_TRY(forged, forged_item(c, s.account_id, c.seg[2]));
        if (forged) return json_answer(OJson{{"item", std::move(*forged)}});
    }
    KS_TRY(seen, seen_item(c));
    KS_TRY(json, item_json(c, seen.item, seen.session.account_id));
    // The entry is built truthfully and then altered, and just for this read: the answers that
    // follow a write go through item_answer, which does not call this.
    KS_CHECK(hostile_item(c, json, seen.item, seen.session.account_id));
    return json_answer(OJson{{"item", std::move(json)}});
}

// Moving to the trash and restoring are the same update with a time or NULL. Restoring an item
// that is not in the trash changes nothing in that column but still feeds the viewers. Just the
// restore call looks at a body, and an empty one is accepted.
Answer trash(Ctx& c, bool into_trash) {
    KS_TRY(seen, seen_item(c));
    if (!into_trash) {
        KS_TRY(body,
               parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
        (void)body;
    }
    if (seen.level < Level::Edit) return std::unexpected(forbidden());
    // Version, ciphertext and signature stay: the signature covers the version.
    KS_CHECK(c.db.run("UPDATE items SET deleted_at = ?2 WHERE id = ?1",
                      {B(seen.item.id), into_trash ? I(c.now) : N()}));
    KS_CHECK(feed_viewers(c, seen.item.id));
    return item_answer(c, seen.item.id, seen.session.account_id);
}

Answer purge(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    // Removing an item for good asks for a higher level than trashing it, which an editor may do.
    if (seen.level < Level::Manage) return std::unexpected(forbidden());
    KS_CHECK(purge_item(c, seen.item.id));
    return no_content();
}

// Newest first, so that a history reads from the current copy back in time; of two copies of
// one version (a conflict copy beside the version it lost to), the later stored comes first.
Answer versions(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    KS_TRY(rows,
           c.db.rows("SELECT id, kind, version, key_epoch, ciphertext, author_id, signed_by, owner_type, "
                     "owner_id, signature, created_at FROM item_versions WHERE item_id = ?1 "
                     "ORDER BY version DESC, rowid DESC",
                     {B(seen.item.id)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        OJson v = OJson::object();
        v["id"] = id_text(r.id(0));
        v["kind"] = r.s(1);
        v["version"] = r.u(2);
        v["keyEpoch"] = r.u(3);
        v["ciphertext"] = b64(r.b(4));
        v["authorId"] = id_text(r.id(5));
        // The signer can differ from the author: rekey seals old versions again in the name of the
        // caller while the author stays. Rows without a signer or an owner leave those keys out
        // instead of sending null.
        if (!r.null(6)) v["signedBy"] = id_text(r.id(6));
        if (!r.null(7)) v["owner"] = OJson{{"type", r.s(7)}, {"id", id_text(r.id(8))}};
        v["signature"] = b64(r.b(9));
        v["createdAt"] = time_text(r.i(10));
        list.push_back(std::move(v));
    }
    return json_answer(OJson{{"versions", std::move(list)}});
}

Checked<OJson> access_list(Ctx& c, const ItemRow& item, const IdBytes& account) {
    KS_TRY(entry, item_json(c, item, account));
    KS_TRY(grants, item_grants(c, item.id));
    OJson entries = OJson::array();
    std::vector<IdBytes> people;
    // Grantees and granters share one list, and a person who appears in several grants is listed
    // once. The search is linear, which keeps the order of first appearance.
    auto add_person = [&](const IdBytes& id) {
        if (std::find(people.begin(), people.end(), id) == people.end()) people.push_back(id);
    };
    OJson groups = OJson::array();
    OJson spaces = OJson::array();
    for (const auto& g : grants) {
        const bool owner = g.grantee_type == item.owner_type && g.grantee_id == item.owner_id;
        entries.push_back(grant_entry_json(g, owner));
        if (g.grantee_type == "user") add_person(g.grantee_id);
        // The granter may hold no grant on the item any more, for example after leaving it, yet
        // entries still refer to that id, so the person is listed too.
        add_person(g.granted_by);
        if (g.grantee_type == "group" || g.grantee_type == "space") {
            const bool group = g.grantee_type == "group";
            // Both queries return the same eight columns in the same order, so one block can read
            // either. Spaces have no system flag, and the constant 0 fills its place. If the group
            // or space is gone, its grant entry remains but no details are added.
            KS_TRY(
                circle,
                c.db.row(
                    group
                        ? "SELECT id, name, key_epoch, public_key, public_key_signature, signed_by, system, "
                          "(SELECT COUNT(*) FROM group_members WHERE group_id = groups.id) FROM groups "
                          "WHERE id = ?1"
                        : "SELECT id, name, key_epoch, public_key, public_key_signature, signed_by, 0, "
                          "(SELECT COUNT(*) FROM space_members WHERE space_id = spaces.id) FROM spaces "
                          "WHERE id = ?1",
                    {B(g.grantee_id)}));
            if (circle) {
                OJson k = OJson::object();
                k["id"] = id_text(circle->id(0));
                k["name"] = circle->s(1);
                k["keyEpoch"] = circle->u(2);
                k["publicKey"] = b64(circle->b(3));
                k["publicKeySignature"] = b64(circle->b(4));
                k["signedBy"] = id_text(circle->id(5));
                k["system"] = circle->i(6) != 0;
                k["members"] = circle->i(7);
                (group ? groups : spaces).push_back(std::move(k));
            }
        }
    }
    OJson people_json = OJson::array();
    for (const auto& id : people) {
        KS_TRY(p, person_by_id(c, id));
        if (p) people_json.push_back(std::move(*p));
    }
    OJson out = OJson::object();
    out["item"] = std::move(entry);
    out["entries"] = std::move(entries);
    out["people"] = std::move(people_json);
    out["groups"] = std::move(groups);
    out["spaces"] = std::move(spaces);
    return out;
}

Answer get_access(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    KS_TRY(list, access_list(c, seen.item, seen.session.account_id));
    return json_answer(list);
}

Checked<bool> grantee_exists(Ctx& c, std::string_view type, const IdBytes& id) {
    // The last branch takes any type that is not user or group as a space, so the caller must have
    // passed the type through known_grantee_type first. A deleted account does not count as
    // existing.
    std::string_view sql = type == "user"    ? "SELECT 1 FROM accounts WHERE id = ?1 AND deleted = 0"
                           : type == "group" ? "SELECT 1 FROM groups WHERE id = ?1"
                                             : "SELECT 1 FROM spaces WHERE id = ?1";
    KS_TRY(row, c.db.row(sql, {B(id)}));
    return row.has_value();
}

// A change of an item's grants in the logs of the spaces it concerns: the space that owns the
// item, and the space of the group or the space the grant is for.
Checked<void> audit_grant(Ctx& c, const ItemRow& item, std::string_view action, std::string_view type,
                          const IdBytes& grantee, std::optional<std::string_view> permission) {
    // The list may end up empty: a person's own item shared with another person concerns no space,
    // and nothing is logged.
    std::vector<IdBytes> spaces;
    if (item.owner_type == "space") spaces.push_back(item.owner_id);
    OJson details = OJson::object();
    details["granteeType"] = type;
    details["granteeId"] = id_text(grantee);
    if (type == "group") {
        KS_TRY(group, c.db.row("SELECT space_id, name FROM groups WHERE id = ?1", {B(grantee)}));
        if (group) {
            spaces.push_back(group->id(0));
            details["name"] = group->s(1);
        }
    } else if (type == "space") {
        spaces.push_back(grantee);
    }
    if (permission) details["permission"] = *permission;
    // unique drops only neighbouring duplicates, hence the sort. An item owned by a space and
    // shared with a group of that same space puts the space in the list twice, and this leaves one
    // log entry.
    std::sort(spaces.begin(), spaces.end());
    spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
    for (const auto& space : spaces) KS_CHECK(audit(c, space, action, "item", item.id, details));
    return {};
}

Answer put_access(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    const std::string& type = c.seg[4];
    if (!known_grantee_type(type)) return std::unexpected(not_found());
    KS_TRY(grantee, parse_id(c.seg[5]));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(permission, get_text(body, "permission"));
    KS_TRY(item_epoch, get_u64(body, "itemKeyEpoch"));
    KS_TRY(wrap, read_wrap(body));
    if (level_of(permission) == Level::None) return std::unexpected(bad_request());
    if (seen.level < Level::Manage) return std::unexpected(forbidden());
    KS_TRY(exists, grantee_exists(c, type, grantee));
    if (!exists) return std::unexpected(not_found());
    // The wrapped key must be the item's current one. With the item at epoch 3, a grant made for
    // epoch 2 would hand over a key that no longer opens it.
    if (item_epoch != seen.item.key_epoch) return std::unexpected(refuse(409, "stale_key"));
    // The owner's key may be wrapped again through this call, but the permission stays manage
    // whatever the request says, and the change is not logged as sharing.
    const bool is_owner = type == seen.item.owner_type && grantee == seen.item.owner_id;
    KS_CHECK(insert_grant(c, seen.item.id, type, grantee, is_owner ? "manage" : permission, item_epoch, wrap,
                          seen.session.account_id));
    if (!is_owner) KS_CHECK(audit_grant(c, seen.item, "item.shared", type, grantee, permission));
    if (type == "user") {
        // A delivered spare key consumes the invitations sent to that person's e-mail.
        KS_TRY(person, load_account(c, grantee));
        // The feed row goes to the caller, whose list of backup invitations may have become
        // shorter, and not to the grantee. It is written even if no invitation matched.
        if (person) {
            KS_CHECK(
                c.db.run("DELETE FROM backup_invitations WHERE item_id = ?1 AND email = ?2 COLLATE NOCASE",
                         {B(seen.item.id), T(person->email)}));
            KS_CHECK(feed(c, seen.session.account_id, "changed", "backup"));
        }
    }
    // This follows the insert, so the new grantee is already among the viewers and hears of the
    // item.
    KS_CHECK(feed_viewers(c, seen.item.id));
    KS_TRY(item, load_item(c, seen.item.id));
    KS_TRY(list, access_list(c, *item, seen.session.account_id));
    return json_answer(list);
}

Answer delete_access(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    const std::string& type = c.seg[4];
    if (!known_grantee_type(type)) return std::unexpected(not_found());
    KS_TRY(grantee, parse_id(c.seg[5]));
    // The grant must exist in exactly this form. Someone who sees the item through a group and has
    // no grant of their own gets not found when trying to leave it.
    KS_TRY(row,
           c.db.row("SELECT 1 FROM item_grants WHERE item_id = ?1 AND grantee_type = ?2 AND grantee_id = ?3",
                    {B(seen.item.id), T(type), B(grantee)}));
    if (!row) return std::unexpected(not_found());
    const bool own = type == "user" && grantee == seen.session.account_id;
    const bool owner_grant = type == seen.item.owner_type && grantee == seen.item.owner_id;
    // This stands before the next test, so an owner cannot leave their own item, and a manager
    // cannot remove the owner either. Others may drop their own grant at any level.
    if (owner_grant) return std::unexpected(forbidden());
    if (!own && seen.level < Level::Manage) return std::unexpected(forbidden());
    // The viewers must be read before the grant goes. If A, B and C saw the item through a group
    // and C also has a grant of their own, removing the group leaves A out of the later list when
    // A had no other grant, and A is then told of the removal.
    KS_TRY(before, item_viewers(c, seen.item.id));
    // A hostile service keeps the grant it was told to remove, and still asks for the re-key.
    const Json* kept = c.st.mode("relisted_grantee");
    if (!kept || kept->value("userId", std::string()) != id_text(grantee))
        KS_CHECK(
            c.db.run("DELETE FROM item_grants WHERE item_id = ?1 AND grantee_type = ?2 AND grantee_id = ?3",
                     {B(seen.item.id), T(type), B(grantee)}));
    // A removal by someone else blocks put_item until the item is re-keyed. Leaving by one's own
    // choice does not set the mark, so the others can go on editing.
    if (!own) KS_CHECK(c.db.run("UPDATE items SET rekey_pending = 1 WHERE id = ?1", {B(seen.item.id)}));
    KS_CHECK(audit_grant(c, seen.item, own ? "item.left" : "item.unshared", type, grantee, std::nullopt));
    KS_TRY(after, item_viewers(c, seen.item.id));
    // feed_viewers reaches those who still see the item, so the ones who lost it need this
    // separate row.
    for (const auto& v : before) {
        if (std::find(after.begin(), after.end(), v) == after.end()) {
            KS_CHECK(feed(c, v, "removed", id_text(seen.item.id)));
        }
    }
    KS_CHECK(feed_viewers(c, seen.item.id));
    KS_TRY(level, item_level(c, seen.item.id, seen.session.account_id));
    // After leaving, the caller may no longer see the item, and then gets no access list. A caller
    // who still has access by another way gets the list as it now stands.
    if (level == Level::None || c.st.mode("revoke_without_list")) return no_content();
    KS_TRY(item, load_item(c, seen.item.id));
    KS_TRY(list, access_list(c, *item, seen.session.account_id));
    return json_answer(list);
}

// The client sends everything sealed anew in one request: the new version, the current one, the
// stored history and a wrap for each grant. All of it is read and compared with the stored state
// before the first write, so a refusal in those tests changes nothing.
Answer rekey(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(w, read_item_write(body));
    const auto& [base, version, key_epoch, ciphertext, signature, conflict] = w;
    KS_TRY(grants, read_grants(body));
    KS_TRY(history_list, get_array(body, "history"));
    KS_TRY(previous_obj, get_object(body, "previous"));
    KS_TRY(previous, read_sealed(*previous_obj));
    std::vector<SealedVersion> history;
    for (const auto& h : *history_list) {
        if (!h.is_object()) return std::unexpected(bad_request());
        KS_TRY(v, read_sealed(h));
        // Without an id the entry could not be matched to a stored row.
        if (!v.id) return std::unexpected(bad_request());
        history.push_back(std::move(v));
    }
    if (c.st.mode("conflict_without_item")) return std::unexpected(conflict_without_item());
    // This refers to the snapshot taken at the start, so below it still gives the old version,
    // epoch and update time, even after rows have been written.
    const ItemRow& item = seen.item;
    const IdBytes me = seen.session.account_id;
    if (seen.level < Level::Edit) return std::unexpected(forbidden());
    if (base != item.version) {
        KS_TRY(current, item_json(c, item, me));
        Refusal r = refuse(409, "version_conflict");
        r.extra["item"] = std::move(current);
        return std::unexpected(std::move(r));
    }
    // With the item at version 7 and key epoch 2, the request must have base 7, version 8 and key
    // epoch 3. put_item, by contrast, wants the epoch unchanged.
    if (version != item.version + 1) return std::unexpected(bad_request());
    if (key_epoch != item.key_epoch + 1) return std::unexpected(refuse(409, "stale_key"));
    // Conflict copies count as well, since the query does not filter by kind. If another edit
    // stored a fourth row while the client prepared three, the counts differ and the client has to
    // read the history again.
    KS_TRY(stored, c.db.rows("SELECT id FROM item_versions WHERE item_id = ?1", {B(item.id)}));
    if (stored.size() != history.size()) return std::unexpected(refuse(409, "history_changed"));
    for (const auto& h : history) {
        const bool listed =
            std::any_of(stored.begin(), stored.end(), [&](const Row& r) { return r.id(0) == *h.id; });
        if (!listed) return std::unexpected(refuse(409, "history_changed"));
    }
    KS_TRY(current_grants, item_grants(c, item.id));
    // A grant added or removed since the client read the access list shows up here. Going on
    // without this test would leave a new grantee with a wrap of the old key.
    if (current_grants.size() != grants.size()) return std::unexpected(refuse(409, "access_changed"));
    for (const auto& g : grants) {
        const bool known = std::any_of(current_grants.begin(), current_grants.end(), [&](const Grant& cg) {
            return cg.grantee_type == g.grantee_type && cg.grantee_id == g.grantee_id;
        });
        if (!known) return std::unexpected(refuse(409, "access_changed"));
    }
    // Kind, version, author and creation time stay as they were, so the history reads the same.
    // The signer becomes the caller, who made the new signature.
    for (const auto& h : history) {
        KS_CHECK(c.db.run(
            "UPDATE item_versions SET ciphertext = ?2, signature = ?3, key_epoch = ?4, signed_by = ?5 "
            "WHERE id = ?1",
            {B(*h.id), B(h.ciphertext), B(h.signature), I(key_epoch), B(me)}));
    }
    // The current version, re-sealed under the new key, joins the stored versions.
    KS_CHECK(c.db.run(
        "INSERT INTO item_versions(id, item_id, kind, version, key_epoch, ciphertext, author_id, "
        "signed_by, owner_type, owner_id, signature, created_at) "
        "VALUES (?1, ?2, 'version', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        {B(random_id()), B(item.id), I(item.version), I(key_epoch), B(previous.ciphertext), B(item.author_id),
         B(me), T(item.owner_type), B(item.owner_id), B(previous.signature), I(item.updated_at)}));
    if (conflict) {
        // keep_conflict takes the key epoch from the row it is given, and the snapshot still holds
        // the old one. The copy carries the new epoch, under which the conflict text was sealed.
        ItemRow rekeyed = item;
        rekeyed.key_epoch = key_epoch;
        KS_CHECK(keep_conflict(c, rekeyed, *conflict, me));
    }
    // The grants match existing rows, so each insert replaces the wrap and epoch in place. The
    // owner's permission is held at manage, as in put_access.
    for (const auto& g : grants) {
        const bool owner = g.grantee_type == item.owner_type && g.grantee_id == item.owner_id;
        KS_CHECK(insert_grant(c, item.id, g.grantee_type, g.grantee_id, owner ? "manage" : g.permission,
                              key_epoch, g.wrap, me));
    }
    // Clearing the pending mark in the same statement that stores the new key lets ordinary writes
    // go on from the new version.
    KS_CHECK(c.db.run(
        "UPDATE items SET version = ?2, key_epoch = ?3, ciphertext = ?4, signature = ?5, author_id = ?6, "
        "updated_at = ?7, rekey_pending = 0 WHERE id = ?1",
        {B(item.id), I(version), I(key_epoch), B(ciphertext), B(signature), B(me), I(c.now)}));
    KS_CHECK(feed_viewers(c, item.id));
    return item_answer(c, item.id, me);
}

}  // namespace

Answer route_items(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& seg = c.seg;
    // The size is tested first, so the fixed places of seg can be read. The id in segment 2 is not
    // checked here; the handlers parse it.
    if (seg.size() >= 3 && seg[1] == "items") {
        if (seg.size() == 3 && m == "GET") return get_item(c);
        if (seg.size() == 3 && m == "PUT") return put_item(c);
        if (seg.size() == 3 && m == "DELETE") return trash(c, true);
        if (seg.size() == 4 && seg[3] == "restore" && m == "POST") return trash(c, false);
        if (seg.size() == 4 && seg[3] == "purge" && m == "POST") return purge(c);
        if (seg.size() == 4 && seg[3] == "versions" && m == "GET") return versions(c);
        if (seg.size() == 4 && seg[3] == "rekey" && m == "POST") return rekey(c);
        if (seg.size() == 4 && seg[3] == "access" && m == "GET") return get_access(c);
        if (seg.size() == 6 && seg[3] == "access" && m == "PUT") return put_access(c);
        if (seg.size() == 6 && seg[3] == "access" && m == "DELETE") return delete_access(c);
    }
    // A known path with another method also ends here, so the caller sees it as unmatched and not
    // as a refusal by an item handler.
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
