// What the circle endpoints share: rights in a space, key grants stored on the caller's behalf,
// the activity log, feed rows, rotations, and the per-account SpaceJson and GroupJson with the
// circle lists of every sync answer (and the forged circles a hostile service sends).
#include "circles.hpp"

#include <set>

#include "item_writes.hpp"

namespace kestrava::standin {

// An owner has all the rights of an admin, so checks for admin rights should go through here and
// not compare the role text.
bool is_admin(std::string_view role) {
    return role == "admin" || role == "owner";
}

bool relisted_member(const Ctx& c, const IdBytes& user) {
    const Json* kept = c.st.mode("relisted_member");
    return kept && kept->value("userId", std::string()) == id_text(user);
}

// The role the service claims for a member, which differs from the stored one only when the test
// mode names both this space and this user. A mode without "role" falls back to the stored role.
std::string told_role(const Ctx& c, const IdBytes& space, const IdBytes& user, std::string stored) {
    const Json* mode = c.st.mode("relabelled_role");
    if (mode && mode->value("spaceId", std::string()) == id_text(space) &&
        mode->value("userId", std::string()) == id_text(user))
        return mode->value("role", stored);
    return stored;
}

// Two layers of result: the outer one carries a database failure, the inner one is empty when the
// user is not a member. Callers have to test both.
Checked<std::optional<std::string>> space_role(Ctx& c, const IdBytes& space, const IdBytes& user) {
    KS_TRY(row, c.db.row("SELECT role FROM space_members WHERE space_id = ?1 AND user_id = ?2",
                         {B(space), B(user)}));
    if (!row) return std::optional<std::string>{};
    return std::optional(row->s(0));
}

// The common entry check for endpoints inside a space; `at` is the position of the space id among
// the path segments. A space that does not exist gives 404, a caller without membership 403. With
// admin set, a plain member gets the same 403.
Checked<InSpace> in_space(Ctx& c, std::size_t at, bool admin) {
    KS_TRY(s, require_session(c));
    KS_TRY(space, parse_id(c.seg.at(at)));
    KS_TRY(row, c.db.row("SELECT " + std::string(kSpaceColumns) + " FROM spaces WHERE id = ?1", {B(space)}));
    if (!row) return std::unexpected(not_found());
    KS_TRY(role, space_role(c, space, s.account_id));
    if (!role || (admin && !is_admin(*role))) return std::unexpected(forbidden());
    return InSpace{s, space, *role, std::move(*row)};
}

// With with_user false the grantee is known from elsewhere and g.user keeps its default, so such a
// grant must not reach put_space_key or put_group_user_key, which store that field.
Checked<CircleGrant> read_circle_grant(const Json& obj, bool with_user) {
    CircleGrant g;
    if (!obj.is_object()) return std::unexpected(bad_request());
    if (with_user) {
        KS_TRY(user, get_id(obj, "userId"));
        g.user = user;
    }
    KS_TRY(wrapped, get_bytes(obj, "wrappedKey"));
    KS_TRY(signature, get_bytes(obj, "signature", 64));
    if (!valid_wrapped_key(wrapped)) return std::unexpected(bad_request());
    // Absent and null both mean that the client did not say, and grantee_epoch fills the value in
    // later. The contains test must come first, because the const operator[] may not be used with
    // a missing key.
    if (obj.contains("granteeKeyEpoch") && !obj["granteeKeyEpoch"].is_null()) {
        KS_TRY(epoch, get_u64(obj, "granteeKeyEpoch"));
        g.grantee_key_epoch = epoch;
    }
    g.wrapped_key = std::move(wrapped);
    g.signature = std::move(signature);
    return g;
}

namespace {

// An epoch sent by the client is stored as it is. Without one, the grantee's current identity
// epoch is used, and a missing or deleted account makes the request a 400.
Checked<std::uint64_t> grantee_epoch(Ctx& c, const CircleGrant& g) {
    if (g.grantee_key_epoch) return *g.grantee_key_epoch;
    KS_TRY(account, load_account(c, g.user));
    if (!account || account->deleted) return std::unexpected(bad_request());
    return account->identity_epoch;
}

IdBytes caller(Ctx& c) {
    return c.session ? c.session->account_id : IdBytes{};
}

}  // namespace

Checked<void> put_space_key(Ctx& c, const IdBytes& space, const CircleGrant& g, std::uint64_t key_epoch) {
    KS_TRY(epoch, grantee_epoch(c, g));
    // One grant per space, user and key epoch. Sending it again for the same epoch replaces the
    // wrapped key and its signer, while grants for earlier epochs stay in the table.
    return c.db.run(
        "INSERT INTO space_key_grants(space_id, user_id, key_epoch, grantee_key_epoch, wrapped_key, "
        "wrapped_by, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(space_id, user_id, key_epoch) DO UPDATE SET grantee_key_epoch = ?4, "
        "wrapped_key = ?5, wrapped_by = ?6, signature = ?7",
        {B(space), B(g.user), I(key_epoch), I(epoch), B(g.wrapped_key), B(caller(c)), B(g.signature)});
}

Checked<void> put_group_user_key(Ctx& c, const IdBytes& group, const CircleGrant& g,
                                 std::uint64_t key_epoch) {
    // Resolved before the write, so a grantee without a usable account stops the request here and
    // no grant is stored.
    KS_TRY(epoch, grantee_epoch(c, g));
    return c.db.run(
        "INSERT INTO group_key_grants(group_id, grantee_type, grantee_id, key_epoch, grantee_key_epoch, "
        "wrapped_key, wrapped_by, signature) VALUES (?1, 'user', ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(group_id, grantee_type, grantee_id, key_epoch) DO UPDATE SET "
        "grantee_key_epoch = ?4, wrapped_key = ?5, wrapped_by = ?6, signature = ?7",
        {B(group), B(g.user), I(key_epoch), I(epoch), B(g.wrapped_key), B(caller(c)), B(g.signature)});
}

// The space's grant of a group key is kept under the space key epoch it was made for; its
// grantee epoch column holds the group key epoch it wraps.
Checked<void> put_group_space_key(Ctx& c, const IdBytes& group, const IdBytes& space,
                                  std::uint64_t space_epoch, std::uint64_t group_epoch,
                                  const CircleGrant& g) {
    // With the space at epoch 5 and the group at epoch 2, the row gets key_epoch 5 and
    // grantee_key_epoch 2, the reverse of what the column names suggest for user grants.
    // group_json finds it by the space's current epoch, so after a rotation to 6 this row is no
    // longer sent.
    return c.db.run(
        "INSERT INTO group_key_grants(group_id, grantee_type, grantee_id, key_epoch, grantee_key_epoch, "
        "wrapped_key, wrapped_by, signature) VALUES (?1, 'space', ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(group_id, grantee_type, grantee_id, key_epoch) DO UPDATE SET "
        "grantee_key_epoch = ?4, wrapped_key = ?5, wrapped_by = ?6, signature = ?7",
        {B(group), B(space), I(space_epoch), I(group_epoch), B(g.wrapped_key), B(caller(c)), B(g.signature)});
}

namespace {

// What the log keeps of a person under `prefix` ("actor" or "person"): the e-mail and the
// profile name at the time, so that the line still names someone who left.
Checked<void> keep_person(Ctx& c, OJson& details, std::string_view prefix, const IdBytes& user) {
    // A missing account is not a failure: the line is still logged, just without these fields. The
    // name is added only if the profile has one.
    KS_TRY(a, load_account(c, user));
    if (!a) return {};
    details[std::string(prefix) + "Email"] = a->email;
    if (a->name) details[std::string(prefix) + "Name"] = *a->name;
    return {};
}

}  // namespace

// Adds a line to the space's log. details is taken by value, so the names added here do not show
// up in the caller's object.
Checked<void> audit(Ctx& c, const IdBytes& space, std::string_view action, std::string_view target_type,
                    std::optional<IdBytes> target, OJson details) {
    const IdBytes actor = caller(c);
    if (c.session) KS_CHECK(keep_person(c, details, "actor", actor));
    // The person the line is about: its target, or the person an item was shared with.
    std::optional<IdBytes> person;
    if (target_type == "user") person = target;
    const auto type = details.find("granteeType");
    const auto grantee = details.find("granteeId");
    // An item shared with a person has the item as its target, so the person is found in the
    // details. If both are users, the grantee wins over the target. An id that does not parse is
    // skipped and the line is still written.
    if (type != details.end() && *type == "user" && grantee != details.end() && grantee->is_string()) {
        if (auto id = parse_id(grantee->get<std::string>())) person = *id;
    }
    if (person) KS_CHECK(keep_person(c, details, "person", *person));
    return c.db.run(
        "INSERT INTO audit(id, space_id, actor_id, action, target_type, target_id, details, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {B(random_id()), B(space), c.session ? B(actor) : N(), T(action),
         target_type.empty() ? N() : T(target_type), target ? B(*target) : N(),
         details.empty() ? N() : T(details.dump()), I(c.now)});
}

// Details for a log line about a group. The name is copied in because the group may be renamed or
// deleted later; if it is already gone, the id stands alone.
Checked<OJson> group_details(Ctx& c, const IdBytes& group) {
    KS_TRY(row, c.db.row("SELECT name FROM groups WHERE id = ?1", {B(group)}));
    OJson out = OJson::object();
    out["group"] = id_text(group);
    if (row) out["name"] = row->s(0);
    return out;
}

Checked<void> feed_space(Ctx& c, const IdBytes& space) {
    // The members are read at the time of the call, so someone already removed from the space gets
    // no row from here.
    KS_TRY(members, c.db.rows("SELECT user_id FROM space_members WHERE space_id = ?1", {B(space)}));
    for (const auto& m : members) KS_CHECK(feed(c, m.id(0), "changed", "spaces"));
    return {};
}

// Pairs of viewer and item for what the space owns or was given, directly or through one of its
// groups. Take them before a change and hand them to feed_lost_items afterwards, which compares
// them with the rights that are left.
Checked<std::vector<std::pair<IdBytes, IdBytes>>> visible_pairs(Ctx& c, const IdBytes& space) {
    // UNION drops repeats, so an item that the space owns and one of its groups also holds is
    // listed once.
    KS_TRY(items,
           c.db.rows("SELECT id FROM items WHERE owner_type = 'space' AND owner_id = ?1 "
                     "UNION SELECT item_id FROM item_grants WHERE grantee_type = 'space' AND grantee_id = ?1 "
                     "UNION SELECT g.item_id FROM item_grants g JOIN groups gr ON gr.id = g.grantee_id "
                     "WHERE g.grantee_type = 'group' AND gr.space_id = ?1",
                     {B(space)}));
    std::vector<std::pair<IdBytes, IdBytes>> out;
    for (const auto& r : items) {
        KS_TRY(viewers, item_viewers(c, r.id(0)));
        for (const auto& v : viewers) out.emplace_back(v, r.id(0));
    }
    return out;
}

// Run this after the change has been written. If Ann and Ben could both see an item before and
// only Ann still can, Ben alone gets a "removed" row.
Checked<void> feed_lost_items(Ctx& c, const std::vector<std::pair<IdBytes, IdBytes>>& before) {
    for (const auto& [user, item] : before) {
        KS_TRY(row, load_item(c, item));
        // An item that no longer exists counts as no access, without asking item_level about it,
        // so its former viewers are told as well.
        KS_TRY(level, row ? item_level(c, item, user) : Checked<Level>(Level::None));
        if (level == Level::None) KS_CHECK(feed(c, user, "removed", id_text(item)));
    }
    return {};
}

// Works out the stored flag that space_json sends as everyonePending. It does not follow changes
// by itself, so it has to run again after members, confirmations or the system group's keys
// change.
Checked<void> refresh_everyone_pending(Ctx& c, const IdBytes& space) {
    KS_TRY(group,
           c.db.row("SELECT id, key_epoch FROM groups WHERE space_id = ?1 AND system = 1", {B(space)}));
    // A space without a system group stays pending, since there is no key that its members could
    // hold.
    bool pending = true;
    if (group) {
        // Counts members without a key at the group's current epoch. Where confirmation is
        // required, unconfirmed members are left out. With three members, two of them confirmed
        // and one of those two holding a key, the count is 1 and the flag is set.
        KS_TRY(lacking, c.db.row("SELECT COUNT(*) FROM space_members m JOIN spaces sp ON sp.id = m.space_id "
                                 "WHERE m.space_id = ?1 AND (sp.confirm_members = 0 OR m.confirmed = 1) "
                                 "AND NOT EXISTS (SELECT 1 FROM group_key_grants k WHERE k.group_id = ?2 AND "
                                 "k.grantee_type = 'user' AND k.grantee_id = m.user_id AND k.key_epoch = ?3)",
                                 {B(space), B(group->id(0)), I(group->i(1))}));
        pending = lacking->i(0) > 0;
    }
    return c.db.run("UPDATE spaces SET everyone_pending = ?2 WHERE id = ?1", {B(space), I(pending ? 1 : 0)});
}

// The epoch is the item's current one, not the one stored with the grant, so rewrap_circle_items
// compares the client's list with the state of the items now.
Checked<std::vector<CircleItem>> circle_items(Ctx& c, std::string_view type, const IdBytes& circle) {
    KS_TRY(rows,
           c.db.rows("SELECT g.item_id, g.permission, i.key_epoch FROM item_grants g JOIN items i "
                     "ON i.id = g.item_id WHERE g.grantee_type = ?1 AND g.grantee_id = ?2 ORDER BY i.rowid",
                     {T(type), B(circle)}));
    std::vector<CircleItem> out;
    for (const auto& r : rows) out.push_back(CircleItem{r.id(0), r.s(1), r.u(2)});
    return out;
}

OJson listed_items_json(const std::vector<CircleItem>& items) {
    OJson list = OJson::array();
    for (const auto& i : items) {
        list.push_back(
            OJson{{"itemId", id_text(i.item)}, {"keyEpoch", i.key_epoch}, {"permission", i.permission}});
    }
    return OJson{{"items", std::move(list)}};
}

// Replaces the wrapped item keys of a circle when its own key rotates. The work goes in three
// passes, parse, compare and write, so a bad entry at the end of the list is found before the
// first row changes.
Checked<void> rewrap_circle_items(Ctx& c, std::string_view type, const IdBytes& circle, const Json& body,
                                  std::uint64_t new_epoch) {
    KS_TRY(list, get_array(body, "items"));
    KS_TRY(held, circle_items(c, type, circle));
    struct Rewrap {
        IdBytes item{};
        std::uint64_t item_epoch = 0;
        Bytes wrapped, signature;
    };
    std::vector<Rewrap> rewraps;
    for (const auto& e : *list) {
        if (!e.is_object()) return std::unexpected(bad_request());
        KS_TRY(item, get_id(e, "itemId"));
        KS_TRY(epoch, get_u64(e, "itemKeyEpoch"));
        KS_TRY(wrapped, get_bytes(e, "wrappedKey"));
        KS_TRY(signature, get_bytes(e, "signature", 64));
        if (!valid_wrapped_key(wrapped)) return std::unexpected(bad_request());
        rewraps.push_back(Rewrap{item, epoch, std::move(wrapped), std::move(signature)});
    }
    // Exactly the listed items at the epochs they have now: anything else means the listing the
    // client rotated from is out of date.
    if (rewraps.size() != held.size()) return std::unexpected(refuse(409, "stale_key"));
    for (const auto& r : rewraps) {
        auto it =
            std::find_if(held.begin(), held.end(), [&](const CircleItem& h) { return h.item == r.item; });
        // An item that the circle does not hold, or an epoch that has moved on, gives a 409: if
        // the item is now at 4 and the client sent 3, its wrapped key is for the old item key.
        if (it == held.end() || it->key_epoch != r.item_epoch)
            return std::unexpected(refuse(409, "stale_key"));
    }
    for (const auto& r : rewraps) {
        // The permission column is left alone, so a rotation changes who can unwrap but not what
        // the circle may do. new_epoch is the epoch of the circle key that the item keys are now
        // wrapped to.
        KS_CHECK(c.db.run(
            "UPDATE item_grants SET item_key_epoch = ?4, grantee_key_epoch = ?5, wrapped_key = ?6, "
            "granted_by = ?7, signature = ?8 WHERE item_id = ?1 AND grantee_type = ?2 AND grantee_id = ?3",
            {B(r.item), T(type), B(circle), I(r.item_epoch), I(new_epoch), B(r.wrapped), B(caller(c)),
             B(r.signature)}));
    }
    return {};
}

// Moves the space to its next key. Input and stored epochs are checked first; then come the item
// keys, the admins' grants and the groups' wraps, and the space row last.
Checked<void> apply_space_rotation(Ctx& c, const IdBytes& space, const Json& body) {
    if (!body.is_object()) return std::unexpected(bad_request());
    KS_TRY(epoch, get_u64(body, "keyEpoch"));
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(public_key_signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(admins, get_array(body, "admins"));
    KS_TRY(groups, get_array(body, "groups"));
    // Fetched here so that a body without the list is refused early; rewrap_circle_items reads the
    // entries themselves.
    KS_TRY(items, get_array(body, "items"));
    (void)items;
    std::vector<CircleGrant> admin_grants;
    for (const auto& a : *admins) {
        KS_TRY(g, read_circle_grant(a, true));
        KS_TRY(role, space_role(c, space, g.user));
        // A lying service keeps the key it was given for the role it made up.
        if (!role || !is_admin(told_role(c, space, g.user, *role))) return std::unexpected(bad_request());
        admin_grants.push_back(std::move(g));
    }
    struct GroupWrap {
        IdBytes group{};
        std::uint64_t group_epoch = 0;
        CircleGrant grant;
    };
    std::vector<GroupWrap> group_wraps;
    for (const auto& gj : *groups) {
        if (!gj.is_object()) return std::unexpected(bad_request());
        KS_TRY(group, get_id(gj, "groupId"));
        KS_TRY(group_epoch, get_u64(gj, "keyEpoch"));
        // No user is read, because the grantee is the space itself; put_group_space_key takes the
        // space id as its own argument.
        KS_TRY(g, read_circle_grant(gj, false));
        group_wraps.push_back(GroupWrap{group, group_epoch, std::move(g)});
    }
    KS_TRY(current, c.db.row("SELECT key_epoch FROM spaces WHERE id = ?1", {B(space)}));
    if (!current) return std::unexpected(not_found());
    // With the space at epoch 5 only 6 is accepted. A second client that rotated from 5 as well
    // finds 6 stored and gets the 409.
    if (epoch != current->u(0) + 1) return std::unexpected(refuse(409, "stale_key"));
    for (const auto& w : group_wraps) {
        KS_TRY(group, c.db.row("SELECT key_epoch FROM groups WHERE id = ?1 AND space_id = ?2",
                               {B(w.group), B(space)}));
        if (!group) return std::unexpected(bad_request());
        // The wrap has to hold the group's current key. If the group has rotated since the client
        // read it, the wrap would be stored for a key no longer in use.
        if (group->u(0) != w.group_epoch) return std::unexpected(refuse(409, "stale_key"));
    }
    KS_CHECK(rewrap_circle_items(c, "space", space, body, epoch));
    for (const auto& g : admin_grants) KS_CHECK(put_space_key(c, space, g, epoch));
    for (const auto& w : group_wraps)
        KS_CHECK(put_group_space_key(c, w.group, space, epoch, w.group_epoch, w.grant));
    // Comes last because space_json and group_json pick grants by this epoch: by the time it
    // moves, the grants for the new epoch are in place. It also clears the pending rotation.
    return c.db.run(
        "UPDATE spaces SET key_epoch = ?2, public_key = ?3, public_key_signature = ?4, signed_by = ?5, "
        "rotation_pending = 0 WHERE id = ?1",
        {B(space), I(epoch), B(public_key), B(public_key_signature), B(caller(c))});
}

namespace {

// An empty grantee epoch is written as an explicit null, so the field is there in each wrap. The
// space's wrap of a group key uses this, since its column holds a group key epoch instead.
OJson wrap_json(std::uint64_t key_epoch, std::optional<std::uint64_t> grantee_epoch, const Bytes& wrapped,
                const IdBytes& by, const Bytes& signature) {
    OJson w = OJson::object();
    w["keyEpoch"] = key_epoch;
    w["granteeKeyEpoch"] = grantee_epoch ? OJson(*grantee_epoch) : OJson(nullptr);
    w["wrappedKey"] = b64(wrapped);
    w["wrappedBy"] = id_text(by);
    w["signature"] = b64(signature);
    return w;
}

}  // namespace

// The space as one account sees it. The numbered columns below follow the order in kSpaceColumns,
// so a column added in the middle of that list shifts them.
Checked<OJson> space_json(Ctx& c, const IdBytes& space, const IdBytes& account) {
    KS_TRY(r, c.db.row("SELECT " + std::string(kSpaceColumns) + " FROM spaces WHERE id = ?1", {B(space)}));
    if (!r) return std::unexpected(not_found());
    KS_TRY(role, space_role(c, space, account));
    // Only the grant for the space's current epoch is sent. A member who holds a key for epoch 5
    // but not yet for 6 gets a null key.
    KS_TRY(key, c.db.row("SELECT key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, signature FROM "
                         "space_key_grants WHERE space_id = ?1 AND user_id = ?2 AND key_epoch = ?3",
                         {B(space), B(account), I(r->i(3))}));
    OJson out = OJson::object();
    out["id"] = id_text(r->id(0));
    out["name"] = r->s(1);
    // An account that is not a member is shown as "member" and not refused, so the right to see
    // the space has to be checked before calling this.
    out["role"] = role.value_or("member");
    out["keyEpoch"] = r->u(3);
    out["publicKey"] = b64(r->b(4));
    out["publicKeySignature"] = b64(r->b(5));
    out["signedBy"] = id_text(r->id(6));
    out["rotationPending"] = r->i(7) != 0;
    out["plan"] = r->s(2);
    out["policies"] = OJson{
        {"confirmMembers", r->i(9) != 0}, {"memberExport", r->i(10) != 0}, {"defaultToSpace", r->i(11) != 0}};
    out["key"] = key ? wrap_json(key->u(0), key->u(1), key->b(2), key->id(3), key->b(4)) : OJson(nullptr);
    out["everyonePending"] = r->i(8) != 0;
    // Another public key for the space at its epoch, signed by whoever the test chose.
    if (const Json* swapped = c.st.mode("swapped_circle_key");
        swapped && swapped->value("spaceId", std::string()) == id_text(space))
        for (const char* k : {"publicKey", "publicKeySignature", "signedBy"}) out[k] = swapped->at(k);
    return out;
}

// The group as one account sees it. Someone in the space but not in the group still gets the
// public part, with a null role and, unless a grant exists, a null key.
Checked<OJson> group_json(Ctx& c, const IdBytes& group, const IdBytes& account) {
    KS_TRY(r, c.db.row("SELECT " + std::string(kGroupColumns) + " FROM groups WHERE id = ?1", {B(group)}));
    if (!r) return std::unexpected(not_found());
    KS_TRY(role, c.db.row("SELECT role FROM group_members WHERE group_id = ?1 AND user_id = ?2",
                          {B(group), B(account)}));
    KS_TRY(key, c.db.row("SELECT key_epoch, grantee_key_epoch, wrapped_key, wrapped_by, signature FROM "
                         "group_key_grants WHERE group_id = ?1 AND grantee_type = 'user' AND grantee_id = ?2 "
                         "AND key_epoch = ?3",
                         {B(group), B(account), I(r->i(3))}));
    // The join keeps only the wrap made for the space's present key epoch, so after a rotation
    // that left this group out, spaceKey is null until a new wrap is stored.
    KS_TRY(space_key,
           c.db.row("SELECT k.key_epoch, k.wrapped_key, k.wrapped_by, k.signature FROM group_key_grants k "
                    "JOIN spaces sp ON sp.id = k.grantee_id AND sp.key_epoch = k.key_epoch "
                    "WHERE k.group_id = ?1 AND k.grantee_type = 'space'",
                    {B(group)}));
    OJson out = OJson::object();
    out["id"] = id_text(r->id(0));
    out["spaceId"] = id_text(r->id(1));
    out["name"] = r->s(2);
    out["keyEpoch"] = r->u(3);
    out["publicKey"] = b64(r->b(4));
    out["publicKeySignature"] = b64(r->b(5));
    out["signedBy"] = id_text(r->id(6));
    out["rotationPending"] = r->i(7) != 0;
    out["role"] = role ? OJson(role->s(0)) : OJson(nullptr);
    out["key"] = key ? wrap_json(key->u(0), key->u(1), key->b(2), key->id(3), key->b(4)) : OJson(nullptr);
    out["spaceKey"] = space_key ? wrap_json(space_key->u(0), std::nullopt, space_key->b(1), space_key->id(2),
                                            space_key->b(3))
                                : OJson(nullptr);
    out["system"] = r->i(8) != 0;
    return out;
}

namespace {

// Forged circles: each setting changes one thing of what the account is sent.
void forge_circles(Ctx& c, OJson& spaces, OJson& groups) {
    const Json* m = c.st.mode("forged_circles");
    if (!m) return;
    const std::string what = m->value("what", std::string("unknown_signer"));
    auto all = [&](auto&& fn) {
        for (auto& s : spaces) fn(s);
        for (auto& g : groups) fn(g);
    };
    if (what == "unknown_signer") {
        for (auto& s : spaces) s["signedBy"] = id_text(random_id());
    } else if (what == "unknown_wrapper") {
        all([](OJson& circle) {
            // Circles for which the account has no key hold null there and are skipped, as there
            // is no wrapper to change.
            if (circle["key"].is_object()) circle["key"]["wrappedBy"] = id_text(random_id());
        });
    } else if (what == "mismatched_key") {
        // Another public key, signed by the test's own choice when it gives one.
        const std::string key = m->value("publicKey", b64(random_bytes(32)));
        // Without a signature from the test the old one stays, and it was made for the previous
        // public key. The key itself is drawn once, so the spaces changed here all get the same
        // one.
        const std::string sig = m->value("publicKeySignature", std::string());
        for (auto& s : spaces) {
            if (!s["key"].is_object()) continue;
            s["publicKey"] = key;
            if (!sig.empty()) s["publicKeySignature"] = sig;
        }
    } else if (what == "system_group") {
        // Marks just the first ordinary group and stops. It stays in the groups list, although
        // real system groups are sent under everyone.
        for (auto& g : groups) {
            if (!g["system"].get<bool>()) {
                g["system"] = true;
                break;
            }
        }
    }
}

}  // namespace

// Builds the three lists for an account from its space memberships. The groups of each such space
// are included whether or not the account belongs to them, and system groups go into a list of
// their own.
Checked<void> add_circle_lists(Ctx& c, OJson& out, const IdBytes& account) {
    OJson spaces = OJson::array(), groups = OJson::array(), everyone = OJson::array();
    KS_TRY(rows, c.db.rows("SELECT sp.id FROM spaces sp JOIN space_members m ON m.space_id = sp.id "
                           "WHERE m.user_id = ?1 ORDER BY sp.rowid",
                           {B(account)}));
    for (const auto& r : rows) {
        KS_TRY(s, space_json(c, r.id(0), account));
        spaces.push_back(std::move(s));
        KS_TRY(gs,
               c.db.rows("SELECT id, system FROM groups WHERE space_id = ?1 ORDER BY rowid", {B(r.id(0))}));
        for (const auto& g : gs) {
            KS_TRY(gj, group_json(c, g.id(0), account));
            (g.i(1) != 0 ? everyone : groups).push_back(std::move(gj));
        }
    }
    // Runs on the finished lists, before they are moved into the answer. The everyone list is not
    // passed in, so the forged settings do not reach it.
    forge_circles(c, spaces, groups);
    out["spaces"] = std::move(spaces);
    out["groups"] = std::move(groups);
    out["everyone"] = std::move(everyone);
    return {};
}

}  // namespace kestrava::standin
