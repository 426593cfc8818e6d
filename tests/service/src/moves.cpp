// Items moved into a space (owner becomes the space, new grants for the space and its everyone
// group, outsiders' manage grants turned to edit) and out of one (re-keyed, every grant replaced).
#include <set>

#include "circles.hpp"
#include "item_writes.hpp"

namespace kestrava::standin {

namespace {

// Serves the two ways an item changes owner. Each handler parses the whole request, compares it
// with the stored item, its grants and the spaces involved, and starts to write only after these
// checks. Moving in keeps the item's key and adds grants beside those it has; moving out takes
// content, history and grants sealed for the next key epoch and replaces what is stored. Both work
// on the item row read at the start, which keeps its old values while the tables change, and both
// answer with the item.
Refusal version_conflict(Ctx& c, const ItemRow& item, const IdBytes& account) {
    Refusal r = refuse(409, "version_conflict");
    if (auto current = item_json(c, item, account)) r.extra["item"] = std::move(*current);
    return r;
}

// A user's manage grant that becomes an edit grant. It carries no wrapped key, because the update
// leaves the stored one in place.
struct Downgrade {
    IdBytes grantee{};
    Bytes signature;
};

Answer move_in(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(w, read_item_write(body));
    KS_TRY(space, get_id(body, "spaceId"));
    KS_TRY(space_access_obj, get_object(body, "spaceAccess"));
    KS_TRY(space_access, read_wrap(*space_access_obj));
    KS_TRY(downgrade_list, get_array(body, "downgrades"));
    KS_TRY(everyone_obj, get_optional_object(body, "everyoneAccess"));
    std::vector<Downgrade> downgrades;
    for (const auto& d : *downgrade_list) {
        if (!d.is_object()) return std::unexpected(bad_request());
        KS_TRY(grantee, get_id(d, "granteeId"));
        KS_TRY(signature, get_bytes(d, "signature", 64));
        downgrades.push_back(Downgrade{grantee, std::move(signature)});
    }
    std::optional<KeyWrap> everyone_access;
    if (everyone_obj) {
        KS_TRY(wrap, read_wrap(*everyone_obj));
        everyone_access = std::move(wrap);
    }
    const ItemRow& item = seen.item;
    const IdBytes me = seen.session.account_id;
    if (item.owner_type != "user" || item.owner_id != me) return std::unexpected(forbidden());
    KS_TRY(space_row, c.db.row("SELECT key_epoch FROM spaces WHERE id = ?1", {B(space)}));
    if (!space_row) return std::unexpected(not_found());
    KS_TRY(role, space_role(c, space, me));
    if (!role) return std::unexpected(forbidden());
    // A stale base is answered before the version step is looked at, so a client that lost a race
    // gets the conflict with the current item. With the item at version 7, base 7 and version 8
    // pass, base 6 is a conflict, and base 7 with version 9 is a bad request.
    if (w.base != item.version) return std::unexpected(version_conflict(c, item, me));
    if (w.version != item.version + 1) return std::unexpected(bad_request());
    // The item keeps its key in this direction, so the write must name the stored epoch unchanged,
    // while the wrap made for the space must name the space's own current epoch.
    if (w.key_epoch != item.key_epoch || space_access.grantee_key_epoch != space_row->u(0)) {
        return std::unexpected(refuse(409, "stale_key"));
    }
    KS_TRY(everyone,
           c.db.row("SELECT id, key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(space)}));
    // The everyone grant exactly when the space has that group, at its current epoch.
    if (everyone.has_value() != everyone_access.has_value() ||
        (everyone && everyone_access->grantee_key_epoch != everyone->u(1))) {
        return std::unexpected(refuse(409, "stale_circles"));
    }
    KS_TRY(grants, item_grants(c, item.id));
    for (const auto& d : downgrades) {
        // Only a user's direct manage grant can be lowered, and only for someone outside the
        // space; a grantee who fails either test makes the whole request malformed.
        auto it = std::find_if(grants.begin(), grants.end(), [&](const Grant& g) {
            return g.grantee_type == "user" && g.grantee_id == d.grantee;
        });
        if (it == grants.end() || it->permission != "manage") return std::unexpected(bad_request());
        KS_TRY(member, space_role(c, space, d.grantee));
        if (member) return std::unexpected(bad_request());
    }
    // Has to come before the update, which overwrites the version, ciphertext and signature this
    // row still describes.
    KS_CHECK(keep_version(c, item));
    KS_CHECK(
        c.db.run("UPDATE items SET owner_type = 'space', owner_id = ?2, version = ?3, ciphertext = ?4, "
                 "signature = ?5, author_id = ?6, updated_at = ?7 WHERE id = ?1",
                 {B(item.id), B(space), I(w.version), B(w.ciphertext), B(w.signature), B(me), I(c.now)}));
    KS_CHECK(insert_grant(c, item.id, "space", space, "manage", item.key_epoch, space_access, me));
    if (everyone)
        KS_CHECK(
            insert_grant(c, item.id, "group", everyone->id(0), "view", item.key_epoch, *everyone_access, me));
    // The same wrapped key, granted again at edit under the mover's new signature.
    for (const auto& d : downgrades) {
        KS_CHECK(
            c.db.run("UPDATE item_grants SET permission = 'edit', signature = ?3, granted_by = ?4 "
                     "WHERE item_id = ?1 AND grantee_type = 'user' AND grantee_id = ?2",
                     {B(item.id), B(d.grantee), B(d.signature), B(me)}));
    }
    KS_CHECK(audit(c, space, "item.moved", "item", item.id));
    KS_CHECK(feed_viewers(c, item.id));
    return item_answer(c, item.id, me);
}

Answer move_out(Ctx& c) {
    KS_TRY(seen, seen_item(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(w, read_item_write(body));
    KS_TRY(owner_access_obj, get_object(body, "ownerAccess"));
    KS_TRY(owner_access, read_wrap(*owner_access_obj));
    KS_TRY(owner_obj, get_optional_object(body, "owner"));
    KS_TRY(grants, read_grants(body));
    KS_TRY(history_list, get_array(body, "history"));
    KS_TRY(previous_obj, get_object(body, "previous"));
    KS_TRY(previous, read_sealed(*previous_obj));
    std::optional<IdBytes> destination;
    if (body.contains("spaceId")) {
        KS_TRY(d, get_id(body, "spaceId"));
        destination = d;
    }
    // The owner object only repeats the destination: it must be a space with the same id as
    // spaceId, so an owner sent without a spaceId is refused.
    if (owner_obj) {
        KS_TRY(type, get_text(*owner_obj, "type"));
        KS_TRY(id, get_id(*owner_obj, "id"));
        if (type != "space" || !destination || id != *destination) return std::unexpected(bad_request());
    }
    std::vector<SealedVersion> history;
    for (const auto& h : *history_list) {
        if (!h.is_object()) return std::unexpected(bad_request());
        KS_TRY(v, read_sealed(h));
        if (!v.id) return std::unexpected(bad_request());
        history.push_back(std::move(v));
    }
    const ItemRow& item = seen.item;
    const IdBytes me = seen.session.account_id;
    if (item.owner_type != "space" || seen.level < Level::Manage) return std::unexpected(forbidden());
    if (destination && *destination == item.owner_id) return std::unexpected(forbidden());
    // Stays empty when the item goes to the caller's own account or to a space without a system
    // group; the checks below then refuse every group grant.
    std::optional<Row> everyone;
    if (destination) {
        KS_TRY(role, space_role(c, *destination, me));
        if (!role) return std::unexpected(forbidden());
        KS_TRY(group, c.db.row("SELECT id, key_epoch FROM groups WHERE space_id = ?1 AND system = 1",
                               {B(*destination)}));
        everyone = std::move(group);
    }
    if (w.base != item.version) return std::unexpected(version_conflict(c, item, me));
    if (w.version != item.version + 1) return std::unexpected(bad_request());
    // Leaving a space re-keys the item, so the write must be exactly one epoch on: an item at
    // epoch 3 needs 4, and a write still at 3 is refused.
    if (w.key_epoch != item.key_epoch + 1) return std::unexpected(refuse(409, "stale_key"));
    KS_TRY(stored, c.db.rows("SELECT id FROM item_versions WHERE item_id = ?1", {B(item.id)}));
    // The client sealed the history from a list it read earlier. If a version was added since, say
    // three are stored and two sent, the counts differ; an id not stored for this item fails the
    // lookup below.
    if (stored.size() != history.size()) return std::unexpected(refuse(409, "history_changed"));
    for (const auto& h : history) {
        const bool listed =
            std::any_of(stored.begin(), stored.end(), [&](const Row& r) { return r.id(0) == *h.id; });
        if (!listed) return std::unexpected(refuse(409, "history_changed"));
    }
    // The people who hold the item stay exactly those who held it (the caller may join them).
    KS_TRY(current, item_grants(c, item.id));
    // Sets of user ids without the caller, so order does not matter and the caller may be on one
    // side only. Permissions are not compared, so a person's level may change with the move.
    std::set<IdBytes> held, sent;
    for (const auto& g : current) {
        if (g.grantee_type == "user" && g.grantee_id != me) held.insert(g.grantee_id);
    }
    bool everyone_sent = false;
    for (const auto& g : grants) {
        if (g.grantee_type == "user") {
            if (g.grantee_id != me) sent.insert(g.grantee_id);
        } else if (g.grantee_type == "group" && everyone && g.grantee_id == everyone->id(0)) {
            if (g.wrap.grantee_key_epoch != everyone->u(1))
                return std::unexpected(refuse(409, "stale_circles"));
            everyone_sent = true;
        } else {
            // No grant of the space the item leaves, nor of any other circle.
            return std::unexpected(bad_request());
        }
    }
    if (held != sent) return std::unexpected(refuse(409, "access_changed"));
    if (everyone.has_value() != everyone_sent) return std::unexpected(refuse(409, "stale_circles"));
    const IdBytes old_space = item.owner_id;
    const std::string owner_type = destination ? "space" : "user";
    const IdBytes owner_id = destination ? *destination : me;
    KS_TRY(viewers_before, item_viewers(c, item.id));
    // The client signs every version it re-seals under the new owner where it named the old one,
    // so the stored owner follows (a version of another owner keeps its own).
    for (const auto& h : history) {
        // SQLite evaluates both CASE expressions against the row as it was, so the second still
        // sees the old owner_type although the first assignment replaces it.
        KS_CHECK(c.db.run(
            "UPDATE item_versions SET ciphertext = ?2, signature = ?3, key_epoch = ?4, signed_by = ?5, "
            "owner_type = CASE WHEN owner_type = ?6 AND owner_id = ?7 THEN ?8 ELSE owner_type END, "
            "owner_id = CASE WHEN owner_type = ?6 AND owner_id = ?7 THEN ?9 ELSE owner_id END "
            "WHERE id = ?1",
            {B(*h.id), B(h.ciphertext), B(h.signature), I(w.key_epoch), B(me), T(item.owner_type),
             B(item.owner_id), T(owner_type), B(owner_id)}));
    }
    // The content being replaced joins the history with its old version number, author and time,
    // but sealed for the new epoch and signed by the caller: an item at version 7 and epoch 3
    // leaves a row of version 7 at epoch 4.
    KS_CHECK(c.db.run(
        "INSERT INTO item_versions(id, item_id, kind, version, key_epoch, ciphertext, author_id, "
        "signed_by, owner_type, owner_id, signature, created_at) "
        "VALUES (?1, ?2, 'version', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        {B(random_id()), B(item.id), I(item.version), I(w.key_epoch), B(previous.ciphertext),
         B(item.author_id), B(me), T(owner_type), B(owner_id), B(previous.signature), I(item.updated_at)}));
    if (w.conflict) {
        // The items row is not updated until later, so the conflict is kept against a copy that
        // already has the new epoch and owner; its version is still the old one.
        ItemRow rekeyed = item;
        rekeyed.key_epoch = w.key_epoch;
        rekeyed.owner_type = owner_type;
        rekeyed.owner_id = owner_id;
        KS_CHECK(keep_conflict(c, rekeyed, *w.conflict, me));
    }
    KS_CHECK(c.db.run("DELETE FROM item_grants WHERE item_id = ?1", {B(item.id)}));
    KS_CHECK(insert_grant(c, item.id, owner_type, owner_id, "manage", w.key_epoch, owner_access, me));
    for (const auto& g : grants) {
        // The owner's grant was just written from ownerAccess. The skip applies when the item goes
        // to the caller's own account and the list names the caller too; space grants were refused
        // above.
        if (g.grantee_type == owner_type && g.grantee_id == owner_id) continue;
        KS_CHECK(
            insert_grant(c, item.id, g.grantee_type, g.grantee_id, g.permission, w.key_epoch, g.wrap, me));
    }
    KS_CHECK(c.db.run(
        "UPDATE items SET owner_type = ?2, owner_id = ?3, version = ?4, key_epoch = ?5, ciphertext = ?6, "
        "signature = ?7, author_id = ?8, updated_at = ?9, rekey_pending = 0 WHERE id = ?1",
        {B(item.id), T(owner_type), B(owner_id), I(w.version), I(w.key_epoch), B(w.ciphertext),
         B(w.signature), B(me), I(c.now)}));
    KS_CHECK(audit(c, old_space, "item.moved_out", "item", item.id));
    if (destination) KS_CHECK(audit(c, *destination, "item.moved", "item", item.id));
    KS_TRY(viewers_after, item_viewers(c, item.id));
    // Whoever saw the item before and no longer does gets a removal: with viewers A, B and C
    // before and A and C after, only B gets one.
    for (const auto& v : viewers_before) {
        if (std::find(viewers_after.begin(), viewers_after.end(), v) == viewers_after.end()) {
            KS_CHECK(feed(c, v, "removed", id_text(item.id)));
        }
    }
    KS_CHECK(feed_viewers(c, item.id));
    return item_answer(c, item.id, me);
}

}  // namespace

// A link in a chain of routers: matched stays true even when the endpoint refuses, and false makes
// the caller try the next router and overwrite the answer returned here.
Answer route_moves(Ctx& c, bool& matched) {
    matched = true;
    const auto& seg = c.seg;
    if (seg.size() == 4 && seg[1] == "items" && c.req.method == "POST") {
        if (seg[3] == "move") return move_in(c);
        if (seg[3] == "move-out") return move_out(c);
    }
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
