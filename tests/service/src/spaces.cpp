// Shared spaces: creation, details, rules, deletion, members and their roles, space key
// rotations, outside access and the activity log. Keys, wraps and signatures are stored opaque.
#include <set>

#include "circles.hpp"
#include "item_writes.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::standin {

// This must stay outside the unnamed namespace. Declared inside, it would name a different
// function with internal linkage, and the call in delete_space would not reach the shared one.
Checked<void> purge_item(Ctx& c, const IdBytes& item);

namespace {

// A space can have several owners. The one shown is the owner who joined first, with rowid
// settling ties, so the choice stays the same from call to call.
Answer list_spaces(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(rows,
           c.db.rows(
               "SELECT sp.id, sp.name, m.role, (SELECT COUNT(*) FROM space_members x WHERE x.space_id = "
               "sp.id), (SELECT user_id FROM space_members o WHERE o.space_id = sp.id AND o.role = 'owner' "
               "ORDER BY joined_at, rowid LIMIT 1) FROM spaces sp JOIN space_members m ON m.space_id = sp.id "
               "WHERE m.user_id = ?1 ORDER BY sp.name, sp.rowid",
               {B(s.account_id)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        OJson sp = OJson::object();
        sp["id"] = id_text(r.id(0));
        sp["name"] = r.s(1);
        sp["role"] = r.s(2);
        // The subselect gives NULL when the space has no owner row. In that case, and when the
        // account cannot be loaded, the "owner" field is left out and the space is still listed.
        if (!r.null(4)) {
            KS_TRY(owner, load_account(c, r.id(4)));
            if (owner) {
                OJson o = {{"id", id_text(owner->id)}, {"email", owner->email}};
                if (owner->name) o["name"] = *owner->name;
                if (owner->avatar_version) o["avatarVersion"] = *owner->avatar_version;
                sp["owner"] = std::move(o);
            }
        }
        sp["members"] = r.i(3);
        list.push_back(std::move(sp));
    }
    return json_answer(OJson{{"spaces", std::move(list)}});
}

// The creator becomes the first member, as a confirmed owner holding the space key at epoch 1.
// everyone_pending starts at 1 because a new space has no everyone group yet.
Answer create_space(Ctx& c) {
    KS_TRY(s, require_session(c));
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    KS_TRY(name, get_text(body, "name"));
    KS_TRY(plan, get_text(body, "plan"));
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(key_obj, get_object(body, "key"));
    KS_TRY(grant, read_circle_grant(*key_obj, false));
    // The key's holder is taken from the session, not from the body, so a caller cannot create a
    // space with its first key in another person's name.
    grant.user = s.account_id;
    KS_TRY(dup, c.db.row("SELECT 1 FROM spaces WHERE id = ?1", {B(id)}));
    if (dup) return std::unexpected(refuse(409, "already_exists"));
    KS_CHECK(
        c.db.run("INSERT INTO spaces(id, name, plan, key_epoch, public_key, public_key_signature, signed_by, "
                 "everyone_pending) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, 1)",
                 {B(id), T(name), T(plan), B(public_key), B(signature), B(s.account_id)}));
    KS_CHECK(
        c.db.run("INSERT INTO space_members(space_id, user_id, role, confirmed, joined_at) "
                 "VALUES (?1, ?2, 'owner', 1, ?3)",
                 {B(id), B(s.account_id), I(c.now)}));
    KS_CHECK(put_space_key(c, id, grant, 1));
    KS_CHECK(audit(c, id, "space.created", "space", id, OJson{{"name", name}}));
    KS_CHECK(feed_space(c, id));
    return no_content();
}

// Expects fixed column orders: the group row starts with id, name, key epoch and rotation flag,
// and a member row is user, role and a flag. "current" is that flag: whether the member holds the
// group's key at the epoch the caller queried for.
OJson group_detail_json(const Row& g, const std::vector<Row>& members) {
    OJson list = OJson::array();
    for (const auto& m : members) {
        list.push_back(OJson{{"userId", id_text(m.id(0))}, {"role", m.s(1)}, {"current", m.i(2) != 0}});
    }
    return OJson{{"id", id_text(g.id(0))},
                 {"name", g.s(1)},
                 {"keyEpoch", g.u(2)},
                 {"rotationPending", g.i(3) != 0},
                 {"members", std::move(list)}};
}

// A fresh, validly self-signed key bundle in place of a member's own.
void swap_member_keys(OJson& member) {
    // The new signing key signs the member's id and epoch together with both new public keys, so
    // the bundle verifies on its own. Only comparing it with keys known earlier shows the change.
    // The private halves are dropped when the function returns.
    const auto signing = vault::generate_signing_key();
    vault::Key enc;
    randombytes_buf(enc.data(), enc.size());
    const auto enc_pk = vault::x25519_public_key(enc);
    const auto id = parse_id(member["id"].get<std::string>());
    const std::uint64_t epoch = member["identityEpoch"].get<std::uint64_t>();
    // If a key cannot be generated or the id does not parse, the member keeps the real bundle.
    if (!signing || !id) return;
    const auto sig =
        vault::ed25519_sign(*signing, vault::identity_transcript(*id, epoch, enc_pk, signing->public_key()));
    member["encryptionPublicKey"] = b64(enc_pk);
    member["signingPublicKey"] = b64(signing->public_key());
    member["identitySignature"] = b64(sig);
}

Answer space_details(Ctx& c) {
    // The space and the member's role come from the path and the session. Everything but the
    // "space" record below is read for in.space, even while a mode shows another space's record.
    KS_TRY(in, in_space(c, 2, false));
    const IdBytes me = in.session.account_id;
    IdBytes shown = in.space;
    if (const Json* m = c.st.mode("other_space_id")) {
        // The record of another space, signed as it is, under this space's path.
        if (m->contains("spaceId")) {
            KS_TRY(other, get_id(*m, "spaceId"));
            shown = other;
        } else {
            // With no space named by the mode, the oldest other space is taken. If this is the
            // only one, its own record is shown.
            KS_TRY(other, c.db.row("SELECT id FROM spaces WHERE id <> ?1 ORDER BY rowid", {B(in.space)}));
            if (other) shown = other->id(0);
        }
    }
    KS_TRY(space, space_json(c, shown, me));
    // The last column of the query tells whether the member holds the space key at exactly this
    // epoch. In a space at epoch 3, a grant left from epoch 2 does not count, and an admin with
    // only that one is reported as needing the key.
    const std::uint64_t epoch = in.row.u(3);
    KS_TRY(member_rows,
           c.db.rows("SELECT m.user_id, m.role, m.confirmed, EXISTS(SELECT 1 FROM space_key_grants k "
                     "WHERE k.space_id = m.space_id AND k.user_id = m.user_id AND k.key_epoch = ?2) "
                     "FROM space_members m WHERE m.space_id = ?1 ORDER BY m.joined_at, m.rowid",
                     {B(in.space), I(epoch)}));
    const Json* swapped = c.st.mode("swapped_member_keys");
    std::optional<IdBytes> swap_user;
    if (swapped && swapped->contains("userId")) {
        KS_TRY(u, get_id(*swapped, "userId"));
        swap_user = u;
    }
    OJson members = OJson::array();
    for (const auto& r : member_rows) {
        KS_TRY(account, load_account(c, r.id(0)));
        if (!account) continue;
        OJson m = person_json(*account);
        // The role told to the client may differ from the stored one, and needsSpaceKey follows
        // the told role so that the entry agrees with itself.
        const std::string role = told_role(c, in.space, r.id(0), r.s(1));
        m["role"] = role;
        m["confirmed"] = r.i(2) != 0;
        m["needsSpaceKey"] = is_admin(role) && r.i(3) == 0;
        // Swaps one member's keys and not the caller's. If the mode names a user, it is that one.
        // Otherwise the first other member in the list is taken, and storing that id in swap_user
        // keeps all later members unswapped.
        if (swapped && r.id(0) != me && (!swap_user || *swap_user == r.id(0))) {
            swap_member_keys(m);
            swap_user = r.id(0);
        }
        members.push_back(std::move(m));
    }
    // A member the service makes up: a confirmed member it never admitted.
    if (const Json* minted = c.st.mode("minted_member")) {
        KS_TRY(u, get_id(*minted, "userId"));
        KS_TRY(account, load_account(c, u));
        // The invented member must be a real account, since person_json needs one. It exists only
        // in this answer; no membership row is written.
        if (account) {
            OJson m = person_json(*account);
            m["role"] = "member";
            m["confirmed"] = true;
            m["needsSpaceKey"] = false;
            members.push_back(std::move(m));
        }
    }
    OJson groups = OJson::array();
    // Stays null when the space has no everyone group, which is how a client sees that one has yet
    // to be made.
    OJson everyone = nullptr;
    // Shared by three queries below, each binding the group as ?1 and that group's own epoch as
    // ?2. Binding any other epoch would make "current" wrong.
    const char* const kGroupMembers =
        "SELECT m.user_id, m.role, EXISTS(SELECT 1 FROM group_key_grants k WHERE k.group_id = "
        "m.group_id AND k.grantee_type = 'user' AND k.grantee_id = m.user_id AND k.key_epoch = ?2) "
        "FROM group_members m WHERE m.group_id = ?1 ORDER BY m.rowid";
    KS_TRY(group_rows,
           c.db.rows("SELECT id, name, key_epoch, rotation_pending, system FROM groups WHERE space_id = ?1 "
                     "ORDER BY rowid",
                     {B(in.space)}));
    for (const auto& g : group_rows) {
        KS_TRY(gm, c.db.rows(kGroupMembers, {B(g.id(0)), I(g.i(2))}));
        // The system group goes into its own field and not into the list, so a client does not
        // take it for an ordinary group.
        if (g.i(4) != 0) {
            everyone = group_detail_json(g, gm);
        } else {
            groups.push_back(group_detail_json(g, gm));
        }
    }
    // A group of another space, named as this space's everyone group.
    if (const Json* relabelled = c.st.mode("relabelled_group")) {
        KS_TRY(space, get_id(*relabelled, "spaceId"));
        KS_TRY(group, get_id(*relabelled, "groupId"));
        KS_TRY(g, c.db.row("SELECT id, name, key_epoch, rotation_pending, system FROM groups WHERE id = ?1",
                           {B(group)}));
        // The mode applies to the one space it names; other spaces are answered normally. The
        // foreign group takes the place of the real everyone group.
        if (space == in.space && g) {
            KS_TRY(gm, c.db.rows(kGroupMembers, {B(g->id(0)), I(g->i(2))}));
            everyone = group_detail_json(*g, gm);
        }
    }
    // A group of another space, listed among this space's groups.
    if (const Json* foreign = c.st.mode("foreign_group")) {
        KS_TRY(space, get_id(*foreign, "spaceId"));
        KS_TRY(group, get_id(*foreign, "groupId"));
        KS_TRY(g, c.db.row("SELECT id, name, key_epoch, rotation_pending, system FROM groups WHERE id = ?1",
                           {B(group)}));
        // As above, limited to the named space, but here the foreign group is added after the real
        // ones and nothing is replaced.
        if (space == in.space && g) {
            KS_TRY(gm, c.db.rows(kGroupMembers, {B(g->id(0)), I(g->i(2))}));
            groups.push_back(group_detail_json(*g, gm));
        }
    }
    KS_TRY(inv_rows,
           c.db.rows("SELECT id, email, role, expires_at FROM space_invitations WHERE space_id = ?1 "
                     "ORDER BY sent_at, rowid",
                     {B(in.space)}));
    OJson invitations = OJson::array();
    for (const auto& r : inv_rows) {
        invitations.push_back(OJson{
            {"id", id_text(r.id(0))}, {"email", r.s(1)}, {"role", r.s(2)}, {"expiresAt", time_text(r.i(3))}});
    }
    OJson out = OJson::object();
    out["space"] = std::move(space);
    out["members"] = std::move(members);
    out["groups"] = std::move(groups);
    out["everyone"] = std::move(everyone);
    out["invitations"] = std::move(invitations);
    return json_answer(out);
}

// The body is checked in full before the space is looked up and before any write, so a malformed
// request is refused without effect whoever sends it. At least one of name and policies must be
// present.
Answer patch_space(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(policies, get_optional_object(body, "policies"));
    const bool has_name = body.contains("name");
    if (!has_name && !policies) return std::unexpected(bad_request());
    std::optional<std::string> name;
    if (has_name) {
        KS_TRY(n, get_text(body, "name"));
        name = n;
    }
    // Ties a policy's JSON name to its column in spaces and to that column's position in the row
    // from in_space. The index must follow any change to that row's column order, or the
    // comparison with the old value reads another field.
    struct Flag {
        const char* key;
        const char* column;
        std::size_t index;
    };
    static constexpr Flag kFlags[] = {{"confirmMembers", "confirm_members", 9},
                                      {"memberExport", "member_export", 10},
                                      {"defaultToSpace", "default_to_space", 11}};
    if (policies) {
        for (const auto& [key, value] : policies->items()) {
            const bool known = std::any_of(std::begin(kFlags), std::end(kFlags),
                                           [&](const Flag& f) { return key == f.key; });
            // One unknown policy or one value that is not a boolean refuses the whole request, so
            // a client does not believe a policy was set that nobody knows.
            if (!known || !value.is_boolean()) return std::unexpected(bad_request());
        }
    }
    KS_TRY(in, in_space(c, 2, true));
    if (name) {
        KS_CHECK(c.db.run("UPDATE spaces SET name = ?2 WHERE id = ?1", {B(in.space), T(*name)}));
        KS_CHECK(audit(c, in.space, "space.renamed", "space", in.space, OJson{{"name", *name}}));
    }
    if (policies) {
        for (const auto& f : kFlags) {
            if (!policies->contains(f.key)) continue;
            const bool on = (*policies)[f.key].get<bool>();
            // A policy that already has the asked value is skipped, so the activity log records
            // real changes only: sending memberExport as true when it is on writes nothing.
            if (on == (in.row.i(f.index) != 0)) continue;
            // A column name cannot be bound as a parameter, so it is joined into the SQL. It comes
            // from kFlags, not from the request.
            KS_CHECK(c.db.run("UPDATE spaces SET " + std::string(f.column) + " = ?2 WHERE id = ?1",
                              {B(in.space), I(on ? 1 : 0)}));
            KS_CHECK(audit(c, in.space, "policy.changed", "space", in.space,
                           OJson{{"policy", f.key}, {"enabled", on}}));
        }
        // Runs after all the flags are written, so it works with the new values.
        KS_CHECK(refresh_everyone_pending(c, in.space));
    }
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

Answer delete_space(Ctx& c) {
    KS_TRY(in, in_space(c, 2, false));
    // The role is checked before the fresh sign-in is demanded, so someone who may not delete the
    // space at all is told so at once.
    if (in.role != "owner") return std::unexpected(forbidden());
    KS_CHECK(require_reauth(c));
    // The members are fed and their visible items noted while the membership and grant rows still
    // exist. After the deletes below there would be nothing left to work them out from;
    // feed_lost_items gets the noted pairs at the end.
    KS_CHECK(feed_space(c, in.space));
    KS_TRY(before, visible_pairs(c, in.space));
    KS_TRY(owned,
           c.db.rows("SELECT id FROM items WHERE owner_type = 'space' AND owner_id = ?1", {B(in.space)}));
    // Only items owned by the space are purged. Items of other owners that were shared with the
    // space or its groups stay and lose just those grants.
    for (const auto& r : owned) KS_CHECK(purge_item(c, r.id(0)));
    const Value sp = B(in.space);
    // This and the next two deletes find the groups through a subselect on the groups table, so
    // they must run before the groups themselves are deleted. In the other order they would match
    // nothing and leave rows behind.
    KS_CHECK(
        c.db.run("DELETE FROM item_grants WHERE (grantee_type = 'space' AND grantee_id = ?1) OR "
                 "(grantee_type = 'group' AND grantee_id IN (SELECT id FROM groups WHERE space_id = ?1))",
                 {sp}));
    KS_CHECK(c.db.run(
        "DELETE FROM group_key_grants WHERE group_id IN (SELECT id FROM groups WHERE space_id = ?1)", {sp}));
    KS_CHECK(c.db.run(
        "DELETE FROM group_members WHERE group_id IN (SELECT id FROM groups WHERE space_id = ?1)", {sp}));
    KS_CHECK(c.db.run("DELETE FROM groups WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM space_key_grants WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM space_invitations WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM space_members WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM audit WHERE space_id = ?1", {sp}));
    KS_CHECK(c.db.run("DELETE FROM spaces WHERE id = ?1", {sp}));
    KS_CHECK(feed_lost_items(c, before));
    return no_content();
}

Answer space_items(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(items, circle_items(c, "space", in.space));
    return json_answer(listed_items_json(items));
}

// The log entry and the feed follow only a rotation that was applied; a failing one returns from
// the function first.
Answer rotate_space(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(in, in_space(c, 2, true));
    KS_CHECK(apply_space_rotation(c, in.space, body));
    KS_CHECK(audit(c, in.space, "space.key_rotated", "space", in.space));
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

// Makes both kinds of group. An ordinary group starts with the caller as manager, holding its key.
// The everyone group enrols every member of the space and takes a list of key grants, which may
// cover only some of them. In both cases the group's key also goes to the space, wrapped for the
// space's current key.
Answer create_group(Ctx& c, bool everyone) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(id, get_id(body, "id"));
    std::string name = "Everyone";
    if (!everyone) {
        KS_TRY(n, get_text(body, "name"));
        name = n;
    }
    KS_TRY(public_key, get_bytes(body, "publicKey", 32));
    KS_TRY(signature, get_bytes(body, "publicKeySignature", 64));
    KS_TRY(space_key_obj, get_object(body, "spaceKey"));
    KS_TRY(space_epoch, get_u64(*space_key_obj, "spaceKeyEpoch"));
    KS_TRY(space_grant, read_circle_grant(*space_key_obj, false));
    std::optional<CircleGrant> own;
    std::vector<CircleGrant> members;
    if (!everyone) {
        KS_TRY(key_obj, get_object(body, "key"));
        KS_TRY(g, read_circle_grant(*key_obj, false));
        own = std::move(g);
    } else {
        KS_TRY(list, get_array(body, "members"));
        for (const auto& m : *list) {
            KS_TRY(g, read_circle_grant(m, true));
            members.push_back(std::move(g));
        }
    }
    KS_TRY(in, in_space(c, 2, true));
    // The second half of the condition counts only when ?3 is 1, so a space gets at most one
    // everyone group while ordinary groups are checked by id alone.
    KS_TRY(dup, c.db.row("SELECT 1 FROM groups WHERE id = ?1 OR (?3 = 1 AND space_id = ?2 AND system = 1)",
                         {B(id), B(in.space), I(everyone ? 1 : 0)}));
    if (dup) return std::unexpected(refuse(409, "already_exists"));
    // The group's key arrives wrapped for a certain space key. If the space has rotated since, say
    // from epoch 3 to 4, a wrap for 3 is of no use to holders of the new key, and the client has
    // to build it again.
    if (space_epoch != in.row.u(3)) return std::unexpected(refuse(409, "stale_key"));
    for (const auto& m : members) {
        // Each person given a key must be in the space now. One who is not refuses the request
        // before anything is written.
        KS_TRY(role, space_role(c, in.space, m.user));
        if (!role) return std::unexpected(bad_request());
    }
    const IdBytes me = in.session.account_id;
    KS_CHECK(c.db.run(
        "INSERT INTO groups(id, space_id, name, key_epoch, public_key, public_key_signature, signed_by, "
        "system) VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7)",
        {B(id), B(in.space), T(name), B(public_key), B(signature), B(me), I(everyone ? 1 : 0)}));
    KS_CHECK(put_group_space_key(c, id, in.space, space_epoch, 1, space_grant));
    // own is set exactly when this is not the everyone group, so it also tells the two cases apart
    // here. The grant's user is filled in from the session.
    if (own) {
        own->user = me;
        KS_CHECK(c.db.run("INSERT INTO group_members(group_id, user_id, role) VALUES (?1, ?2, 'manager')",
                          {B(id), B(me)}));
        KS_CHECK(put_group_user_key(c, id, *own, 1));
        KS_CHECK(
            audit(c, in.space, "group.created", "group", id, OJson{{"group", id_text(id)}, {"name", name}}));
    } else {
        // Everyone in the space belongs to its everyone group; the grants say who holds its key.
        KS_CHECK(
            c.db.run("INSERT INTO group_members(group_id, user_id, role) SELECT ?1, user_id, 'member' "
                     "FROM space_members WHERE space_id = ?2",
                     {B(id), B(in.space)}));
        // A member without a grant in the list is still in the group, but space_details shows them
        // with "current" false until they get the key.
        for (const auto& m : members) KS_CHECK(put_group_user_key(c, id, m, 1));
        KS_CHECK(
            audit(c, in.space, "group.created", "group", id, OJson{{"group", id_text(id)}, {"name", name}}));
        // Comes after the members and their grants are stored, so that it sees who holds the key.
        KS_CHECK(refresh_everyone_pending(c, in.space));
    }
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

// An aggregate query returns one row even for no matches, so r can be read directly.
Checked<std::int64_t> owner_count(Ctx& c, const IdBytes& space) {
    KS_TRY(r,
           c.db.row("SELECT COUNT(*) FROM space_members WHERE space_id = ?1 AND role = 'owner'", {B(space)}));
    return r->i(0);
}

// The join on the space's own key_epoch makes only a grant of the current key count. After a
// rotation from 2 to 3, a user left with the grant for 2 no longer holds the key.
Checked<bool> holds_space_key(Ctx& c, const IdBytes& space, const IdBytes& user) {
    KS_TRY(r, c.db.row("SELECT 1 FROM space_key_grants k JOIN spaces sp ON sp.id = k.space_id AND "
                       "sp.key_epoch = k.key_epoch WHERE k.space_id = ?1 AND k.user_id = ?2",
                       {B(space), B(user)}));
    return r.has_value();
}

// Sets the role and can carry a space key for the user, a rotation of the space key, or both.
// Sending the role the user already has, with a key, is how an admin who lacks the current key
// gets it.
Answer change_role(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(role, get_text(body, "role"));
    KS_TRY(key_obj, get_optional_object(body, "key"));
    KS_TRY(rotation, get_optional_object(body, "rotation"));
    if (role != "member" && role != "admin" && role != "owner") return std::unexpected(bad_request());
    std::optional<CircleGrant> key;
    std::uint64_t key_epoch = 0;
    if (key_obj) {
        KS_TRY(epoch, get_u64(*key_obj, "keyEpoch"));
        KS_TRY(g, read_circle_grant(*key_obj, false));
        key = std::move(g);
        key_epoch = epoch;
    }
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(owners, owner_count(c, in.space));
    // A space must keep an owner. With two owners one may step down; the last one may not, though
    // setting "owner" again is allowed.
    if (*current == "owner" && role != "owner" && owners <= 1)
        return std::unexpected(refuse(409, "last_owner"));
    // Read before the key and the rotation below are stored, since both change who holds the
    // current key, and the demotion branch needs to know what the user had before.
    KS_TRY(held, holds_space_key(c, in.space, user));
    KS_CHECK(c.db.run("UPDATE space_members SET role = ?3 WHERE space_id = ?1 AND user_id = ?2",
                      {B(in.space), B(user), T(role)}));
    // Only a real change is logged, so a request that merely delivers a key leaves no role entry.
    if (*current != role) {
        KS_CHECK(audit(c, in.space, "member.role_changed", "user", user, OJson{{"to", role}}));
    }
    if (key) {
        // The key is checked against the epoch from before any rotation in the same request, so it
        // has to stand ahead of the rotation block.
        if (key_epoch != in.row.u(3)) return std::unexpected(refuse(409, "stale_key"));
        key->user = user;
        KS_CHECK(put_space_key(c, in.space, *key, key_epoch));
        KS_CHECK(audit(c, in.space, "member.key_given", "user", user));
    }
    // A rotation sent along replaces the key at once. Without it, a demoted holder sets the
    // pending flag, and an admin's client can do the rotation later.
    if (rotation) {
        KS_CHECK(apply_space_rotation(c, in.space, *rotation));
        KS_CHECK(audit(c, in.space, "space.key_rotated", "space", in.space));
    } else if (role == "member" && held) {
        // A demoted key holder still holds the key: the space asks for a new one.
        KS_CHECK(c.db.run("UPDATE spaces SET rotation_pending = 1 WHERE id = ?1", {B(in.space)}));
    }
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

// Takes the user out of the space: membership, group memberships and every circle key they
// held; groups they were in (and the space, when they held its key) ask for a rotation unless
// `rotated` names them.
Checked<void> drop_member(Ctx& c, const IdBytes& space, const IdBytes& user, const std::set<IdBytes>& rotated,
                          bool space_rotated) {
    // Both the key holding and the group list are read before the deletes below, which remove the
    // rows they come from.
    KS_TRY(held, holds_space_key(c, space, user));
    KS_TRY(groups, c.db.rows("SELECT m.group_id FROM group_members m JOIN groups g ON g.id = m.group_id "
                             "WHERE g.space_id = ?1 AND m.user_id = ?2",
                             {B(space), B(user)}));
    for (const auto& g : groups) {
        // A group in rotated gets its new key later in the same request. Any other group is
        // flagged, because the person leaving has had its key and deleting the grant does not make
        // them forget it.
        if (rotated.contains(g.id(0))) continue;
        KS_CHECK(c.db.run("UPDATE groups SET rotation_pending = 1 WHERE id = ?1", {B(g.id(0))}));
    }
    // A user without the current space key has nothing that a rotation would take away, so the
    // space is not flagged for them.
    if (held && !space_rotated)
        KS_CHECK(c.db.run("UPDATE spaces SET rotation_pending = 1 WHERE id = ?1", {B(space)}));
    // The key grants go before the relisting exit, so even a member who is kept listed loses their
    // keys.
    KS_CHECK(c.db.run(
        "DELETE FROM group_key_grants WHERE grantee_type = 'user' AND grantee_id = ?2 AND group_id IN "
        "(SELECT id FROM groups WHERE space_id = ?1)",
        {B(space), B(user)}));
    KS_CHECK(
        c.db.run("DELETE FROM space_key_grants WHERE space_id = ?1 AND user_id = ?2", {B(space), B(user)}));
    // A hostile service keeps the person listed in the space and its groups, their keys gone.
    if (relisted_member(c, user)) return {};
    KS_CHECK(
        c.db.run("DELETE FROM group_members WHERE user_id = ?2 AND group_id IN "
                 "(SELECT id FROM groups WHERE space_id = ?1)",
                 {B(space), B(user)}));
    KS_CHECK(c.db.run("DELETE FROM space_members WHERE space_id = ?1 AND user_id = ?2", {B(space), B(user)}));
    return {};
}

// The person the hostile service keeps listed: every circle they were in asks for a rotation
// again, after the ones the removal carried.
Checked<void> ask_rotations_again(Ctx& c, const IdBytes& space, const IdBytes& user) {
    // Does nothing in ordinary runs, where the removed person is no longer listed.
    if (!relisted_member(c, user)) return {};
    KS_CHECK(
        c.db.run("UPDATE groups SET rotation_pending = 1 WHERE space_id = ?1 AND id IN "
                 "(SELECT group_id FROM group_members WHERE user_id = ?2)",
                 {B(space), B(user)}));
    // drop_member left the membership row in place for this person, so the role can still be read.
    // The space is flagged only if that role is an admin's.
    KS_TRY(role, space_role(c, space, user));
    if (role && is_admin(*role))
        KS_CHECK(c.db.run("UPDATE spaces SET rotation_pending = 1 WHERE id = ?1", {B(space)}));
    return {};
}

// One handler for two acts: leaving (the path names the caller) and removing someone else. A
// person who leaves needs no body, and no rotations are read from it, so the affected groups and
// the space are flagged as pending. An admin removing someone sends the new keys along.
Answer remove_space_member(Ctx& c) {
    KS_TRY(in, in_space(c, 2, false));
    KS_TRY(user, parse_id(c.seg[4]));
    const bool leave = user == in.session.account_id;
    const Json empty = Json::object();
    Json body = empty;
    if (!leave || !c.req.body.empty()) {
        KS_TRY(parsed, parse_object(c.req.body));
        body = std::move(parsed);
    }
    // These pointers point into body, so body must stay alive and unchanged until the rotations
    // below have been applied.
    std::vector<const Json*> group_rotations;
    const Json* space_rotation = nullptr;
    if (!leave) {
        // The list is required when removing someone, though it may be empty. Groups it leaves out
        // are flagged by drop_member.
        KS_TRY(list, get_array(body, "groupRotations"));
        for (const auto& r : *list) {
            if (!r.is_object()) return std::unexpected(bad_request());
            group_rotations.push_back(&r);
        }
        KS_TRY(sr, get_optional_object(body, "spaceRotation"));
        space_rotation = sr;
        // Members who are not admins reach this handler because they may leave. Removing anyone
        // else stops here.
        if (!is_admin(in.role)) return std::unexpected(forbidden());
    }
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(owners, owner_count(c, in.space));
    // Applies to leaving as well as to removal: the last owner has to name another owner or delete
    // the space.
    if (*current == "owner" && owners <= 1) return std::unexpected(refuse(409, "last_owner"));
    // The state from before the removal, given to feed_lost_items at the end so that it can tell
    // who lost sight of which items.
    KS_TRY(before, visible_pairs(c, in.space));
    // The person is fed directly, since normally their membership row is gone by the time
    // feed_space runs.
    KS_CHECK(feed(c, user, "changed", "spaces"));
    std::set<IdBytes> rotated;
    // All group ids are gathered before drop_member runs, because it needs the full set to know
    // which groups not to flag.
    for (const Json* r : group_rotations) {
        KS_TRY(group, get_id(*r, "groupId"));
        rotated.insert(group);
    }
    KS_CHECK(drop_member(c, in.space, user, rotated, space_rotation != nullptr));
    // The space's new key first: the groups' new keys are wrapped for it, at its new epoch.
    if (space_rotation) {
        KS_CHECK(apply_space_rotation(c, in.space, *space_rotation));
        KS_CHECK(audit(c, in.space, "space.key_rotated", "space", in.space));
    }
    for (const Json* r : group_rotations) {
        KS_TRY(group, get_id(*r, "groupId"));
        // The group id comes from the body, so it is tied to this space here; otherwise an admin
        // of one space could rotate the key of another space's group.
        KS_TRY(owned,
               c.db.row("SELECT 1 FROM groups WHERE id = ?1 AND space_id = ?2", {B(group), B(in.space)}));
        if (!owned) return std::unexpected(bad_request());
        KS_CHECK(apply_group_rotation(c, group, *r));
        KS_TRY(about, group_details(c, group));
        KS_CHECK(audit(c, in.space, "group.key_rotated", "group", group, std::move(about)));
    }
    if (!leave) KS_CHECK(ask_rotations_again(c, in.space, user));
    KS_CHECK(audit(c, in.space, leave ? "member.left" : "member.removed", "user", user));
    KS_CHECK(refresh_everyone_pending(c, in.space));
    KS_CHECK(feed_space(c, in.space));
    KS_CHECK(feed_lost_items(c, before));
    return no_content();
}

Answer confirm_member(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body));
    KS_TRY(epoch, get_u64(body, "identityEpoch"));
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    KS_TRY(account, load_account(c, user));
    // The admin confirms the keys they saw, named by their identity epoch. If they compared epoch
    // 1 and the member has since moved to 2, the confirmation is refused, because it would cover
    // keys nobody checked.
    if (!account || account->identity_epoch != epoch) return std::unexpected(refuse(409, "stale_key"));
    KS_CHECK(c.db.run("UPDATE space_members SET confirmed = 1 WHERE space_id = ?1 AND user_id = ?2",
                      {B(in.space), B(user)}));
    KS_CHECK(audit(c, in.space, "member.confirmed", "user", user));
    // Follows the update, so it sees the member as confirmed.
    KS_CHECK(refresh_everyone_pending(c, in.space));
    KS_CHECK(feed_space(c, in.space));
    return no_content();
}

Answer member_items(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(user, parse_id(c.seg[4]));
    KS_TRY(current, space_role(c, in.space, user));
    if (!current) return std::unexpected(not_found());
    // Three ways to reach an item are joined: a direct grant (on items the space owns), a grant to
    // a group the user is in, and a grant to the space itself, which counts only for admins and
    // owners. UNION ALL keeps one row for each way, so an item can appear several times. The last
    // column says whether the user holds the current key for that way; for a direct grant it is
    // fixed at 1.
    KS_TRY(
        rows,
        c.db.rows(
            "SELECT g.item_id, 'user', NULL, g.permission, 1 FROM item_grants g JOIN items i ON i.id = "
            "g.item_id "
            "WHERE i.owner_type = 'space' AND i.owner_id = ?1 AND g.grantee_type = 'user' AND g.grantee_id = "
            "?2 "
            "UNION ALL SELECT g.item_id, 'group', g.grantee_id, g.permission, EXISTS(SELECT 1 FROM "
            "group_key_grants k WHERE k.group_id = gr.id AND k.grantee_type = 'user' AND k.grantee_id = ?2 "
            "AND k.key_epoch = gr.key_epoch) FROM item_grants g JOIN groups gr ON gr.id = g.grantee_id "
            "JOIN group_members m ON m.group_id = gr.id AND m.user_id = ?2 "
            "WHERE g.grantee_type = 'group' AND gr.space_id = ?1 "
            "UNION ALL SELECT g.item_id, 'space', NULL, g.permission, EXISTS(SELECT 1 FROM space_key_grants "
            "k "
            "JOIN spaces sp ON sp.id = k.space_id AND sp.key_epoch = k.key_epoch WHERE k.space_id = ?1 AND "
            "k.user_id = ?2) FROM item_grants g WHERE g.grantee_type = 'space' AND g.grantee_id = ?1 "
            "AND ?3 IN ('admin', 'owner')",
            {B(in.space), B(user), T(*current)}));
    OJson list = OJson::array();
    for (const auto& r : rows) {
        OJson via = {{"type", r.s(1)}};
        // Only a group needs naming. The user and the space are already known from the path, and
        // their id column is NULL.
        if (!r.null(2)) via["id"] = id_text(r.id(2));
        list.push_back(OJson{{"itemId", id_text(r.id(0))},
                             {"via", std::move(via)},
                             {"permission", r.s(3)},
                             {"current", r.i(4) != 0}});
    }
    return json_answer(OJson{{"items", std::move(list)}});
}

// The shared definition of outside access: a direct user grant on an item the space owns, held by
// someone who is not a member. Both handlers below build on it, so what is listed is also what can
// be removed. Callers bind the space as ?1 and may append conditions or an ORDER BY using the
// aliases g and i.
constexpr std::string_view kOutsideGrants =
    "FROM item_grants g JOIN items i ON i.id = g.item_id WHERE i.owner_type = 'space' AND i.owner_id = ?1 "
    "AND g.grantee_type = 'user' AND NOT EXISTS (SELECT 1 FROM space_members m WHERE m.space_id = ?1 AND "
    "m.user_id = g.grantee_id)";

Answer outside(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    // Ordering by grantee brings each person's rows together, which the loop relies on to open one
    // entry per person. Rows (A, 1), (A, 2), (B, 1) become two entries, with two items and one.
    KS_TRY(rows, c.db.rows("SELECT g.grantee_id, g.item_id, g.permission " + std::string(kOutsideGrants) +
                               " ORDER BY g.grantee_id, i.rowid",
                           {B(in.space)}));
    OJson list = OJson::array();
    std::optional<IdBytes> last;
    for (const auto& r : rows) {
        if (!last || *last != r.id(0)) {
            KS_TRY(person, person_by_id(c, r.id(0)));
            // last is not updated here, so further rows of a person who cannot be loaded are
            // skipped too and do not land in the previous person's entry.
            if (!person) continue;
            list.push_back(OJson{{"person", std::move(*person)}, {"items", OJson::array()}});
            last = r.id(0);
        }
        list.back()["items"].push_back(OJson{{"itemId", id_text(r.id(1))}, {"permission", r.s(2)}});
    }
    return json_answer(OJson{{"outside", std::move(list)}});
}

// Takes away all of one person's direct grants on this space's items; grants on items of other
// owners stay. Someone with no such grant is not_found, and so is a repeated call.
Answer remove_outside(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    KS_TRY(person, parse_id(c.seg[4]));
    KS_TRY(rows, c.db.rows("SELECT g.item_id " + std::string(kOutsideGrants) + " AND g.grantee_id = ?2",
                           {B(in.space), B(person)}));
    if (rows.empty()) return std::unexpected(not_found());
    for (const auto& r : rows) {
        KS_CHECK(c.db.run(
            "DELETE FROM item_grants WHERE item_id = ?1 AND grantee_type = 'user' AND grantee_id = ?2",
            {B(r.id(0)), B(person)}));
        // The person has had access to the item's key, so deleting the grant alone is not enough
        // and the item is marked for a new one.
        KS_CHECK(c.db.run("UPDATE items SET rekey_pending = 1 WHERE id = ?1", {B(r.id(0))}));
        KS_CHECK(feed(c, person, "removed", id_text(r.id(0))));
        KS_CHECK(feed_viewers(c, r.id(0)));
    }
    KS_CHECK(audit(c, in.space, "outside.removed", "user", person));
    return no_content();
}

// "member.role_changed" gives "member". An action without a dot is its own category, since substr
// then takes all of it.
std::string action_category(std::string_view action) {
    return std::string(action.substr(0, action.find('.')));
}

// Pages run from newest to oldest by rowid. The filters are applied in the loop and not in the
// SQL, so a page fills up with matching events however many others lie between them.
Answer audit_page(Ctx& c) {
    KS_TRY(in, in_space(c, 2, true));
    std::optional<IdBytes> actor, target;
    if (c.query.contains("actor")) {
        KS_TRY(a, parse_id(c.query.at("actor")));
        actor = a;
    }
    if (c.query.contains("target")) {
        KS_TRY(t, parse_id(c.query.at("target")));
        target = t;
    }
    // With no cursor the limit lies above any real rowid, so the first page starts at the newest
    // event.
    std::int64_t before = INT64_MAX;
    if (c.query.contains("cursor")) {
        const auto bytes = from_b64(c.query.at("cursor"));
        if (!bytes || bytes->size() != 8) return std::unexpected(bad_request());
        before = 0;
        // The cursor is a rowid in 8 bytes, highest byte first: six zero bytes, then 01 and 2c,
        // read as 1 * 256 + 44 = 300. Any other length was refused above.
        for (auto b : *bytes) before = (before << 8) | b;
    }
    const std::string category = c.query.contains("category") ? c.query.at("category") : "";
    const std::string from = c.query.contains("from") ? c.query.at("from") : "";
    const std::string to = c.query.contains("to") ? c.query.at("to") : "";
    KS_TRY(rows,
           c.db.rows(
               "SELECT rowid, id, actor_id, action, target_type, target_id, details, created_at FROM audit "
               "WHERE space_id = ?1 AND rowid < ?2 ORDER BY rowid DESC",
               {B(in.space), I(before)}));
    OJson events = OJson::array();
    std::optional<std::int64_t> next;
    for (const auto& r : rows) {
        // An event without an actor does not match a filter by actor; the target filter treats a
        // missing target the same way.
        if (actor && (r.null(2) || r.id(2) != *actor)) continue;
        if (target && (r.null(5) || r.id(5) != *target)) continue;
        if (!category.empty() && action_category(r.s(3)) != category) continue;
        const std::string at = time_text(r.i(7));
        // The fixed-width time text orders as the times do.
        if ((!from.empty() && at < from) || (!to.empty() && at > to)) continue;
        // This row matches but the page is full, so it proves there is more and must open the next
        // page. As the query takes rowid < ?2, the cursor is one above it. With a page size of 2
        // and matches at 9, 7 and 4, the page holds 9 and 7 and next is 5, which starts again at
        // 4. If the page is just full and nothing more matches, next stays empty.
        if (static_cast<std::int64_t>(events.size()) == c.st.audit_page_size) {
            next = r.i(0) + 1;
            break;
        }
        OJson e = OJson::object();
        e["id"] = id_text(r.id(1));
        // Missing values are sent as explicit nulls, so every event has the same set of fields.
        e["actorId"] = r.null(2) ? OJson(nullptr) : OJson(id_text(r.id(2)));
        e["action"] = r.s(3);
        e["targetType"] = r.null(4) ? OJson(nullptr) : OJson(r.s(4));
        e["targetId"] = r.null(5) ? OJson(nullptr) : OJson(id_text(r.id(5)));
        e["details"] = r.null(6) ? OJson(nullptr) : OJson::parse(r.s(6));
        e["createdAt"] = at;
        events.push_back(std::move(e));
    }
    OJson out = OJson::object();
    out["events"] = std::move(events);
    if (next) {
        Bytes cursor(8);
        // Fills the bytes from the last to the first, which gives the order the decoding above
        // expects: 5 becomes seven zero bytes and then 05.
        for (int k = 7; k >= 0; --k) {
            cursor[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(*next & 0xff);
            *next >>= 8;
        }
        out["next"] = b64(cursor);
    } else {
        out["next"] = nullptr;
    }
    return json_answer(out);
}

}  // namespace

// Segment 2 is the space id and segment 4 a user id. The handlers read those segments without
// checking that they exist, so the lengths tested here are their precondition, and a new route
// must keep to it. matched turns false only when no line fits, which tells the caller to ignore
// the not_found that comes with it.
Answer route_spaces(Ctx& c, bool& matched) {
    matched = true;
    const auto& m = c.req.method;
    const auto& seg = c.seg;
    const std::size_t n = seg.size();
    if (n >= 2 && seg[1] == "spaces") {
        if (n == 2 && m == "GET") return list_spaces(c);
        if (n == 2 && m == "POST") return create_space(c);
        if (n == 3 && m == "GET") return space_details(c);
        if (n == 3 && m == "PATCH") return patch_space(c);
        if (n == 3 && m == "DELETE") return delete_space(c);
        if (n == 4 && seg[3] == "items" && m == "GET") return space_items(c);
        if (n == 4 && seg[3] == "rotate" && m == "POST") return rotate_space(c);
        if (n == 4 && seg[3] == "groups" && m == "POST") return create_group(c, false);
        if (n == 4 && seg[3] == "everyone" && m == "POST") return create_group(c, true);
        if (n == 5 && seg[3] == "members" && m == "PUT") return change_role(c);
        if (n == 5 && seg[3] == "members" && m == "DELETE") return remove_space_member(c);
        if (n == 6 && seg[3] == "members" && seg[5] == "confirmation" && m == "PUT") return confirm_member(c);
        if (n == 6 && seg[3] == "members" && seg[5] == "items" && m == "GET") return member_items(c);
        if (n == 4 && seg[3] == "outside" && m == "GET") return outside(c);
        if (n == 5 && seg[3] == "outside" && m == "DELETE") return remove_outside(c);
        if (n == 4 && seg[3] == "audit" && m == "GET") return audit_page(c);
    }
    matched = false;
    return std::unexpected(not_found());
}

}  // namespace kestrava::standin
